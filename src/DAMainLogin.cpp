// The login chain: the login-service request and its answer, the peer-server
// connection it leads to, and the watchdog that retries both.
//
// Login states: 0 idle/online, 1 login due, 2 P2P bring-up due,
// 3 login running, 4 bring-up running.
//
//   Login / QuickReLogin --> LsRequest --(answer)--> ConnectPsServer, watch on
//        ^                     ^   \--(HTTP failure / bad answer)--> state 1 or login back-off
//        |                     |                                           |
//        |             CheckStatus (10 s): 1 -> 3                          |
//        |                     ^                                           |
//        |                     +-- CheckTimeout (1 s): back-offs elapsed --+
//        |                     +-- third peer-server time-out of a cycle
//   PS2C_Login accepted -> state 0

#include <algorithm>

#include "DAMain.h"
#include "DAMainJson.h"
#include "Protocol/PsSession.h"
#include "platform/fulcrum/CommonUtils.h"
#include "platform/fulcrum/HttpCommand.h"
#include "platform/lumen/CodeConversion.h"
#include "platform/lumen/Logger.h"
#include "platform/win/Clock.h"

static constexpr const wchar_t* kLogTag = L"DAMain";

namespace {

constexpr const wchar_t* kLoginServiceVersion = L"2025";
// The first three HTTP failures retry at the next status check; from then on
// the login back-off runs.
constexpr int kFailuresBeforeBackoff = 3;
constexpr int kFailuresBeforeLongBackoff = 5;
constexpr int kMaxBackoffFailures = 60;
constexpr uint32_t kBackoffStepMs = 5 * 1000;
constexpr int kMaxBackoffPsCycles = 30;
constexpr uint32_t kPsBackoffStepMs = 10 * 1000;
// The peer-server login may stall for this many watchdog seconds.
constexpr int kPsWaitLimitSeconds = 10;
constexpr int kPsAttemptsPerCycle = 3;
constexpr uint32_t kPsReconnectPauseMs = 200;
constexpr int kTimeoutResultCode = 202;

// Ticks whose 0 means "none": a real tick of 0 is stored as 1.
uint32_t MarkTick() {
  const uint32_t now = GetTickCount();
  return now != 0 ? now : 1;
}

bool Elapsed(uint32_t since, uint32_t milliseconds) {
  return GetTickCount() - since > milliseconds;
}

}  // namespace

bool CDAMain::Login(const std::wstring& urls) {
  CodeConversion::Split(urls, L";", m_lsUrls);
  if (m_lsUrls.empty()) return false;
  m_nLsUrlIndex = CommonUtils::get_random_period(0, static_cast<int>(m_lsUrls.size()));
  LsRequest();
  return true;
}

bool CDAMain::QuickReLogin() {
  const uint32_t previous = m_uClientId;
  m_uClientId = gen_client_id_by_mac();
  VDD_LOG(LOG_ERROR, L"继续更换id 重新登录中 %u->%u ", previous, m_uClientId);
  LsRequest();
  return true;
}

bool CDAMain::LsRequest() {
  m_psServers.clear();
  std::wstring url = GetLSServerUrl(true);
  // The id goes out as a signed 32-bit number (4000000000 is -294967296).
  url = CodeConversion::UrlAddParam(url, L"client_id", CodeConversion::i2t(static_cast<int32_t>(m_uClientId)));
  url = CodeConversion::UrlAddParam(url, L"version", kLoginServiceVersion);
  m_pLoginRequest.reset();
  VDD_LOG(LOG_PROGRESS, L"LsRequest %s", url);

  m_pLoginRequest = std::make_unique<CHttpCommand>();
  auto answered = [](void*, const std::string& body, int et, int ec) {
    CDAMain& self = Instance();
    if (et == 0) self.m_strLoginAnswer = body;
    self.OnLsResponse(et, ec);
  };
  m_uLoginRequestTick = MarkTick();
  m_uLoginBackoffTick = 0;
  if (!m_pLoginRequest->HttpGetEx(CodeConversion::_tencodeurl(url, true), answered, nullptr, L"", true, L"")) {
    // No answer will come (the HTTP machinery is down): count it as a failed
    // request so that the watchdog tries again instead of waiting forever.
    VDD_LOG(LOG_ERROR, L"LsRequest could not start %s", url);
    m_uLoginRequestTick = 0;
    CountLoginFailure();
  }
  return true;
}

void CDAMain::CountLoginFailure() {
  if (m_nLoginFailures < kFailuresBeforeBackoff)
    m_nLoginState = 1;
  else
    m_uLoginBackoffTick = MarkTick();
  m_nLoginFailures += 1;
}

void CDAMain::OnLsResponse(int et, int ec) {
  m_uLoginRequestTick = 0;
  if (et != 0) {
    VDD_LOG(LOG_ERROR, L"Ls连接失败 http erros，et:%d  ec:%d", et, ec);
    CountLoginFailure();
    DAEventProcess(DAEVT_LOGIN_RESULT, static_cast<unsigned>(et), ec, ProtoValue::null);
    return;
  }

  Json::Value root;
  std::string errors;
  const bool parsed = DAMainJson::Parse(m_strLoginAnswer, root, errors) && root.isObject();
  const Json::Value& ret = DAMainJson::Member(root, "ret");
  const auto retCode = ret.isNull() ? std::optional<uint64_t>(0) : DAMainJson::Integral(ret);
  if (!parsed || !retCode) {
    // Retried like an HTTP failure, so that a broken answer cannot stall the login.
    VDD_LOG(LOG_ERROR, L"解析LS 回复json失败，data:%s error:%s", m_strLoginAnswer, CodeConversion::s2t(errors));
    CountLoginFailure();
  } else if (const int code = static_cast<int>(*retCode); code != 0) {
    const std::wstring message = CodeConversion::utf82t(DAMainJson::Text(DAMainJson::Member(root, "desc")));
    ProtoValue value;
    if (!message.empty()) value[L"strMsg"] = message;
    DAEventProcess(DAEVT_LOGIN_RESULT, 3, code, value);
    VDD_LOG(LOG_ERROR, L"登录失败，code:%d  msg:%s", code, message);
  } else {
    m_nLoginFailures = 1;
    const Json::Value& servers = DAMainJson::Member(root, "PS_ser");
    if (servers.isArray()) {
      for (const Json::Value& entry : servers) {
        if (!entry.isArray() || entry.size() < 2 || !entry[1].isString()) continue;
        const int id = static_cast<int>(DAMainJson::Integral(entry[0]).value_or(0));
        const std::wstring address = CodeConversion::s2t(entry[1].asString());
        m_psServers.push_back(PsServer{id, address});
        VDD_LOG(LOG_PROGRESS, L"add PS server id:%d  addr:%s", id, address);
      }
    }
    PsSession::Instance().ConnectPsServer();
    StartTimeoutCheck();
  }
  m_nPsConnectAttempts = 0;
}

std::wstring CDAMain::GetLSServerUrl(bool next) {
  if (m_lsUrls.empty()) return {};
  if (next) ++m_nLsUrlIndex;
  if (m_nLsUrlIndex < 0 || m_nLsUrlIndex >= static_cast<int>(m_lsUrls.size())) m_nLsUrlIndex = 0;
  return m_lsUrls[static_cast<size_t>(m_nLsUrlIndex)];
}

std::wstring CDAMain::GetPsServer() const {
  return m_psServers.empty() ? std::wstring() : m_psServers.front().address;
}

std::wstring CDAMain::GetPsUDPServer() const {
  return m_udpServers.empty() ? std::wstring() : m_udpServers.front();
}

void CDAMain::UnConnectPs() {
  PsSession::Instance().UnConnectPs();
}

void CDAMain::CheckStatus() {
  if (m_nLoginState == 1) {
    m_nLoginState = 3;
    VDD_LOG(LOG_PROGRESS, L"重连TCP流程");
    LsRequest();
  } else if (m_nLoginState == 2) {
    VDD_LOG(LOG_PROGRESS, L"重连UDP流程");
    m_nLoginState = 4;
    InitRXPeerSession();
  }
}

void CDAMain::CheckTimeout() {
  // The login back-off runs only while a login is in progress.
  if (m_uLoginBackoffTick != 0 && m_nLoginState == 3) {
    int failures = m_nLoginFailures;
    if (failures < kFailuresBeforeLongBackoff) {
      m_nLoginState = 1;
      failures = 2;
    } else {
      failures = std::min(failures, kMaxBackoffFailures);
    }
    if (Elapsed(m_uLoginBackoffTick, static_cast<uint32_t>(failures) * kBackoffStepMs)) {
      VDD_LOG(LOG_ERROR, L"LS登录超时，准备重连");
      m_nLoginState = 1;
      m_uLoginBackoffTick = 0;
    }
  }

  if (m_uPsBackoffTick != 0) {
    const int cycles = std::min(m_nPsFailedCycles, kMaxBackoffPsCycles);
    if (Elapsed(m_uPsBackoffTick, static_cast<uint32_t>(cycles) * kPsBackoffStepMs)) {
      VDD_LOG(LOG_ERROR, L"NS超时，准备NS重连");
      m_uPsBackoffTick = 0;
      m_nLoginState = 1;
    }
  }

  if (m_bPsWaitActive) {
    if (m_nPsWaitSeconds > kPsWaitLimitSeconds) {
      UnConnectPs();
      VDD_LOG(LOG_ERROR, L"登录失败 PS服务器超时");
      const int attemptsBefore = m_nPsConnectAttempts++;
      if (attemptsBefore < kPsAttemptsPerCycle - 1) {
        Sleep(kPsReconnectPauseMs);
        PsSession::Instance().ConnectPsServer();
        m_nPsWaitSeconds = 0;
      } else {
        FailPsCycle();
      }
    }
    m_nPsWaitSeconds += 1;  // also right after the watch stopped: the next start resets it
  }
}

void CDAMain::FailPsCycle() {
  // The first failed cycle asks the login service again at once; later ones
  // wait min(cycles, 30) x 10 s first.
  if (m_nPsFailedCycles < 1)
    m_nLoginState = 1;
  else
    m_uPsBackoffTick = MarkTick();
  StopTimeoutCheck();
  m_nPsFailedCycles += 1;
  DAEventProcess(DAEVT_LOGIN_RESULT, 3, kTimeoutResultCode, ProtoValue::null);
}

void CDAMain::StartTimeoutCheck() {
  if (m_bPsWaitActive) return;
  m_bPsWaitActive = true;
  m_nPsWaitSeconds = 0;
}

void CDAMain::StopTimeoutCheck() {
  if (!m_bPsWaitActive) return;
  m_bPsWaitActive = false;
  m_nPsWaitSeconds = 0;
}

void CDAMain::ResetWaitingSeconds() {
  if (m_bPsWaitActive) m_nPsWaitSeconds = 0;
}
