// Drives the stream reassembler with arbitrary bytes cut into arbitrary
// reads, and reads every packet it yields as every peer-server and UDP
// control message, client side and server side alike. A message read from
// any bytes must write back and read again to the same fields.
//
// Input: [u8 read-size seed][stream bytes...]

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "Protocol/AllMessages.h"
#include "Protocol/StreamReassembler.h"
#include "Protocol/StreamScrambler.h"

namespace {

template <class Fields>
void ReadWriteRead(const std::vector<uint8_t>& packet) {
  R2L_HEADER header;
  header.parse(packet.data(), packet.size());
  R2L_Message<Fields> first(&header);
  first.read();

  L2R_HEADER head(Fields::kCommand);
  L2R_Message<Fields> out(&head, first);
  const std::vector<uint8_t> bytes = out.build();
  if (bytes.empty()) return;  // a zero-filled string of a failed read can make it too large
  if ((size_t{bytes[0]} << 8 | bytes[1]) != bytes.size()) __builtin_trap();

  R2L_HEADER again;
  if (!again.parse(bytes.data() + 2, bytes.size() - 2) || again.ui16Command != Fields::kCommand) __builtin_trap();
  R2L_Message<Fields> second(&again);
  if (!second.read()) __builtin_trap();
  if (!(static_cast<const Fields&>(second) == static_cast<const Fields&>(out))) __builtin_trap();
  if (again.stream()->remaining() != 0) __builtin_trap();
}

// A key the server sent must either be refused or drive a scrambler whose
// decoding restores its encoding.
void CheckStreamKey(const std::vector<uint8_t>& packet) {
  R2L_HEADER header;
  header.parse(packet.data(), packet.size());
  PS2C_ConnectFields connect;
  ReadMessage(header, connect);
  StreamKey key{};
  if (!ParseStreamKey(connect.strStreamKey, key)) return;
  StreamScramblerState send;
  StreamScramblerState receive;
  StreamScrambler::Initialise(send, key);
  StreamScrambler::Initialise(receive, key);
  std::vector<uint8_t> wire = packet;
  StreamScrambler::Encode(send, wire.data(), wire.size());
  StreamScrambler::Decode(receive, wire.data(), wire.size());
  if (wire != packet) __builtin_trap();
}

struct ReadEveryWay {
  const std::vector<uint8_t>& packet;
  template <class Fields>
  void operator()() {
    ReadWriteRead<Fields>(packet);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint32_t seed = data[0];
  const uint8_t* stream = data + 1;
  const size_t length = size - 1;

  StreamReassembler reassembler;
  size_t fed = 0;
  while (fed < length) {
    seed = seed * 1103515245u + 12345u;
    const size_t read = std::min<size_t>(length - fed, 1 + (seed >> 16) % 97);
    const bool framed = reassembler.Feed(stream + fed, read);
    fed += read;
    std::vector<uint8_t> packet;
    while (reassembler.PopPacket(packet)) {
      ReadEveryWay visit{packet};
      ForEachMessage(AllPsMessages{}, visit);
      ForEachMessage(AllUdpMessages{}, visit);
      CheckStreamKey(packet);
    }
    if (!framed) {
      if (!reassembler.framing_lost()) __builtin_trap();
      reassembler.Reset();
    }
  }
  return 0;
}
