#include "platform/lumen/Loggers.h"

SwitchableLogSink::SwitchableLogSink() {
  // Touching the sink registry here finishes its construction before this
  // sink's, so at process exit the registry outlives the sink that leaves it.
  RemoveLogSink(this);
}

SwitchableLogSink::~SwitchableLogSink() { RemoveLogSink(this); }

void SwitchableLogSink::Enable(bool on) {
  std::lock_guard lock(switchMutex_);
  if (enabled_.load(std::memory_order_relaxed) == on) return;
  // Leaving the pipeline waits for a record being written to this sink.
  if (on)
    AddLogSink(this);
  else
    RemoveLogSink(this);
  enabled_.store(on, std::memory_order_relaxed);
  OnEnabledChanged(on);
}
