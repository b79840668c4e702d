#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>

#include "platform/fulcrum/HttpError.h"
#include "platform/win/Export.h"

class CCurlWorkshop;

// curl's process-wide set-up, done once before the first handle.
void EnsureCurlGlobalInit();

// One curl easy handle and what a CCurlWorkshop needs to run it. A subclass
// sets the request's options on Easy() before submitting it, takes the body
// on the workshop thread and the end on the UI thread.
//
// Lifetime: hold it in a std::shared_ptr. The workshop keeps a reference from
// Submit until the end is delivered (or dropped by Cancel/UnInit), so the
// submitter may let go of its own at any time.
class VDD_API CCurlTransfer {
 public:
  CCurlTransfer();
  virtual ~CCurlTransfer();
  CCurlTransfer(const CCurlTransfer&) = delete;
  CCurlTransfer& operator=(const CCurlTransfer&) = delete;

  // Null only when curl could not make a handle; Submit then refuses it.
  CURL* Easy() const { return easy_; }

  // The transfer ends with (3, 3002) when no byte moves in either direction
  // for this long, connection set-up included. 0 means no time-out. Set
  // before Submit.
  void SetStallTimeoutMs(uint32_t milliseconds) { stallTimeoutMs_ = milliseconds; }
  uint32_t StallTimeoutMs() const { return stallTimeoutMs_; }

  // From the UI thread: OnComplete will not run from now on. The workshop
  // also stops the network work; CCurlWorkshop::Cancel does both.
  void MarkCancelled() { cancelled_.store(true, std::memory_order_release); }
  bool IsCancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // UI thread: OnComplete has run.
  bool IsDelivered() const { return delivered_; }

 protected:
  // Workshop thread: the next piece of the response body. Returning false
  // aborts the transfer (curl then reports CURLE_WRITE_ERROR).
  virtual bool OnBody(const char* data, size_t size) = 0;
  // UI thread, at most once, never after MarkCancelled or the workshop's
  // UnInit. The transfer may be released from inside.
  virtual void OnComplete(const CurlOutcome& outcome) = 0;

 private:
  friend class CCurlWorkshop;

  CURL* easy_ = nullptr;
  uint32_t stallTimeoutMs_ = 0;
  std::atomic<bool> cancelled_{false};
  bool delivered_ = false;  // UI thread only

  // Workshop thread only, while the handle is in the multi handle.
  uint32_t lastProgressTick_ = 0;
  curl_off_t lastProgressBytes_ = 0;
  CurlOutcome outcome_;
};
