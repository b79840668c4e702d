/*
 * Builds the text of a log line and a time stamp for file names, both from local time worked out
 * by one helper. FormatLogLine reads the id of the thread it runs on, so it must be called on the
 * thread that logged for the id to be the right one.
 */
#include "platform/lumen/LogLine.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "platform/lumen/CodeConversion.h"

namespace {

// localtime_r fills a struct of the caller's, so threads that format at the same time share no
// static buffer.
std::tm LocalTime(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

}  // namespace

std::string FormatLogLine(const LogEntry& entry, std::chrono::system_clock::time_point when) {
  const std::tm local = LocalTime(when);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  char stamp[160];
  // tm_year counts from 1900 and tm_mon from 0, hence the additions.
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d [%d] [tid %ld] ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis),
                entry.level, static_cast<long>(::syscall(SYS_gettid)));
  std::string line = stamp;
  line += CodeConversion::t2utf8(entry.tag);
  line += '(';
  line += std::to_string(entry.line);
  line += ") ";
  line += CodeConversion::t2utf8(entry.text);
  line += '\n';
  return line;
}

std::string FormatFileTime(std::chrono::system_clock::time_point when) {
  const std::tm local = LocalTime(when);
  char name[96];
  std::snprintf(name, sizeof name, "%04d%02d%02d_%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
  return name;
}
