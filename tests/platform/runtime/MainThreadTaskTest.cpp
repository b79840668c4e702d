/*
 * Checks callOnMainThreadImpl, which queues a function with a reference-counted task for the main
 * message loop. Each test makes its own thread's loop the main one, posts tasks and examines what
 * ran and what was freed. The Ledger counts runs and deletions per task, so both a lost task and
 * one handled twice show up.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/lumen/MainThreadTask.h"
#include "platform/win/MessageLoop.h"

namespace {

constexpr int kThreads = 8;
constexpr int kTasksEach = 250;
constexpr int kTasks = kThreads * kTasksEach;

// Per-task counters, indexed by the task's number.
struct Ledger {
  // Given their full size at construction, because atomics can be neither copied nor moved.
  std::vector<std::atomic<int>> runs = std::vector<std::atomic<int>>(kTasks);
  std::vector<std::atomic<int>> deletes = std::vector<std::atomic<int>>(kTasks);
  std::atomic<int> runsOffLoop{0};
  std::atomic<int> totalRuns{0};
  std::atomic<int> totalDeletes{0};
};

class CountedTask : public MainThreadTaskBase {
 public:
  CountedTask(Ledger& ledger, int number) : ledger_(ledger), number_(number) {}
  ~CountedTask() override {
    // Counted before the total, so once the total reaches kTasks every single entry is complete.
    ledger_.deletes[number_].fetch_add(1);
    ledger_.totalDeletes.fetch_add(1);
  }
  void Run() override {
    if (!MessageLoop::Main()->IsCurrentThread()) ledger_.runsOffLoop.fetch_add(1);
    ledger_.runs[number_].fetch_add(1);
    ledger_.totalRuns.fetch_add(1);
  }

 private:
  Ledger& ledger_;
  int number_;
};

// Only runs the task; the reference held for the queue is released elsewhere.
void RunTask(MainThreadTaskBase* task) {
  task->Run();
}

TEST(MainThreadTasks, EveryTaskFromManyThreadsRunsOnceOnTheMainLoopAndIsReleasedOnce) {
  MessageLoop& loop = MessageLoop::ForCurrentThread();
  loop.MakeMain();
  Ledger ledger;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Task numbers are unique across threads: t = 2 and i = 3 give 503.
      for (int i = 0; i < kTasksEach; ++i) {
        // As a worker does: keep a reference while posting, then drop it.
        auto* task = new CountedTask(ledger, t * kTasksEach + i);
        // Has to come before posting, as the loop may run and release the task before the call
        // returns.
        task->AddRef();
        EXPECT_TRUE(callOnMainThreadImpl(&RunTask, task));
        task->Release();
      }
    });
  }
  EXPECT_TRUE(loop.RunUntil([&] { return ledger.totalDeletes.load() == kTasks; }, 10000));
  for (auto& thread : threads) thread.join();
  loop.RunFor(20);  // nothing may run or be released twice
  EXPECT_EQ(ledger.totalRuns.load(), kTasks);
  EXPECT_EQ(ledger.totalDeletes.load(), kTasks);
  EXPECT_EQ(ledger.runsOffLoop.load(), 0);
  for (int n = 0; n < kTasks; ++n) {
    ASSERT_EQ(ledger.runs[n].load(), 1) << "task " << n;
    ASSERT_EQ(ledger.deletes[n].load(), 1) << "task " << n;
  }
}

TEST(MainThreadTasks, RunLaterNotInsideTheCallAndInPostingOrder) {
  MessageLoop& loop = MessageLoop::ForCurrentThread();
  loop.MakeMain();
  // Static, so the lambdas can use it without a capture; it is cleared because its content would
  // survive a repeated run.
  static std::vector<int> order;
  order.clear();
  using Numbered = MainThreadTask3<int, int, int>;
  // Packs the arguments into digits, so a swapped one shows: i = 1 gives 123 and i = 0 gives 23.
  Numbered::Callback record = [](int a, int b, int c) { order.push_back(a * 100 + b * 10 + c); };
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(callOnMainThreadImpl(&RunTask, new Numbered(record, i, 2, 3)));
  EXPECT_TRUE(order.empty());
  EXPECT_TRUE(loop.RunUntil([] { return order.size() == 5; }, 2000));
  EXPECT_EQ(order, (std::vector<int>{23, 123, 223, 323, 423}));
}

TEST(MainThreadTasks, RefusesNullArgumentsWithoutTouchingTheTask) {
  MessageLoop::ForCurrentThread().MakeMain();
  Ledger ledger;
  auto* task = new CountedTask(ledger, 0);
  // With this one reference held, a Release that returns 0 shows that neither refused call took or
  // dropped a reference.
  task->AddRef();
  EXPECT_FALSE(callOnMainThreadImpl(nullptr, task));
  EXPECT_FALSE(callOnMainThreadImpl(&RunTask, nullptr));
  EXPECT_EQ(task->Release(), 0);
  EXPECT_EQ(ledger.deletes[0].load(), 1);
  EXPECT_EQ(ledger.runs[0].load(), 0);
}

}  // namespace
