/*
 * Checks the message loop that belongs to a thread: its identity, its waits with a time bound,
 * posting from other threads and quitting. The tests queue handlers with Post and then pump the
 * loop on their own thread with Run, RunFor or RunUntil, reading the results after the pump
 * returns. Handlers capture the test's locals by reference, so each test pumps until they have run
 * before those locals go away.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/win/MessageLoop.h"

namespace {

using Clock = std::chrono::steady_clock;

// The cast cuts off fractions: a wait of 49.9 ms reads as 49. The lower bounds below are therefore
// one less than the wait asked for.
int64_t MillisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(MessageLoop, EachThreadHasItsOwnLoopAndTheFirstIsMain) {
  MessageLoop& mine = MessageLoop::ForCurrentThread();
  EXPECT_EQ(&mine, &MessageLoop::ForCurrentThread());
  EXPECT_TRUE(mine.IsCurrentThread());
  ASSERT_NE(MessageLoop::Main(), nullptr);
  // Each flag starts at the value that would fail its check, so a result the thread never wrote
  // cannot pass.
  bool otherIsOwn = false, otherIsCurrent = false, otherIsMain = true, mineIsCurrentThere = true;
  std::thread([&] {
    MessageLoop& other = MessageLoop::ForCurrentThread();
    otherIsOwn = &other != &mine;
    otherIsCurrent = other.IsCurrentThread();
    otherIsMain = MessageLoop::Main() == &other;  // a later thread's loop does not take over
    mineIsCurrentThere = mine.IsCurrentThread();
  }).join();
  EXPECT_TRUE(otherIsOwn);
  EXPECT_TRUE(otherIsCurrent);
  EXPECT_FALSE(otherIsMain);
  EXPECT_FALSE(mineIsCurrentThere);
}

TEST(MessageLoop, RunForReturnsWithinItsBoundWhenIdle) {
  MessageLoop& loop = MessageLoop::ForCurrentThread();
  const auto start = Clock::now();
  loop.RunFor(50);
  const int64_t took = MillisSince(start);
  EXPECT_GE(took, 49);
  EXPECT_LT(took, 1000);
}

TEST(MessageLoop, RunUntilStopsAsSoonAsTheConditionHolds) {
  MessageLoop& loop = MessageLoop::ForCurrentThread();
  bool done = false;
  // The poster does not touch done itself. The handler writes it on the loop's thread, where the
  // condition also reads it, so a plain bool is enough.
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    loop.Post([&] { done = true; });
  });
  const auto start = Clock::now();
  EXPECT_TRUE(loop.RunUntil([&] { return done; }, 5000));
  // The bound lies between the 20 ms delay of the post and the 5000 ms limit, which shows that the
  // handler ended the wait and not the limit.
  EXPECT_LT(MillisSince(start), 2000);
  poster.join();
}

TEST(MessageLoop, RunUntilGivesUpAtItsBound) {
  MessageLoop& loop = MessageLoop::ForCurrentThread();
  const auto start = Clock::now();
  EXPECT_FALSE(loop.RunUntil([] { return false; }, 40));
  const int64_t took = MillisSince(start);
  EXPECT_GE(took, 39);
  EXPECT_LT(took, 1000);
}

TEST(MessageLoop, QuitFromAHandlerEndsRunAfterThatHandler) {
  MessageLoop& loop = MessageLoop::ForCurrentThread();
  std::vector<int> ran;
  loop.Post([&] { ran.push_back(1); });
  loop.Post([&] {
    ran.push_back(2);
    loop.Quit();
  });
  const auto start = Clock::now();
  // Run is given no time limit, so the Quit in the second handler is what brings it back.
  loop.Run();
  EXPECT_LT(MillisSince(start), 4000);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  // The quit was used up: the loop runs again afterwards.
  bool later = false;
  loop.Post([&] { later = true; });
  EXPECT_TRUE(loop.RunUntil([&] { return later; }, 1000));
}

TEST(MessageLoop, QuitFromAHandlerEndsRunFor) {
  MessageLoop& loop = MessageLoop::ForCurrentThread();
  loop.Post([&] { loop.Quit(); });
  const auto start = Clock::now();
  loop.RunFor(3000);
  EXPECT_LT(MillisSince(start), 1000);
}

TEST(MessageLoop, HandlersPostedFromManyThreadsAllRunOnTheLoopThread) {
  MessageLoop& loop = MessageLoop::ForCurrentThread();
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  std::atomic<int> ranOnLoop{0};
  std::atomic<int> ranElsewhere{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i)
        loop.Post([&] { (loop.IsCurrentThread() ? ranOnLoop : ranElsewhere).fetch_add(1); });
    });
  }
  for (auto& thread : threads) thread.join();
  // 8 threads with 200 posts each make 1600. A handler run on another thread would be missing from
  // ranOnLoop, and this wait would then time out.
  EXPECT_TRUE(loop.RunUntil([&] { return ranOnLoop.load() == kThreads * kEach; }, 5000));
  EXPECT_EQ(ranElsewhere.load(), 0);
}

}  // namespace
