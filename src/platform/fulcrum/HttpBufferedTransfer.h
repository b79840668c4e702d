#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/fulcrum/CurlTransfer.h"
#include "platform/fulcrum/HttpError.h"

inline constexpr uint32_t kHttpDefaultTimeoutMs = 20000;
inline constexpr size_t kHttpDefaultMaxBodyBytes = 16u * 1024u * 1024u;

// What one buffered request asks for.
struct HttpRequest {
  std::wstring url;
  bool post = false;
  std::string postBody;       // sent as it is
  std::wstring extraHeaders;  // "Name: value" lines separated by "\r\n" or "\n"
  bool followRedirects = true;
  // When not empty, the URL's host name is reached at this address instead
  // of resolving it; TLS still checks the certificate against the name.
  std::wstring connectIp;
  uint32_t timeoutMs = kHttpDefaultTimeoutMs;      // no-progress time-out, 0 = none
  size_t maxBodyBytes = kHttpDefaultMaxBodyBytes;  // a longer body ends with (5, 63)
};

// A transfer that keeps the whole response body in memory, up to a cap, and
// hands it with the error value to a completion on the UI thread.
class CHttpBufferedTransfer : public CCurlTransfer {
 public:
  // body: the bytes received (also with an HTTP status error, the server's
  // error page); error: see HttpError.h.
  using Completion = std::function<void(const std::string& body, HttpErrorValue error)>;

  CHttpBufferedTransfer(const HttpRequest& request, Completion done);
  ~CHttpBufferedTransfer() override;

 protected:
  bool OnBody(const char* data, size_t size) override;
  void OnComplete(const CurlOutcome& outcome) override;

 private:
  void SetConnectAddress(const std::string& url, const std::string& ip);
  void SetHeaders(const std::wstring& lines);

  std::string url_;
  std::string postBody_;
  curl_slist* headers_ = nullptr;
  curl_slist* resolve_ = nullptr;
  size_t maxBodyBytes_;
  bool bodyTooLarge_ = false;
  std::string body_;
  Completion done_;
};
