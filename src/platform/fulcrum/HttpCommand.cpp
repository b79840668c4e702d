/*
 * Runs one GET at a time per command object on a workshop shared by the whole process.
 * InitGlobalCommand must succeed before HttpGetEx can start anything. HttpGetEx submits a buffered
 * transfer and keeps it in transfer_, through which Cancel or the destructor can silence it later.
 */
#include "platform/fulcrum/HttpCommand.h"

#include <mutex>
#include <utility>

#include "platform/fulcrum/CurlWorkshop.h"
#include "platform/fulcrum/HttpBufferedTransfer.h"
#include "platform/lumen/Logger.h"

static constexpr const wchar_t* kLogTag = L"HttpCommand";

namespace {

std::mutex& GlobalMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<CCurlWorkshop>& GlobalCommandWorkshop() {
  static std::shared_ptr<CCurlWorkshop> workshop;
  return workshop;
}

}  // namespace

CHttpCommand::CHttpCommand() : timeoutMs_(kHttpDefaultTimeoutMs), maxBodyBytes_(kHttpDefaultMaxBodyBytes) {}

CHttpCommand::~CHttpCommand() {
  Cancel();
}

bool CHttpCommand::InitGlobalCommand() {
  std::lock_guard lock(GlobalMutex());
  auto& workshop = GlobalCommandWorkshop();
  // Calls are not counted: one UnInitGlobalCommand stops the workshop however often this ran.
  if (workshop) return true;
  auto created = std::make_shared<CCurlWorkshop>();
  if (!created->Init()) return false;
  // Published after Init succeeded, so a failure leaves the slot empty and a later call can try
  // again.
  workshop = std::move(created);
  return true;
}

bool CHttpCommand::UnInitGlobalCommand() {
  std::shared_ptr<CCurlWorkshop> workshop;
  {
    std::lock_guard lock(GlobalMutex());
    // Once swapped out, new requests find no workshop. The thread is joined outside the lock, so
    // they are not blocked meanwhile.
    workshop.swap(GlobalCommandWorkshop());
  }
  // Stopped here, not when the last user lets go, so that no callback runs
  // after this returns.
  if (workshop) workshop->UnInit();
  return true;
}

std::shared_ptr<CCurlWorkshop> CHttpCommand::GlobalWorkshop() {
  std::lock_guard lock(GlobalMutex());
  // The copy keeps the object alive if it is shut down meanwhile; Submit then returns false.
  return GlobalCommandWorkshop();
}

bool CHttpCommand::HttpGetEx(const std::wstring& url, HttpGetCallback callback, void* context,
                             const std::wstring& extraHeaders, bool followRedirects, const std::wstring& connectIp) {
  // Comes first, so the previous request is cancelled even when the new one cannot start.
  Cancel();
  std::shared_ptr<CCurlWorkshop> workshop = GlobalWorkshop();
  if (!workshop) {
    VDD_LOG(LOG_ERROR, L"HttpGetEx without InitGlobalCommand url:%s", url);
    return false;
  }
  HttpRequest request;
  request.url = url;
  request.extraHeaders = extraHeaders;
  request.followRedirects = followRedirects;
  request.connectIp = connectIp;
  request.timeoutMs = timeoutMs_;
  request.maxBodyBytes = maxBodyBytes_;
  // Holds the callback and context but not the command; context must stay valid until the callback
  // has run or the request is cancelled.
  auto done = [callback = std::move(callback), context](const std::string& body, HttpErrorValue error) {
    if (callback) callback(context, body, error.type, error.code);
  };
  auto transfer = std::make_shared<CHttpBufferedTransfer>(request, std::move(done));
  if (!workshop->Submit(transfer)) {
    VDD_LOG(LOG_ERROR, L"HttpGetEx could not start url:%s", url);
    return false;
  }
  transfer_ = std::move(transfer);
  return true;
}

void CHttpCommand::Cancel() {
  if (!transfer_) return;
  // Marked directly because the workshop may already be gone; the callback is then suppressed all
  // the same.
  transfer_->MarkCancelled();
  if (std::shared_ptr<CCurlWorkshop> workshop = GlobalWorkshop()) workshop->Cancel(transfer_);
  transfer_.reset();
}
