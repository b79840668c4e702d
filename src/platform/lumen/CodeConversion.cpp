/*
 * Parses and prints integers, splits text and percent-encodes URLs. Each public pair of overloads
 * forwards to one template, so narrow and wide numbers, or vector and list outputs, follow the
 * same rules. The URL functions work on UTF-8 bytes rather than wide characters, and UrlAddParam
 * builds on _tencodeurl.
 */
#include "platform/lumen/CodeConversion.h"

#include <cwctype>
#include <limits>

namespace CodeConversion {

namespace {

template <typename Char>
int32_t ParseInt(const std::basic_string<Char>& text) {
  size_t i = 0;
  while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  // The limit is one above the largest int32_t, so that the magnitude of the smallest one fits.
  // Clamping at every digit keeps the int64_t from overflowing however long the text is:
  // "3000000000" stops at 2147483648 and returns 2147483647, while "-3000000000" returns
  // -2147483648.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = std::min(value * 10 + (text[i] - '0'), kLimit);
  value = negative ? -value : value;
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

std::wstring Trim(const std::wstring& piece) {
  size_t begin = 0, end = piece.size();
  while (begin < end && std::iswspace(static_cast<wint_t>(piece[begin]))) ++begin;
  while (end > begin && std::iswspace(static_cast<wint_t>(piece[end - 1]))) --end;
  return piece.substr(begin, end - begin);
}

template <typename Container>
void SplitInto(const std::wstring& text, const std::wstring& separator, Container& out, bool trim) {
  out.clear();
  auto add = [&](std::wstring piece) {
    // Trimming comes before the empty test, so a piece of white space alone is dropped too: "a,
    // ,b" split at "," gives "a" and "b" with trim, but "a", " " and "b" without.
    if (trim) piece = Trim(piece);
    if (!piece.empty()) out.push_back(std::move(piece));
  };
  // An empty separator is found at every position without moving start forward, so the loop below
  // would never end; the text is taken as one piece instead.
  if (separator.empty()) {
    add(text);
    return;
  }
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::wstring::npos; start = at + separator.size())
    add(text.substr(start, at - start));
  add(text.substr(start));
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

bool IsUrlDelimiter(unsigned char c) {
  return c != 0 && std::string_view(":/?#[]@!$&'()*+,;=%").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::wstring i2t(int32_t value) { return std::to_wstring(value); }
std::string i2s(int32_t value) { return std::to_string(value); }
int32_t t2i(const std::wstring& text) { return ParseInt(text); }
int32_t s2i(const std::string& text) { return ParseInt(text); }

void Split(const std::wstring& text, const std::wstring& separator, std::vector<std::wstring>& out, bool trim) {
  SplitInto(text, separator, out, trim);
}

void Split(const std::wstring& text, const std::wstring& separator, std::list<std::wstring>& out, bool trim) {
  SplitInto(text, separator, out, trim);
}

std::wstring _tencodeurl(const std::wstring& text, bool wholeUrl) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::wstring out;
  for (unsigned char c : t2utf8(text)) {
    // A character outside ASCII becomes one escape per UTF-8 byte: U+00E9 gives "%C3%A9". With
    // wholeUrl "%" stays as it is, so escapes already in the URL are not encoded twice.
    if (IsUnreserved(c) || (wholeUrl && IsUrlDelimiter(c))) {
      out.push_back(static_cast<wchar_t>(c));
    } else {
      out.push_back(L'%');
      out.push_back(static_cast<wchar_t>(kHex[c >> 4]));
      out.push_back(static_cast<wchar_t>(kHex[c & 15]));
    }
  }
  return out;
}

std::wstring UrlAddParam(const std::wstring& url, const std::wstring& key, const std::wstring& value) {
  std::wstring out = url;
  // back() is reached only after a "?" was found, so the text is not empty there. Adding k and v
  // to "p?x=1" gives "p?x=1&k=v", and to "p?" gives "p?k=v".
  if (out.find(L'?') == std::wstring::npos)
    out.push_back(L'?');
  else if (out.back() != L'?' && out.back() != L'&')
    out.push_back(L'&');
  return out + _tencodeurl(key) + L"=" + _tencodeurl(value);
}

}  // namespace CodeConversion
