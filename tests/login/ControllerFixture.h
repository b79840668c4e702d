#pragma once

#include <gtest/gtest.h>

#include "AppConfig.h"
#include "DAMain.h"
#include "LoginTestSupport.h"
#include "Protocol/PsSession.h"
#include "platform/win/Clock.h"
#include "platform/win/ThreadTimer.h"

// The controller initialised on this thread with its window timers stopped,
// so that the test alone drives CheckTimeout and CheckStatus, on a frozen
// clock. The controller is a process-wide singleton: the fixture puts back
// the state each test relies on.
class ControllerFixture : public testing::Test {
 protected:
  static constexpr uint64_t kClockStartMicros = 5'000'000'000;

  void SetUp() override {
    TestClock::Freeze(kClockStartMicros);
    CDAMain& c = controller();
    c.DoInit();
    KillTimer(nullptr, c.m_uSecondTimer);
    KillTimer(nullptr, c.m_uTenthTimer);
    c.m_nLoginState = 0;
    c.m_nLoginFailures = 0;
    c.m_uLoginBackoffTick = 0;
    c.m_nPsFailedCycles = 0;
    c.m_uPsBackoffTick = 0;
    c.m_nPsConnectAttempts = 0;
    c.StopTimeoutCheck();
    c.m_bPsLoggedIn = false;
    c.m_psServers.clear();
    c.m_udpServers.clear();
    c.m_natServers.clear();
    c.m_strLoginAnswer.clear();
    c.m_bPortMappingFinished = false;
    c.m_uUserInfo = 0;
    c.AddListener(&events_);
  }

  void TearDown() override {
    controller().RemoveListener(&events_);
    controller().DoUnInit();
    TestClock::Release();
  }

  static CDAMain& controller() { return CDAMain::Instance(); }

  // Hands a message to a controller receiver as PsSession would.
  template <class Fields>
  static void Deliver(const Fields& fields, void (CDAMain::*receiver)(R2L_Message<Fields>*)) {
    const std::vector<uint8_t> bytes = BuildMessage(fields);
    R2L_HEADER header;
    header.parse(bytes.data() + 2, bytes.size() - 2);
    R2L_Message<Fields> message(&header);
    message.read();
    (controller().*receiver)(&message);
  }

  // The events with this id, in order.
  std::vector<RecordedEvent> Events(unsigned long id) const {
    std::vector<RecordedEvent> found;
    for (const RecordedEvent& event : events_.events)
      if (event.id == id) found.push_back(event);
    return found;
  }

  EventRecorder events_;
  LogCapture logs_;
};
