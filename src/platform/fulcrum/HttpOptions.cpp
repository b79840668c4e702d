/*
 * Holds one process-wide CA file path behind a mutex; both are function-local statics, so they
 * exist before their first use.
 */
#include "platform/fulcrum/HttpOptions.h"

#include <mutex>

namespace {

std::mutex& OptionsMutex() {
  static std::mutex mutex;
  return mutex;
}

std::wstring& ExtraCaFile() {
  static std::wstring path;
  return path;
}

}  // namespace

void SetHttpExtraCaFile(const std::wstring& path) {
  std::lock_guard lock(OptionsMutex());
  ExtraCaFile() = path;
}

std::wstring GetHttpExtraCaFile() {
  std::lock_guard lock(OptionsMutex());
  return ExtraCaFile();
}
