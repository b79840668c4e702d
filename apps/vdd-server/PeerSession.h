#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "EndpointTable.h"
#include "PeerRegistry.h"
#include "Protocol/ProtocolPacket.h"
#include "Protocol/StreamReassembler.h"
#include "Protocol/StreamScrambler.h"
#include "ServerConfig.h"

// Where a session's bytes go: the TCP connection, or a test's buffer.
class IPeerTransport {
 public:
  virtual ~IPeerTransport() = default;
  // Queues bytes for the client; false when that would pass the client's
  // output cap, and the session then closes.
  virtual bool Write(std::vector<uint8_t> bytes) = 0;
  // Ends the connection: `flush_first` sends what is queued before closing.
  // The transport must not call back into the session from here.
  virtual void Close(bool flush_first) = 0;
};

// What every session of the peer role shares.
struct PeerRoleContext {
  const PeerRoleConfig& config;
  PeerRegistry& registry;
  EndpointTable& endpoints;
  std::function<bool(StreamKey&)> make_stream_key;  // fresh random bytes per connection; false on failure
  std::function<uint64_t()> now_unix_seconds;  // ticket expiry
  // Prepared once from the configuration.
  std::string udp_servers_json;
  std::string nat_servers_json;
  std::string sysconfig_json;
};

// One client's conversation with the peer role, without sockets: bytes in
// through OnBytes, packets out through the transport.
//
//   awaiting connect --C2PS_Connect (plain)--> PS2C_Connect with the key (plain)
//   awaiting login   --C2PS_Login (scrambled from here on, both ways)-->
//                      PS2C_Login accepted + PS2C_SysConfig, or refused and closed
//   logged in        heartbits, shared files, searches, connect-back, user info, NAT type
//
// Lost framing, an unknown command, a message that does not read whole, or a
// command out of place closes the connection; nothing else is affected.
class PeerSession {
 public:
  PeerSession(PeerRoleContext& context, IPeerTransport& transport, std::string remote_ip, std::string log_name);
  ~PeerSession();
  PeerSession(const PeerSession&) = delete;
  PeerSession& operator=(const PeerSession&) = delete;

  void OnBytes(const uint8_t* bytes, size_t length);
  // The connection is gone (closed by the client, an error, a time-out).
  void OnTransportClosed();

  bool logged_in() const { return state_ == State::kLoggedIn; }
  bool closed() const { return state_ == State::kClosed; }
  uint32_t client_id() const { return client_id_; }

  // From another client's session: relays its connect-back request.
  void SendConnectBackResponse(const PS2C_ConnectBackResponseFields& response);
  // A newer login of the same client id takes over.
  void Replace();

 private:
  // C2PS_Connect is 8 bytes; its one text field leaves room, within reason.
  static constexpr size_t kMaxConnectPacket = 256;
  static constexpr uint8_t kPlainHeartBit[4] = {0x00, 0x04, 0x01, 0x02};

  enum class State { kAwaitingConnect, kAwaitingLogin, kLoggedIn, kClosed };

  size_t FeedHandshake(const uint8_t* bytes, size_t length);
  void SkipPlainHeartBits(const uint8_t* bytes, size_t length);
  bool ChooseStreamKey(StreamKey& key);
  void DispatchQueued();
  void Dispatch(R2L_HEADER& header);
  void OnConnect(R2L_HEADER& header);
  void OnLogin(R2L_HEADER& header);
  void OnShareFile(R2L_HEADER& header);
  void OnSearchSource(R2L_HEADER& header);
  void OnConnectBackRequest(R2L_HEADER& header);
  void OnUserInfo(R2L_HEADER& header);
  void OnNatCheckResult(R2L_HEADER& header);

  template <class Fields>
  void Send(const Fields& fields);
  void SendBytes(std::vector<uint8_t> bytes);
  void CloseWith(const std::string& reason, bool flush_first);
  void Leave();

  PeerRoleContext& context_;
  IPeerTransport& transport_;
  std::string remote_ip_;
  std::string log_name_;
  State state_ = State::kAwaitingConnect;
  uint32_t client_id_ = 0;
  std::vector<uint8_t> handshake_;  // the plain C2PS_Connect being collected
  StreamReassembler reassembler_;
  std::vector<uint8_t> plain_;  // the last read, unscrambled
  bool plain_heartbits_possible_ = false;  // key sent, no scrambled byte yet
  size_t heartbit_bytes_seen_ = 0;         // of a plain heartbit split over reads
  bool scrambling_ = false;
  StreamScramblerState send_state_;
  StreamScramblerState receive_state_;
};
