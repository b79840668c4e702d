#pragma once

#include <string_view>

// Where the loggers' finished lines go. Kept apart from Logger.h because
// <syslog.h> defines macros (LOG_WARNING...) that clash with its level names.

// Writes all of text to fd; false when the descriptor refuses it.
bool WriteAllToFd(int fd, std::string_view text);
// One syslog message (facility user) for a line of the given record level;
// a trailing newline is dropped.
void WriteToSyslog(int level, std::string_view line);
