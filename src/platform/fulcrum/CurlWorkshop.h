#pragma once

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/fulcrum/CurlTransfer.h"
#include "platform/win/Export.h"

// One thread driving one curl multi handle. Transfers are submitted from any
// thread; the workshop thread runs them (connections are kept and reused
// between transfers to the same server) and hands each end to the UI thread,
// where the transfer's OnComplete runs.
//
// Cancellation never produces a callback: after Cancel(transfer), or after
// UnInit for every transfer the workshop still had (running, queued, or
// finished but not yet delivered), OnComplete does not run. UnInit returns
// as soon as the thread has let go of its handles; it does not wait for any
// server.
//
// Init, UnInit and Cancel belong to the UI thread; Submit to any thread.
class VDD_API CCurlWorkshop {
 public:
  CCurlWorkshop();
  ~CCurlWorkshop();  // UnInit
  CCurlWorkshop(const CCurlWorkshop&) = delete;
  CCurlWorkshop& operator=(const CCurlWorkshop&) = delete;

  // Makes the multi handle and starts the thread. True when running (also
  // when it already was), false when curl could not be set up.
  bool Init();
  // Stops the thread promptly and drops every transfer without a callback.
  // Init may follow again.
  void UnInit();
  bool IsRunning() const;

  // Queues a transfer whose request options are set. The workshop adds its
  // own: certificate checks (with the extra CA of HttpOptions), HTTP and
  // HTTPS only, the body and progress hooks. False (and no callback) when
  // the workshop is not running or the transfer has no handle.
  bool Submit(const std::shared_ptr<CCurlTransfer>& transfer);
  // The transfer's OnComplete never runs from now on; its network work stops
  // soon after.
  void Cancel(const std::shared_ptr<CCurlTransfer>& transfer);

 private:
  void ThreadMain();
  void AddSubmitted();
  void CollectFinished();
  void Sweep(uint32_t now);
  void Finish(CURL* easy, CurlOutcome outcome);
  void DropAll();
  static void ApplyCommonOptions(CCurlTransfer& transfer);
  static size_t WriteBody(char* data, size_t size, size_t count, void* transfer);
  static int Progress(void* transfer, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t uploadTotal,
                      curl_off_t uploadNow);

  mutable std::mutex mutex_;
  CURLM* multi_ = nullptr;                                 // guarded for its lifetime; used by the thread in between
  bool stopping_ = false;                                  // guarded
  std::vector<std::shared_ptr<CCurlTransfer>> submitted_;  // guarded
  std::thread thread_;
  std::atomic<bool> sweepSoon_{false};
  // Cleared by UnInit: completions already handed to the UI thread and not
  // yet run are then dropped. A fresh flag for every Init.
  std::shared_ptr<std::atomic<bool>> deliveryOpen_;

  // Workshop thread only.
  std::unordered_map<CURL*, std::shared_ptr<CCurlTransfer>> active_;
  uint32_t lastSweepTick_ = 0;
};
