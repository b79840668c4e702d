/*
 * Pins down how ini text becomes a value in two readers: GetPrivateProfileStringW, which takes the
 * path and a buffer size with each call, and CIniParser, which is opened on a file first and then
 * asked for values. The tests write exact bytes to a temporary file, look up a section and key,
 * and compare the wide string that comes back. A lookup that finds nothing, for whatever reason,
 * yields the caller's default, so absence is not reported as an error.
 */
#include <gtest/gtest.h>

#include <random>

#include "../../support/ScopedTempDir.h"
#include "platform/fulcrum/CommonUtils.h"
#include "platform/fulcrum/IniParser.h"
#include "platform/lumen/CodeConversion.h"

namespace {

using CodeConversion::utf82t;

// One lookup and its result. The file is a std::string because some rows hold NUL or bytes that
// are not UTF-8. bufferChars counts the terminator as well, so at most bufferChars - 1 characters
// come back.
struct ProfileCase {
  const char* name;
  std::string file;
  const wchar_t* section;
  const wchar_t* key;
  const wchar_t* defaultValue;
  size_t bufferChars;
  std::wstring expected;
};

// The standard fixes the output sequence of mt19937 for a given seed, so a failing seed produces
// the same bytes again on another run.
std::string Junk(size_t size, unsigned seed) {
  std::mt19937 engine(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(engine() & 0xFF);
  return bytes;
}

class ProfileStringTest : public testing::Test {
 protected:
  // Each row writes to the same file name, so a reader that cached content by path would answer
  // with the values of an earlier row.
  std::wstring Read(const ProfileCase& c) {
    const auto path = dir_.Write("case.ini", c.file);
    return CommonUtils::GetPrivateProfileStringW(c.section, c.key, c.defaultValue, c.bufferChars,
                                                 utf82t(path.string()));
  }
  ScopedTempDir dir_;
};

TEST_F(ProfileStringTest, WindowsReadingRules) {
  // Longer than the 2048-character buffer used below: 2047 characters must survive, with one place
  // left for the terminator.
  const std::string longValue(3000, 'x');
  // Two rows depend on how their literals are written. The NUL row passes its length, 4 + 4 + 1 +
  // 3 = 12 bytes, because construction from a plain literal would stop at the NUL. The row with
  // invalid UTF-8 splits its literal so that the hex escape does not swallow the letters "ab";
  // each of its three bad bytes becomes one U+FFFD.
  const ProfileCase cases[] = {
      {"section and key without case", "[Setting]\nUdpPort=1\n", L"setting", L"UDPPORT", L"d", 2048, L"1"},
      {"trimmed around key and value", "[S]\n  key \t=   two words  \t\n", L"S", L"key", L"d", 2048, L"two words"},
      {"enclosing quotes removed", "[S]\nk=\"  padded ; text \"\n", L"S", L"k", L"d", 2048, L"  padded ; text "},
      {"unbalanced quote kept", "[S]\nk=\"open\n", L"S", L"k", L"d", 2048, L"\"open"},
      {"semicolons stay in the value", "[S]\nk=a;b ;c ; d\n", L"S", L"k", L"d", 2048, L"a;b ;c ; d"},
      {"comment line", "[S]\n;k=1\n", L"S", L"k", L"d", 2048, L"d"},
      {"indented key is its own key", "[S]\na=1\n   b=2\n", L"S", L"b", L"d", 2048, L"2"},
      {"indented key leaves the previous value", "[S]\na=1\n   b=2\n", L"S", L"a", L"d", 2048, L"1"},
      {"empty value is a value", "[S]\nk=\n", L"S", L"k", L"d", 2048, L""},
      {"missing key", "[S]\nk=1\n", L"S", L"other", L"d", 2048, L"d"},
      {"missing section", "[S]\nk=1\n", L"T", L"k", L"d", 2048, L"d"},
      {"key before any section", "k=1\n[S]\n", L"S", L"k", L"d", 2048, L"d"},
      {"first of duplicate keys", "[S]\nk=first\nk=second\n", L"S", L"k", L"d", 2048, L"first"},
      {"sections of one name merge", "[S]\na=1\n[T]\nb=0\n[s]\nb=2\n", L"S", L"b", L"d", 2048, L"2"},
      {"section header trimmed", "[  S  ]\nk=1\n", L"S", L"k", L"d", 2048, L"1"},
      {"unclosed section header", "[S\nk=1\n", L"S", L"k", L"d", 2048, L"1"},
      {"CRLF line ends", "[S]\r\nk=v\r\n", L"S", L"k", L"d", 2048, L"v"},
      {"UTF-8 byte order mark", "\xEF\xBB\xBF[S]\nk=v\n", L"S", L"k", L"d", 2048, L"v"},
      {"UTF-8 names and values", "[\xE6\xB8\xB8\xE6\x88\x8F]\n\xE5\x90\x8D=\xE5\x80\xBC\n", L"\u6E38\u620F", L"\u540D",
       L"d", 2048, L"\u503C"},
      {"bytes that are not UTF-8", "[S]\nk=\xFF\xFE" "ab\xC3\n", L"S", L"k", L"d", 2048, L"\uFFFD\uFFFDab\uFFFD"},
      {"NUL ends the line", std::string("[S]\nk=ab\0cd\n", 12), L"S", L"k", L"d", 2048, L"ab"},
      {"value truncated to buffer - 1", "[S]\nk=abcdef\n", L"S", L"k", L"d", 4, L"abc"},
      {"buffer of one holds nothing", "[S]\nk=abcdef\n", L"S", L"k", L"d", 1, L""},
      {"buffer of zero", "[S]\nk=abcdef\n", L"S", L"k", L"d", 0, L""},
      {"default truncated too", "", L"S", L"k", L"defaults", 5, L"defa"},
      {"default loses trailing blanks", "", L"S", L"k", L"value  \t", 2048, L"value"},
      {"long line read whole, cut at 2047", "[S]\nk=" + longValue + "\n", L"S", L"k", L"d", 2048,
       std::wstring(2047, L'x')},
      {"line without = skipped", "[S]\njunk line\nk=1\n", L"S", L"k", L"d", 2048, L"1"},
  };
  for (const ProfileCase& c : cases) EXPECT_EQ(Read(c), c.expected) << c.name;
}

TEST_F(ProfileStringTest, MissingFileOrFolderGivesDefault) {
  EXPECT_EQ(CommonUtils::GetPrivateProfileStringW(L"S", L"k", L"d", 2048, L"/nonexistent/none.ini"), L"d");
  // The folder exists but cannot be read as an ini file, and that has to look the same as a
  // missing file.
  EXPECT_EQ(CommonUtils::GetPrivateProfileStringW(L"S", L"k", L"d", 2048, utf82t(dir_.path().string())), L"d");
}

TEST_F(ProfileStringTest, BinaryJunkNeverCrashesAndGivesDefaults) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    // 64 KiB of random bytes bring NULs, broken UTF-8 and stray line ends, but with these seeds no
    // matching section and key, so only the default is a right answer.
    const auto path = dir_.Write("junk.ini", Junk(64 * 1024, seed));
    EXPECT_EQ(CommonUtils::GetPrivateProfileStringW(L"Setting", L"UdpPort", L"29800", 2048, utf82t(path.string())),
              L"29800");
  }
}

TEST_F(ProfileStringTest, IniParserReadsTheSameRules) {
  CIniParser parser;
  EXPECT_FALSE(parser.Open(L"/nonexistent/gamelist.ini"));
  // Asking a parser whose Open failed is allowed and gives the default.
  EXPECT_EQ(parser.GetValue(L"MoreGame", L"BigDataUrl", L"fallback"), L"fallback");

  // The names are written in another case than the lookups use, and the quoted value contains a
  // semicolon that must not start a comment.
  const auto path = dir_.Write("gamelist.ini", "[moregame]\n  BIGDATAURL = \"http://a.example/x;y\"\nk=first\nk=2\n" +
                                                   std::string(3000, 'z') + "=long key\n");
  ASSERT_TRUE(parser.Open(utf82t(path.string())));
  EXPECT_EQ(parser.GetValue(L"MoreGame", L"BigDataUrl", L""), L"http://a.example/x;y");
  EXPECT_EQ(parser.GetValue(L"MOREGAME", L"k", L""), L"first");
  EXPECT_EQ(parser.GetValue(L"MoreGame", std::wstring(3000, L'Z'), L""), L"long key") << "no line length limit";
  // Unlike GetPrivateProfileStringW, which strips trailing blanks from the default, the parser
  // hands it back unchanged.
  EXPECT_EQ(parser.GetValue(L"MoreGame", L"missing", L" kept as given "), L" kept as given ");

  EXPECT_FALSE(parser.Open(L"/nonexistent/other.ini")) << "a failed open forgets the previous file";
  EXPECT_EQ(parser.GetValue(L"MoreGame", L"k", L"d"), L"d");
}

}  // namespace
