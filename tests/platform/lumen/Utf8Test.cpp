/*
 * Checks conversion between wide text and UTF-8, for valid characters of one to four bytes and for
 * malformed input.
 */
#include <gtest/gtest.h>

#include "platform/lumen/CodeConversion.h"

namespace {

using CodeConversion::t2utf8;
using CodeConversion::utf82t;

TEST(Utf8, RoundTripsEveryPlane) {
  const std::wstring text = L"a\u00e9\u4e2d\U0001F600\U0010FFFF";
  const std::string utf8 = t2utf8(text);
  EXPECT_EQ(utf8, "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf");
  EXPECT_EQ(utf82t(utf8), text);
}

TEST(Utf8, InvalidInputBecomesReplacementCharacters) {
  // The literal is split because b is a hex digit and would otherwise extend the escape.
  EXPECT_EQ(utf82t("a\xff" "b"), L"a\uFFFDb");
  EXPECT_EQ(utf82t("\xe4\xb8"), L"\uFFFD");  // cut short
  std::wstring surrogate(1, static_cast<wchar_t>(0xD800));
  EXPECT_EQ(t2utf8(surrogate), "\xef\xbf\xbd");
  std::wstring beyond(1, static_cast<wchar_t>(0x110000));
  EXPECT_EQ(t2utf8(beyond), "\xef\xbf\xbd");
}

}  // namespace
