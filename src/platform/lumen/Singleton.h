#pragma once

#include <atomic>

#include "platform/lumen/GlobalMutex.h"
#include "platform/win/Export.h"

// The accessor of a process-wide object: created on first use (a
// function-local static, so destroyed at process exit) under the global mutex,
// with the pointer tested again inside the lock.
//
// The template has default visibility, so for an exported T the host and
// libvdd resolve the statics to one object: one instance per process.
template <typename T>
class VDD_API CSingleton {
 public:
  static T& Instance() { return *InstancePtr(); }

  static T* InstancePtr() {
    T* existing = pointer_.load(std::memory_order_acquire);
    if (existing) return existing;
    GlobalMutexLock();
    existing = pointer_.load(std::memory_order_relaxed);
    if (!existing) {
      static T instance;
      existing = &instance;
      pointer_.store(existing, std::memory_order_release);
    }
    GlobalMutexUnLock();
    return existing;
  }

 protected:
  CSingleton() = default;

 private:
  static inline std::atomic<T*> pointer_{nullptr};
};
