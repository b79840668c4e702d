#pragma once

#include <memory>
#include <string>

#include "Protocol/PsMessages.h"
#include "Protocol/StreamScrambler.h"
#include "platform/lumen/Singleton.h"

class CPsSocket;

// What the peer-server link needs from the controller above it: the address
// to connect to and one handler per server message. The controller (a higher
// layer) implements it and installs itself with PsSession::SetHandler, so this
// layer never includes the controller.
class IPsSessionHandler {
 public:
  // host:port of the peer server to connect to; empty when none is known.
  virtual std::wstring GetPsServer() = 0;
  // The TCP connection is up: the controller opens the conversation.
  virtual void C2PSConnect() = 0;
  // The connection failed or closed (not called for a close we asked for).
  virtual void PS2CLostConnect() = 0;

  virtual void PS2CConnect(PS2C_Connect* message) = 0;
  virtual void PS2CLogin(PS2C_Login* message) = 0;
  virtual void PS2CHeartBit(PS2C_HeartBit* message) = 0;
  virtual void PS2CShareFile(PS2C_ShareFile* message) = 0;
  virtual void PS2CSearchSource(PS2C_SearchSource* message) = 0;
  virtual void PS2CConnectBackRequest(PS2C_ConnectBackRequest* message) = 0;
  virtual void PS2CConnectBackResponse(PS2C_ConnectBackResponse* message) = 0;
  virtual void PS2CSysConfig(PS2C_SysConfig* message) = 0;
  virtual void PS2CUserInfo(PS2C_UserInfo* message) = 0;

 protected:
  ~IPsSessionHandler() = default;
};

// The one TCP link to the peer server: opens it, sends through the socket's
// queue, scrambles both directions once the server's key is known, and hands
// every received packet to the handler. Everything runs on the loop thread
// that created the socket (the controller's).
//
//   connect -> C2PS_Connect (plain) -> PS2C_Connect (plain, key) -> scrambled from here on
class PsSession : public CSingleton<PsSession> {
  friend class CSingleton<PsSession>;

 public:
  void SetHandler(IPsSessionHandler* handler) { m_pHandler = handler; }

  // Starts a new connection to the handler's peer server; every connection
  // starts unscrambled. False when no server is known.
  bool ConnectPsServer();
  // Sends one packet; dropped (logged) when there is no socket or it does not fit.
  int C2PSPack(L2R_Base& packet);

  // Switches scrambling on with the key text of PS2C_Connect (16 hex digits).
  // False, and nothing changes, for any other text.
  bool StartScrambling(const std::string& keyText);

  // Closes the connection and forgets the keys, without telling the handler.
  void UnConnectPs();
  // DoUnInit's step: closes and deletes the socket and forgets the keys.
  void DestroySocket();

  // Socket notifications (from CPsSocket).
  void OnPsServerConnected(int error);
  // The connection is gone: close it, forget the keys, tell the handler.
  // Also used when the stream turns out unusable (lost framing, a bad key).
  void OnPsServerUnConnected();
  void PS2CPack(R2L_HEADER& header);

  CPsSocket* socket() const { return m_pPsSock.get(); }
  bool scrambling() const { return m_bScrambling; }
  StreamScramblerState* sendState() const { return m_pSendState.get(); }
  StreamScramblerState* receiveState() const { return m_pReceiveState.get(); }

 private:
  PsSession();
  ~PsSession();
  void DeleteScramblerStates();

  bool m_bScrambling = false;  // set by the first key, never cleared
  std::unique_ptr<CPsSocket> m_pPsSock;
  std::unique_ptr<StreamScramblerState> m_pSendState;
  std::unique_ptr<StreamScramblerState> m_pReceiveState;
  IPsSessionHandler* m_pHandler = nullptr;
};
