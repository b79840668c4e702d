// Reads arbitrary bytes as a received peer-to-peer packet (the bytes after
// its length field, as the uTP stream hands them on) the way the P2P
// dispatcher does, and as every P2P message besides. Properties:
//  - no read crashes or reads past the packet, whatever it holds;
//  - what was read writes and reads back to the same fields;
//  - a packet read whole with nothing left over writes back byte for byte.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Protocol/AllMessages.h"
#include "Protocol/Crc32.h"

namespace {

struct ReadAs {
  const uint8_t* body;
  size_t size;

  template <class Fields>
  void operator()() {
    R2L_HEADER header;
    header.parse(body, size);
    R2L_Message<Fields> received(&header);
    const bool complete = received.read();
    const bool dispatched = header.ui16Command == Fields::kCommand;

    if constexpr (requires { received.strPartData; }) {
      // The downloading peer checks every chunk it takes.
      volatile uint32_t crc = Crc32(received.strPartData.data(), received.strPartData.size());
      (void)crc;
    }

    L2R_HEADER head(Fields::kCommand);
    L2R_Message<Fields> sent(&head, received);
    const std::vector<uint8_t> bytes = sent.build();
    if (bytes.empty()) return;  // zero-filled strings of failed reads can make it too large
    if ((size_t{bytes[0]} << 8 | bytes[1]) != bytes.size()) __builtin_trap();

    if (dispatched && complete && header.stream()->remaining() == 0) {
      if (bytes.size() != size + 2) __builtin_trap();
      for (size_t i = 0; i < size; ++i) {
        if (bytes[i + 2] != body[i]) __builtin_trap();
      }
    }

    R2L_HEADER again;
    if (!again.parse(bytes.data() + 2, bytes.size() - 2) || again.ui16Command != Fields::kCommand) __builtin_trap();
    R2L_Message<Fields> reread(&again);
    if (!reread.read() || again.stream()->remaining() != 0) __builtin_trap();
    if (!(static_cast<const Fields&>(reread) == static_cast<const Fields&>(sent))) __builtin_trap();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxPacketSize - 2) return 0;  // the length field cannot announce more
  ForEachMessage(AllP2PMessages{}, ReadAs{data, size});
  return 0;
}
