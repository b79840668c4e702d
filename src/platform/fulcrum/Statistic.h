#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "platform/lumen/ProtoValue.h"
#include "platform/lumen/Singleton.h"
#include "platform/win/Export.h"

// The statistics service: records queue here and leave in JSON batches.
//
// Two channels: download statistics (AddDownloadStatistic, sent to the
// DownloadLogStatisticUrl endpoint by Statistician) and web big-data records
// (AddWebBigDataStatistic, sent to KTWebBigdataUrl by
// KTWebBigDataStatistician). The controller calls both entry points every
// 10 s. Sending is the HTTP layer's job: it installs an upload hook; without
// one the records stay queued.
//
// Each queue holds at most kMaxQueuedRecords; when full the oldest record is
// dropped (the newest say most about the present) and counted. A batch is a
// JSON array of up to kMaxBatchRecords records, oldest first. Statistics are
// best effort: a batch handed to the hook is gone, whatever its upload does.
//
// Thread-safe; the hook is called outside the lock, on the caller's thread.
class VDD_API Statistic : public CSingleton<Statistic> {
 public:
  enum class Channel { Download, WebBigData };
  using UploadHook = std::function<void(Channel channel, const std::string& jsonBody)>;

  static constexpr size_t kMaxQueuedRecords = 1000;
  static constexpr size_t kMaxBatchRecords = 100;

  void AddDownloadStatistic(const ProtoValue& record);
  void AddWebBigDataStatistic(const ProtoValue& record);

  // Hand the next batch of their channel to the upload hook.
  void Statistician();
  void KTWebBigDataStatistician();

  // An empty hook keeps records queued.
  void SetUploadHook(UploadHook hook);

  // Removes up to kMaxBatchRecords records of the channel and returns them as
  // a JSON array; empty text when nothing is queued.
  std::string TakeBatch(Channel channel);
  size_t QueuedCount(Channel channel) const;
  size_t DroppedCount(Channel channel) const;

 private:
  friend class CSingleton<Statistic>;
  Statistic() = default;

  struct Queue {
    std::deque<ProtoValue> records;
    size_t dropped = 0;
  };

  void Add(Channel channel, const ProtoValue& record);
  void Send(Channel channel);
  Queue& QueueOf(Channel channel) { return channel == Channel::Download ? download_ : webBigData_; }
  const Queue& QueueOf(Channel channel) const { return channel == Channel::Download ? download_ : webBigData_; }

  mutable std::mutex mutex_;
  Queue download_;
  Queue webBigData_;
  UploadHook hook_;
};
