/*
 * Checks that queued statistics records leave as JSON POSTs to the URL of their own channel, and
 * that they stay queued while that channel has no URL. Each test adds records, triggers both
 * senders, runs the message loop, and then reads what nginx logged in bodies.log. The statistics
 * object and the log both outlive a single test, so queues are drained in setup and POSTs are
 * counted from a starting figure.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "HttpServerFixture.h"
#include "platform/fulcrum/ProtoValueJsonConvertor.h"
#include "platform/fulcrum/Statistic.h"
#include "platform/fulcrum/StatisticUpload.h"

namespace {

using Channel = Statistic::Channel;

// The number identifies a record after the round trip; the Chinese name shows that text outside
// ASCII survives the JSON conversion and the upload.
ProtoValue Record(int n) {
  ProtoValue record;
  record[L"n"] = n;
  record[L"name"] = L"速度";
  return record;
}

// Statistic is process-wide: each test starts with empty queues and no URLs.
class StatisticUploadTest : public HttpServerTest {
 protected:
  void SetUp() override {
    HttpServerTest::SetUp();
    SetStatisticUploadUrls(L"", L"");
    // One call may return only part of the queue, so batches are taken and dropped until an empty
    // one comes back.
    while (!stat().TakeBatch(Channel::Download).empty()) {
    }
    while (!stat().TakeBatch(Channel::WebBigData).empty()) {
    }
  }
  void TearDown() override {
    // URLs are cleared while the command layer still runs, before the base class shuts it down.
    SetStatisticUploadUrls(L"", L"");
    HttpServerTest::TearDown();
  }
  static Statistic& stat() { return Statistic::Instance(); }

  // The POSTs nginx received so far, from the lines "<uri> <content type> <body>" of bodies.log.
  static std::vector<std::pair<std::string, std::string>> Received() {
    std::vector<std::pair<std::string, std::string>> posts;
    std::istringstream log(Server().ReadFile("bodies.log"));
    std::string uri, type, body;
    // The first two fields end at white space and the body is the rest of the line, so "/stat/web
    // application/json [{...}]" still parses when the body has spaces in it.
    while (log >> uri >> type && std::getline(log >> std::ws, body)) {
      EXPECT_EQ(type, "application/json") << uri;
      posts.emplace_back(uri, body);
    }
    return posts;
  }

  // The "n" of every record of a JSON batch.
  static std::vector<int> Numbers(const std::string& batch) {
    ProtoValue array;
    EXPECT_TRUE(ProtoValueJsonConvertor::JsonStr2ProtoValue(batch, array)) << batch;
    std::vector<int> numbers;
    for (const auto& record : array.elements()) {
      EXPECT_EQ(record[L"name"].string(), L"速度");
      numbers.push_back(record[L"n"].integer());
    }
    return numbers;
  }
};

TEST_F(StatisticUploadTest, BatchesArePostedAsJsonToTheirUrls) {
  // The log belongs to the suite's one server and may already hold POSTs of an earlier test, so
  // only entries from this index on count.
  const size_t before = Received().size();
  SetStatisticUploadUrls(Http("/stat/download"), Http("/stat/web"));
  stat().AddDownloadStatistic(Record(1));
  stat().AddDownloadStatistic(Record(2));
  stat().AddWebBigDataStatistic(Record(3));
  stat().Statistician();
  stat().KTWebBigDataStatistician();
  ASSERT_TRUE(Loop().RunUntil([&] { return Received().size() >= before + 2; }, 5000));
  // Both expected POSTs are in; the extra run gives a surplus one time to show up before the exact
  // count is checked.
  Loop().RunFor(200);
  const auto posts = Received();
  ASSERT_EQ(posts.size(), before + 2);
  std::vector<int> download, web;
  // The two uploads may finish in either order, so each is recognised by its URI and not by its
  // position.
  for (size_t i = before; i < posts.size(); ++i) {
    if (posts[i].first == "/stat/download") download = Numbers(posts[i].second);
    if (posts[i].first == "/stat/web") web = Numbers(posts[i].second);
  }
  EXPECT_EQ(download, (std::vector<int>{1, 2}));
  EXPECT_EQ(web, (std::vector<int>{3}));
  EXPECT_EQ(stat().QueuedCount(Channel::Download), 0u);
}

TEST_F(StatisticUploadTest, NothingIsSentWithoutUrls) {
  const size_t before = Received().size();
  stat().AddDownloadStatistic(Record(1));
  stat().AddWebBigDataStatistic(Record(2));
  stat().Statistician();
  stat().KTWebBigDataStatistician();
  Loop().RunFor(300);
  EXPECT_EQ(Received().size(), before);
  // Records wait for a URL.
  EXPECT_EQ(stat().QueuedCount(Channel::Download), 1u);
  EXPECT_EQ(stat().QueuedCount(Channel::WebBigData), 1u);

  // One channel set: only it sends.
  SetStatisticUploadUrls(L"", Http("/stat/web"));
  // Both senders are triggered again, yet just one POST may follow: record 2 on the web channel.
  // Record 1 stays queued and is drained by the next setup.
  stat().Statistician();
  stat().KTWebBigDataStatistician();
  ASSERT_TRUE(Loop().RunUntil([&] { return Received().size() > before; }, 5000));
  Loop().RunFor(200);
  const auto posts = Received();
  ASSERT_EQ(posts.size(), before + 1);
  EXPECT_EQ(posts.back().first, "/stat/web");
  EXPECT_EQ(Numbers(posts.back().second), (std::vector<int>{2}));
}

}  // namespace
