/*
 * Writes the server's log lines to stderr. Text from Line and records from the shared layers both
 * end up in WriteLine, which adds the UTC time and role, replaces control characters and writes
 * the line. The on/off flag is tested there, so it silences library records too.
 */
#include "ServerLog.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/lumen/CodeConversion.h"
#include "platform/lumen/Logger.h"

namespace ServerLog {
namespace {

std::string UtcTimestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // Taken from the same clock reading as the seconds, so both parts agree; 7 ms prints as .007.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  return fmt::format("{}.{:03}Z", text, millis);
}

class StderrSink final : public ILogSink {
 public:
  void Write(const LogEntry& entry) override {
    WriteLine("lib", fmt::format("{} level {}: {}", CodeConversion::t2utf8(entry.tag), entry.level,
                                 CodeConversion::t2utf8(entry.text)));
  }
};

bool g_enabled = true;

}  // namespace

void SetEnabled(bool enabled) { g_enabled = enabled; }

void WriteLine(std::string_view role, std::string_view text) {
  if (!g_enabled) return;
  // Control characters from client input must not break the one-line rule.
  std::string line = fmt::format("{} {} ", UtcTimestamp(), role);
  for (const char c : text) {
    // Unsigned, because a signed char would make UTF-8 bytes from 0x80 up negative and turn them
    // into '?'.
    const auto byte = static_cast<unsigned char>(c);
    line += (byte < 0x20 || byte == 0x7F) ? '?' : c;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void ForwardLibraryRecords() {
  // Static, because the registered pointer must stay valid after this function returns.
  static StderrSink sink;
  AddLogSink(&sink);
}

}  // namespace ServerLog
