// The URL helpers of CommonUtils.
#include <cwctype>

#include "platform/fulcrum/CommonUtils.h"

namespace CommonUtils {

namespace {

constexpr std::wstring_view kHttps = L"https://";
constexpr std::wstring_view kHttp = L"http://";

bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::towlower(static_cast<wint_t>(text[i])) != static_cast<wint_t>(prefix[i])) return false;
  return true;
}

// "user@host:port" of "scheme://user@host:port/path?query#fragment".
std::wstring_view Authority(std::wstring_view url) {
  const size_t scheme = url.find(L"://");
  if (scheme != std::wstring_view::npos) url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find_first_of(L"/?#"));
  const size_t at = url.rfind(L'@');
  if (at != std::wstring_view::npos) url.remove_prefix(at + 1);
  return url;
}

struct HostAndPort {
  std::wstring_view host;
  std::wstring_view port;  // the text after ":"; empty when none
  bool hasPort = false;
};

HostAndPort SplitAuthority(std::wstring_view authority) {
  HostAndPort result;
  size_t hostEnd = 0;
  // A bracketed IPv6 host contains colons itself, so the port is looked for only after "]":
  // "[::1]:8080" gives host "::1" and port "8080".
  if (!authority.empty() && authority.front() == L'[') {
    const size_t close = authority.find(L']');
    if (close == std::wstring_view::npos) {
      result.host = authority.substr(1);
      return result;
    }
    result.host = authority.substr(1, close - 1);
    hostEnd = close + 1;
  } else {
    // Without a colon, find returns npos, and min turns that into the full length.
    hostEnd = std::min(authority.find(L':'), authority.size());
    result.host = authority.substr(0, hostEnd);
  }
  if (hostEnd < authority.size() && authority[hostEnd] == L':') {
    result.hasPort = true;
    result.port = authority.substr(hostEnd + 1);
  } else if (hostEnd < authority.size()) {
    result.hasPort = true;  // text after "]" that is not ":port"
    result.port = authority.substr(hostEnd);
  }
  return result;
}

}  // namespace

bool IsHttps(const std::wstring& url) { return StartsWithNoCase(url, kHttps); }

std::wstring ReplaceUrlWithHttp(const std::wstring& url) {
  if (!IsHttps(url)) return url;
  return std::wstring(kHttp) + url.substr(kHttps.size());
}

int PortFromSimpleUrl(const std::wstring& url) {
  const HostAndPort parts = SplitAuthority(Authority(url));
  if (!parts.hasPort || parts.port.empty()) {
    if (IsHttps(url)) return 443;
    if (StartsWithNoCase(url, kHttp)) return 80;
    return 0;
  }
  // At most five digits keep the sum below within int; 99999 gets through the loop and fails the
  // range check. Leading zeros count as digits, so "000080" gives 0.
  if (parts.port.size() > 5) return 0;
  int port = 0;
  for (wchar_t c : parts.port) {
    if (c < L'0' || c > L'9') return 0;
    port = port * 10 + (c - L'0');
  }
  return port >= 1 && port <= 65535 ? port : 0;
}

std::wstring DomainFromSimpleUrl(const std::wstring& url) {
  return std::wstring(SplitAuthority(Authority(url)).host);
}

}  // namespace CommonUtils
