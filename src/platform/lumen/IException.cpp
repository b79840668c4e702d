/*
 * Reports an exception through stderr, the log or what(), all built on the subclass's
 * errorMessage().
 */
#include "platform/lumen/IException.h"

#include <cstdio>

#include "platform/lumen/CodeConversion.h"
#include "platform/lumen/Logger.h"

static constexpr const wchar_t* kLogTag = L"Lumen\\Exception";

void IException::exceptionMsgBox() const {
  const std::string line = CodeConversion::t2utf8(errorMessage()) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void IException::handleException() const { VDD_LOG(LOG_ERROR, L"%s", errorMessage()); }

const char* IException::what() const noexcept {
  try {
    // Kept in the object so that the returned pointer outlives this call; the next what() replaces
    // the text.
    what_ = CodeConversion::t2utf8(errorMessage());
  } catch (...) {
    // An exception leaving a noexcept function would end the process, so a fixed text stands in.
    return "exception";
  }
  return what_.c_str();
}
