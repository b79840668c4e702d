/*
 * Drives the one process-wide controller by hand: events are posted straight to its listeners, its
 * timer callback is called directly, and its client id rule is fed fixed values. Listeners hear an
 * event in the order they were added, within the DAEventProcess call itself, and may change the
 * list or post further events while it runs. As the tests share the controller, listeners, login
 * state and timers are put back after use.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "AppConfig.h"
#include "DAMain.h"
#include "platform/lumen/Logger.h"
#include "platform/win/Clock.h"

namespace {

struct RecordedEvent {
  unsigned long id;
  unsigned int a;
  long b;
};

// A listener that records what it hears and runs an optional action first.
struct Recorder final : DAEventListener {
  std::vector<RecordedEvent> heard;
  std::function<void(unsigned long id)> action;
  void OnDAEvent(unsigned long id, unsigned int a, long b, const ProtoValue&) override {
    // Recorded before the action, so heard already holds the outer event when the action posts a
    // nested one.
    heard.push_back({id, a, b});
    if (action) action(id);
  }
};

struct ControllerListeners : ::testing::Test {
  CDAMain& main = CDAMain::Instance();
  // Cleared on both sides of a test: recorders live on the test's stack, and a pointer left in the
  // controller would dangle in the next test.
  void SetUp() override { main.RemoveAllListener(); }
  void TearDown() override { main.RemoveAllListener(); }
};

TEST_F(ControllerListeners, DuplicateRegistrationIsRefusedAndHeardOnce) {
  Recorder r;
  EXPECT_TRUE(main.AddListener(&r));
  EXPECT_FALSE(main.AddListener(&r));
  main.DAEventProcess(DAEVT_LOGIN_RESULT, 3, 202, ProtoValue::null);
  ASSERT_EQ(r.heard.size(), 1u);
  EXPECT_EQ(r.heard[0].a, 3u);
  EXPECT_EQ(r.heard[0].b, 202);
  EXPECT_TRUE(main.RemoveListener(&r));
  EXPECT_TRUE(main.RemoveListener(&r)) << "removing an unknown listener still succeeds";
  main.DAEventProcess(DAEVT_LOGIN_RESULT, 0, 0, ProtoValue::null);
  EXPECT_EQ(r.heard.size(), 1u);
}

TEST_F(ControllerListeners, ListenerRemovedDuringDispatchIsNotCalled) {
  Recorder first, second;
  // second is still registered when the event starts, so a plain walk over a copy of the list
  // would wrongly reach it.
  first.action = [&](unsigned long) { main.RemoveListener(&second); };
  main.AddListener(&first);
  main.AddListener(&second);
  main.DAEventProcess(DAEVT_PS_DISCONNECTED, 0, 0, ProtoValue::null);
  EXPECT_EQ(first.heard.size(), 1u);
  EXPECT_TRUE(second.heard.empty());
}

TEST_F(ControllerListeners, ListenerAddedDuringDispatchHearsOnlyTheNextEvent) {
  Recorder adder, added;
  // Runs on both events; the second time the add is refused as a duplicate, so added still hears
  // that event once.
  adder.action = [&](unsigned long) { main.AddListener(&added); };
  main.AddListener(&adder);
  main.DAEventProcess(DAEVT_UDP_SERVER_CONNECTED, 0, 0, ProtoValue::null);
  EXPECT_TRUE(added.heard.empty());
  main.DAEventProcess(DAEVT_UDP_SERVER_LOST, 0, 0, ProtoValue::null);
  ASSERT_EQ(added.heard.size(), 1u);
  EXPECT_EQ(added.heard[0].id, DAEVT_UDP_SERVER_LOST);
}

TEST_F(ControllerListeners, NestedEventCompletesBeforeTheOuterContinues) {
  std::vector<unsigned long> order;
  Recorder poster, other;
  poster.action = [&](unsigned long id) {
    order.push_back(id);
    // Posting on the login event alone keeps the nested event from posting again without end.
    if (id == DAEVT_LOGIN_RESULT) main.DAEventProcess(DAEVT_PS_DISCONNECTED, 0, 0, ProtoValue::null);
  };
  other.action = [&](unsigned long id) { order.push_back(id + 100); };
  main.AddListener(&poster);
  main.AddListener(&other);
  main.DAEventProcess(DAEVT_LOGIN_RESULT, 0, 0, ProtoValue::null);
  // poster hears 1 and posts 16; poster and other hear that as 16 and 116; then other hears the
  // outer 1 as 101.
  EXPECT_EQ(order, (std::vector<unsigned long>{1, 16, 116, 101}));
}

TEST(ControllerTicks, ScheduleOfPeriodicWork) {
  int http = 0, p2p = 0, status = 0, heartbits = 0;
  uint32_t firstHeartbit = 0;
  for (uint32_t tick = 1; tick <= 60; ++tick) {
    // The work falls on every 2nd, 4th, 10th and 30th tick, which over 60 ticks gives 30, 15, 6
    // and 2 runs.
    const auto work = CDAMain::WorkForTick(tick);
    EXPECT_EQ(work.httpTimeouts, tick % 2 == 0) << tick;
    http += work.httpTimeouts;
    p2p += work.p2pTimeouts;
    status += work.statusAndStatistics;
    if (work.heartbit && !firstHeartbit) firstHeartbit = tick;
    heartbits += work.heartbit;
  }
  EXPECT_EQ(http, 30);
  EXPECT_EQ(p2p, 15);
  EXPECT_EQ(status, 6);
  EXPECT_EQ(heartbits, 2);
  EXPECT_EQ(firstHeartbit, 30u) << "the first heartbit goes out 30 s after the first tick";
  EXPECT_TRUE(CDAMain::WorkForTick(4).p2pTimeouts);
  EXPECT_FALSE(CDAMain::WorkForTick(6).p2pTimeouts);
}

// Collects the calls (by index) at which a log text appeared.
struct TextWatch final : ILogSink {
  explicit TextWatch(std::wstring text) : wanted(std::move(text)) { AddLogSink(this); }
  ~TextWatch() override { RemoveLogSink(this); }
  void Write(const LogEntry& entry) override {
    if (entry.text == wanted) seen.push_back(call);
  }
  std::wstring wanted;
  int call = 0;
  std::vector<int> seen;
};

TEST(ControllerTicks, TimerProcRunsTheHeartbitEvery30thAndTheStatusCheckEvery10th) {
  CDAMain& main = CDAMain::Instance();
  TextWatch heartbit(L"C2PSPack>>> command:0x102");
  TextWatch status(L"\u91cd\u8fde" L"TCP\u6d41\u7a0b");  // logged by the status check in login state 1
  for (int call = 1; call <= 60; ++call) {
    heartbit.call = status.call = call;
    // Set again before each call, because the watched status text belongs to state 1 and the work
    // of a tick may change the state.
    main.m_nLoginState = 1;
    CDAMain::TimerProc(nullptr, 0, 0, 0);
  }
  main.m_nLoginState = 0;
  // The tick counter is process-wide, so only the spacing is known here.
  ASSERT_EQ(heartbit.seen.size(), 2u);
  // Any 60 ticks in a row hold two multiples of 30 and six of 10. If the counter stood at 7 before
  // the loop, heartbits would fall at calls 23 and 53 and status checks at 3, 13 and so on to 53,
  // all with remainder 3.
  EXPECT_EQ(heartbit.seen[1] - heartbit.seen[0], 30);
  ASSERT_EQ(status.seen.size(), 6u);
  for (size_t i = 1; i < status.seen.size(); ++i) EXPECT_EQ(status.seen[i] - status.seen[i - 1], 10);
  EXPECT_EQ(heartbit.seen[0] % 10, status.seen[0] % 10) << "heartbit ticks are status ticks too";
}

TEST(ControllerLifecycle, InitTwiceAndUnInitFirst) {
  CDAMain& main = CDAMain::Instance();
  ASSERT_FALSE(main.m_bInited);
  EXPECT_TRUE(main.DoUnInit()) << "before any DoInit it does nothing";
  EXPECT_FALSE(main.m_bInited);
  // Set before DoInit, which builds m_allowedGames from this text.
  CSingleton<CAppConfig>::Instance().m_strShareGameList = L"23;0;abc;;1008;";
  ASSERT_TRUE(main.DoInit());
  const uintptr_t second = main.m_uSecondTimer, tenth = main.m_uTenthTimer;
  const uint32_t id = main.m_uClientId;
  EXPECT_NE(second, 0u);
  EXPECT_NE(tenth, 0u);
  EXPECT_TRUE(main.DoInit());
  EXPECT_EQ(main.m_uSecondTimer, second) << "no second set of timers";
  EXPECT_EQ(main.m_uTenthTimer, tenth);
  EXPECT_EQ(main.m_uClientId, id) << "no new client id";
  EXPECT_EQ(main.m_allowedGames, (std::set<int>{23, 1008})) << "zeros and non-numbers are left out";
  EXPECT_TRUE(main.DoUnInit());
  EXPECT_FALSE(main.m_bInited);
  EXPECT_EQ(main.m_uSecondTimer, 0u);
  EXPECT_EQ(main.m_uTenthTimer, 0u);
}

TEST(ControllerClientId, Rules) {
  // With a MAC of zero bytes the id comes from tick plus counter: 8 and 2 give 10, which is even
  // and stays; 4 and 1 give 5, which becomes 6.
  struct Case {
    const wchar_t* mac;
    uint32_t tick, counter, expected;
  };
  const std::vector<Case> cases = {
      {L"000000000000", 0xFFFFFFFF, 0, 2},  // 0xFFFFFFFF is odd and wraps to 0: becomes 2
      {L"000000000000", 4, 1, 6},           // odd becomes the next even value
      {L"010000000000", 0, 0, 64},          // c0 = 1 shifted by 2 bits three times
      {L"000000000003", 0, 0, 256},         // all four terms 3, overlapping: 255, then even
      {L"not a mac", 8, 2, 10},             // unreadable MAC: zero bytes
  };
  for (const auto& c : cases) EXPECT_EQ(CDAMain::MakeClientId(c.mac, c.tick, c.counter), c.expected) << c.mac;
}

TEST(ControllerClientId, TwoIdsInOneMillisecondDiffer) {
  // With the clock frozen, time cannot be what tells the two ids apart.
  TestClock::Freeze(123'456'000);
  CDAMain& main = CDAMain::Instance();
  const uint32_t a = main.gen_client_id_by_mac();
  const uint32_t b = main.gen_client_id_by_mac();
  TestClock::Release();
  EXPECT_NE(a, b);
  EXPECT_EQ(a % 2, 0u);
  EXPECT_EQ(b % 2, 0u);
}

}  // namespace
