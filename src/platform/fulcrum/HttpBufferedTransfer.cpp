/*
 * Sets up a curl handle from an HttpRequest, gathers the response in body_ and passes it to the
 * completion with a mapped error. The constructor sets the request options, so the object is ready
 * for Submit. OnBody then fills body_ on the workshop thread, and OnComplete reads it on the UI
 * thread once the transfer has ended.
 */
#include "platform/fulcrum/HttpBufferedTransfer.h"

#include <utility>
#include <vector>

#include "platform/lumen/CodeConversion.h"

namespace {

constexpr long kMaxRedirects = 5;

// The host and port of a URL, with the scheme's default port when none is
// given. False when curl cannot read the URL.
bool HostAndPort(const std::string& url, std::string& host, std::string& port) {
  CURLU* parsed = curl_url();
  if (!parsed) return false;
  char* hostPart = nullptr;
  char* portPart = nullptr;
  const bool ok = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
                  curl_url_get(parsed, CURLUPART_HOST, &hostPart, 0) == CURLUE_OK &&
                  curl_url_get(parsed, CURLUPART_PORT, &portPart, CURLU_DEFAULT_PORT) == CURLUE_OK;
  if (ok) {
    host = hostPart;
    port = portPart;
  }
  curl_free(hostPart);
  curl_free(portPart);
  curl_url_cleanup(parsed);
  return ok;
}

}  // namespace

CHttpBufferedTransfer::CHttpBufferedTransfer(const HttpRequest& request, Completion done)
    : url_(CodeConversion::t2utf8(request.url)),
      postBody_(request.postBody),
      maxBodyBytes_(request.maxBodyBytes),
      done_(std::move(done)) {
  SetStallTimeoutMs(request.timeoutMs);
  CURL* easy = Easy();
  if (!easy) return;
  curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
  if (request.post) {
    // curl does not copy this buffer, so it must point into the member, which lives as long as the
    // transfer. The explicit size lets the body contain zero bytes.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, postBody_.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody_.size()));
  }
  if (request.followRedirects) {
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  }
  // A declared length past the cap fails before any byte of the body.
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBodyBytes_));
  SetHeaders(request.extraHeaders);
  if (!request.connectIp.empty()) SetConnectAddress(url_, CodeConversion::t2utf8(request.connectIp));
}

CHttpBufferedTransfer::~CHttpBufferedTransfer() {
  // curl refers to both lists while the transfer runs, so they are kept until the object goes.
  curl_slist_free_all(headers_);
  curl_slist_free_all(resolve_);
}

void CHttpBufferedTransfer::SetHeaders(const std::wstring& lines) {
  std::vector<std::wstring> pieces;
  CodeConversion::Split(lines, L"\n", pieces, true);
  for (const std::wstring& line : pieces) headers_ = curl_slist_append(headers_, CodeConversion::t2utf8(line).c_str());
  if (headers_) curl_easy_setopt(Easy(), CURLOPT_HTTPHEADER, headers_);
}

void CHttpBufferedTransfer::SetConnectAddress(const std::string& url, const std::string& ip) {
  std::string host;
  std::string port;
  // An unreadable URL fails in curl itself with its own code.
  if (!HostAndPort(url, host, port)) return;
  const bool ipv6 = ip.find(':') != std::string::npos;
  const std::string entry = host + ":" + port + ":" + (ipv6 ? "[" + ip + "]" : ip);
  resolve_ = curl_slist_append(resolve_, entry.c_str());
  curl_easy_setopt(Easy(), CURLOPT_RESOLVE, resolve_);
}

bool CHttpBufferedTransfer::OnBody(const char* data, size_t size) {
  // body_ never grows past the cap, so the subtraction cannot wrap, while a sum might. With cap 10
  // and 8 bytes held, 2 more fit and 3 are refused.
  if (size > maxBodyBytes_ - body_.size()) {
    bodyTooLarge_ = true;
    return false;
  }
  body_.append(data, size);
  return true;
}

void CHttpBufferedTransfer::OnComplete(const CurlOutcome& outcome) {
  CurlOutcome ended = outcome;
  // curl reports a write error when OnBody refuses data; replacing it gives the same result as a
  // declared length past the cap.
  if (bodyTooLarge_) ended.curl = CURLE_FILESIZE_EXCEEDED;
  if (done_) done_(body_, MapCurlOutcome(ended));
}
