/*
 * Checks the packet format at byte level, without sockets or a clock. Header builds valid headers
 * through WriteHeader, and the tests either compare the raw bytes or append extensions and payload
 * and hand the result to ParsePacket. The remaining tests cover the rounding of the window byte
 * and the splitting of time into seconds and microseconds.
 */
#include <gtest/gtest.h>

#include <vector>

#include "utp/UtpPacket.h"

namespace utp {
namespace {

std::vector<uint8_t> Header(uint32_t conn, uint8_t type, uint8_t ext, uint16_t seq = 7, uint16_t ack = 5) {
  PacketHeader h;
  h.connection_id = conn;
  h.ts_seconds = 12;
  h.ts_micros = 345678;
  h.ts_difference = 99;
  h.window = 200;
  h.extension = ext;
  h.type = type;
  h.seq_nr = seq;
  h.ack_nr = ack;
  std::vector<uint8_t> out(kHeaderSize);
  WriteHeader(h, out.data());
  return out;
}

// Appends to its own copy of the left side, so the table below can write a packet as header plus
// tail.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(UtpPacket, HeaderIsBigEndianAtFixedOffsets) {
  const auto bytes = Header(0x01020304, ST_STATE, EXT_NONE, 0xA1B2, 0xC3D4);
  // Each field has a value of its own, so swapped fields or bytes would show. 345678 is 0x05464E,
  // hence 0, 0x05, 0x46, 0x4E at offsets 8 to 11.
  const std::vector<uint8_t> expected = {1, 2, 3, 4, 0, 0, 0, 12, 0, 0x05, 0x46, 0x4E, 0, 0, 0, 99,
                                         200, 0, 2, 0xA1, 0xB2, 0xC3, 0xD4};
  EXPECT_EQ(bytes, expected);
  ParsedPacket p;
  ASSERT_TRUE(ParsePacket(bytes, p));
  EXPECT_EQ(p.header.connection_id, 0x01020304u);
  EXPECT_EQ(TimestampMicros(p.header), 12u * 1000000 + 345678);
  EXPECT_EQ(p.header.seq_nr, 0xA1B2);
  EXPECT_EQ(p.header.ack_nr, 0xC3D4);
  EXPECT_TRUE(p.payload.empty());
  EXPECT_TRUE(p.sack.empty());
}

std::vector<uint8_t> Truncated(std::vector<uint8_t> bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

struct ParseCase {
  const char* name;
  std::vector<uint8_t> bytes;
  bool valid;
  size_t sack_bytes;
  size_t payload_bytes;
};

TEST(UtpPacket, ParsesOrRejectsByTable) {
  // An extension starts with the type of the next one and its own length. In the row with type 7,
  // EXT_SACK and 2 skip two bytes, then 0 and 4 announce the last extension with four bytes of
  // sack, and 'x' is left as payload.
  const std::vector<ParseCase> cases = {
      {"syn with extension bits", Header(9, ST_SYN, EXT_BITS) + std::vector<uint8_t>{0, 8, 0, 0, 0, 0, 0, 0, 0, 0},
       true, 0, 0},
      {"data with payload", Header(9, ST_DATA, EXT_NONE) + std::vector<uint8_t>{'a', 'b', 'c'}, true, 0, 3},
      {"state with sack", Header(9, ST_STATE, EXT_SACK) + std::vector<uint8_t>{0, 4, 1, 0, 0, 0}, true, 4, 0},
      {"sack of 8 bytes", Header(9, ST_STATE, EXT_SACK) + std::vector<uint8_t>{0, 8, 1, 0, 0, 0, 0, 0, 0, 1}, true,
       8, 0},
      {"unknown extension skipped, then sack",
       Header(9, ST_DATA, 7) + std::vector<uint8_t>{EXT_SACK, 2, 0xEE, 0xEE, 0, 4, 2, 0, 0, 0, 'x'}, true, 4, 1},
      {"22 bytes", Truncated(Header(9, ST_DATA, EXT_NONE), 22), false, 0, 0},
      {"connection id zero", Header(0, ST_DATA, EXT_NONE), false, 0, 0},
      {"type 5", Header(9, 5, EXT_NONE), false, 0, 0},
      {"extension runs past the end", Header(9, ST_STATE, EXT_SACK) + std::vector<uint8_t>{0, 4, 1, 0}, false, 0, 0},
      {"extension header cut", Header(9, ST_STATE, EXT_SACK) + std::vector<uint8_t>{0}, false, 0, 0},
      {"sack not a multiple of 4", Header(9, ST_STATE, EXT_SACK) + std::vector<uint8_t>{0, 3, 1, 0, 0}, false, 0, 0},
      {"version 1 header", {0x41, 0x00, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, 0, 0},
  };
  for (const auto& c : cases) {
    ParsedPacket p;
    EXPECT_EQ(ParsePacket(c.bytes, p), c.valid) << c.name;
    // After a rejection the contents of p are not looked at, so the sizes in those rows are
    // placeholders.
    if (!c.valid) continue;
    EXPECT_EQ(p.sack.size(), c.sack_bytes) << c.name;
    EXPECT_EQ(p.payload.size(), c.payload_bytes) << c.name;
  }
}

TEST(UtpPacket, WindowIsIn350ByteUnitsRoundedUpAndCapped) {
  // 351 bytes need a second unit, and 30000 / 350 = 85.7 becomes 86. 255 units are 89250 bytes;
  // anything larger stays at 255 instead of wrapping to a small window.
  const std::vector<std::pair<size_t, uint8_t>> cases = {
      {0, 0}, {1, 1}, {350, 1}, {351, 2}, {30000, 86}, {89250, 255}, {89251, 255}, {1 << 20, 255}};
  for (const auto& [bytes, window] : cases) EXPECT_EQ(EncodeWindow(bytes), window) << bytes;
}

TEST(UtpPacket, TimestampSplitsSecondsAndMicros) {
  PacketHeader h;
  StampTime(h, 5'123'456'789ull);
  EXPECT_EQ(h.ts_seconds, 5123u);
  EXPECT_EQ(h.ts_micros, 456789u);
  // The value exceeds 32 bits, so the combined time wraps: 5,123,456,789 - 4,294,967,296 =
  // 828,489,493.
  EXPECT_EQ(TimestampMicros(h), static_cast<uint32_t>(5'123'456'789ull));
}

}  // namespace
}  // namespace utp
