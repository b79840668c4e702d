/*
 * Checks the byte scrambler used on a stream: its tables, its key setup, its encoding and the
 * parsing of key text. ParseStreamKey turns hex text into a key, Initialise derives the state from
 * that key, and Encode or Decode then changes a buffer in place and moves the state on. Each
 * direction needs its own state, started from the same key and fed the bytes in order, though the
 * calls may be split anywhere. The random tests use fixed seeds, so their runs repeat.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "ProtocolTestSupport.h"
#include "Protocol/ScramblerTables.h"
#include "Protocol/StreamScrambler.h"

namespace {

using protocol_test::Hex;
using protocol_test::ToHex;

bool IsPermutation(const std::array<uint8_t, 256>& row) {
  // A uint8_t has 256 possible values, so 256 distinct entries mean that each value occurs once
  // and the row can be inverted.
  return std::set<uint8_t>(row.begin(), row.end()).size() == 256;
}

TEST(ScramblerTables, RowsArePermutationsAndDecodingInvertsEncoding) {
  for (const ScramblerTable* table : {&kScramblerScheduleTable, &kScramblerEncodeTable, &kScramblerDecodeTable}) {
    for (const auto& row : *table) EXPECT_TRUE(IsPermutation(row));
    for (size_t p = 0; p < 8; ++p) {
      // Two equal rows would make two positions of the 8-byte cycle scramble alike.
      for (size_t q = p + 1; q < 8; ++q) EXPECT_NE((*table)[p], (*table)[q]) << "rows " << p << " and " << q;
    }
  }
  for (size_t p = 0; p < 8; ++p) {
    // Encoding and then decoding with the same row must return the value, for all 8 rows and 256
    // values. It is an ASSERT so that a broken table stops at the first mismatch instead of
    // reporting up to 2048.
    for (int v = 0; v < 256; ++v) ASSERT_EQ(kScramblerDecodeTable[p][kScramblerEncodeTable[p][v]], v);
    EXPECT_NE(kScramblerScheduleTable[p], kScramblerEncodeTable[p]);
  }
}

// The tables are shared with every deployed peer server: any change to the
// generator or its seed shows here first.
TEST(ScramblerTables, KnownAnswer) {
  StreamKey key{};
  ASSERT_TRUE(ParseStreamKey("0011223344556677", key));
  StreamScramblerState state;
  StreamScrambler::Initialise(state, key);
  // At 17 bytes the packet goes through the 8 rows twice and begins a third round, so the wrap
  // back to row 0 is covered too.
  std::vector<uint8_t> bytes = Hex("00 11 01 01 01 00 06 30 2E 32 2E 32 35 00 00 03 E8");
  StreamScrambler::Encode(state, bytes.data(), bytes.size());
  EXPECT_EQ(ToHex(bytes), "09 84 EA B9 50 C7 AE ED CF DA 35 95 A5 C7 2A 79 2F");
}

StreamKey RandomKey(std::mt19937& random) {
  StreamKey key{};
  // The cast keeps the low 8 bits of each draw. Adding or removing a draw shifts the values that
  // follow, and with them the data of later rounds.
  for (auto& b : key) b = static_cast<uint8_t>(random());
  return key;
}

std::vector<uint8_t> RandomBytes(std::mt19937& random, size_t size) {
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Runs `apply` over `bytes` in random consecutive pieces.
template <class Apply>
void InRandomPieces(std::mt19937& random, std::vector<uint8_t>& bytes, Apply apply) {
  for (size_t at = 0; at < bytes.size();) {
    // A piece is 0 to 39 bytes long. A piece of 0 makes an empty call that must leave the state
    // alone, and the loop simply draws again.
    const size_t piece = std::min<size_t>(bytes.size() - at, random() % 40);
    apply(bytes.data() + at, piece);
    at += piece;
  }
}

TEST(StreamScrambler, DecodeRestoresEncodeForAnyKeyAndSplit) {
  std::mt19937 random(2024);
  for (int round = 0; round < 200; ++round) {
    const StreamKey key = round == 0 ? StreamKey{} : RandomKey(random);  // the all-zero key too
    const std::vector<uint8_t> plain = RandomBytes(random, random() % 600);
    std::vector<uint8_t> wire = plain;
    // Separate states, because each keeps its own position. The pieces are drawn anew for
    // decoding, so the receiver's cuts need not match the sender's.
    StreamScramblerState send;
    StreamScramblerState receive;
    StreamScrambler::Initialise(send, key);
    StreamScrambler::Initialise(receive, key);
    InRandomPieces(random, wire, [&](uint8_t* p, size_t n) { StreamScrambler::Encode(send, p, n); });
    // A very short buffer could happen to encode to itself, and an empty one must, so a difference
    // is demanded only above 16 bytes.
    if (plain.size() > 16) {
      EXPECT_NE(wire, plain);
    }
    InRandomPieces(random, wire, [&](uint8_t* p, size_t n) { StreamScrambler::Decode(receive, p, n); });
    ASSERT_EQ(wire, plain) << "round " << round;
    // The position is the next place in the 8-byte cycle: after 13 bytes it is 5.
    EXPECT_EQ(send.position, plain.size() % 8);
    EXPECT_EQ(receive.position, plain.size() % 8);
  }
}

TEST(StreamScrambler, PacketsInTurnEqualOneCallOverBoth) {
  std::mt19937 random(5);
  const StreamKey key = RandomKey(random);
  const std::vector<uint8_t> first = Hex("00 11 01 01 01 00 06 30 2E 32 2E 32 35 00 00 03 E8");
  const std::vector<uint8_t> second = Hex("00 04 01 02");

  StreamScramblerState in_turn;
  StreamScrambler::Initialise(in_turn, key);
  std::vector<uint8_t> a = first;
  std::vector<uint8_t> b = second;
  StreamScrambler::Encode(in_turn, a.data(), a.size());
  // The first packet has 17 bytes, so this one starts at position 1. Restarting each packet at row
  // 0 would give other bytes than the single call below.
  StreamScrambler::Encode(in_turn, b.data(), b.size());
  a.insert(a.end(), b.begin(), b.end());

  StreamScramblerState at_once;
  StreamScrambler::Initialise(at_once, key);
  std::vector<uint8_t> both = first;
  both.insert(both.end(), second.begin(), second.end());
  StreamScrambler::Encode(at_once, both.data(), both.size());
  EXPECT_EQ(a, both);
}

TEST(StreamScrambler, NinthByteUsesRowZeroAgain) {
  const StreamKey key = {1, 2, 3, 4, 5, 6, 7, 8};
  StreamScramblerState state;
  StreamScrambler::Initialise(state, key);
  std::vector<uint8_t> bytes(9, 0x5A);
  StreamScrambler::Encode(state, bytes.data(), bytes.size());
  // Equal input 8 places apart gives equal output, so encoding depends on the position, the key
  // byte and the input byte, not on the bytes before. Each output byte is row[key ^ input], and
  // the checks below can use state.key after Encode because encoding leaves it as it was.
  EXPECT_EQ(bytes[8], bytes[0]);
  EXPECT_EQ(bytes[0], kScramblerEncodeTable[0][state.key[0] ^ 0x5A]);
  EXPECT_EQ(bytes[7], kScramblerEncodeTable[7][state.key[7] ^ 0x5A]);
}

TEST(StreamScrambler, KeyScheduleChainsThroughTheBytes) {
  const StreamKey in = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
  StreamScramblerState state;
  StreamScrambler::Initialise(state, in);
  EXPECT_EQ(state.key[0], kScramblerScheduleTable[0][0x10]);
  // Each derived byte takes its input byte XORed with the derived byte before it, looked up in the
  // row for its position; byte 0 has none before it and is looked up directly.
  EXPECT_EQ(state.key[5], kScramblerScheduleTable[5][0x60 ^ state.key[4]]);
  StreamKey other = in;
  other[0] ^= 1;
  StreamScramblerState changed;
  StreamScrambler::Initialise(changed, other);
  // The rows are permutations, so two different inputs give two different outputs. A change in
  // byte 0 therefore carries through the chain and alters all 8 derived bytes.
  for (size_t i = 0; i < 8; ++i) EXPECT_NE(changed.key[i], state.key[i]) << "byte " << i << " follows byte 0";
}

struct KeyCase {
  const char* text;
  bool valid;
  // Compared only when valid is true; the refused cases leave it at zero.
  StreamKey key;
};

class StreamKeyText : public testing::TestWithParam<KeyCase> {};

TEST_P(StreamKeyText, ParsesExactlySixteenHexDigits) {
  // The nines match no expected key, so a parser that wrote some bytes before refusing the text
  // would be noticed.
  const StreamKey untouched = {9, 9, 9, 9, 9, 9, 9, 9};
  StreamKey key = untouched;
  EXPECT_EQ(ParseStreamKey(GetParam().text, key), GetParam().valid);
  EXPECT_EQ(key, GetParam().valid ? GetParam().key : untouched) << "a refused key leaves the output alone";
}

// Upper and lower case digits are both accepted. The texts with a g, a leading space, a 0x prefix
// or a hyphen are all 16 characters long, so a length check alone would let them through; each
// character has to be a hex digit. Those with 15 and 17 digits test the length from both sides.
INSTANTIATE_TEST_SUITE_P(Keys, StreamKeyText,
                         testing::Values(KeyCase{"0011223344556677", true, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}},
                                         KeyCase{"a1B2c3D4e5F6a7B8", true, {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0xA7, 0xB8}},
                                         KeyCase{"0000000000000000", true, {}}, KeyCase{"", false, {}},
                                         KeyCase{"001122334455667", false, {}},
                                         KeyCase{"00112233445566778", false, {}},
                                         KeyCase{"001122334455667g", false, {}},
                                         KeyCase{" 011223344556677", false, {}},
                                         KeyCase{"0x11223344556677", false, {}},
                                         KeyCase{"00112233-4556677", false, {}}));

}  // namespace
