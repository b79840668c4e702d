/*
 * Checks timers that fire as callbacks on the message loop, first through the plain SetTimer and
 * KillTimer functions and then through WTimer objects with a listener. A test sets a timer, pumps
 * the loop of its own thread and reads what the callbacks recorded. Plain callbacks record into
 * globals, which the fixture resets before each test; listeners keep their own counters. The
 * periods are short real times, so the checks compare counts and wide bounds, not exact moments.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "platform/lumen/WTimer.h"
#include "platform/win/Clock.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/ThreadTimer.h"

namespace {

// What the plain-function callbacks saw; thread timers carry no user pointer.
struct Seen {
  int calls = 0;
  bool offLoop = false;
  bool badArguments = false;
  // Zero turns this off, because calls is already 1 at the first comparison.
  UINT_PTR killInsideAfter = 0;  // KillTimer(own id) on this call number
  std::vector<UINT_PTR> ids;
  std::vector<uint32_t> times;
};
Seen g_seen;

void CountingProc(HWND window, unsigned int message, UINT_PTR id, uint32_t time) {
  ++g_seen.calls;
  g_seen.ids.push_back(id);
  g_seen.times.push_back(time);
  if (!MessageLoop::ForCurrentThread().IsCurrentThread()) g_seen.offLoop = true;
  // The contract for a thread timer's callback: no window, the WM_TIMER message and the timer's
  // nonzero id.
  if (window != nullptr || message != WM_TIMER || id == 0) g_seen.badArguments = true;
  // The test for equality makes the kill happen on one call only. A later call would mean that the
  // timer survived it.
  if (g_seen.killInsideAfter != 0 && static_cast<UINT_PTR>(g_seen.calls) == g_seen.killInsideAfter) {
    EXPECT_TRUE(KillTimer(nullptr, id));
  }
}

struct ThreadTimers : ::testing::Test {
  void SetUp() override { g_seen = Seen{}; }
  // Runs also after a failed assertion, so a clock frozen by one test does not stay frozen for the
  // next.
  void TearDown() override { TestClock::Release(); }
  MessageLoop& loop = MessageLoop::ForCurrentThread();
};

TEST_F(ThreadTimers, FireRepeatedlyOnTheLoopUntilKilled) {
  const UINT_PTR id = SetTimer(nullptr, 0, 10, CountingProc);
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(loop.RunUntil([] { return g_seen.calls >= 3; }, 3000));
  EXPECT_TRUE(KillTimer(nullptr, id));
  const int atKill = g_seen.calls;
  // 60 ms is about six periods, time enough for a timer that was still alive to raise the count.
  loop.RunFor(60);
  EXPECT_EQ(g_seen.calls, atKill);
  EXPECT_FALSE(g_seen.offLoop);
  EXPECT_FALSE(g_seen.badArguments);
  for (UINT_PTR seenId : g_seen.ids) EXPECT_EQ(seenId, id);
  EXPECT_FALSE(KillTimer(nullptr, id));  // already gone
}

TEST_F(ThreadTimers, KilledFromInsideItsOwnCallback) {
  g_seen.killInsideAfter = 2;
  ASSERT_NE(SetTimer(nullptr, 0, 10, CountingProc), 0u);
  // 150 ms leaves room for about 15 ticks of 10 ms, so a count of exactly 2 shows that the kill
  // inside the callback took effect at once.
  loop.RunFor(150);
  EXPECT_EQ(g_seen.calls, 2);
}

UINT_PTR g_victim = 0;
int g_victimCalls = 0;
void VictimProc(HWND, unsigned int, UINT_PTR, uint32_t) {
  ++g_victimCalls;
}
void KillerProc(HWND, unsigned int, UINT_PTR self, uint32_t) {
  // Runs at about 10 ms, while the victim is first due at 200 ms. The killer then ends itself, so
  // it does not tick on for the rest of the run.
  KillTimer(nullptr, g_victim);
  KillTimer(nullptr, self);
}

TEST_F(ThreadTimers, ACallbackKillsAnotherTimer) {
  g_victimCalls = 0;
  // The victim's period is long enough that it cannot fire before the killer.
  g_victim = SetTimer(nullptr, 0, 200, VictimProc);
  ASSERT_NE(SetTimer(nullptr, 0, 10, KillerProc), 0u);
  // Twice the victim's period, so a victim that was still set would have fired.
  loop.RunFor(400);
  EXPECT_EQ(g_victimCalls, 0);
  EXPECT_FALSE(KillTimer(nullptr, g_victim));
}

TEST_F(ThreadTimers, IdsAreUniqueAndReusingAnIdRestartsThatTimer) {
  const UINT_PTR a = SetTimer(nullptr, 0, 1000, CountingProc);
  const UINT_PTR b = SetTimer(nullptr, 0, 1000, CountingProc);
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  // Passing the id of a live timer returns the same id and replaces its period of 1000 ms. The two
  // calls awaited next come after about 20 ms, long before b is due, so the recorded ids are all
  // a.
  EXPECT_EQ(SetTimer(nullptr, a, 10, CountingProc), a);  // now every 10 ms
  EXPECT_TRUE(loop.RunUntil([] { return g_seen.calls >= 2; }, 2000));
  for (UINT_PTR seenId : g_seen.ids) EXPECT_EQ(seenId, a);
  EXPECT_TRUE(KillTimer(nullptr, a));
  EXPECT_TRUE(KillTimer(nullptr, b));
}

TEST_F(ThreadTimers, RefusesAWindowOrANullCallback) {
  int window = 0;
  EXPECT_EQ(SetTimer(&window, 0, 10, CountingProc), 0u);
  EXPECT_EQ(SetTimer(nullptr, 0, 10, nullptr), 0u);
}

TEST_F(ThreadTimers, RunOnRealTimeWhileTheTestClockIsFrozen) {
  // Frozen at 1,000,000 microseconds, which is tick 1000. The timer still comes due, so its
  // schedule does not depend on this clock, though the time passed to the callback does.
  TestClock::Freeze(1'000'000);
  const UINT_PTR id = SetTimer(nullptr, 0, 10, CountingProc);
  EXPECT_TRUE(loop.RunUntil([] { return g_seen.calls >= 2; }, 3000));
  KillTimer(nullptr, id);
  for (uint32_t time : g_seen.times) EXPECT_EQ(time, 1000u);  // the callback's time is the (frozen) tick count
}

TEST_F(ThreadTimers, ATimerBelongsToTheThreadThatSetIt) {
  const UINT_PTR id = SetTimer(nullptr, 0, 10, CountingProc);
  bool killedElsewhere = true;
  // The attempt from another thread returns false and leaves the timer set, which the successful
  // kill on the owning thread then confirms.
  std::thread([&] { killedElsewhere = KillTimer(nullptr, id); }).join();
  EXPECT_FALSE(killedElsewhere);
  EXPECT_TRUE(KillTimer(nullptr, id));
}

struct Listener : ITimerEvent {
  void OnWTimer(WTimer& timer) override {
    ++total;
    if (!MessageLoop::ForCurrentThread().IsCurrentThread()) offLoop = true;
    if (first && timer == *first) ++firstCalls;
    if (second && timer == *second) ++secondCalls;
    // The comparison with first is needed: firstCalls keeps its value while second ticks, and
    // without it second could be killed in its place.
    if (killFirstAfter && firstCalls == killFirstAfter && timer == *first) timer.KillTimer();
  }
  WTimer* first = nullptr;
  WTimer* second = nullptr;
  int firstCalls = 0;
  int secondCalls = 0;
  int killFirstAfter = 0;
  int total = 0;
  bool offLoop = false;
};

TEST_F(ThreadTimers, WTimersTellTheirListenerWhichTimerTicked) {
  // Declared before the timers and so destroyed after them: second is still ticking at the end of
  // the test and must not outlive its listener.
  Listener listener;
  WTimer first, second;
  listener.first = &first;
  listener.second = &second;
  EXPECT_FALSE(first == second);
  ASSERT_TRUE(first.SetTimer(&listener, 10));
  ASSERT_TRUE(second.SetTimer(&listener, 10));
  EXPECT_TRUE(loop.RunUntil([&] { return listener.firstCalls >= 3 && listener.secondCalls >= 3; }, 3000));
  first.KillTimer();
  EXPECT_FALSE(first.IsActive());
  const int firstAtKill = listener.firstCalls;
  const int secondAtKill = listener.secondCalls;
  loop.RunFor(60);
  EXPECT_EQ(listener.firstCalls, firstAtKill);
  EXPECT_GT(listener.secondCalls, secondAtKill);
  EXPECT_FALSE(listener.offLoop);
}

TEST_F(ThreadTimers, AWTimerKilledInsideItsCallbackOrDestroyedStops) {
  Listener listener;
  WTimer first;
  listener.first = &first;
  listener.killFirstAfter = 2;
  ASSERT_TRUE(first.SetTimer(&listener, 10));
  loop.RunFor(150);
  EXPECT_EQ(listener.firstCalls, 2);

  auto doomed = std::make_unique<WTimer>();
  listener.second = doomed.get();
  ASSERT_TRUE(doomed->SetTimer(&listener, 10));
  EXPECT_TRUE(loop.RunUntil([&] { return listener.secondCalls >= 1; }, 2000));
  doomed.reset();
  // OnWTimer dereferences this pointer on a tick, so it must not go on pointing at the destroyed
  // timer while the loop runs below.
  listener.second = nullptr;
  // total counts ticks from whichever timer sent them, so one comparison covers both.
  const int totalAtDestruction = listener.total;
  loop.RunFor(60);
  EXPECT_EQ(listener.total, totalAtDestruction);  // the first timer is killed, the second is gone
  EXPECT_FALSE(first.SetTimer(nullptr, 10));
}

}  // namespace
