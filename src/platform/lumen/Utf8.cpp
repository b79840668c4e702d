/*
 * Converts between UTF-8 and wide strings that hold one code point per wchar_t. Invalid input
 * becomes U+FFFD in both directions, which is also what makes the unchecked library calls usable
 * here.
 */
#include <utf8.h>

#include "platform/lumen/CodeConversion.h"

namespace CodeConversion {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

// Surrogates, D800 to DFFF, are not characters and have no valid UTF-8 form.
bool IsCodePoint(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }
}  // namespace

std::string t2utf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  auto sink = std::back_inserter(out);
  for (wchar_t w : text) {
    auto c = static_cast<char32_t>(w);
    utf8::unchecked::append(IsCodePoint(c) ? c : kReplacement, sink);
  }
  return out;
}

std::wstring utf82t(const std::string& text) {
  std::string valid;
  // The repair must come first: unchecked::next trusts the lead byte and would read past the end
  // of a truncated sequence.
  utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(valid), kReplacement);
  std::wstring out;
  out.reserve(valid.size());
  for (auto it = valid.begin(); it != valid.end();) out.push_back(static_cast<wchar_t>(utf8::unchecked::next(it)));
  return out;
}

std::string t2s(const std::wstring& text) { return t2utf8(text); }
std::wstring s2t(const std::string& text) { return utf82t(text); }

}  // namespace CodeConversion
