#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/lumen/Logger.h"
#include "platform/lumen/Singleton.h"
#include "platform/win/Export.h"

// The three loggers the host switches on from its settings (FileLog,
// TraceLog, P2PConsoleLog). Each is a log sink that is in the record pipeline
// only while enabled; all start disabled. Every record becomes one UTF-8 line:
//   2026-12-22 14:15:43.123 [2] [tid 4711] Protocol\PsSession(120) text
// (local time, level, thread, tag, source line, text).
//
// Records arrive from any thread; the pipeline hands them over one at a time,
// and switching a logger on or off is safe from any thread.
class VDD_API SwitchableLogSink : public ILogSink {
 public:
  void Enable(bool on);
  bool IsEnabled() const { return enabled_.load(std::memory_order_relaxed); }

 protected:
  SwitchableLogSink();
  // Each logger's destructor calls Enable(false) first, so no record reaches
  // a half-destroyed logger.
  ~SwitchableLogSink() override;
  // Called after the sink joined or left the pipeline.
  virtual void OnEnabledChanged(bool /*on*/) {}

 private:
  std::mutex switchMutex_;
  std::atomic<bool> enabled_{false};
};

// Writes to the folder "log" beside the host executable, one file per
// interval: "vdd_YYYYMMDD_HHMMSS.log" named after the local time it was
// opened ("_1", "_2"... added when that name is taken). A record that finds
// the current file older than the interval starts the next one. A record that
// cannot be written is dropped.
class VDD_API FileLogger : public CSingleton<FileLogger>, public SwitchableLogSink {
 public:
  static constexpr int kDefaultNewLogFileTime = 86400;

  // Seconds per file (the NewLogFileTime setting); 0 or less keeps one file.
  void SetNewLogFileTime(int seconds);
  int GetNewLogFileTime() const;
  // The file being written; empty before the first record after enabling.
  std::string GetCurrentFilePath() const;

  void Write(const LogEntry& entry) override;

 private:
  friend class CSingleton<FileLogger>;
  FileLogger() = default;
  ~FileLogger() override;

  void OnEnabledChanged(bool on) override;
  bool FileIsDue() const;
  void OpenNextFile();
  void CloseFile();

  mutable std::mutex mutex_;
  int fd_ = -1;
  std::string path_;
  uint64_t openedMicros_ = 0;
  int newLogFileTime_ = kDefaultNewLogFileTime;
};

// Writes each line to stderr.
class VDD_API ConsoleLogger : public CSingleton<ConsoleLogger>, public SwitchableLogSink {
 public:
  void Write(const LogEntry& entry) override;

 private:
  friend class CSingleton<ConsoleLogger>;
  ConsoleLogger() = default;
  ~ConsoleLogger() override { Enable(false); }
};

// The debugger trace of the library: each line goes to syslog (facility
// user; level 0 as info, 1 as warning, 2 as error), where the journal keeps
// it apart from the host's own stderr.
class VDD_API TraceLogger : public CSingleton<TraceLogger>, public SwitchableLogSink {
 public:
  void Write(const LogEntry& entry) override;

 private:
  friend class CSingleton<TraceLogger>;
  TraceLogger() = default;
  ~TraceLogger() override { Enable(false); }
};
