/*
 * Stamps each log entry with the current system time, formats it as a line and passes it to
 * standard error or WriteToSyslog.
 */
#include <unistd.h>

#include <chrono>

#include "platform/lumen/LogLine.h"
#include "platform/lumen/LogOutput.h"
#include "platform/lumen/Loggers.h"

void ConsoleLogger::Write(const LogEntry& entry) {
  WriteAllToFd(STDERR_FILENO, FormatLogLine(entry, std::chrono::system_clock::now()));
}

void TraceLogger::Write(const LogEntry& entry) {
  WriteToSyslog(entry.level, FormatLogLine(entry, std::chrono::system_clock::now()));
}
