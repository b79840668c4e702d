#pragma once

#include <chrono>
#include <string>

#include "platform/lumen/Logger.h"

// One record as the loggers print it, in UTF-8 and ending in a newline:
//   "2026-12-22 14:15:43.123 [2] [tid 4711] DAMain(88) text\n"
std::string FormatLogLine(const LogEntry& entry, std::chrono::system_clock::time_point when);

// Local time as "YYYYMMDD_HHMMSS", for file names.
std::string FormatFileTime(std::chrono::system_clock::time_point when);
