#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Helpers of the utility library: the application folder, random numbers and
// ids, wall-clock time, processes, profile strings, shell folders and the
// small URL helpers. Wide text in, wide text out; paths are UTF-8 on disk.
namespace CommonUtils {

// The folder of the running executable (no trailing "/").
std::wstring GetAppPath();

// A uniformly random integer in [low, high); `low` when the range is empty.
int get_random_period(int low, int high);

// Wall-clock milliseconds since 1970.
uint64_t GetCurrentTimeMS();

// A fresh non-zero 32-bit number for every call (request sequence numbers):
// successive calls never repeat until the counter wraps, and the start is
// random per process so that two clients do not count alike.
uint32_t GenClientId();

// The first non-loopback interface's hardware address, 12 hex digits; empty
// when the machine has none.
std::wstring GetMacAddr();

struct ProcessInfo {
  uint32_t processId = 0;
};

// Starts `executable` with `arguments` (one element per argument, passed
// unchanged: no shell, no quoting) in `workingDirectory` (empty: ours).
// Returns 0 and fills `info`, or the errno value of the failure.
int RunProcess(const std::wstring& executable, const std::vector<std::wstring>& arguments, ProcessInfo& info,
               const std::wstring& workingDirectory);
// True while the process runs; an exited child is reaped first and reads false.
bool IsProcessIdexists(uint32_t processId);
// Whether the id names a live process (the same test here as IsProcessIdexists).
bool IsProcessId(uint32_t processId);
// Kills the process (SIGKILL) and reaps it when it is our child.
bool TerminateProcessById(uint32_t processId);

// Linux has no per-application firewall rule: logs that and returns false.
bool AddFirewallApp(const std::wstring& path, const std::wstring& name);

// A value of an ini file read as Windows does (see platform/win/IniDocument.h):
// the default (without trailing blanks) when the file, section or key is
// missing; the result holds at most bufferChars - 1 characters. Bytes that
// are not UTF-8 read as U+FFFD.
std::wstring GetPrivateProfileStringW(const std::wstring& section, const std::wstring& key,
                                      const std::wstring& defaultValue, size_t bufferChars,
                                      const std::wstring& path);

// A shell folder by its Windows id (see platform/win/ShellFolder.h).
std::wstring GetSpecialFolder(int folderId);

// "scheme://[user@]host[:port][/path...]" helpers. The scheme is compared
// without case.
bool IsHttps(const std::wstring& url);
// An https URL with its scheme replaced by http; any other text unchanged.
std::wstring ReplaceUrlWithHttp(const std::wstring& url);
// The explicit port, else 443 for https and 80 for http; 0 when the port is
// not a number in 1..65535 or the scheme has no default.
int PortFromSimpleUrl(const std::wstring& url);
// The host as written (an IPv6 literal without its brackets).
std::wstring DomainFromSimpleUrl(const std::wstring& url);

}  // namespace CommonUtils
