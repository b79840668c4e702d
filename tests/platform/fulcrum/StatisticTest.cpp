/*
 * Exercises the per-channel record queues of Statistic and the two ways out of them: an upload
 * through the installed hook, or TakeBatch. Either way the records leave as the text of a JSON
 * array, which Numbers parses back into the "n" values so that content and order can be compared.
 * Because the object is shared by the whole process, the fixture drains both queues before a test
 * and removes the hook on both sides of it.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/fulcrum/ProtoValueJsonConvertor.h"
#include "platform/fulcrum/Statistic.h"

namespace {

using Channel = Statistic::Channel;

// The number n identifies a record, which lets the tests see order and loss.
ProtoValue Record(int n) {
  ProtoValue record;
  record[L"title"] = 2;
  record[L"n"] = n;
  return record;
}

// Statistic is a process-wide singleton: each test starts from empty queues.
class StatisticTest : public ::testing::Test {
 protected:
  // One TakeBatch returns at most kMaxBatchRecords records, so each channel is drained in a loop
  // until an empty string says that nothing is left.
  void SetUp() override {
    stat().SetUploadHook({});
    while (!stat().TakeBatch(Channel::Download).empty()) {
    }
    while (!stat().TakeBatch(Channel::WebBigData).empty()) {
    }
  }
  // Hooks set by tests capture local variables by reference, so none may stay installed once the
  // test body has returned.
  void TearDown() override { stat().SetUploadHook({}); }
  static Statistic& stat() { return Statistic::Instance(); }

  // The "n" of every record in a batch, in order.
  static std::vector<int> Numbers(const std::string& batch) {
    ProtoValue array;
    // EXPECT is used because the fatal ASSERT macros need a function that returns void.
    EXPECT_TRUE(ProtoValueJsonConvertor::JsonStr2ProtoValue(batch, array));
    EXPECT_TRUE(array.is_array());
    std::vector<int> numbers;
    for (const auto& record : array.elements()) numbers.push_back(record[L"n"].integer());
    return numbers;
  }
};

TEST_F(StatisticTest, WithoutAHookRecordsStayQueued) {
  stat().AddDownloadStatistic(Record(1));
  stat().Statistician();
  stat().KTWebBigDataStatistician();
  EXPECT_EQ(stat().QueuedCount(Channel::Download), 1u);
}

TEST_F(StatisticTest, EachEntryPointSendsItsOwnChannelOldestFirst) {
  std::vector<std::pair<Channel, std::string>> sent;
  stat().SetUploadHook([&](Channel channel, const std::string& body) { sent.emplace_back(channel, body); });
  stat().AddDownloadStatistic(Record(1));
  stat().AddDownloadStatistic(Record(2));
  stat().AddWebBigDataStatistic(Record(9));
  // Only the Download queue goes out, as a single upload with both records; the web record stays
  // until its own entry point is called.
  stat().Statistician();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, Channel::Download);
  EXPECT_EQ(Numbers(sent[0].second), (std::vector<int>{1, 2}));
  EXPECT_EQ(stat().QueuedCount(Channel::Download), 0u);
  EXPECT_EQ(stat().QueuedCount(Channel::WebBigData), 1u);
  stat().Statistician();  // nothing queued: no empty upload
  EXPECT_EQ(sent.size(), 1u);
  stat().KTWebBigDataStatistician();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].first, Channel::WebBigData);
  EXPECT_EQ(Numbers(sent[1].second), (std::vector<int>{9}));
}

TEST_F(StatisticTest, QueueBoundDropsTheOldestAndBatchesAreBounded) {
  const size_t extra = 7;
  // SetUp empties the queues but does not reset this counter, so only the difference counts.
  const size_t dropsBefore = stat().DroppedCount(Channel::Download);
  // Adding kMaxQueuedRecords + 7 records pushes out the seven oldest.
  for (size_t i = 0; i < Statistic::kMaxQueuedRecords + extra; ++i) stat().AddDownloadStatistic(Record(static_cast<int>(i)));
  EXPECT_EQ(stat().QueuedCount(Channel::Download), Statistic::kMaxQueuedRecords);
  EXPECT_EQ(stat().DroppedCount(Channel::Download) - dropsBefore, extra);
  const std::vector<int> first = Numbers(stat().TakeBatch(Channel::Download));
  ASSERT_EQ(first.size(), Statistic::kMaxBatchRecords);
  EXPECT_EQ(first.front(), static_cast<int>(extra));  // records 0..6 were dropped
  EXPECT_EQ(first.back(), static_cast<int>(extra + Statistic::kMaxBatchRecords - 1));
  EXPECT_EQ(stat().QueuedCount(Channel::Download), Statistic::kMaxQueuedRecords - Statistic::kMaxBatchRecords);
}

TEST_F(StatisticTest, QueuedRecordsAreCopies) {
  ProtoValue record = Record(5);
  stat().AddDownloadStatistic(record);
  // Changing the record after it was added must not reach the queued one.
  record[L"n"] = 6;
  EXPECT_EQ(Numbers(stat().TakeBatch(Channel::Download)), (std::vector<int>{5}));
}

}  // namespace
