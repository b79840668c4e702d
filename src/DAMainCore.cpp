// The controller's core: lifecycle, listeners, the two window timers and the client id.

#include <algorithm>
#include <cstdio>

#include "AppConfig.h"
#include "DAMain.h"
#include "Peer/RXDownloadPeerQueue.h"
#include "Peer/RXUploadPeerQueue.h"
#include "Protocol/PsSession.h"
#include "Protocol/RXPeerSession.h"
#include "platform/fulcrum/CommonUtils.h"
#include "platform/fulcrum/HttpCommand.h"
#include "platform/fulcrum/HttpOptions.h"
#include "platform/fulcrum/Statistic.h"
#include "platform/lumen/CodeConversion.h"
#include "platform/lumen/Logger.h"
#include "platform/win/Clock.h"
#include "platform/win/ThreadTimer.h"

static constexpr const wchar_t* kLogTag = L"DAMain";

namespace {
// Both counters live for the whole process: DoInit/DoUnInit do not reset them.
uint32_t g_tickCounter = 0;
uint32_t g_clientIdCounter = 1;
}  // namespace

CDAMain::CDAMain() = default;

// A pid of 0 stands for no helper process, so there is nothing to terminate then.
CDAMain::~CDAMain() {
  if (m_uHelperPid != 0) CommonUtils::TerminateProcessById(m_uHelperPid);
}

// Repeated calls return at once until DoUnInit clears m_bInited. No login starts here: the state
// stays 0 until the host calls Login, which sends the client id made below.
bool CDAMain::DoInit() {
  if (m_bInited) return true;
  m_nLoginState = 0;
  m_bInited = true;
  m_uClientId = gen_client_id_by_mac();

  SetHttpExtraCaFile(CSingleton<CAppConfig>::Instance().m_strHttpsCaFile);
  CHttpCommand::InitGlobalCommand();
  AttachPeerServerSession();
  AttachPeerSession();

  if (m_uSecondTimer) KillTimer(nullptr, m_uSecondTimer);
  // Without a window the passed id 0 is ignored and SetTimer returns a new id, which must be kept
  // because KillTimer needs it.
  m_uSecondTimer = SetTimer(nullptr, 0, 1000, &CDAMain::TimerProc);
  if (m_uTenthTimer) KillTimer(nullptr, m_uTenthTimer);
  m_uTenthTimer = SetTimer(nullptr, 0, 100, &CDAMain::TimerProc2);
  AttachTransferPeers();

  std::vector<std::wstring> games;
  CodeConversion::Split(CSingleton<CAppConfig>::Instance().m_strShareGameList, L";", games);
  // Entries that convert to 0 are left out. DoUnInit does not clear the set, so ids from an
  // earlier DoInit stay allowed.
  for (const auto& game : games)
    if (int id = CodeConversion::t2i(game)) m_allowedGames.insert(id);
  return true;
}

// The pending login request is destroyed before the HTTP layer it uses goes down. Listeners and
// server lists survive.
bool CDAMain::DoUnInit() {
  if (!m_bInited) return true;
  m_bInited = false;
  m_pLoginRequest.reset();
  CRXUploadPeerQueue::Instance().RemoveAllPeers();
  PsSession::Instance().DestroySocket();
  CHttpCommand::UnInitGlobalCommand();
  CRXPeerSession::Instance().StopWorker();
  KillTimer(nullptr, m_uSecondTimer);
  KillTimer(nullptr, m_uTenthTimer);
  m_uSecondTimer = m_uTenthTimer = 0;
  return true;
}

// Refuses a listener that is already registered, so an event reaches it only once.
bool CDAMain::AddListener(DAEventListener* listener) {
  if (std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end()) return false;
  m_listeners.push_back(listener);
  return true;
}

bool CDAMain::RemoveListener(DAEventListener* listener) {
  m_listeners.remove(listener);
  return true;
}

void CDAMain::RemoveAllListener() { m_listeners.clear(); }

void CDAMain::DAEventProcess(unsigned int id, unsigned int a, long b, const ProtoValue& value) {
  // A listener may add or remove listeners, or post further events, from
  // OnDAEvent: iterate over a snapshot and skip those removed meanwhile.
  const std::vector<DAEventListener*> snapshot(m_listeners.begin(), m_listeners.end());
  for (DAEventListener* listener : snapshot) {
    // Compares pointers without touching the object, so a listener removed and destroyed by an
    // earlier one is skipped. One added meanwhile first sees the next event.
    if (std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end())
      listener->OnDAEvent(id, a, b, value);
  }
}

// Tick 20 sets p2pTimeouts and statusAndStatistics; tick 30 sets the status and heartbit flags but
// not p2pTimeouts, as 30 % 4 is 2.
CDAMain::TickWork CDAMain::WorkForTick(uint32_t tick) {
  return TickWork{tick % 2 == 0, tick % 4 == 0, tick % 10 == 0, tick % 30 == 0};
}

void CDAMain::TimerProc(void*, unsigned int, uintptr_t, uint32_t) {
  CDAMain& self = Instance();
  const TickWork work = WorkForTick(++g_tickCounter);
  if (work.p2pTimeouts) CRXDownloadPeerQueue::Instance().CheckRxPeerTimeout();
  // Runs on every tick because it counts its calls as seconds. Coming before CheckStatus, it can
  // set state 1 and have the login start in the same tick.
  self.CheckTimeout();
  if (work.statusAndStatistics) {
    self.CheckStatus();
    Statistic::Instance().Statistician();
    Statistic::Instance().KTWebBigDataStatistician();
  }
  if (work.heartbit) self.C2PSHeartBit();
}

void CDAMain::TimerProc2(void*, unsigned int, uintptr_t, uint32_t) {}

void CDAMain::OnWTimer(WTimer&) {}

uint32_t CDAMain::MakeClientId(const std::wstring& macText, uint32_t tick, uint32_t counter) {
  unsigned b[6] = {0, 0, 0, 0, 0, 0};
  const std::string mac = CodeConversion::t2s(macText);
  if (std::sscanf(mac.c_str(), "%02x%02x%02x%02x%02x%02x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
    std::fill(std::begin(b), std::end(b), 0u);
  // Folds the last two bytes into the first four. For 010203040506, 5 ^ 6 = 3 gives 2, 1, 0, 7 and
  // x = 151; tick 1000 and counter 2 turn that into 893, rounded up to 894.
  const uint32_t c0 = b[0] ^ b[4] ^ b[5], c1 = b[1] ^ b[4] ^ b[5], c2 = b[2] ^ b[4] ^ b[5], c3 = b[3] ^ b[4] ^ b[5];
  // The shifts are by 2 bits, not 8: the terms overlap on purpose.
  uint32_t x = ((((c0 << 2) | c1) << 2 | c2) << 2) | c3;
  x = x ^ tick ^ counter;
  // Rounding up 0xFFFFFFFF wraps to 0, which becomes 2.
  if (x & 1) {
    x += 1;
    if (x == 0) x = 2;
  }
  return x;
}

// The tick and counter enter the id, so it is no fixed property of the machine; QuickReLogin calls
// this again to replace it.
unsigned int CDAMain::gen_client_id_by_mac() {
  const uint32_t id = MakeClientId(CommonUtils::GetMacAddr(), GetTickCount(), g_clientIdCounter++);
  VDD_LOG(LOG_PROGRESS, L"gen_client_id_by_mac:%d", id);
  return id;
}
