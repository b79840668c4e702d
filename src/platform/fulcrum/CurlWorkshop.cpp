/*
 * Runs HTTP transfers on one thread around a curl multi handle and posts their ends to the UI
 * thread. A transfer moves from submitted_ (under the mutex) to active_ (workshop thread only),
 * and leaves through Finish, or through Sweep or DropAll without a callback. Other threads change
 * state under the mutex or through atomics and then wake the poll. Init must succeed before Submit
 * accepts anything, and UnInit joins the thread before it frees the multi handle.
 */
#include "platform/fulcrum/CurlWorkshop.h"

#include <functional>
#include <system_error>
#include <utility>

#include "platform/fulcrum/HttpOptions.h"
#include "platform/lumen/CodeConversion.h"
#include "platform/lumen/Logger.h"
#include "platform/lumen/MainThreadTask.h"
#include "platform/win/Clock.h"

static constexpr const wchar_t* kLogTag = L"CurlWorkshop";

namespace {

// How long the thread sleeps in curl when nothing happens: the resolution of
// the stall time-outs.
constexpr int kPollMs = 100;

class DeliveryTask : public MainThreadTaskBase {
 public:
  explicit DeliveryTask(std::function<void()> deliver) : deliver_(std::move(deliver)) {}
  void Run() override { deliver_(); }

 private:
  std::function<void()> deliver_;
};

// Runs `deliver` later on the UI thread. Without a UI loop nothing can be
// delivered: the completion is dropped.
void DeliverOnUiThread(std::function<void()> deliver) {
  auto* task = new DeliveryTask(std::move(deliver));
  // This reference keeps the task valid during the posting call, whether or not it is accepted,
  // and is given back below.
  task->AddRef();
  if (!callOnMainThreadImpl([](MainThreadTaskBase* posted) { posted->Run(); }, task))
    VDD_LOG(LOG_ERROR, L"no UI loop: an HTTP completion is dropped");
  task->Release();
}

}  // namespace

CCurlWorkshop::CCurlWorkshop() = default;

CCurlWorkshop::~CCurlWorkshop() {
  UnInit();
}

bool CCurlWorkshop::Init() {
  if (IsRunning()) return true;
  EnsureCurlGlobalInit();
  CURLM* multi = curl_multi_init();
  if (!multi) {
    VDD_LOG(LOG_ERROR, L"curl_multi_init failed");
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    multi_ = multi;
    stopping_ = false;
  }
  // Completions left over from an earlier run hold the old flag, which stays false; setting that
  // one back to true would revive them. It must exist before the thread starts, since Finish
  // copies it.
  deliveryOpen_ = std::make_shared<std::atomic<bool>>(true);
  try {
    thread_ = std::thread([this] { ThreadMain(); });
  } catch (const std::system_error& error) {
    VDD_LOG(LOG_ERROR, L"workshop thread not started:%s", error.what());
    // With no joinable thread IsRunning stays false and UnInit would return early, so the multi
    // handle has to be freed here.
    std::lock_guard lock(mutex_);
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
    return false;
  }
  return true;
}

void CCurlWorkshop::UnInit() {
  if (!IsRunning()) return;
  deliveryOpen_->store(false, std::memory_order_release);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    curl_multi_wakeup(multi_);
  }
  // The mutex is free again at this point because the thread takes it at the top of its loop;
  // joining while holding it would deadlock.
  thread_.join();
  std::lock_guard lock(mutex_);
  // ThreadMain has run DropAll by now, so no easy handle is still attached. What is left in
  // submitted_ never reached curl.
  curl_multi_cleanup(multi_);
  multi_ = nullptr;
  submitted_.clear();
}

bool CCurlWorkshop::IsRunning() const {
  return thread_.joinable();
}

bool CCurlWorkshop::Submit(const std::shared_ptr<CCurlTransfer>& transfer) {
  if (!transfer || !transfer->Easy()) return false;
  // The workshop thread has not seen the handle yet: its options may be set here.
  ApplyCommonOptions(*transfer);
  // The test and the push share one lock, so a transfer racing with UnInit is either refused or
  // cleared from the queue there.
  std::lock_guard lock(mutex_);
  if (!multi_ || stopping_) return false;
  submitted_.push_back(transfer);
  curl_multi_wakeup(multi_);
  return true;
}

void CCurlWorkshop::Cancel(const std::shared_ptr<CCurlTransfer>& transfer) {
  if (!transfer) return;
  transfer->MarkCancelled();
  // Set before the wake-up, so that the woken thread sweeps at once instead of waiting for the 100
  // ms interval.
  sweepSoon_.store(true, std::memory_order_release);
  std::lock_guard lock(mutex_);
  if (multi_) curl_multi_wakeup(multi_);
}

void CCurlWorkshop::ApplyCommonOptions(CCurlTransfer& transfer) {
  CURL* easy = transfer.Easy();
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // The system's certificate directory stays in use next to the extra file.
  const std::string extraCa = CodeConversion::t2utf8(GetHttpExtraCaFile());
  if (!extraCa.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, extraCa.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CCurlWorkshop::WriteBody);
  // curl gets a raw pointer here. It stays valid because submitted_ or active_ holds a reference
  // until the handle has left the multi handle.
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &CCurlWorkshop::Progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
  // curl leaves progress calls off by default. Without them lastProgressTick_ would stay at its
  // starting value and a healthy long download would be ended as stalled.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
}

size_t CCurlWorkshop::WriteBody(char* data, size_t size, size_t count, void* transfer) {
  const size_t bytes = size * count;
  // A count other than the one offered tells curl to abort the transfer.
  return static_cast<CCurlTransfer*>(transfer)->OnBody(data, bytes) ? bytes : 0;
}

int CCurlWorkshop::Progress(void* transfer, curl_off_t, curl_off_t downloadNow, curl_off_t, curl_off_t uploadNow) {
  auto* self = static_cast<CCurlTransfer*>(transfer);
  const curl_off_t moved = downloadNow + uploadNow;
  // curl also calls this while nothing moves, so the tick is renewed just when the total changes.
  // A total that drops counts as movement too.
  if (moved != self->lastProgressBytes_) {
    self->lastProgressBytes_ = moved;
    self->lastProgressTick_ = GetTickCount();
  }
  return 0;
}

void CCurlWorkshop::ThreadMain() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    AddSubmitted();
    int running = 0;
    curl_multi_perform(multi_, &running);
    CollectFinished();
    // Read after curl_multi_perform, in which Progress may store a newer tick. An older value here
    // would make the unsigned difference in Sweep wrap to a huge number and end the transfer.
    const uint32_t now = GetTickCount();
    if (sweepSoon_.exchange(false, std::memory_order_acq_rel) || now - lastSweepTick_ >= kPollMs) Sweep(now);
    // A wake-up sent while the thread is not polling makes the next poll return at once, so a
    // Submit or Cancel during the work above is not left waiting.
    curl_multi_poll(multi_, nullptr, 0, kPollMs, nullptr);
  }
  DropAll();
}

void CCurlWorkshop::AddSubmitted() {
  std::vector<std::shared_ptr<CCurlTransfer>> submitted;
  {
    std::lock_guard lock(mutex_);
    // Taking the whole queue keeps the lock short: Submit is not held up while handles are added.
    submitted.swap(submitted_);
  }
  const uint32_t now = GetTickCount();
  for (auto& transfer : submitted) {
    if (transfer->IsCancelled()) continue;
    // The stall clock starts here, so time spent in the queue does not count.
    transfer->lastProgressTick_ = now;
    transfer->lastProgressBytes_ = 0;
    CURL* easy = transfer->Easy();
    const CURLMcode added = curl_multi_add_handle(multi_, easy);
    if (added != CURLM_OK) {
      VDD_LOG(LOG_ERROR, L"curl_multi_add_handle failed:%d", static_cast<int>(added));
      // Entered even though curl refused it, because Finish looks the transfer up in active_ to
      // report the failure.
      active_.emplace(easy, std::move(transfer));
      Finish(easy, {CURLE_FAILED_INIT, 0, false});
      continue;
    }
    active_.emplace(easy, std::move(transfer));
  }
}

void CCurlWorkshop::CollectFinished() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    // The message is gone once its handle leaves the multi handle: copy first.
    CURL* easy = message->easy_handle;
    const CURLcode result = message->data.result;
    Finish(easy, {result, 0, false});
  }
}

void CCurlWorkshop::Sweep(uint32_t now) {
  lastSweepTick_ = now;
  std::vector<CURL*> stalled;
  for (auto it = active_.begin(); it != active_.end();) {
    CCurlTransfer& transfer = *it->second;
    if (transfer.IsCancelled()) {
      curl_multi_remove_handle(multi_, it->first);
      it = active_.erase(it);
      continue;
    }
    const uint32_t limit = transfer.StallTimeoutMs();
    // Unsigned subtraction survives the wrap of the tick counter: last 4294967290 and now 10 give
    // 16 ms. Stalled handles are collected first because Finish erases from active_, which would
    // invalidate the iterator.
    if (limit != 0 && now - transfer.lastProgressTick_ >= limit) stalled.push_back(it->first);
    ++it;
  }
  for (CURL* easy : stalled) Finish(easy, {CURLE_OK, 0, true});
}

void CCurlWorkshop::Finish(CURL* easy, CurlOutcome outcome) {
  auto found = active_.find(easy);
  if (found == active_.end()) return;
  // The local reference keeps the transfer, and with it the easy handle, alive after the map entry
  // is gone.
  std::shared_ptr<CCurlTransfer> transfer = std::move(found->second);
  active_.erase(found);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  outcome.status = status;
  curl_multi_remove_handle(multi_, easy);
  if (transfer->IsCancelled()) return;
  transfer->outcome_ = outcome;
  // The closure owns the transfer and the flag but not the workshop, so it may run after the
  // workshop is destroyed.
  DeliverOnUiThread([transfer, open = deliveryOpen_] {
    // Tested again on the UI thread, since Cancel or UnInit may have come between posting and
    // running.
    if (!open->load(std::memory_order_acquire) || transfer->IsCancelled()) return;
    transfer->delivered_ = true;
    transfer->OnComplete(transfer->outcome_);
  });
}

void CCurlWorkshop::DropAll() {
  // Handles are detached before the references go, because dropping the last one cleans up the
  // easy handle.
  for (auto& [easy, transfer] : active_) curl_multi_remove_handle(multi_, easy);
  active_.clear();
}
