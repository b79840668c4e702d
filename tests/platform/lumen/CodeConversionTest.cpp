/*
 * Fixes the results of the text helpers: number parsing, splitting, and building URLs. Each test
 * feeds literal inputs and compares whole results, edge cases included.
 */
#include <gtest/gtest.h>

#include <list>

#include "platform/lumen/CodeConversion.h"

namespace {

using namespace CodeConversion;

TEST(CodeConversion, TextToIntegerReadsLikeWtoi) {
  // Leading blanks and a sign are accepted, and parsing stops at the first non-digit, so "0x10"
  // gives 0. Values out of range are clamped to the 32-bit limits.
  const std::vector<std::pair<std::wstring, int32_t>> cases = {
      {L"29800", 29800}, {L"  -5", -5}, {L"+7x", 7}, {L"abc", 0}, {L"", 0}, {L"0x10", 0},
      {L"99999999999", 2147483647}, {L"-99999999999", -2147483647 - 1}, {L"-2147483648", -2147483647 - 1},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(t2i(text), value) << std::string(text.begin(), text.end());
    // The narrow version must agree with the wide one on the same text.
    EXPECT_EQ(s2i(t2s(text)), value);
  }
  EXPECT_EQ(i2t(-2147483647 - 1), L"-2147483648");
  EXPECT_EQ(i2s(42), "42");
}

TEST(CodeConversion, SplitDropsEmptyPiecesAndReplacesTheOutput) {
  std::vector<std::wstring> out = {L"stale"};
  // The old content goes, and the empty pieces between ";;" and after the last ";" are dropped.
  Split(L"23;2;;4;", L";", out);
  EXPECT_EQ(out, (std::vector<std::wstring>{L"23", L"2", L"4"}));
  Split(L";;;", L";", out);
  EXPECT_TRUE(out.empty());
  Split(L" a.example ; b.example ", L";", out, true);
  EXPECT_EQ(out, (std::vector<std::wstring>{L"a.example", L"b.example"}));
  std::list<std::wstring> list;
  Split(L"x::y", L"::", list);
  EXPECT_EQ(list, (std::list<std::wstring>{L"x", L"y"}));
}

TEST(CodeConversion, UrlParameters) {
  EXPECT_EQ(_tencodeurl(L"a b&\u4e2d"), L"a%20b%26%E4%B8%AD");
  // With true, a whole URL keeps its delimiters, and only the space and the Chinese character are
  // escaped.
  EXPECT_EQ(_tencodeurl(L"https://h:9002/check_p2p?client_id=-2&v=a b\u4e2d", true),
            L"https://h:9002/check_p2p?client_id=-2&v=a%20b%E4%B8%AD");
  EXPECT_EQ(UrlAddParam(L"https://ls1.vdd.example:9002/check_p2p?", L"client_id", L"42"),
            L"https://ls1.vdd.example:9002/check_p2p?client_id=42");
  EXPECT_EQ(UrlAddParam(L"http://h/p?client_id=42", L"version", L"1.0 b"), L"http://h/p?client_id=42&version=1.0%20b");
  // The separator depends on the URL: "?" if it has none, nothing after a trailing "?", otherwise
  // "&".
  EXPECT_EQ(UrlAddParam(L"http://h/p", L"k", L"v"), L"http://h/p?k=v");
}

}  // namespace
