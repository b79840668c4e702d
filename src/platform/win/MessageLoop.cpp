/*
 * Gives each thread that asks for one a loop built on a Boost.Asio io_context, and keeps track of
 * the process's main loop. Handlers queued by Post run inside Run or RunUntil on the pumping
 * thread. Quit works through two things together: quit_, which records the request until a run
 * consumes it, and io.stop(), which wakes a run that is waiting. As a stopped io_context runs
 * nothing more, the run methods restart it.
 */
#include "platform/win/MessageLoop.h"

#include <chrono>

#include "platform/win/Asio.h"
#include "platform/win/ThreadTimerTable.h"

namespace {

std::atomic<MessageLoop*> g_mainLoop{nullptr};

// Owns the loop of a thread; at thread exit it destroys the loop unless that
// loop is the main loop, which stays until the process ends.
struct ThreadLoopHolder {
  MessageLoop* loop = nullptr;
  ~ThreadLoopHolder() {
    if (loop && loop != g_mainLoop.load(std::memory_order_acquire)) delete loop;
  }
};

thread_local ThreadLoopHolder t_loop;

}  // namespace

struct MessageLoop::Impl {
  boost::asio::io_context io{1};
  // Keeps run() waiting for handlers when the queue is empty.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
};

MessageLoop::MessageLoop()
    : impl_(std::make_unique<Impl>()),
      timers_(std::make_unique<ThreadTimerTable>(impl_->io)),
      owner_(std::this_thread::get_id()) {}

MessageLoop::~MessageLoop() {
  // A failed exchange writes the current main loop into its first argument, so a local copy of
  // this is needed. The pointer is cleared only when it names this loop.
  MessageLoop* self = this;
  g_mainLoop.compare_exchange_strong(self, nullptr);
}

MessageLoop& MessageLoop::ForCurrentThread() {
  if (!t_loop.loop) {
    t_loop.loop = new MessageLoop();
    MessageLoop* none = nullptr;
    // Succeeds only while there is no main loop, so of several threads creating their first loops
    // at once just one wins.
    g_mainLoop.compare_exchange_strong(none, t_loop.loop, std::memory_order_acq_rel);
  }
  return *t_loop.loop;
}

MessageLoop* MessageLoop::Main() {
  return g_mainLoop.load(std::memory_order_acquire);
}

void MessageLoop::MakeMain() {
  g_mainLoop.store(this, std::memory_order_release);
}

boost::asio::io_context& MessageLoop::Context() {
  return impl_->io;
}

void MessageLoop::Post(std::function<void()> handler) {
  boost::asio::post(impl_->io, std::move(handler));
}

void MessageLoop::Quit() {
  // The flag is set before the stop, so that Run finds it when run() returns and does not start
  // another round.
  quit_.store(true, std::memory_order_release);
  impl_->io.stop();
}

bool MessageLoop::TakeQuit() {
  // Reads and clears in one step, so one request ends one run. A Quit made before Run makes that
  // Run return without running handlers.
  return quit_.exchange(false, std::memory_order_acq_rel);
}

void MessageLoop::Run() {
  while (!TakeQuit()) {
    impl_->io.restart();
    impl_->io.run();
  }
  // Leaves the context usable for the next run after the stop that ended this one.
  impl_->io.restart();
}

void MessageLoop::RunFor(uint32_t milliseconds) {
  RunUntil([] { return false; }, milliseconds);
}

bool MessageLoop::RunUntil(const std::function<bool()>& done, uint32_t milliseconds) {
  using Clock = std::chrono::steady_clock;
  // Uses the steady clock directly, so a frozen test clock does not stretch the limit.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  impl_->io.restart();
  bool result = done();
  while (!result) {
    if (TakeQuit()) break;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) break;
    // Runs one handler at most, so that done is tested after each. The wait is what remains: with
    // a limit of 50 ms and 20 ms gone, up to 30 ms.
    impl_->io.run_one_for(deadline - now);
    if (impl_->io.stopped()) impl_->io.restart();
    result = done();
  }
  TakeQuit();  // a Quit that ended this run is used up
  return result;
}
