// The P2P bring-up: the network worker started with the client id, the
// settings it needs, the NAT-check server, the bind that logs in to the
// rendezvous server, the connections to other clients, and what the worker's
// events do to the controller. Also the port-mapping helper as far as this
// build has one.

#include <cstdlib>
#include <ctime>

#include "AppConfig.h"
#include "DAMain.h"
#include "ManagerWrap.h"
#include "Protocol/PsSession.h"
#include "Protocol/PsSocket.h"
#include "Protocol/RXPeerSession.h"
#include "platform/lumen/CodeConversion.h"
#include "platform/lumen/Logger.h"

static constexpr const wchar_t* kLogTag = L"DAMain";

namespace {

// A server address text: the host before the first colon, the port after it
// (0 when missing or not a number).
struct ServerAddress {
  std::string host;  // UTF-8
  unsigned int port = 0;
};

ServerAddress SplitServerAddress(const std::wstring& text) {
  const size_t colon = text.find(L':');
  ServerAddress address;
  address.host = CodeConversion::t2utf8(text.substr(0, colon));
  if (colon != std::wstring::npos)
    address.port = static_cast<unsigned int>(CodeConversion::t2i(text.substr(colon + 1)));
  return address;
}

// The session's handler: worker events become controller calls and DA events.
class ControllerPeerSessionHandler final : public IRXPeerSessionHandler {
 public:
  void OnPeerEvent(PeerEvent event, unsigned int peerId) override {
    Controller().DAEventProcess(EventId(event), peerId, 0, ProtoValue::null);
  }
  void PS2C_UDP_Connect() override { Controller().PS2C_UDP_Connect(); }
  void PS2C_UDP_LostConnect() override { Controller().PS2C_UDP_LostConnect(); }
  void OnNatType(int natType) override {
    Controller().m_nNatType = natType;
    Controller().C2PSNatCheckResult(static_cast<unsigned char>(natType));
  }
  void P2L_P2PHello(P2L_P2P_Recv_Hello* m, unsigned int id) override { Controller().P2L_P2PHello(m, id); }
  void P2L_P2PHelloReply(P2L_P2P_Recv_HelloReply* m, unsigned int id) override {
    Controller().P2L_P2PHelloReply(m, id);
  }
  void P2L_P2PRequestFile(P2L_P2P_Recv_RequestFile* m, unsigned int id) override {
    Controller().P2L_P2PRequestFile(m, id);
  }
  void P2L_P2PRequestFileReply(P2L_P2P_Recv_RequestFileReply* m, unsigned int id) override {
    Controller().P2L_P2PRequestFileReply(m, id);
  }
  void P2L_P2PSendPartFile(P2L_P2P_Recv_SendPartFile* m, unsigned int id) override {
    Controller().P2L_P2PSendPartFile(m, id);
  }
  void P2L_P2PSendPartFileReply(P2L_P2P_Recv_SendPartFileReply* m, unsigned int id) override {
    Controller().P2L_P2PSendPartFileReply(m, id);
  }
  void P2L_P2PCancelPartFile(P2L_P2P_Recv_CancelPartFile* m, unsigned int id) override {
    Controller().P2L_P2PCancelPartFile(m, id);
  }

 private:
  static CDAMain& Controller() { return CDAMain::Instance(); }
  static unsigned int EventId(PeerEvent event) {
    switch (event) {
      case PeerEvent::kConnect:
        return DAEVT_UDP_PEER_CONNECT;
      case PeerEvent::kAccepted:
        return DAEVT_UDP_PEER_ACCEPTED;
      case PeerEvent::kClosed:
        break;
    }
    return DAEVT_UDP_PEER_CLOSED;
  }
};

}  // namespace

void CDAMain::AttachPeerSession() {
  static ControllerPeerSessionHandler handler;
  CRXPeerSession::Instance().SetHandler(&handler);
}

bool CDAMain::InitRXPeerSession() {
  VDD_LOG(LOG_PROGRESS, L"DoInit start");
  CRXPeerSession& session = CRXPeerSession::Instance();
  session.Init(m_uClientId);
  VDD_LOG(LOG_PROGRESS, L"DoInit end");

  const ServerAddress rendezvous = SplitServerAddress(GetPsUDPServer());
  std::wstring localAddress;
  uint16_t unusedPort = 0;
  if (CPsSocket* socket = PsSession::Instance().socket()) socket->GetLocalAddress(localAddress, unusedPort);

  if (host_wrap* worker = session.worker()) {
    const int keepAlive = CSingleton<CAppConfig>::Instance().m_nKeepAliveIntervalMs;
    worker->set_keep_alive_interval(static_cast<uint32_t>(keepAlive > 0 ? keepAlive : 0));
    worker->set_login_ticket(m_strUdpTicket);
    worker->set_upload_limit(UploadLimitBytesPerSecond());
  }
  FindNATServer(rendezvous.host, rendezvous.port);

  VDD_LOG(LOG_PROGRESS, L"BindServerAddress start");
  // Binds on the first call only; a later one logs in again, or reports the
  // login that is already up.
  if (host_wrap* worker = session.worker())
    worker->bind_address(CodeConversion::t2utf8(localAddress), m_nUdpPort, rendezvous.host,
                         static_cast<int>(rendezvous.port));
  VDD_LOG(LOG_PROGRESS, L"BindServerAddress end %s:%d", localAddress, m_nUdpPort);
  return true;
}

int CDAMain::ChooseNATServer(const std::vector<std::wstring>& servers, const std::string& rendezvousHost,
                             unsigned int rendezvousPort, int start) {
  const int count = static_cast<int>(servers.size());
  for (int i = start;;) {
    if (i >= count) i = start - 1;  // the walk turns downwards
    if (i < 0) return -1;
    const ServerAddress entry = SplitServerAddress(servers[static_cast<size_t>(i)]);
    if (entry.host != rendezvousHost && static_cast<uint16_t>(entry.port) != rendezvousPort) return i;
    i = i >= start ? i + 1 : i - 1;
  }
}

void CDAMain::FindNATServer(const std::string& rendezvousHost, const unsigned int& rendezvousPort) {
  if (m_natServers.empty()) return;
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  const int start = std::rand() % static_cast<int>(m_natServers.size());
  const int chosen = ChooseNATServer(m_natServers, rendezvousHost, rendezvousPort, start);
  if (chosen < 0) return;
  const std::wstring& text = m_natServers[static_cast<size_t>(chosen)];
  VDD_LOG(LOG_PROGRESS, L"Set NAT Server:%s", text);
  const ServerAddress nat = SplitServerAddress(text);
  if (host_wrap* worker = CRXPeerSession::Instance().worker())
    worker->set_nat_server(nat.host, static_cast<uint16_t>(nat.port));
}

bool CDAMain::AddPeer(unsigned int peerId, const std::wstring& address, int port, bool connectBack) {
  const bool added =
      CRXPeerSession::Instance().AddPeer(peerId, CodeConversion::t2utf8(address), CodeConversion::i2s(port));
  // The peer opens its NAT towards us with deliver pings once the peer server relays this.
  if (added && connectBack) C2PSConnectBackRequest(peerId);
  return added;
}

bool CDAMain::RemovePeer(unsigned int peerId) {
  if (PeerUsedByDownload(peerId)) {
    VDD_LOG(LOG_PROGRESS, L"无法remove 该peer在下载队列中 %d", peerId);
    return false;
  }
  if (PeerUsedByUpload(peerId)) {
    VDD_LOG(LOG_PROGRESS, L"无法remove 该peer在上传队列中 %d", peerId);
    return false;
  }
  return CRXPeerSession::Instance().RemovePeer(peerId);
}

void CDAMain::PS2C_UDP_Connect() {
  if (m_nLoginState == 4) m_nLoginState = 0;
  m_bUdpLoggedIn = true;
  DAEventProcess(DAEVT_UDP_SERVER_CONNECTED, 0, 0, ProtoValue::null);
}

void CDAMain::PS2C_UDP_LostConnect() {
  m_bUdpLoggedIn = false;
  // The next status check brings the UDP side up again, unless a login runs or is due.
  if (m_nLoginState != 1 && m_nLoginState != 3) m_nLoginState = 2;
  VDD_LOG(LOG_PROGRESS, L"UDP服务器断开连接 %s", GetPsUDPServer());
  DAEventProcess(DAEVT_UDP_SERVER_LOST, 0, 0, ProtoValue::null);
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
