#pragma once

#include <utility>

#include "platform/lumen/Atomic32.h"
#include "platform/win/Export.h"

// A reference-counted object shared between threads. The count starts at 0:
// whoever keeps the object calls AddRef, and the Release that brings the
// count back to 0 deletes it.
class VDD_API CRefThreadSafeBase {
 public:
  CRefThreadSafeBase() = default;
  CRefThreadSafeBase(const CRefThreadSafeBase&) = delete;
  CRefThreadSafeBase& operator=(const CRefThreadSafeBase&) = delete;
  virtual ~CRefThreadSafeBase() = default;

  // Both return the new count.
  int AddRef() { return refs_.Increment(); }
  int Release();

 private:
  CAtomic32 refs_;
};

// A piece of work to run on the main (UI) thread.
class VDD_API MainThreadTaskBase : public CRefThreadSafeBase {
 public:
  virtual void Run() = 0;
};

// A task that calls `callback(a1, a2, a3)` with copies of its arguments.
template <typename A1, typename A2, typename A3>
class MainThreadTask3 : public MainThreadTaskBase {
 public:
  using Callback = void (*)(A1, A2, A3);
  MainThreadTask3(Callback callback, A1 a1, A2 a2, A3 a3)
      : callback_(callback), a1_(std::move(a1)), a2_(std::move(a2)), a3_(std::move(a3)) {}
  void Run() override { callback_(a1_, a2_, a3_); }

 private:
  Callback callback_;
  A1 a1_;
  A2 a2_;
  A3 a3_;
};

using MainThreadRunFunction = void (*)(MainThreadTaskBase* task);

// Callable from any thread: takes a reference to `task` at once, and later,
// on the main loop's thread (MessageLoop::Main), calls run(task) once and
// releases that reference. Tasks run in the order they were posted from one
// thread. Returns false, runs nothing and keeps no reference when there is no
// main loop yet or an argument is null. A task still queued when the main
// loop goes away is released without running.
VDD_API bool callOnMainThreadImpl(MainThreadRunFunction run, MainThreadTaskBase* task);
