#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "platform/win/Export.h"

namespace boost::asio {
class io_context;
}

class ThreadTimerTable;

// The message loop of a thread: what a Windows thread's message queue is to
// the host's UI thread. Handlers posted to it run one at a time on the thread
// that runs it.
//
// Every thread has at most one loop, created on first use by ForCurrentThread
// (as Windows creates a thread's queue on its first window call), so that
// timers and sockets can be set up before the host starts pumping. Timers,
// sockets and WTimers belong to the loop of the thread that created them.
//
// One loop is the process's main loop, the one that main-thread tasks are
// posted to: the first loop created in the process (normally the host's UI
// thread, which calls DoInit), unless MakeMain designates another one. The
// main loop lives until the process ends, so that singletons destroyed at exit
// can still stop their timers and close their sockets; any other loop is
// destroyed when its thread ends.
class VDD_API MessageLoop {
 public:
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;
  ~MessageLoop();

  // The calling thread's loop, created when the thread has none yet.
  static MessageLoop& ForCurrentThread();
  // The process's main loop; null before any loop exists.
  static MessageLoop* Main();
  // Makes this loop the process's main loop.
  void MakeMain();

  // Runs handlers until Quit. Must be called on the loop's own thread.
  void Run();
  // Runs handlers for at most `milliseconds` of real time, or until Quit.
  void RunFor(uint32_t milliseconds);
  // Runs handlers until `done` holds (tested before and after every handler),
  // for at most `milliseconds`, or until Quit. Returns the last value of `done`.
  bool RunUntil(const std::function<bool()>& done, uint32_t milliseconds);
  // Makes the running (or the next) Run/RunFor/RunUntil return once the
  // current handler ends. Callable from any thread and from handlers.
  void Quit();

  // Queues `handler` to run on the loop; callable from any thread.
  void Post(std::function<void()> handler);
  // True on the thread that owns this loop.
  bool IsCurrentThread() const { return std::this_thread::get_id() == owner_; }

  boost::asio::io_context& Context();
  ThreadTimerTable& Timers() { return *timers_; }

 private:
  MessageLoop();
  bool TakeQuit();

  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<ThreadTimerTable> timers_;  // after impl_: the timers go before the io_context
  std::thread::id owner_;
  std::atomic<bool> quit_{false};
};
