#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The byte-wise substitution applied to the whole peer-server TCP stream
// once the server has sent its key. Each direction keeps its own state, so
// the result does not depend on how the stream is cut into calls.
//
//   encode: y = encoding[p][key[p] ^ b]      p = position, then position = (p + 1) & 7
//   decode: b = decoding[p][y] ^ key[p]

using StreamKey = std::array<uint8_t, 8>;

struct StreamScramblerState {
  uint32_t position = 0;  // 0-7: the table row of the next byte
  StreamKey key{};
};

namespace StreamScrambler {

// key[0] = schedule[0][in[0]], key[i] = schedule[i][in[i] ^ key[i-1]].
void Initialise(StreamScramblerState& state, const StreamKey& in);
// In place; neither allocates nor fails.
void Encode(StreamScramblerState& state, uint8_t* buffer, size_t length);
void Decode(StreamScramblerState& state, uint8_t* buffer, size_t length);

}  // namespace StreamScrambler

// The key as the server sends it: exactly 16 hexadecimal digits (either
// case), two per byte in text order. False for anything else, and the
// connection is then handled as lost.
bool ParseStreamKey(std::string_view text, StreamKey& out);
