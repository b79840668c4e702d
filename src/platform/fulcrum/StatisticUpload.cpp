/*
 * Connects Statistic's upload hook to HTTP POSTs on the global command workshop.
 * SetStatisticUploadUrls stores both URLs and installs or removes the hook; Upload then runs once
 * per batch, looks up the channel's current URL and submits a request without waiting for the
 * answer. The URLs have their own mutex because the hook runs on whichever thread asks Statistic
 * to send.
 */
#include "platform/fulcrum/StatisticUpload.h"

#include <memory>
#include <mutex>

#include "platform/fulcrum/CurlWorkshop.h"
#include "platform/fulcrum/HttpBufferedTransfer.h"
#include "platform/fulcrum/HttpCommand.h"
#include "platform/fulcrum/Statistic.h"
#include "platform/lumen/Logger.h"

static constexpr const wchar_t* kLogTag = L"StatisticUpload";

namespace {

// The answer is not used; a small cap keeps a misbehaving endpoint cheap.
constexpr size_t kMaxAnswerBytes = 64u * 1024u;

struct UploadUrls {
  std::mutex mutex;
  std::wstring download;
  std::wstring webBigData;
};

UploadUrls& Urls() {
  static UploadUrls urls;
  return urls;
}

std::wstring UrlOf(Statistic::Channel channel) {
  UploadUrls& urls = Urls();
  std::lock_guard lock(urls.mutex);
  return channel == Statistic::Channel::Download ? urls.download : urls.webBigData;
}

void Upload(Statistic::Channel channel, const std::string& jsonBody) {
  const std::wstring url = UrlOf(channel);
  if (url.empty()) return;
  // The shared pointer keeps the workshop object alive until this function returns, even if the
  // global one is released meanwhile.
  std::shared_ptr<CCurlWorkshop> workshop = CHttpCommand::GlobalWorkshop();
  if (!workshop) {
    VDD_LOG(LOG_WARNING, L"statistic upload without the command workshop url:%s", url);
    return;
  }
  HttpRequest request;
  request.url = url;
  request.post = true;
  request.postBody = jsonBody;
  request.extraHeaders = L"Content-Type: application/json";
  request.maxBodyBytes = kMaxAnswerBytes;
  // The URL is captured by value, since the callback may run after Upload has returned.
  auto done = [url](const std::string&, HttpErrorValue error) {
    if (error.type != HTTP_ERROR_NONE)
      VDD_LOG(LOG_ERROR, L"statistic upload failed et:%d ec:%d url:%s", error.type, error.code, url);
  };
  if (!workshop->Submit(std::make_shared<CHttpBufferedTransfer>(request, std::move(done))))
    VDD_LOG(LOG_WARNING, L"statistic upload not started url:%s", url);
}

}  // namespace

void SetStatisticUploadUrls(const std::wstring& downloadUrl, const std::wstring& webBigDataUrl) {
  {
    UploadUrls& urls = Urls();
    std::lock_guard lock(urls.mutex);
    urls.download = downloadUrl;
    urls.webBigData = webBigDataUrl;
  }
  // The URLs are stored by now, so a batch sent as soon as the hook is installed already finds
  // them.
  const bool any = !downloadUrl.empty() || !webBigDataUrl.empty();
  Statistic::Instance().SetUploadHook(any ? Statistic::UploadHook(&Upload) : Statistic::UploadHook());
}
