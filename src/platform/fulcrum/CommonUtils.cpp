/*
 * Puts wide-string functions in front of platform calls that take and return UTF-8: arguments are
 * narrowed on the way in, results widened on the way out. Process ids go through ToPid before they
 * reach a call that takes a pid_t. The random engine is per thread and the id counter is atomic,
 * so neither needs a lock.
 */
#include "platform/fulcrum/CommonUtils.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <random>

#include "platform/lumen/CodeConversion.h"
#include "platform/lumen/Logger.h"
#include "platform/win/Adapters.h"
#include "platform/win/IniDocument.h"
#include "platform/win/ModulePath.h"
#include "platform/win/Process.h"
#include "platform/win/ShellFolder.h"

static constexpr const wchar_t* kLogTag = L"platform\\fulcrum\\CommonUtils";

using CodeConversion::t2utf8;
using CodeConversion::utf82t;

namespace CommonUtils {

namespace {

std::mt19937& RandomEngine() {
  thread_local std::mt19937 engine{std::random_device{}()};
  return engine;
}

// Ids of 0 and above INT_MAX are refused because POSIX kill gives zero and negative pids a group
// meaning: 4294967295 would become -1, which addresses all processes the caller may signal.
bool ToPid(uint32_t processId, pid_t& pid) {
  if (processId == 0 || processId > static_cast<uint32_t>(INT_MAX)) return false;
  pid = static_cast<pid_t>(processId);
  return true;
}

std::wstring WithoutTrailingBlanks(std::wstring text) {
  while (!text.empty() && (text.back() == L' ' || text.back() == L'\t')) text.pop_back();
  return text;
}

}  // namespace

std::wstring GetAppPath() { return utf82t(GetModuleFolder()); }

int get_random_period(int low, int high) {
  if (high <= low) return low;
  // The distribution includes both ends, hence high - 1: (3, 6) yields 3, 4 or 5. The check above
  // keeps the bounds in order, and high - 1 cannot overflow because high is greater than low.
  return std::uniform_int_distribution<int>(low, high - 1)(RandomEngine());
}

uint64_t GetCurrentTimeMS() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

uint32_t GenClientId() {
  static std::atomic<uint32_t> counter{static_cast<uint32_t>(std::random_device{}())};
  // After 4294967295 the counter wraps and fetch_add returns 0 once; the loop then takes the next
  // value, 1.
  uint32_t id = 0;
  while (id == 0) id = counter.fetch_add(1, std::memory_order_relaxed);
  return id;
}

std::wstring GetMacAddr() { return utf82t(GetFirstMacAddress()); }

int RunProcess(const std::wstring& executable, const std::vector<std::wstring>& arguments, ProcessInfo& info,
               const std::wstring& workingDirectory) {
  std::vector<std::string> narrow;
  narrow.reserve(arguments.size());
  for (const std::wstring& argument : arguments) narrow.push_back(t2utf8(argument));
  pid_t pid = 0;
  const int result = SpawnProcess(t2utf8(executable), narrow, t2utf8(workingDirectory), pid);
  // A failed start leaves id 0, which ToPid refuses, so a later liveness test or kill with it
  // returns false.
  info.processId = result == 0 ? static_cast<uint32_t>(pid) : 0;
  return result;
}

bool IsProcessIdexists(uint32_t processId) {
  pid_t pid = 0;
  return ToPid(processId, pid) && IsProcessAlive(pid);
}

bool IsProcessId(uint32_t processId) { return IsProcessIdexists(processId); }

bool TerminateProcessById(uint32_t processId) {
  pid_t pid = 0;
  return ToPid(processId, pid) && KillProcess(pid);
}

bool AddFirewallApp(const std::wstring& path, const std::wstring& name) {
  VDD_LOG(LOG_WARNING, L"no per-application firewall on this system, rule %s for %s not added", name, path);
  return false;
}

std::wstring GetPrivateProfileStringW(const std::wstring& section, const std::wstring& key,
                                      const std::wstring& defaultValue, size_t bufferChars,
                                      const std::wstring& path) {
  if (bufferChars == 0) return {};
  IniDocument document;
  document.Load(t2utf8(path));  // a file that cannot be read has no keys
  const auto found = document.Find(t2utf8(section), t2utf8(key));
  std::wstring value = found ? utf82t(*found) : WithoutTrailingBlanks(defaultValue);
  // One character is kept back for the terminator that the Windows size includes: with bufferChars
  // 4, "abcdef" becomes "abc". The zero check at the top keeps this subtraction from wrapping.
  if (value.size() > bufferChars - 1) value.resize(bufferChars - 1);
  return value;
}

std::wstring GetSpecialFolder(int folderId) { return utf82t(GetSpecialFolderPath(folderId)); }

}  // namespace CommonUtils
