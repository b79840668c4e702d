#include "PeerSession.h"

#include <algorithm>

#include "Protocol/PsMessages.h"
#include "ServerLog.h"
#include "UdpTicket.h"

namespace {

constexpr uint16_t kShareRefused = 1;
constexpr uint16_t kConnectBackTargetOffline = 1;
constexpr uint16_t kConnectBackToSelf = 2;

std::string HexKey(const StreamKey& key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (const uint8_t byte : key) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0x0F];
  }
  return text;
}

}  // namespace

PeerSession::PeerSession(PeerRoleContext& context, IPeerTransport& transport, std::string remote_ip,
                         std::string log_name)
    : context_(context), transport_(transport), remote_ip_(std::move(remote_ip)), log_name_(std::move(log_name)) {}

PeerSession::~PeerSession() { Leave(); }

void PeerSession::OnBytes(const uint8_t* bytes, size_t length) {
  bool same_read_as_connect = false;
  if (state_ == State::kAwaitingConnect) {
    const size_t used = FeedHandshake(bytes, length);
    if (state_ != State::kAwaitingLogin) return;
    bytes += used;
    length -= used;
    same_read_as_connect = true;
  }
  if (state_ == State::kClosed || length == 0) return;
  // The client scrambles everything after it has read our key; the bytes are
  // decoded in a copy so that the caller's buffer stays as received.
  plain_.clear();
  if (plain_heartbits_possible_) {
    SkipPlainHeartBits(bytes, length);
    if (plain_.empty()) return;
    // Whatever else the client sent together with C2PS_Connect, it sent
    // before it could know the key.
    if (same_read_as_connect) return CloseWith("bytes after C2PS_Connect before the key was sent", false);
  } else {
    plain_.assign(bytes, bytes + length);
  }
  if (scrambling_) StreamScrambler::Decode(receive_state_, plain_.data(), plain_.size());
  if (!reassembler_.Feed(plain_.data(), plain_.size())) {
    CloseWith("framing lost", false);
    return;
  }
  DispatchQueued();
}

// The client's heartbit timer runs whatever the state of its connection, so
// a plain C2PS_HeartBit (00 04 01 02) may come before its C2PS_Connect, or
// after it but before the client has read our key. They are skipped. Once
// other bytes arrive the scrambled stream has begun: it opens with the
// client's C2PS_Login, and ChooseStreamKey makes sure that a scrambled login
// never begins like a plain heartbit. A partial match held back from an
// earlier read is put back in front of the scrambled bytes.
void PeerSession::SkipPlainHeartBits(const uint8_t* bytes, size_t length) {
  size_t i = 0;
  while (i < length && bytes[i] == kPlainHeartBit[heartbit_bytes_seen_]) {
    ++i;
    if (++heartbit_bytes_seen_ == sizeof kPlainHeartBit) {
      heartbit_bytes_seen_ = 0;
      ServerLog::Line("peer", "{} plain heartbit before the key took effect, skipped", log_name_);
    }
  }
  if (i == length) return;
  plain_.assign(kPlainHeartBit, kPlainHeartBit + heartbit_bytes_seen_);
  plain_.insert(plain_.end(), bytes + i, bytes + length);
  plain_heartbits_possible_ = false;
}

// Before the key exists the stream is plain, and the client sends nothing
// but heartbits after C2PS_Connect until it has our answer. The first packet
// is collected here, so that a stream that does not begin with a C2PS_Connect
// of sane size is refused at once (not after waiting for a made-up length).
// Returns how many of the bytes it used.
size_t PeerSession::FeedHandshake(const uint8_t* bytes, size_t length) {
  const size_t used = std::min(length, kMaxConnectPacket - handshake_.size());
  handshake_.insert(handshake_.end(), bytes, bytes + used);
  while (handshake_.size() >= sizeof kPlainHeartBit &&
         std::equal(kPlainHeartBit, kPlainHeartBit + sizeof kPlainHeartBit, handshake_.begin()))
    handshake_.erase(handshake_.begin(), handshake_.begin() + sizeof kPlainHeartBit);
  if (handshake_.size() < 4) return used;
  const size_t packet_length = size_t{handshake_[0]} << 8 | handshake_[1];
  const uint16_t command = static_cast<uint16_t>(handshake_[2] << 8 | handshake_[3]);
  if (command != ProtocolCommand::PsConnect || packet_length < 4 || packet_length > kMaxConnectPacket) {
    CloseWith("stream does not begin with C2PS_Connect", false);
    return used;
  }
  if (handshake_.size() < packet_length) return used;
  // Bytes past the packet are handed back to OnBytes.
  const size_t surplus = handshake_.size() - packet_length;
  reassembler_.Feed(handshake_.data(), packet_length);
  handshake_.clear();
  handshake_.shrink_to_fit();
  DispatchQueued();
  return used - surplus;
}

void PeerSession::DispatchQueued() {
  std::vector<uint8_t> packet;
  while (state_ != State::kClosed && reassembler_.PopPacket(packet)) {
    R2L_HEADER header;
    header.parse(packet.data(), packet.size());
    Dispatch(header);
  }
}

void PeerSession::Dispatch(R2L_HEADER& header) {
  const uint16_t command = header.ui16Command;
  if (state_ == State::kAwaitingConnect) {
    if (command != ProtocolCommand::PsConnect) {
      CloseWith("first packet is not C2PS_Connect", false);
      return;
    }
    OnConnect(header);
    return;
  }
  switch (command) {
    case ProtocolCommand::PsLogin:
      if (state_ != State::kAwaitingLogin) return CloseWith("second C2PS_Login", false);
      return OnLogin(header);
    case ProtocolCommand::PsHeartBit:
      return Send(PS2C_HeartBitFields{});
    case ProtocolCommand::PsShareFile:
    case ProtocolCommand::PsSearchSource:
    case ProtocolCommand::PsConnectBackRequest:
    case ProtocolCommand::PsUserInfo:
    case ProtocolCommand::PsNatCheckResult:
      break;
    case ProtocolCommand::PsConnect:
      return CloseWith("second C2PS_Connect", false);
    default:
      return CloseWith("unknown command 0x" + fmt::format("{:04x}", command), false);
  }
  // The client may send these as soon as its socket is up; before the login
  // there is no client id to file them under, so they are dropped.
  if (state_ != State::kLoggedIn) {
    ServerLog::Line("peer", "{} command 0x{:04x} before login dropped", log_name_, command);
    return;
  }
  switch (command) {
    case ProtocolCommand::PsShareFile: return OnShareFile(header);
    case ProtocolCommand::PsSearchSource: return OnSearchSource(header);
    case ProtocolCommand::PsConnectBackRequest: return OnConnectBackRequest(header);
    case ProtocolCommand::PsUserInfo: return OnUserInfo(header);
    default: return OnNatCheckResult(header);
  }
}

void PeerSession::OnConnect(R2L_HEADER& header) {
  C2PS_ConnectFields request;
  if (!ReadMessage(header, request)) return CloseWith("C2PS_Connect does not read", false);
  StreamKey key{};
  if (!ChooseStreamKey(key)) return CloseWith("no random bytes for the stream key", false);
  PS2C_ConnectFields answer;
  answer.strStreamKey = HexKey(key);
  Send(answer);  // still plain: the client decodes only after reading the key
  StreamScrambler::Initialise(send_state_, key);
  StreamScrambler::Initialise(receive_state_, key);
  scrambling_ = true;
  plain_heartbits_possible_ = true;
  state_ = State::kAwaitingLogin;
}

// A key under which the command bytes of C2PS_Login (01 01, the third and
// fourth bytes of the stream) would be scrambled into 01 02 is drawn again:
// the scrambled login then can never be taken for a plain heartbit. That
// rules out one key in 65536.
bool PeerSession::ChooseStreamKey(StreamKey& key) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (!context_.make_stream_key(key)) return false;
    StreamScramblerState probe;
    StreamScrambler::Initialise(probe, key);
    uint8_t login_head[4] = {0x00, 0x00, 0x01, 0x01};
    StreamScrambler::Encode(probe, login_head, sizeof login_head);
    if (login_head[2] != kPlainHeartBit[2] || login_head[3] != kPlainHeartBit[3]) return true;
  }
  return false;
}

void PeerSession::OnLogin(R2L_HEADER& header) {
  C2PS_LoginFields login;
  if (!ReadMessage(header, login)) return CloseWith("C2PS_Login does not read", false);
  const PeerRoleConfig& config = context_.config;
  if (config.refused_client_ids.count(login.ui32ClientId) != 0) {
    PS2C_LoginFields refusal;
    refusal.ui16Code = config.refusal_code;
    refusal.strMsg = config.refusal_message;
    Send(refusal);
    ServerLog::Line("peer", "{} login refused client {} code {}", log_name_, login.ui32ClientId, refusal.ui16Code);
    return CloseWith("login refused", true);
  }
  if (PeerRegistry::OnlineClient* previous = context_.registry.Find(login.ui32ClientId))
    previous->session->Replace();
  client_id_ = login.ui32ClientId;
  context_.registry.Register(client_id_, this, remote_ip_);
  state_ = State::kLoggedIn;

  PS2C_LoginFields accepted;
  accepted.ui16Code = 0;
  accepted.strUdpServers = context_.udp_servers_json;
  accepted.strNatServers = context_.nat_servers_json;
  accepted.strUdpTicket =
      UdpTicket::Make(config.ticket_secret, client_id_, context_.now_unix_seconds() + config.ticket_lifetime_seconds);
  Send(accepted);
  Send(PS2C_SysConfigFields{context_.sysconfig_json});
  ServerLog::Line("peer", "{} login accepted client {} version {}", log_name_, client_id_,
                  login.strClientVer.substr(0, 32));
}

void PeerSession::OnShareFile(R2L_HEADER& header) {
  C2PS_ShareFileFields request;
  if (!ReadMessage(header, request)) return CloseWith("C2PS_ShareFile does not read", false);
  const auto outcome =
      context_.registry.AddShares(client_id_, request.files, context_.config.max_shared_files_per_client);
  PS2C_ShareFileFields answer;
  answer.ui32Seq = request.ui32Seq;
  if (outcome.refused != 0) {
    answer.ui16Code = kShareRefused;
    answer.strMsg = std::to_string(outcome.refused) + " of " + std::to_string(request.files.size()) +
                    " entries refused (malformed or over the limit)";
  }
  Send(answer);
  ServerLog::Line("peer", "{} client {} shares {} files ({} refused), {} in all", log_name_, client_id_,
                  outcome.accepted, outcome.refused, context_.registry.shared_files(client_id_));
}

void PeerSession::OnSearchSource(R2L_HEADER& header) {
  C2PS_SearchSourceFields request;
  if (!ReadMessage(header, request)) return CloseWith("C2PS_SearchSource does not read", false);
  const size_t wanted = std::min<size_t>(request.strExpectedNum, context_.config.max_search_results);
  PS2C_SearchSourceFields answer = context_.registry.Search(client_id_, request.strSha1, wanted, context_.endpoints);
  answer.ui32Seq = request.ui32Seq;
  ServerLog::Line("peer", "{} client {} searched {} sources found {}", log_name_, client_id_,
                  request.strSha1.substr(0, PeerRegistry::kMaxSha1Bytes), answer.sources.size());
  Send(answer);
}

void PeerSession::OnConnectBackRequest(R2L_HEADER& header) {
  C2PS_ConnectBackRequestFields request;
  if (!ReadMessage(header, request)) return CloseWith("C2PS_ConnectBackRequest does not read", false);
  PS2C_ConnectBackRequestFields answer;
  PeerRegistry::OnlineClient* target = context_.registry.Find(request.ui32ClientId);
  const PeerRegistry::OnlineClient* self = context_.registry.Find(client_id_);
  if (request.ui32ClientId == client_id_) {
    answer.ui16Code = kConnectBackToSelf;
    answer.strMsg = "cannot connect back to yourself";
  } else if (target == nullptr || self == nullptr) {
    answer.ui16Code = kConnectBackTargetOffline;
    answer.strMsg = "peer not online";
  } else {
    // The target sends deliver pings to where the rendezvous role saw us;
    // until it has, only our TCP address is known (port 0).
    PS2C_ConnectBackResponseFields relay;
    relay.ui32ClientId = client_id_;
    relay.ui32Uid = self->uid;
    if (const auto endpoint = context_.endpoints.Find(client_id_)) {
      relay.strIp = endpoint->host;
      relay.ui16Port = endpoint->port;
    } else {
      relay.strIp = self->tcp_ip;
    }
    target->session->SendConnectBackResponse(relay);
  }
  Send(answer);
  ServerLog::Line("peer", "{} client {} connect-back to {} code {}", log_name_, client_id_, request.ui32ClientId,
                  answer.ui16Code);
}

void PeerSession::OnUserInfo(R2L_HEADER& header) {
  C2PS_UserInfoFields request;
  if (!ReadMessage(header, request)) return CloseWith("C2PS_UserInfo does not read", false);
  if (PeerRegistry::OnlineClient* self = context_.registry.Find(client_id_)) self->uid = request.ui32UserInfo;
  Send(PS2C_UserInfoFields{});
}

void PeerSession::OnNatCheckResult(R2L_HEADER& header) {
  C2PS_NatCheckResultFields request;
  if (!ReadMessage(header, request)) return CloseWith("C2PS_NatCheckResult does not read", false);
  if (PeerRegistry::OnlineClient* self = context_.registry.Find(client_id_)) self->nat_type = request.ui8NatType;
  ServerLog::Line("peer", "{} client {} NAT type {}", log_name_, client_id_, request.ui8NatType);
}

void PeerSession::SendConnectBackResponse(const PS2C_ConnectBackResponseFields& response) {
  if (state_ == State::kLoggedIn) Send(response);
}

void PeerSession::Replace() { CloseWith("replaced by a newer login of client " + std::to_string(client_id_), true); }

void PeerSession::OnTransportClosed() {
  if (state_ == State::kClosed) return;
  ServerLog::Line("peer", "{} closed client {}", log_name_, client_id_);
  Leave();
}

template <class Fields>
void PeerSession::Send(const Fields& fields) {
  std::vector<uint8_t> bytes = BuildMessage(fields);
  if (bytes.empty()) {
    // Only texts of our own making could overflow a packet; never send half.
    CloseWith("answer 0x" + fmt::format("{:04x}", Fields::kCommand) + " does not fit a packet", false);
    return;
  }
  SendBytes(std::move(bytes));
}

void PeerSession::SendBytes(std::vector<uint8_t> bytes) {
  if (state_ == State::kClosed) return;
  if (scrambling_) StreamScrambler::Encode(send_state_, bytes.data(), bytes.size());
  if (!transport_.Write(std::move(bytes))) CloseWith("output over its cap", false);
}

void PeerSession::CloseWith(const std::string& reason, bool flush_first) {
  if (state_ == State::kClosed) return;
  ServerLog::Line("peer", "{} closing client {}: {}", log_name_, client_id_, reason);
  Leave();
  transport_.Close(flush_first);
}

void PeerSession::Leave() {
  if (state_ == State::kLoggedIn) context_.registry.Unregister(client_id_, this);
  state_ = State::kClosed;
  reassembler_.Reset();
}
