#include "platform/lumen/GlobalMutex.h"

#include <mutex>

namespace {
// Recursive: a singleton's constructor may reach another singleton's Instance().
std::recursive_mutex& Mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}
}  // namespace

void GlobalMutexLock() { Mutex().lock(); }
void GlobalMutexUnLock() { Mutex().unlock(); }
