#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/lumen/LogLine.h"
#include "platform/lumen/LogOutput.h"
#include "platform/lumen/Loggers.h"
#include "platform/win/Clock.h"
#include "platform/win/ModulePath.h"

namespace {

// Name collisions only happen when files start within one second.
constexpr int kMaxNameAttempts = 100;

}  // namespace

FileLogger::~FileLogger() {
  // Leave the pipeline before the file goes away.
  Enable(false);
  CloseFile();
}

void FileLogger::SetNewLogFileTime(int seconds) {
  std::lock_guard lock(mutex_);
  newLogFileTime_ = seconds;
}

int FileLogger::GetNewLogFileTime() const {
  std::lock_guard lock(mutex_);
  return newLogFileTime_;
}

std::string FileLogger::GetCurrentFilePath() const {
  std::lock_guard lock(mutex_);
  return path_;
}

void FileLogger::OnEnabledChanged(bool on) {
  // Closing on disable lets the next enable start afresh, in the app folder
  // of that moment.
  if (!on) {
    std::lock_guard lock(mutex_);
    CloseFile();
  }
}

void FileLogger::Write(const LogEntry& entry) {
  const auto now = std::chrono::system_clock::now();
  const std::string line = FormatLogLine(entry, now);
  std::lock_guard lock(mutex_);
  if (fd_ < 0 || FileIsDue()) OpenNextFile();
  if (fd_ >= 0) WriteAllToFd(fd_, line);
}

bool FileLogger::FileIsDue() const {
  if (newLogFileTime_ <= 0) return false;
  const uint64_t age = GetMonotonicMicros() - openedMicros_;
  return age >= static_cast<uint64_t>(newLogFileTime_) * 1000000;
}

void FileLogger::OpenNextFile() {
  CloseFile();
  const std::filesystem::path folder = std::filesystem::path(GetModuleFolder()) / "log";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const std::string stamp = FormatFileTime(std::chrono::system_clock::now());
  for (int attempt = 0; attempt < kMaxNameAttempts && fd_ < 0; ++attempt) {
    const std::string name = "vdd_" + stamp + (attempt ? "_" + std::to_string(attempt) : "") + ".log";
    const std::string path = (folder / name).string();
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ >= 0) path_ = path;
    else if (errno != EEXIST) break;
  }
  // A failed open is tried again with the next record, never later than that.
  openedMicros_ = GetMonotonicMicros();
}

void FileLogger::CloseFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
}
