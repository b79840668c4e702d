#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Protocol/ProtocolPacket.h"
#include "Protocol/PsMessages.h"
#include "Protocol/StreamReassembler.h"
#include "Protocol/StreamScrambler.h"

namespace server_test {

// The client's end of the peer-server stream, written from how the client
// behaves: C2PS_Connect goes out plain, the key of PS2C_Connect keys both
// directions, and every later byte is scrambled. It turns messages into the
// bytes to send and received bytes into packets; the transport is the test's.
class PsTestClient {
 public:
  // The bytes of one message as the client would put them on the wire.
  template <class Fields>
  std::vector<uint8_t> Bytes(const Fields& fields) {
    return Scramble(BuildMessage(fields));
  }
  std::vector<uint8_t> Scramble(std::vector<uint8_t> bytes) {
    if (keyed_) StreamScrambler::Encode(send_, bytes.data(), bytes.size());
    return bytes;
  }

  // Feeds received bytes; a PS2C_Connect among them keys the stream for the
  // bytes that follow it (the server sends nothing after it before our login).
  // False when the framing is lost.
  bool Receive(const uint8_t* bytes, size_t length) {
    std::vector<uint8_t> plain(bytes, bytes + length);
    if (keyed_) StreamScrambler::Decode(receive_, plain.data(), plain.size());
    if (!reassembler_.Feed(plain.data(), plain.size())) return false;
    std::vector<uint8_t> packet;
    while (reassembler_.PopPacket(packet)) {
      if (!keyed_ && packet.size() >= 2 && (packet[0] << 8 | packet[1]) == ProtocolCommand::PsConnect) {
        R2L_HEADER header;
        header.parse(packet.data(), packet.size());
        PS2C_ConnectFields connect;
        if (ReadMessage(header, connect) && ParseStreamKey(connect.strStreamKey, key_)) {
          StreamScrambler::Initialise(send_, key_);
          StreamScrambler::Initialise(receive_, key_);
          keyed_ = true;
          key_text_ = connect.strStreamKey;
        }
      }
      packets_.push_back(packet);
    }
    return true;
  }

  // The oldest received packet (the bytes after the length field).
  bool Pop(std::vector<uint8_t>& packet) {
    if (packets_.empty()) return false;
    packet = packets_.front();
    packets_.erase(packets_.begin());
    return true;
  }
  size_t queued() const { return packets_.size(); }

  // The oldest received packet read as `Fields`; false when there is none,
  // it carries another command, or it does not read whole.
  template <class Fields>
  bool Next(Fields& out) {
    std::vector<uint8_t> packet;
    if (!Pop(packet)) return false;
    R2L_HEADER header;
    header.parse(packet.data(), packet.size());
    if (header.ui16Command != Fields::kCommand) return false;
    return ReadMessage(header, out);
  }

  bool keyed() const { return keyed_; }
  const std::string& key_text() const { return key_text_; }

 private:
  bool keyed_ = false;
  StreamKey key_{};
  std::string key_text_;
  StreamScramblerState send_;
  StreamScramblerState receive_;
  StreamReassembler reassembler_;
  std::vector<std::vector<uint8_t>> packets_;
};

inline C2PS_LoginFields LoginOf(uint32_t client_id) {
  C2PS_LoginFields login;
  login.ui8ClientType = 1;
  login.strClientVer = "0.2.25";
  login.ui32ClientId = client_id;
  return login;
}

}  // namespace server_test
