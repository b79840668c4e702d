/*
 * Checks the peer file transfer messages in both directions, and the CRC-32 that covers their
 * data. The encoding tests turn field structs into packets with BuildMessage and compare them byte
 * for byte with hex text. The decoding tests go through Decode, which parses a hex body, reads it
 * into a field struct and counts the read errors logged on the way. The CRC tests hold Crc32
 * against known values and a separate bitwise calculation. A header has to be parsed before a
 * message is read from it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProtocolTestSupport.h"
#include "Protocol/Crc32.h"
#include "Protocol/P2PMessages.h"

namespace {

using protocol_test::Hex;
using protocol_test::LogCapture;
using protocol_test::ToHex;

// A packet is a big-endian u16 length that counts itself, a u16 command, then the fields in struct
// order; a string is a u16 length and its bytes. Our hello is 2 + 2 + (2 + 6) + 1 = 13 bytes,
// hence 00 0D. A default-constructed hello already holds the version text and platform 1.
TEST(P2PEncoding, MessagesAreByteExact) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* expected;
  };
  const Case cases[] = {
      {"our hello", BuildMessage(L2P_P2P_HelloFields{}), "00 0D 04 01 00 06 30 2E 32 2E 32 35 01"},
      {"our hello reply", BuildMessage(L2P_P2P_HelloReplyFields{}), "00 0E 04 02 00 06 30 2E 32 2E 32 35 01 00"},
      {"request", BuildMessage(L2P_P2P_RequestFileFields{"abc", 0x0000000100000002ull, 0x00010000}),
       "00 15 04 05 00 03 61 62 63 00 00 00 01 00 00 00 02 00 01 00 00"},
      {"request, empty keyword", BuildMessage(L2P_P2P_RequestFileFields{"", 0, 1}),
       "00 12 04 05 00 00 00 00 00 00 00 00 00 00 00 00 00 01"},
      {"request reply", BuildMessage(L2P_P2P_RequestFileReplyFields{"k", 0x0102, "no"}),
       "00 0D 04 06 00 01 6B 01 02 00 02 6E 6F"},
      {"chunk", BuildMessage(L2P_P2P_SendPartFileFields{1, 0x20, "abc", 0x352441C2}),
       "00 16 04 07 01 00 00 00 00 00 00 00 20 00 03 61 62 63 35 24 41 C2"},
      {"chunk reply", BuildMessage(L2P_P2P_SendPartFileReplyFields{0xFFFFFFFF00000001ull, 3, 0, ""}),
       "00 14 04 08 FF FF FF FF 00 00 00 01 00 00 00 03 00 00 00 00"},
      {"cancel, empty keyword", BuildMessage(L2P_P2P_CancelPartFileFields{}), "00 06 04 09 00 00"},
  };
  // Passing the expected text through Hex and ToHex gives both sides the same spacing and case, so
  // a mismatch shows only differing bytes.
  for (const Case& c : cases) EXPECT_EQ(ToHex(c.bytes), ToHex(Hex(c.expected))) << c.name;
}

// The largest chunk: a 32787-byte packet whose data length reads 80 00.
TEST(P2PEncoding, AFullChunkFitsWithItsCrc) {
  std::string data(kMaxPartDataSize, '\0');
  // A changing pattern, unlike a constant fill, makes data that is shifted by a byte compare
  // unequal.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
  const uint32_t crc = Crc32(data.data(), data.size());
  const std::vector<uint8_t> bytes = BuildMessage(L2P_P2P_SendPartFileFields{0, 1u << 20, data, crc});

  // 2 length + 2 command + 1 last-part flag + 8 offset + 2 data length + 32768 data + 4 CRC =
  // 32787, or 0x8013. Both u16 lengths have their top bit set here, so handling either as a signed
  // value would break this case.
  ASSERT_EQ(bytes.size(), 32787u);
  EXPECT_EQ(ToHex({bytes.begin(), bytes.begin() + 15}), "80 13 04 07 00 00 00 00 00 00 10 00 00 80 00");
  EXPECT_EQ(std::string(bytes.begin() + 15, bytes.end() - 4), data);
  const std::vector<uint8_t> tail(bytes.end() - 4, bytes.end());
  EXPECT_EQ(ToHex(tail), ToHex({static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                                static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)}));

  R2L_HEADER header;
  // parse expects the packet without its length field, so the first two bytes are skipped; the
  // message then reads on from the header's stream.
  ASSERT_TRUE(header.parse(bytes.data() + 2, bytes.size() - 2));
  P2L_P2P_Recv_SendPartFile chunk(&header);
  ASSERT_TRUE(chunk.read());
  EXPECT_EQ(chunk.strPartData, data);
  EXPECT_EQ(chunk.ui32PartCrc, Crc32(chunk.strPartData.data(), chunk.strPartData.size()));
}

// What one received body (the packet after its length field) reads as.
template <class Fields>
struct Decoded {
  Fields fields;
  bool complete = false;
  size_t read_errors = 0;
};

template <class Fields>
Decoded<Fields> Decode(const std::string& body) {
  // The capture must exist before the read, since it sees just the records written while it lives.
  // Each call therefore counts its own errors.
  LogCapture log;
  const std::vector<uint8_t> bytes = Hex(body);
  R2L_HEADER header;
  header.parse(bytes.data(), bytes.size());
  Decoded<Fields> out;
  out.complete = ReadMessage(header, out.fields);
  for (const LogEntry& e : log.entries) {
    // rfind with start position 0 can match at the front alone, so this is a starts-with test that
    // leaves the command number open.
    out.read_errors += e.level == LOG_ERROR && e.text.rfind(L"Pack Read Error! command:0x", 0) == 0 ? 1 : 0;
  }
  return out;
}

// A failed field does not end the read: the fields after it are still tried, each logs its own
// error and reads as zero, and the result is false. Fields read before the cut keep their values.
TEST(P2PDecoding, PacketsCutShortKeepWhatTheyHold) {
  const auto hello = Decode<L2P_P2P_HelloFields>("04 01 00 06 30 2E 32 2E 32 35");
  EXPECT_FALSE(hello.complete);
  EXPECT_EQ(hello.fields.strClientDefVer, "0.2.25");
  EXPECT_EQ(hello.fields.ui8Platform, 0) << "a missing field reads as 0, not as our own platform";
  EXPECT_EQ(hello.read_errors, 1u);

  const auto reply = Decode<L2P_P2P_HelloReplyFields>("04 02 00 06 30 2E 32 2E 32");
  EXPECT_FALSE(reply.complete);
  EXPECT_EQ(reply.fields.strClientDefVer, std::string(6, '\0')) << "a string cut short stays zero-filled";
  // The cut-short string used the packet up: the fields after it are missing.
  EXPECT_EQ(reply.fields.ui8Platform, 0);
  EXPECT_EQ(reply.fields.ui8Status, 0);
  // One record each for the string (5 of its 6 bytes are there), the platform and the status.
  EXPECT_EQ(reply.read_errors, 3u);

  const auto request = Decode<L2P_P2P_RequestFileFields>("04 05 00 01 6B 00 00 00 00 00 00 10 00");
  EXPECT_FALSE(request.complete);
  EXPECT_EQ(request.fields.strKeyword, "k");
  EXPECT_EQ(request.fields.ui64Offset, 0x1000u);
  EXPECT_EQ(request.fields.ui32Len, 0u);
  EXPECT_EQ(request.read_errors, 1u);

  const auto chunk = Decode<L2P_P2P_SendPartFileFields>("04 07 01 00 00 00 00 00 00 00 40 00 10 AA BB");
  EXPECT_FALSE(chunk.complete);
  EXPECT_EQ(chunk.fields.ui8LastPart, 1);
  EXPECT_EQ(chunk.fields.ui64Offset, 0x40u);
  EXPECT_EQ(chunk.fields.strPartData, std::string(16, '\0')) << "16 bytes announced, 2 present";
  EXPECT_EQ(chunk.fields.ui32PartCrc, 0u);
  // The data and the CRC fail. The length 00 10 was read whole, so it adds no error of its own.
  EXPECT_EQ(chunk.read_errors, 2u);

  const auto ack = Decode<L2P_P2P_SendPartFileReplyFields>("04 08");
  EXPECT_FALSE(ack.complete);
  EXPECT_EQ(ack.fields, L2P_P2P_SendPartFileReplyFields{});
  EXPECT_EQ(ack.read_errors, 5u) << "two halves of the offset, length, code, message length";

  const auto cancel = Decode<L2P_P2P_CancelPartFileFields>("04 09 00 00");
  EXPECT_TRUE(cancel.complete) << "an empty keyword is a whole message";
  EXPECT_EQ(cancel.fields.strKeyword, "");
  EXPECT_EQ(cancel.read_errors, 0u);
}

TEST(P2PDecoding, ChunkOfOneByteAndAnEmptyChunkBothRead) {
  // The last four bytes are the CRC of the single byte 61, high byte first.
  const auto one = Decode<L2P_P2P_SendPartFileFields>("04 07 01 00 00 00 00 00 00 00 00 00 01 61 E8 B7 BE 43");
  EXPECT_TRUE(one.complete);
  EXPECT_EQ(one.fields.strPartData, "a");
  EXPECT_EQ(one.fields.ui32PartCrc, Crc32("a", 1));

  // No data is a complete packet on the wire; refusing it is the receiving peer's decision.
  const auto empty = Decode<L2P_P2P_SendPartFileFields>("04 07 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_TRUE(empty.complete);
  EXPECT_EQ(empty.fields.strPartData, "");
}

// The CRC-32 worked out bit by bit from its definition, to check zlib's
// table-driven one against.
uint32_t BitwiseCrc32(const std::string& bytes) {
  // The register starts as all ones and is inverted at the end, so no input gives ~0xFFFFFFFF = 0,
  // the same as Crc32(nullptr, 0).
  uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    // Without the cast, a char of 0x80 or above could be sign-extended and disturb the upper 24
    // bits.
    crc ^= static_cast<uint8_t>(c);
    // 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the reflected
    // polynomial is applied exactly when a 1 is shifted out.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

TEST(Crc32, KnownValuesAndTheDefinition) {
  EXPECT_EQ(Crc32("abc", 3), 0x352441C2u);
  EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Crc32(nullptr, 0), 0u);

  std::string chunk(kMaxPartDataSize + 5, '\0');
  // Mixing in i >> 8 keeps the 256-byte blocks from being identical, which i * 131 alone would
  // make them.
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 131) ^ (i >> 8));
  for (const size_t length : {size_t{1}, size_t{3}, size_t{15}, size_t{4464}, kMaxPartDataSize, chunk.size()}) {
    const std::string piece = chunk.substr(0, length);
    EXPECT_EQ(Crc32(piece.data(), piece.size()), BitwiseCrc32(piece)) << length << " bytes";
  }
}

TEST(Crc32, FindsASingleFlippedBit) {
  std::string piece(kMaxPartDataSize, 'x');
  const uint32_t good = Crc32(piece.data(), piece.size());
  // First, inner and last byte: a CRC that skipped either end of the piece would miss one of
  // these.
  for (const size_t at : {size_t{0}, size_t{12345}, kMaxPartDataSize - 1}) {
    std::string bad = piece;
    bad[at] = static_cast<char>(bad[at] ^ 0x10);
    EXPECT_NE(Crc32(bad.data(), bad.size()), good) << "bit flipped at " << at;
  }
}

}  // namespace
