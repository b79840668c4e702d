/*
 * Queues statistics records per channel in memory and hands them on as JSON batches. Adding
 * appends to a bounded queue; sending copies the hook, takes one batch off the front and passes it
 * to the hook. One mutex guards both queues, their drop counts and the hook, and it is released
 * before the batch is serialised or the hook is called.
 */
#include "platform/fulcrum/Statistic.h"

#include "platform/fulcrum/ProtoValueJsonConvertor.h"

void Statistic::AddDownloadStatistic(const ProtoValue& record) { Add(Channel::Download, record); }

void Statistic::AddWebBigDataStatistic(const ProtoValue& record) { Add(Channel::WebBigData, record); }

void Statistic::Statistician() { Send(Channel::Download); }

void Statistic::KTWebBigDataStatistician() { Send(Channel::WebBigData); }

void Statistic::SetUploadHook(UploadHook hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

void Statistic::Add(Channel channel, const ProtoValue& record) {
  std::lock_guard lock(mutex_);
  Queue& queue = QueueOf(channel);
  if (queue.records.size() >= kMaxQueuedRecords) {
    queue.records.pop_front();
    ++queue.dropped;
  }
  queue.records.push_back(record);
}

std::string Statistic::TakeBatch(Channel channel) {
  ProtoValue batch(arrayValue);
  {
    std::lock_guard lock(mutex_);
    Queue& queue = QueueOf(channel);
    while (!queue.records.empty() && batch.size() < kMaxBatchRecords) {
      batch.append(std::move(queue.records.front()));
      queue.records.pop_front();
    }
  }
  return batch.size() ? ProtoValueJsonConvertor::ProtoValue2JsonStr(batch) : std::string();
}

void Statistic::Send(Channel channel) {
  UploadHook hook;
  {
    std::lock_guard lock(mutex_);
    hook = hook_;
  }
  // This check must come before TakeBatch, which removes the records: without a hook they have to
  // stay queued.
  if (!hook) return;
  const std::string body = TakeBatch(channel);
  if (!body.empty()) hook(channel, body);
}

size_t Statistic::QueuedCount(Channel channel) const {
  std::lock_guard lock(mutex_);
  return QueueOf(channel).records.size();
}

size_t Statistic::DroppedCount(Channel channel) const {
  std::lock_guard lock(mutex_);
  return QueueOf(channel).dropped;
}
