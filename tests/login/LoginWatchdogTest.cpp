// The login chain and its watchdog on the test clock: the test calls
// CheckTimeout (every second) and CheckStatus (every ten) itself and moves
// the clock by hand; HTTP and TCP are real, on loopback.

#include "ControllerFixture.h"
#include "TestServers.h"
#include "platform/lumen/CodeConversion.h"

namespace {

class LoginWatchdogTest : public ControllerFixture {
 protected:
  // Waits for the next login-service answer (one more DA event 1).
  bool WaitLoginResult(size_t count) {
    // `count` is the total for the whole test, not the number of new events: a test passes 1 for
    // its first answer and 2 for its second.
    return PumpUntil([&] { return Events(DAEVT_LOGIN_RESULT).size() >= count; }, 5000);
  }
};

// Separators alone count as no URL: Login returns false, creates no request object and logs no
// request.
TEST_F(LoginWatchdogTest, LoginWithoutAnyUrlSendsNothing) {
  for (const wchar_t* urls : {L"", L";", L";;;"}) {
    EXPECT_FALSE(controller().Login(urls)) << urls;
  }
  EXPECT_FALSE(controller().m_pLoginRequest);
  EXPECT_EQ(logs_.Count(L"LsRequest "), 0u);
}

TEST_F(LoginWatchdogTest, RequestGoesToTheNextUrlWithTheIdAsSignedNumber) {
  ScriptedHttpServer service({R"({"ret":5,"desc":""})"});
  CDAMain& self = controller();
  self.m_lsUrls = {service.url("/first"), service.url("/second"), service.url("/third")};
  // LsRequest advances the index before using it, so 2 wraps round to 0 and the request goes to
  // /first. The later QuickReLogin goes on to /second.
  self.m_nLsUrlIndex = 2;  // a random start at the last URL
  // Above the signed 32-bit maximum, so the query carries 4000000000 - 4294967296 = -294967296.
  self.m_uClientId = 4000000000u;
  self.LsRequest();
  ASSERT_TRUE(WaitLoginResult(1));

  ASSERT_EQ(service.targets().size(), 1u);
  EXPECT_EQ(service.targets()[0], "/first?client_id=-294967296&version=2025");
  const auto result = Events(DAEVT_LOGIN_RESULT)[0];
  EXPECT_EQ(result.a, 3u);
  EXPECT_EQ(result.b, 5);
  EXPECT_TRUE(result.value.is_null()) << "an empty desc gives no message";
  EXPECT_EQ(self.m_uLoginRequestTick, 0u);
  EXPECT_EQ(self.m_nLoginState, 0) << "a refusal schedules nothing";

  const uint32_t previous = self.m_uClientId;
  self.QuickReLogin();
  ASSERT_TRUE(WaitLoginResult(2));
  EXPECT_NE(self.m_uClientId, previous);
  ASSERT_EQ(service.targets().size(), 2u);
  // Only the start is compared, because QuickReLogin draws a new client id that the test does not
  // know in advance.
  EXPECT_EQ(service.targets()[1].rfind("/second?client_id=", 0), 0u);
  EXPECT_EQ(logs_.Count(L"继续更换id 重新登录中"), 1u);
}

// Login sends the first request, and the CheckStatus at the end of each pass sends the next.
// Failures 1 to 3 leave state 1, which the status check picks up directly; from the fourth on,
// state 3 holds the login back until CheckTimeout ends the wait.
TEST_F(LoginWatchdogTest, HttpFailuresRetryAtTheStatusCheckThenBackOff) {
  CDAMain& self = controller();
  const uint16_t closed = ClosedLoopbackPort();
  ASSERT_TRUE(self.Login(L"http://127.0.0.1:" + std::to_wstring(closed) + L"/check_p2p"));

  for (size_t failure = 1; failure <= 5; ++failure) {
    ASSERT_TRUE(WaitLoginResult(failure)) << failure;
    const RecordedEvent result = Events(DAEVT_LOGIN_RESULT).back();
    EXPECT_NE(result.a, 0u) << "the HTTP error type";
    EXPECT_EQ(self.m_nLoginFailures, static_cast<int>(failure));
    if (failure <= 3) {
      EXPECT_EQ(self.m_nLoginState, 1) << failure;  // straight to the next status check
    } else if (failure == 4) {
      EXPECT_EQ(self.m_nLoginState, 3);
      self.CheckTimeout();  // fewer than 5 failures: the back-off ends at once
      EXPECT_EQ(self.m_nLoginState, 1);
    } else {
      // The fifth waits 5 x 5 s after the failure.
      TestClock::AdvanceMs(25000);
      // The wait has to be exceeded, not just reached: at 25000 ms the state is still 3, and one
      // millisecond later it becomes 1.
      self.CheckTimeout();
      EXPECT_EQ(self.m_nLoginState, 3);
      TestClock::AdvanceMs(1);
      self.CheckTimeout();
      EXPECT_EQ(self.m_nLoginState, 1);
      EXPECT_EQ(self.m_uLoginBackoffTick, 0u);
      EXPECT_EQ(logs_.Count(L"LS登录超时，准备重连"), 1u);
    }
    // In state 1 the status check sends the request and moves to state 3, which keeps further
    // checks from sending another while this one is open.
    self.CheckStatus();
    EXPECT_EQ(self.m_nLoginState, 3);
  }
  // One request from Login and one from each of the five passes make six, but only those five are
  // reconnects.
  EXPECT_EQ(logs_.Count(L"LsRequest http://127.0.0.1:"), 6u);
  EXPECT_EQ(logs_.Count(L"重连TCP流程"), 5u);
}

TEST_F(LoginWatchdogTest, LaterHttpFailuresWaitUpToFiveMinutes) {
  CDAMain& self = controller();
  self.m_nLoginState = 3;
  // 80 failures at 5 s each would be 400 s, so the 300 s seen below is the upper limit and not the
  // product. The fields are set directly to avoid running 80 real failures.
  self.m_nLoginFailures = 80;
  self.m_uLoginBackoffTick = GetTickCount();
  TestClock::AdvanceMs(300000);
  self.CheckTimeout();
  EXPECT_EQ(self.m_nLoginState, 3);
  TestClock::AdvanceMs(1);
  self.CheckTimeout();
  EXPECT_EQ(self.m_nLoginState, 1);
}

// The login answer's cases, without HTTP: the body as the callback stores it.
TEST_F(LoginWatchdogTest, AcceptedAnswerConnectsToTheFirstPeerServerOnly) {
  PeerListener first;
  PeerListener second;
  CDAMain& self = controller();
  // A leftover count, so that the 1 expected below shows that an accepted answer resets it, and to
  // 1 rather than 0.
  self.m_nLoginFailures = 7;
  self.m_strLoginAnswer = R"({"ret":0,"PS_ser":[[7,")" + CodeConversion::t2utf8(first.address()) + R"("],[9,")" +
                          CodeConversion::t2utf8(second.address()) + R"("]]})";
  self.OnLsResponse(0, 0);

  ASSERT_EQ(self.m_psServers.size(), 2u);
  EXPECT_EQ(self.m_psServers.front().id, 7);
  EXPECT_EQ(self.m_psServers.back().id, 9);
  EXPECT_EQ(self.GetPsServer(), first.address());
  EXPECT_EQ(logs_.Count(L"add PS server id:"), 2u);
  EXPECT_EQ(self.m_nLoginFailures, 1);
  EXPECT_TRUE(self.m_bPsWaitActive);
  PeerEnd peer = first.Accept();
  EXPECT_TRUE(peer.valid());
  // That no connection comes can only be shown by waiting, so the time is kept short. The second
  // server stays in the list without being contacted.
  EXPECT_FALSE(second.Accept(200).valid());
  // Acceptance by the login service alone is not reported; the result event has to wait for the
  // peer server, which has not answered here.
  EXPECT_TRUE(Events(DAEVT_LOGIN_RESULT).empty());
}

// The service's code becomes the event's `b` and its text the strMsg field. With an empty desc the
// event value is null instead.
TEST_F(LoginWatchdogTest, RefusalCarriesTheServiceMessage) {
  CDAMain& self = controller();
  self.m_strLoginAnswer = R"({"ret":12,"desc":"版本过低"})";
  self.OnLsResponse(0, 0);
  const auto results = Events(DAEVT_LOGIN_RESULT);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].a, 3u);
  EXPECT_EQ(results[0].b, 12);
  EXPECT_EQ(results[0].value[L"strMsg"].string(), L"版本过低");
  EXPECT_EQ(logs_.Count(L"登录失败，code:12  msg:版本过低"), 1u);
}

class MalformedAnswerTest : public LoginWatchdogTest, public testing::WithParamInterface<const char*> {};

// A body that cannot be used counts as one failure and leaves state 1, so the next status check
// asks again. Unlike a failed HTTP request, it raises no login result event.
TEST_P(MalformedAnswerTest, IsRetriedLikeAnHttpFailure) {
  CDAMain& self = controller();
  self.m_strLoginAnswer = GetParam();
  self.OnLsResponse(0, 0);
  EXPECT_EQ(self.m_nLoginState, 1) << "retried at the next status check";
  EXPECT_EQ(self.m_nLoginFailures, 1);
  EXPECT_FALSE(self.m_bPsWaitActive);
  EXPECT_TRUE(Events(DAEVT_LOGIN_RESULT).empty());
  EXPECT_EQ(logs_.Count(L"解析LS 回复json失败"), 1u);
}

// The first three bodies are not valid JSON. The others parse but have the wrong shape: an array,
// a bare string, and an object whose ret is a string instead of a number.
INSTANTIATE_TEST_SUITE_P(Answers, MalformedAnswerTest,
                         testing::Values("", "not json", R"({"ret":0)", "[1,2]", "\"text\"", R"({"ret":"0"})"));

// PS_ser is an object here instead of a list of pairs, so no server is taken from it although ret
// is 0. The wait for a peer server runs all the same, and 40 seconds are enough for its three
// time-outs, which end in a single result with code 202.
TEST_F(LoginWatchdogTest, AnswerWithoutPeerServersEndsInTheTimeouts) {
  CDAMain& self = controller();
  self.m_strLoginAnswer = R"({"ret":0,"PS_ser":{"7":"127.0.0.1:1"}})";
  self.OnLsResponse(0, 0);
  EXPECT_TRUE(self.m_psServers.empty());
  EXPECT_EQ(logs_.Count(L"ConnectPsServer err, NS list empty"), 1u);
  for (int second = 0; second < 40; ++second) self.CheckTimeout();
  const auto results = Events(DAEVT_LOGIN_RESULT);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].b, 202);
}

// A peer server whose connections complete in the kernel but which never
// answers: each attempt times out, the third ends the cycle.
TEST_F(LoginWatchdogTest, SilentPeerServerTimesOutThreeTimes) {
  SilentServer silent;
  CDAMain& self = controller();
  self.m_strLoginAnswer = R"({"ret":0,"PS_ser":[[1,"127.0.0.1:)" + std::to_string(silent.port()) + R"("]]})";
  self.OnLsResponse(0, 0);
  auto connectsSent = [&] { return logs_.Count(L"C2PSPack>>> command:0x100"); };
  // The first connection must be up before the seconds are counted, since its completion restarts
  // the count.
  ASSERT_TRUE(PumpUntil([&] { return connectsSent() == 1; }));

  std::vector<int> timeouts;
  for (int second = 1; second <= 40; ++second) {
    const size_t before = logs_.Count(L"登录失败 PS服务器超时");
    self.CheckTimeout();
    // The log count tells whether this very second brought a time-out; seconds without one are
    // skipped.
    if (logs_.Count(L"登录失败 PS服务器超时") == before) continue;
    timeouts.push_back(second);
    // Only the first two time-outs connect again. The third ends the cycle, so waiting for another
    // connection would fail.
    if (timeouts.size() < 3) {
      // The new connection comes up before the next second.
      ASSERT_TRUE(PumpUntil([&] { return connectsSent() == timeouts.size() + 1; })) << second;
      EXPECT_TRUE(Events(DAEVT_LOGIN_RESULT).empty());
    }
  }
  // 11 seconds without progress, counted from the answer and then from each
  // completed connection (which is progress: C2PS_Connect went out).
  EXPECT_EQ(timeouts, (std::vector<int>{12, 24, 36}));
  const auto results = Events(DAEVT_LOGIN_RESULT);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].a, 3u);
  EXPECT_EQ(results[0].b, 202);
  EXPECT_FALSE(self.m_bPsWaitActive);
  EXPECT_EQ(self.m_nPsFailedCycles, 1);
  EXPECT_EQ(self.m_nLoginState, 1) << "the first failed cycle asks the login service again at once";
  EXPECT_EQ(self.m_uPsBackoffTick, 0u);
}

// A port that refuses connections: no attempt makes progress, so the
// seconds run on from each time-out, and every refusal is a lost link.
TEST_F(LoginWatchdogTest, RefusingPeerServerTimesOutThreeTimes) {
  CDAMain& self = controller();
  // Starting from 3 makes the final state 1 a change caused by the failed cycle.
  self.m_nLoginState = 3;  // as after a status check
  self.m_strLoginAnswer = R"({"ret":0,"PS_ser":[[1,"127.0.0.1:)" + std::to_string(ClosedLoopbackPort()) + R"("]]})";
  self.OnLsResponse(0, 0);
  auto refusals = [&] { return Events(DAEVT_PS_DISCONNECTED).size(); };
  ASSERT_TRUE(PumpUntil([&] { return refusals() == 1; }));

  std::vector<int> timeouts;
  for (int second = 1; second <= 40; ++second) {
    const size_t before = logs_.Count(L"登录失败 PS服务器超时");
    self.CheckTimeout();
    if (logs_.Count(L"登录失败 PS服务器超时") == before) continue;
    timeouts.push_back(second);
    if (timeouts.size() < 3) {
      ASSERT_TRUE(PumpUntil([&] { return refusals() == timeouts.size() + 1; }));
    }
  }
  // The first time-out comes at the 12th call, once 11 seconds have been counted. Without a
  // completed connection to restart the count, the next ones follow after 11 calls instead of 12:
  // 12 + 11 = 23 and 23 + 11 = 34.
  EXPECT_EQ(timeouts, (std::vector<int>{12, 23, 34}));
  EXPECT_EQ(self.m_nLoginState, 1);
  ASSERT_EQ(Events(DAEVT_LOGIN_RESULT).size(), 1u);
  EXPECT_EQ(Events(DAEVT_LOGIN_RESULT)[0].b, 202);
}

// A later failed cycle waits min(cycles, 30) x 10 s before the next login.
struct BackoffCase {
  int cyclesBefore;
  // The last moment at which the login is still held back; one millisecond more releases it.
  uint32_t waitMs;
};

class PeerServerBackoffTest : public LoginWatchdogTest, public testing::WithParamInterface<BackoffCase> {};

// With cyclesBefore = 1 the time-out makes it two failed cycles, so the wait is 2 x 10 s = 20000
// ms. The result event is posted at once; only the next login is delayed, with state 3 and a
// non-zero back-off tick marking the wait.
TEST_P(PeerServerBackoffTest, WaitsBeforeTheNextLogin) {
  CDAMain& self = controller();
  self.m_nLoginState = 3;
  self.m_nPsFailedCycles = GetParam().cyclesBefore;
  // The third time-out of a cycle is due.
  self.StartTimeoutCheck();
  self.m_nPsConnectAttempts = 2;
  self.m_nPsWaitSeconds = 11;
  self.CheckTimeout();
  ASSERT_EQ(Events(DAEVT_LOGIN_RESULT).size(), 1u);
  EXPECT_EQ(self.m_nPsFailedCycles, GetParam().cyclesBefore + 1);
  EXPECT_EQ(self.m_nLoginState, 3);
  EXPECT_NE(self.m_uPsBackoffTick, 0u);

  TestClock::AdvanceMs(GetParam().waitMs);
  self.CheckTimeout();
  EXPECT_EQ(self.m_nLoginState, 3);
  TestClock::AdvanceMs(1);
  self.CheckTimeout();
  EXPECT_EQ(self.m_nLoginState, 1);
  EXPECT_EQ(self.m_uPsBackoffTick, 0u);
  EXPECT_EQ(logs_.Count(L"NS超时，准备NS重连"), 1u);
}

// The cases become 2, 5, 30 and 76 cycles: two below the limit, one exactly on it, and one far
// beyond it that still waits 300 s.
INSTANTIATE_TEST_SUITE_P(Cycles, PeerServerBackoffTest,
                         testing::Values(BackoffCase{1, 20000}, BackoffCase{4, 50000}, BackoffCase{29, 300000},
                                         BackoffCase{75, 300000}));

// State 2 leads to 4 without a new login request, while states 0, 3 and 4 are left as they are.
// State 1, the remaining one that the check acts on, is covered by the HTTP failure test.
TEST_F(LoginWatchdogTest, StatusCheckBringsTheP2PSideUpAgainInState2) {
  CDAMain& self = controller();
  self.m_nLoginState = 2;
  self.CheckStatus();
  EXPECT_EQ(self.m_nLoginState, 4);
  EXPECT_EQ(logs_.Count(L"重连UDP流程"), 1u);
  for (int state : {0, 3, 4}) {
    self.m_nLoginState = state;
    self.CheckStatus();
    EXPECT_EQ(self.m_nLoginState, state);
  }
}

}  // namespace
