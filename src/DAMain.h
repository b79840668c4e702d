#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DAEvents.h"
#include "Protocol/P2PMessages.h"
#include "Protocol/PsMessages.h"
#include "platform/lumen/Singleton.h"
#include "platform/lumen/WTimer.h"
#include "platform/win/Export.h"

class CHttpCommand;

// The one object the host drives: lifecycle, DA events and the timers that
// pace all periodic work. Everything here runs on the thread that called
// DoInit, the host's UI thread. The implementation is split by concern over
// the DAMain*.cpp files.
class VDD_API CDAMain : public CSingleton<CDAMain>, public ITimerEvent {
  friend class CSingleton<CDAMain>;

 public:
  struct PsServer {
    int id;
    std::wstring address;  // host:port
  };

  // Lifecycle (DAMainCore.cpp).
  bool DoInit();
  bool DoUnInit();

  // Listeners and events (DAMainCore.cpp).
  bool AddListener(DAEventListener* listener);
  bool RemoveListener(DAEventListener* listener);
  void RemoveAllListener();
  void DAEventProcess(unsigned int id, unsigned int a, long b, const ProtoValue& value);

  // Timers (DAMainCore.cpp).
  static void TimerProc(void* window, unsigned int message, uintptr_t timerId, uint32_t time);
  static void TimerProc2(void* window, unsigned int message, uintptr_t timerId, uint32_t time);
  void OnWTimer(WTimer& timer) override;

  // Which periodic work a 1000 ms tick runs; tick 1 is the first.
  struct TickWork {
    bool httpTimeouts;         // every 2nd tick
    bool p2pTimeouts;          // every 4th
    bool statusAndStatistics;  // every 10th
    bool heartbit;             // every 30th
  };
  static TickWork WorkForTick(uint32_t tick);

  // Client id (DAMainCore.cpp). The id is always even and never 0.
  unsigned int gen_client_id_by_mac();
  static uint32_t MakeClientId(const std::wstring& macText, uint32_t tick, uint32_t counter);

  // Upload policy (DAMainUpload.cpp).
  void SetUploadSpeedLimit(unsigned int kbPerSecond);
  void SetUploadSpeedStatus(int status) { m_nUploadSpeedStatus = status; }
  unsigned int GetUploadSpeedOutGame() const { return m_uUploadSpeedOutGame; }
  void SetOnlieGameSet(const std::wstring& gameIds);
  bool IsCanUploadFileInGame() const;

  // Login chain and its watchdog (DAMainLogin.cpp).
  bool Login(const std::wstring& urls);
  bool QuickReLogin();
  bool LsRequest();
  void OnLsResponse(int et, int ec);
  std::wstring GetLSServerUrl(bool next);
  std::wstring GetPsServer() const;
  std::wstring GetPsUDPServer() const;
  void UnConnectPs();
  bool IsPsConnected() const { return m_bPsLoggedIn; }
  void CheckStatus();
  void CheckTimeout();
  void StartTimeoutCheck();
  void StopTimeoutCheck();
  void ResetWaitingSeconds();

  // The peer-server conversation (DAMainPeerServer.cpp): the senders build
  // one message each; PsSession calls the receivers with decoded messages.
  void C2PSConnect();
  void C2PSLogin();
  void C2PSHeartBit();
  bool C2PSShareFile(const ProtoValue& files);
  bool C2PSSearchSource(const ProtoValue& query);
  bool C2PSConnectBackRequest(unsigned int peerId);
  bool C2PSUserInfo(unsigned int value);
  bool C2PSNatCheckResult(unsigned char natType);
  void PS2CConnect(PS2C_Connect* message);
  void PS2CLogin(PS2C_Login* message);
  void PS2CHeartBit(PS2C_HeartBit* message);
  void PS2CShareFile(PS2C_ShareFile* message);
  void PS2CSearchSource(PS2C_SearchSource* message);
  void PS2CConnectBackRequest(PS2C_ConnectBackRequest* message);
  void PS2CConnectBackResponse(PS2C_ConnectBackResponse* message);
  void PS2CSysConfig(PS2C_SysConfig* message);
  void PS2CUserInfo(PS2C_UserInfo* message);
  void PS2CLostConnect();

  // The P2P bring-up (DAMainBringUp.cpp): the network worker, the rendezvous
  // login, the NAT-check server, and connections to other clients.
  bool InitRXPeerSession();
  void FindNATServer(const std::string& rendezvousHost, const unsigned int& rendezvousPort);
  // The walk FindNATServer makes from `start`: start, start + 1, ..., last,
  // then start - 1, ..., first; the first entry that differs from the
  // rendezvous server in both host and (16-bit) port. -1 when none does.
  static int ChooseNATServer(const std::vector<std::wstring>& servers, const std::string& rendezvousHost,
                             unsigned int rendezvousPort, int start);
  bool AddPeer(unsigned int peerId, const std::wstring& address, int port, bool connectBack);
  bool RemovePeer(unsigned int peerId);
  void PS2C_UDP_Connect();
  void PS2C_UDP_LostConnect();

  // The port-mapping helper as far as it exists in this build (DAMainBringUp.cpp).
  bool DoAddUpnpMap();

  // Messages to other clients (DAMainP2P.cpp), called by the transfer peers
  // and the host: each encodes its message from the ProtoValue's host keys
  // (or, for the part data, from plain arguments) and queues it on the
  // peer's connection. Always true: a peer without connection drops it.
  bool L2P_P2PHello(const ProtoValue& value, unsigned int peerId);
  bool L2P_P2PHelloReply(const ProtoValue& value, unsigned int peerId);
  bool L2P_P2PRequestFile(const ProtoValue& value, unsigned int peerId);
  bool L2P_P2PRequestFileReply(const ProtoValue& value, unsigned int peerId);
  bool L2P_P2PSendPartFile(const uint8_t* data, size_t length, uint32_t crc, uint64_t offset, bool last,
                           unsigned int peerId);
  bool L2P_P2PSendPartFileReply(const ProtoValue& value, unsigned int peerId);
  bool L2P_P2PCancelPartFile(const ProtoValue& value, unsigned int peerId);

  // Messages from other clients (DAMainP2P.cpp), called by the P2P session's
  // dispatch with the decoded message and the sender's peer id.
  void P2L_P2PHello(P2L_P2P_Recv_Hello* message, unsigned int peerId);
  void P2L_P2PHelloReply(P2L_P2P_Recv_HelloReply* message, unsigned int peerId);
  void P2L_P2PRequestFile(P2L_P2P_Recv_RequestFile* message, unsigned int peerId);
  void P2L_P2PRequestFileReply(P2L_P2P_Recv_RequestFileReply* message, unsigned int peerId);
  void P2L_P2PSendPartFile(P2L_P2P_Recv_SendPartFile* message, unsigned int peerId);
  void P2L_P2PSendPartFileReply(P2L_P2P_Recv_SendPartFileReply* message, unsigned int peerId);
  void P2L_P2PCancelPartFile(P2L_P2P_Recv_CancelPartFile* message, unsigned int peerId);

  // ---- State. Public because the host reads and sets several members
  // directly (the ports and user info before DoInit, the limits after the
  // peer server's system configuration).
  int m_nLoginState = 0;  // 0 idle/online, 1 login due, 2 P2P bring-up due, 3 login running, 4 bring-up running
  bool m_bInited = false;
  uintptr_t m_uSecondTimer = 0;  // the 1000 ms timer (TimerProc)
  uintptr_t m_uTenthTimer = 0;   // the 100 ms timer (TimerProc2)
  std::list<DAEventListener*> m_listeners;
  std::unique_ptr<CHttpCommand> m_pLoginRequest;
  bool m_bUdpLoggedIn = false;
  bool m_bPsWaitActive = false;
  int m_nPsWaitSeconds = 0;
  uint32_t m_uLoginRequestTick = 0;
  uint32_t m_uLoginBackoffTick = 0;
  int m_nPsConnectAttempts = 0;
  int m_nLoginFailures = 0;
  int m_nPsFailedCycles = 0;
  uint32_t m_uPsBackoffTick = 0;
  uint32_t m_uUploadStatisticTick = 0;
  std::vector<std::wstring> m_lsUrls;
  int m_nLsUrlIndex = 0;
  bool m_bPsLoggedIn = false;
  uint32_t m_uClientId = 0;
  std::string m_strLoginAnswer;
  std::list<PsServer> m_psServers;
  std::list<std::wstring> m_udpServers;
  std::vector<std::wstring> m_natServers;
  int m_nUdpPort = 0;
  int m_nLanClientPort = 0;
  int m_nLanServerPort = 0;
  int m_nMaxPeersPerTask = 50;
  int m_nMaxUploads = 2;
  int m_nUploadLimitLevel = 0;
  int m_nUploadInGame = 0;
  uint32_t m_uMinShareFileSize = 5 * 1024 * 1024;
  uint32_t m_uUserInfo = 0;
  int m_nNatType = 0;
  std::set<int> m_allowedGames;
  std::set<int> m_runningGames;
  uint32_t m_uUploadSpeedOutGame = 50;
  int m_nUploadSpeedStatus = 3;
  bool m_bPortMappingFinished = false;
  uint32_t m_uHelperStartTick = 0;
  uint32_t m_uHelperPid = 0;
  uint32_t m_uUploadLimit = 0;
  std::string m_strUdpTicket;
  WTimer m_portMappingTimer;

 private:
  CDAMain();
  ~CDAMain();

  // Makes the controller the peer-server session's handler (DAMainPeerServer.cpp).
  static void AttachPeerServerSession();
  // The upload limit as the UDP side takes it: bytes per second, 0 = none (DAMainUpload.cpp).
  uint32_t UploadLimitBytesPerSecond() const;
  // Makes the controller the P2P session's handler (DAMainBringUp.cpp).
  static void AttachPeerSession();
  // Whether a download or an upload peer still uses this peer id, so that its
  // connection must stay (DAMainP2P.cpp).
  bool PeerUsedByDownload(unsigned int peerId) const;
  bool PeerUsedByUpload(unsigned int peerId) const;
  // Makes the controller the transfer peers' controller and registers the
  // two peer queues as listeners (DAMainP2P.cpp).
  void AttachTransferPeers();
  // What an HTTP failure of the login service does to the state (DAMainLogin.cpp).
  void CountLoginFailure();
  // A peer-server cycle that ended without a login (DAMainLogin.cpp).
  void FailPsCycle();
};
