#pragma once

#include <string>

#include "platform/lumen/KtObj.h"
#include "platform/win/Export.h"

// A log record: a level (0 progress, 1 warning, 2 failure), the source line,
// the source tag (the source file's path without extension, for example
// "Protocol\PsSession"), a printf-style wide format and up to nine arguments.
// A format that does not match its arguments never crashes: a missing
// argument prints nothing, a text given for a number prints as the text.
//
// Every .cpp that logs defines its tag once:
//   static constexpr const wchar_t* kLogTag = L"Protocol\\PsSession";
// and logs with VDD_LOG(2, L"connect failed:%d", code);

enum LogLevel : int { LOG_PROGRESS = 0, LOG_WARNING = 1, LOG_ERROR = 2 };

struct LogEntry {
  int level;
  int line;
  std::wstring tag;
  std::wstring text;
};

// Receives every record; called on the thread that logged, under the logger's lock.
class VDD_API ILogSink {
 public:
  virtual ~ILogSink() = default;
  virtual void Write(const LogEntry& entry) = 0;
};

VDD_API void AddLogSink(ILogSink* sink);
VDD_API void RemoveLogSink(ILogSink* sink);

VDD_API void LogRecord(int level, int line, const wchar_t* tag, const wchar_t* format, const CKTOBJ& a1 = {},
                       const CKTOBJ& a2 = {}, const CKTOBJ& a3 = {}, const CKTOBJ& a4 = {}, const CKTOBJ& a5 = {},
                       const CKTOBJ& a6 = {}, const CKTOBJ& a7 = {}, const CKTOBJ& a8 = {}, const CKTOBJ& a9 = {});

#define VDD_LOG(level, ...) ::LogRecord((level), __LINE__, kLogTag, __VA_ARGS__)
