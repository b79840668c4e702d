/*
 * Keeps one shared list of log sinks and passes each formatted record to them in the order they
 * were added. One mutex covers the list, the formatting and the writes, so once RemoveLogSink
 * returns, LogRecord is no longer inside that sink's Write. The mutex is not recursive: a sink
 * must not log, or add or remove sinks, from its Write.
 */
#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/lumen/CodeConversion.h"
#include "platform/lumen/Logger.h"

namespace {

struct SinkRegistry {
  std::mutex mutex;
  std::vector<ILogSink*> sinks;
};

SinkRegistry& Registry() {
  static SinkRegistry registry;
  return registry;
}

}  // namespace

void AddLogSink(ILogSink* sink) {
  auto& r = Registry();
  std::lock_guard lock(r.mutex);
  if (std::find(r.sinks.begin(), r.sinks.end(), sink) == r.sinks.end()) r.sinks.push_back(sink);
}

void RemoveLogSink(ILogSink* sink) {
  auto& r = Registry();
  std::lock_guard lock(r.mutex);
  std::erase(r.sinks, sink);
}

void LogRecord(int level, int line, const wchar_t* tag, const wchar_t* format, const CKTOBJ& a1, const CKTOBJ& a2,
               const CKTOBJ& a3, const CKTOBJ& a4, const CKTOBJ& a5, const CKTOBJ& a6, const CKTOBJ& a7,
               const CKTOBJ& a8, const CKTOBJ& a9) {
  auto& r = Registry();
  std::lock_guard lock(r.mutex);
  // Without sinks the arguments are not formatted at all.
  if (r.sinks.empty()) return;
  const LogEntry entry{level, line, tag ? tag : L"", CodeConversion::KtStrFormat(format, a1, a2, a3, a4, a5, a6, a7, a8, a9)};
  for (ILogSink* sink : r.sinks) sink->Write(entry);
}
