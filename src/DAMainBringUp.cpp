// The controller's calls into the UDP side and the port-mapping helper, in
// the form they take while neither exists in the build: there is no network
// worker to start or to hand settings to, and no helper to start.

#include "DAMain.h"
#include "Protocol/PsSession.h"
#include "Protocol/PsSocket.h"
#include "platform/lumen/Logger.h"

static constexpr const wchar_t* kLogTag = L"DAMain";

bool CDAMain::InitRXPeerSession() {
  VDD_LOG(LOG_PROGRESS, L"DoInit start");
  VDD_LOG(LOG_PROGRESS, L"DoInit end");
  std::wstring localAddress;
  uint16_t unusedPort = 0;
  if (CPsSocket* socket = PsSession::Instance().socket()) socket->GetLocalAddress(localAddress, unusedPort);
  VDD_LOG(LOG_PROGRESS, L"BindServerAddress start");
  VDD_LOG(LOG_PROGRESS, L"BindServerAddress end %s:%d", localAddress, m_nUdpPort);
  return true;
}

bool CDAMain::DoAddUpnpMap() {
  // No helper can be started: the mapping counts as finished at once, and
  // the P2P side comes up directly, now and at every later login.
  m_bPortMappingFinished = true;
  m_uHelperPid = 0;
  m_uHelperStartTick = 0;
  if (m_bPsLoggedIn) InitRXPeerSession();
  return true;
}
