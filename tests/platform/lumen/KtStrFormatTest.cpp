/*
 * Sets out what the printf-like formatter returns for fitting arguments and for wrong, missing or
 * null ones. The second group matters most, as a bad format must still give a defined text.
 */
#include <gtest/gtest.h>

#include "platform/lumen/CodeConversion.h"

namespace {

using CodeConversion::KtStrFormat;

struct FormatCase {
  const wchar_t* format;
  std::wstring expected;
};

TEST(KtStrFormat, MatchingArguments) {
  const std::string narrow = "udp";
  const std::wstring wide = L"\u767b\u5f55\u5931\u8d25";  // Chinese text passes through unchanged
  EXPECT_EQ(KtStrFormat(L"gen_client_id_by_mac:%d", 1234), L"gen_client_id_by_mac:1234");
  // The unsigned value is above the signed 32-bit maximum, and %08x pads 1f with zeros to eight
  // digits.
  EXPECT_EQ(KtStrFormat(L"%d|%u|%x|%X|%08x", -5, 4000000000u, 255, 255, 0x1f), L"-5|4000000000|ff|FF|0000001f");
  // Both %s and %S take narrow or wide text: the argument's type decides, not the letter.
  EXPECT_EQ(KtStrFormat(L"%s and %S", narrow, wide), L"udp and " + wide);
  EXPECT_EQ(KtStrFormat(L"%ls/%hs", L"w", "n"), L"w/n");
  // 1LL << 40 is 1099511627776, too big for 32 bits, so a shortened argument would show.
  EXPECT_EQ(KtStrFormat(L"%I64d %lld %llu", 1LL << 40, -(1LL << 40), ~0ULL),
            L"1099511627776 -1099511627776 18446744073709551615");
  EXPECT_EQ(KtStrFormat(L"%5d|%-5d|%.2s|%%", 42, 42, "abcdef"), L"   42|42   |ab|%");
  EXPECT_EQ(KtStrFormat(L"Pack Read Error! command:0x%x", 0x101), L"Pack Read Error! command:0x101");
}

TEST(KtStrFormat, MismatchesNeverCrash) {
  // Every row is formatted with the single argument 1. In the last one the width is capped at
  // 1024: 1023 blanks and the digit.
  const std::vector<FormatCase> cases = {
      {L"%d %d %d", L"1  "},                 // missing arguments print nothing
      {L"%s", L"1"},                         // a number given for a text prints the number
      {L"trailing %", L"trailing %"},
      {L"%q unknown", L"%q unknown"},
      {L"%*d", L""},                         // the width consumes the only argument
      {L"%99999999d", std::wstring(1023, L' ') + L"1"},  // widths are capped
  };
  for (const auto& c : cases) EXPECT_EQ(KtStrFormat(c.format, 1), c.expected) << c.format;
  EXPECT_EQ(KtStrFormat(L"%d", "text"), L"text");
  EXPECT_EQ(KtStrFormat(L"%s", static_cast<const char*>(nullptr)), L"");
  EXPECT_EQ(KtStrFormat(nullptr), L"");
  // Ten conversions meet nine arguments, and the tenth prints nothing.
  EXPECT_EQ(KtStrFormat(L"%d%d%d%d%d%d%d%d%d%d", 1, 2, 3, 4, 5, 6, 7, 8, 9), L"123456789");
}

TEST(KtStrFormatA, FormatsUtf8) {
  EXPECT_EQ(CodeConversion::KtStrFormatA("%s:%d", "\xe4\xb8\xad", 7), "\xe4\xb8\xad:7");
}

}  // namespace
