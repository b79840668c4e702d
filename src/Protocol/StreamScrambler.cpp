#include "Protocol/StreamScrambler.h"

#include "Protocol/ScramblerTables.h"

namespace {

// Runs `map(row, byte)` over the buffer: byte by byte up to the next row 0,
// then whole rounds of 8 with fixed rows (no per-byte branch), then the tail.
template <class Map>
void Transform(StreamScramblerState& state, uint8_t* buffer, size_t length, Map map) {
  uint32_t p = state.position;
  size_t i = 0;
  for (; i < length && p != 0; ++i, p = (p + 1) & 7) buffer[i] = map(p, buffer[i]);
  for (; i + 8 <= length; i += 8) {
    for (uint32_t row = 0; row < 8; ++row) buffer[i + row] = map(row, buffer[i + row]);
  }
  for (; i < length; ++i, p = (p + 1) & 7) buffer[i] = map(p, buffer[i]);
  state.position = p;
}

}  // namespace

namespace StreamScrambler {

void Initialise(StreamScramblerState& state, const StreamKey& in) {
  state.position = 0;
  state.key[0] = kScramblerScheduleTable[0][in[0]];
  for (size_t i = 1; i < in.size(); ++i) state.key[i] = kScramblerScheduleTable[i][in[i] ^ state.key[i - 1]];
}

void Encode(StreamScramblerState& state, uint8_t* buffer, size_t length) {
  const StreamKey key = state.key;  // a local copy: stores to `buffer` cannot alias it
  Transform(state, buffer, length,
            [&key](uint32_t row, uint8_t b) { return kScramblerEncodeTable[row][key[row] ^ b]; });
}

void Decode(StreamScramblerState& state, uint8_t* buffer, size_t length) {
  const StreamKey key = state.key;
  Transform(state, buffer, length, [&key](uint32_t row, uint8_t y) {
    return static_cast<uint8_t>(kScramblerDecodeTable[row][y] ^ key[row]);
  });
}

}  // namespace StreamScrambler

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ParseStreamKey(std::string_view text, StreamKey& out) {
  if (text.size() != 2 * out.size()) return false;
  StreamKey key{};
  for (size_t i = 0; i < key.size(); ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    key[i] = static_cast<uint8_t>(high << 4 | low);
  }
  out = key;
  return true;
}
