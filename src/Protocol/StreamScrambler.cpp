#include "Protocol/StreamScrambler.h"

#include <bit>
#include <cstring>
#include <utility>

#include "Protocol/ScramblerTables.h"

namespace {

// Byte `index` (in memory order) of a word loaded with memcpy.
uint8_t ByteOf(uint64_t word, size_t index) {
  const size_t shift = std::endian::native == std::endian::little ? 8 * index : 56 - 8 * index;
  return static_cast<uint8_t>(word >> shift);
}

uint64_t KeyWord(const StreamKey& key) {
  uint64_t word;
  std::memcpy(&word, key.data(), sizeof word);
  return word;
}

// One round of 8 bytes starting at row 0: the bytes are loaded at once (so
// no store can delay a later load) and XORed with `mix` in one step; each
// then goes through its own row. Unrolled at compile time, so every row is
// a constant.
template <class Map, size_t... Row>
void Round(uint8_t* bytes, uint64_t mix, const Map& map, std::index_sequence<Row...>) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  word ^= mix;
  ((bytes[Row] = map(Row, ByteOf(word, Row))), ...);
}

// Each byte b at row p becomes map(p, b ^ mix[p]). Bytes one by one up to
// the next row 0, then whole rounds of 8 with no per-byte branch, then the
// tail one by one.
template <class Map>
void Transform(StreamScramblerState& state, uint8_t* buffer, size_t length, uint64_t mix, const Map& map) {
  uint32_t p = state.position;
  size_t i = 0;
  for (; i < length && p != 0; ++i, p = (p + 1) & 7) buffer[i] = map(p, buffer[i] ^ ByteOf(mix, p));
  for (; i + 8 <= length; i += 8) Round(buffer + i, mix, map, std::make_index_sequence<8>{});
  for (; i < length; ++i, p = (p + 1) & 7) buffer[i] = map(p, buffer[i] ^ ByteOf(mix, p));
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
  const uint8_t* table = kScramblerEncodeTable[0].data();
  Transform(state, buffer, length, KeyWord(state.key), [table](size_t row, uint8_t mixed) {
    return table[row * 256 + mixed];  // encoding[p][key[p] ^ b]
  });
}

void Decode(StreamScramblerState& state, uint8_t* buffer, size_t length) {
  const uint64_t key = KeyWord(state.key);
  const uint8_t* table = kScramblerDecodeTable[0].data();
  Transform(state, buffer, length, 0, [table, key](size_t row, uint8_t y) {
    return static_cast<uint8_t>(table[row * 256 + y] ^ ByteOf(key, row));  // decoding[p][y] ^ key[p]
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
