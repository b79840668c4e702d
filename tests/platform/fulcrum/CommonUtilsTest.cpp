/*
 * Checks the CommonUtils helpers against fixed tables, value ranges and the real system. The tests
 * do not depend on each other or on their order. The process test starts real programs and judges
 * them by the files they leave and by whether their ids are still alive. Helpers whose result
 * depends on the machine or the moment are checked for form or bounds instead of an exact value.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "../../support/ScopedTempDir.h"
#include "platform/fulcrum/CommonUtils.h"
#include "platform/lumen/CodeConversion.h"
#include "platform/lumen/Logger.h"
#include "platform/win/ModulePath.h"
#include "platform/win/ShellFolder.h"

namespace {

using CodeConversion::utf82t;

TEST(CommonUtils, UrlHelpers) {
  // Rows pin the edge cases. An empty port falls back to the scheme's default (443 for https), but
  // 99999, 0 and "12ab" give 0, as does a scheme other than http or https without a port. The
  // scheme matches in any letter case and only as a whole, so "httpsx" is not https. User info and
  // IPv6 brackets are dropped from the domain but stay in the rewritten URL, where only the scheme
  // changes.
  const struct {
    const wchar_t* url;
    bool https;
    const wchar_t* http;
    int port;
    const wchar_t* domain;
  } cases[] = {
      {L"https://ls1.vdd.example:9002/check_p2p?", true, L"http://ls1.vdd.example:9002/check_p2p?", 9002,
       L"ls1.vdd.example"},
      {L"HTTPS://Dl.Vdd.Example/a/b.bin", true, L"http://Dl.Vdd.Example/a/b.bin", 443, L"Dl.Vdd.Example"},
      {L"http://stat.vdd.example:8080/api", false, L"http://stat.vdd.example:8080/api", 8080, L"stat.vdd.example"},
      {L"http://host.example?x=1", false, L"http://host.example?x=1", 80, L"host.example"},
      {L"https://user:pw@host.example:8443/p", true, L"http://user:pw@host.example:8443/p", 8443, L"host.example"},
      {L"https://[::1]:9443/p", true, L"http://[::1]:9443/p", 9443, L"::1"},
      {L"https://[::1]/p", true, L"http://[::1]/p", 443, L"::1"},
      {L"https://host.example:/p", true, L"http://host.example:/p", 443, L"host.example"},
      {L"https://host.example:99999/p", true, L"http://host.example:99999/p", 0, L"host.example"},
      {L"https://host.example:0/p", true, L"http://host.example:0/p", 0, L"host.example"},
      {L"https://host.example:12ab/p", true, L"http://host.example:12ab/p", 0, L"host.example"},
      {L"host.example:81/p", false, L"host.example:81/p", 81, L"host.example"},
      {L"ftp://host.example/p", false, L"ftp://host.example/p", 0, L"host.example"},
      {L"httpsx://host.example/", false, L"httpsx://host.example/", 0, L"host.example"},
      {L"", false, L"", 0, L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CommonUtils::IsHttps(c.url), c.https) << c.url;
    EXPECT_EQ(CommonUtils::ReplaceUrlWithHttp(c.url), c.http) << c.url;
    EXPECT_EQ(CommonUtils::PortFromSimpleUrl(c.url), c.port) << c.url;
    EXPECT_EQ(CommonUtils::DomainFromSimpleUrl(c.url), c.domain) << c.url;
  }
}

TEST(CommonUtils, RandomPeriodStaysInItsHalfOpenRange) {
  std::set<int> seen;
  // With evenly spread draws, the chance that 2000 of them miss one of the three values is
  // negligible, so the size check below does not fail by bad luck.
  for (int i = 0; i < 2000; ++i) {
    const int value = CommonUtils::get_random_period(0, 3);
    ASSERT_GE(value, 0);
    ASSERT_LT(value, 3);
    seen.insert(value);
  }
  EXPECT_EQ(seen.size(), 3u) << "every value of the range comes up";
  // An empty or reversed range returns its lower bound; the range from -3 to -2 holds only -3.
  EXPECT_EQ(CommonUtils::get_random_period(5, 5), 5);
  EXPECT_EQ(CommonUtils::get_random_period(7, 2), 7);
  EXPECT_EQ(CommonUtils::get_random_period(-3, -2), -3);
}

TEST(CommonUtils, GenClientIdIsFreshAndNonZero) {
  std::set<uint32_t> ids;
  // A repeated id would leave the set smaller than the number of calls.
  for (int i = 0; i < 10000; ++i) ids.insert(CommonUtils::GenClientId());
  EXPECT_EQ(ids.size(), 10000u);
  EXPECT_EQ(ids.count(0), 0u);
}

TEST(CommonUtils, CurrentTimeIsWallClockMilliseconds) {
  // Taken before the call, so the result cannot be lower unless the clock is set back. A value in
  // seconds would fall far below it; the 5000 ms above leave room for a slow machine.
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const uint64_t now = CommonUtils::GetCurrentTimeMS();
  EXPECT_GE(now, static_cast<uint64_t>(before));
  EXPECT_LT(now, static_cast<uint64_t>(before) + 5000);
}

TEST(CommonUtils, AppPathAndSpecialFolderAreWide) {
  ScopedTempDir dir;
  // The name mixes non-ASCII UTF-8 bytes with a space, so widening it byte by byte would not equal
  // the utf82t result.
  const std::string folder = (dir.path() / "\xE6\xB8\xB8\xE6\x88\x8F app").string();
  SetModuleFolderOverride(folder);
  EXPECT_EQ(CommonUtils::GetAppPath(), utf82t(folder));
  SetModuleFolderOverride("");
  SetSpecialFolderOverride(kFolderCommonDocuments, folder);
  // The number 46 has to select the same folder as kFolderCommonDocuments, whose override was set
  // just above.
  EXPECT_EQ(CommonUtils::GetSpecialFolder(46), utf82t(folder));
  SetSpecialFolderOverride(kFolderCommonDocuments, "");
}

TEST(CommonUtils, RunProcessAndWatchIt) {
  ScopedTempDir dir;
  CommonUtils::ProcessInfo info;
  // The helper's own argument form: one argument with quotes and bars, never re-split.
  const std::wstring pnp = L"ZIRuvovude|UDP|192.168.1.20|29800|29800";
  // "--" ends touch's options, so each later argument becomes one file name in the working folder.
  // An argument split at a space, quote, bar or semicolon would leave other files than the two
  // checked below.
  ASSERT_EQ(CommonUtils::RunProcess(L"/usr/bin/touch", {L"--", pnp, L"\"quoted\" ; rm -rf x"}, info,
                                    utf82t(dir.path().string())),
            0);
  ASSERT_NE(info.processId, 0u);
  // RunProcess does not wait for the child, so this polls for up to 5 seconds (500 times 10 ms)
  // before the files are looked for.
  for (int i = 0; i < 500 && CommonUtils::IsProcessIdexists(info.processId); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(CommonUtils::IsProcessIdexists(info.processId));
  EXPECT_FALSE(CommonUtils::IsProcessId(info.processId));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "ZIRuvovude|UDP|192.168.1.20|29800|29800"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "\"quoted\" ; rm -rf x"));

  // Sleeping 30 seconds keeps the child alive through the checks. The id is tested right after
  // TerminateProcessById with no polling, so that call must not return before the process is gone.
  ASSERT_EQ(CommonUtils::RunProcess(L"/bin/sleep", {L"30"}, info, L""), 0);
  EXPECT_TRUE(CommonUtils::IsProcessIdexists(info.processId));
  EXPECT_TRUE(CommonUtils::IsProcessId(info.processId));
  EXPECT_TRUE(CommonUtils::TerminateProcessById(info.processId));
  EXPECT_FALSE(CommonUtils::IsProcessIdexists(info.processId));

  EXPECT_NE(CommonUtils::RunProcess(L"/nonexistent/RUZezizo", {}, info, L""), 0);
  // The id of the ended sleep was still in info, so 0 shows that a failed start clears it.
  EXPECT_EQ(info.processId, 0u);
  EXPECT_FALSE(CommonUtils::IsProcessIdexists(0));
  // As a signed 32-bit pid this is -1, which POSIX kill() takes as every process the caller may
  // signal, while 0 means the caller's own process group. Neither may be treated as a single
  // process.
  EXPECT_FALSE(CommonUtils::IsProcessIdexists(0xFFFFFFFFu));
  EXPECT_FALSE(CommonUtils::TerminateProcessById(0));
}

// Copies each record, so the entries can be examined after the sink has been removed.
class CapturingSink : public ILogSink {
 public:
  void Write(const LogEntry& entry) override { entries.push_back(entry); }
  std::vector<LogEntry> entries;
};

TEST(CommonUtils, FirewallRuleIsLoggedAndRefused) {
  CapturingSink sink;
  AddLogSink(&sink);
  EXPECT_FALSE(CommonUtils::AddFirewallApp(L"/opt/host/vdd-host", L"ZIRuvovude Application"));
  // Removed before the ASSERT below, which returns from the test on failure and would otherwise
  // leave a destroyed sink registered.
  RemoveLogSink(&sink);
  ASSERT_EQ(sink.entries.size(), 1u);
  EXPECT_NE(sink.entries[0].text.find(L"ZIRuvovude Application"), std::wstring::npos);
}

TEST(CommonUtils, MacAddressIsTwelveHexDigitsOrEmpty) {
  const std::wstring mac = CommonUtils::GetMacAddr();
  // An empty result is accepted, since a machine may have no adapter to report. Otherwise six
  // bytes give 12 uppercase digits without separators.
  if (!mac.empty()) {
    EXPECT_EQ(mac.size(), 12u);
    EXPECT_EQ(mac.find_first_not_of(L"0123456789ABCDEF"), std::wstring::npos);
  }
}

}  // namespace
