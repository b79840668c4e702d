/*
 * Runs two small CSimpleThread subclasses to check starting, stopping and the stop timeout. One
 * body waits in WaitForStop and so ends early on a request, while the other looks only at its own
 * flag and lets StopThread time out.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/lumen/SimpleThread.h"

namespace {

using Clock = std::chrono::steady_clock;

// Loops until asked to stop, sleeping in WaitForStop.
class PollingThread : public CSimpleThread {
 public:
  PollingThread() : CSimpleThread(L"poller") {}
  // The body uses rounds, a member of this class, so the thread has to end here, before the
  // members are destroyed and the base destructor runs.
  ~PollingThread() override { StopThread(5000); }
  std::atomic<int> rounds{0};

 protected:
  void ThreadCallProc() override {
    while (!WaitForStop(1000)) rounds.fetch_add(1);
  }
};

// Ignores stop requests until released.
class StubbornThread : public CSimpleThread {
 public:
  StubbornThread() : CSimpleThread(L"stubborn") {}
  ~StubbornThread() override {
    // The flag must be set before the stop: the body looks at nothing else, and StopThread would
    // wait its full 5000 ms.
    release = true;
    StopThread(5000);
  }
  std::atomic<bool> release{false};

 protected:
  void ThreadCallProc() override {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

TEST(CSimpleThread, StopsPromptlyWhenTheBodyWaitsForIt) {
  PollingThread thread;
  EXPECT_EQ(thread.GetThreadName(), L"poller");
  ASSERT_TRUE(thread.StartThread());
  EXPECT_TRUE(thread.IsRunning());
  EXPECT_FALSE(thread.StartThread());  // already running
  const auto start = Clock::now();
  EXPECT_TRUE(thread.StopThread(2000));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(900));  // not the body's 1000 ms sleep
  EXPECT_FALSE(thread.IsRunning());
  // It starts again after a stop.
  ASSERT_TRUE(thread.StartThread());
  EXPECT_TRUE(thread.StopThread(2000));
}

TEST(CSimpleThread, StopTimesOutWhileTheBodyKeepsRunning) {
  StubbornThread thread;
  ASSERT_TRUE(thread.StartThread());
  const auto start = Clock::now();
  EXPECT_FALSE(thread.StopThread(50));
  const auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(49));
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  // A stop that timed out leaves the thread running and can be repeated. The second one succeeds
  // once the body is released.
  EXPECT_TRUE(thread.IsRunning());
  thread.release = true;
  EXPECT_TRUE(thread.StopThread(2000));
  EXPECT_FALSE(thread.IsRunning());
}

TEST(CSimpleThread, StopWithoutStartSucceeds) {
  PollingThread thread;
  // With no thread started there is nothing to wait for, so even a zero timeout succeeds.
  EXPECT_TRUE(thread.StopThread(0));
}

}  // namespace
