#pragma once

#include <gtest/gtest.h>

#include "DAMain.h"
#include "LoginTestSupport.h"
#include "Protocol/RXPeerSession.h"
#include "platform/win/ThreadTimer.h"

// The controller initialised on this thread with its window timers stopped
// (no status check brings anything up behind the test's back), on the real
// clock: the worker's timers and uTP run in real time. The controller is a
// process-wide singleton: the fixture puts back the state each test relies on.
class BringUpFixture : public testing::Test {
 protected:
  void SetUp() override {
    CDAMain& c = controller();
    c.DoInit();
    KillTimer(nullptr, c.m_uSecondTimer);
    KillTimer(nullptr, c.m_uTenthTimer);
    c.m_nLoginState = 0;
    c.m_bUdpLoggedIn = false;
    c.m_nNatType = 0;
    c.m_udpServers.clear();
    c.m_natServers.clear();
    c.m_strUdpTicket.clear();
    c.m_uUploadLimit = 0;
    c.m_nUdpPort = 0;
    c.AddListener(&events_);
  }

  void TearDown() override {
    controller().RemoveListener(&events_);
    controller().DoUnInit();
  }

  static CDAMain& controller() { return CDAMain::Instance(); }
  static CRXPeerSession& session() { return CRXPeerSession::Instance(); }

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
