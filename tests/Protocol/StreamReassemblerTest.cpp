/*
 * Checks that a byte stream is cut back into packets however the reads happen to fall. Bytes go in
 * through Feed, whole packets come out of PopPacket without their length field, and partial ones
 * wait inside for the next Feed. Reassemble runs that cycle for a stream and a list of cut
 * positions, and the table and the split tests are built on it. A malformed length loses the
 * framing, after which input is refused until Reset; packets queued before it can still be popped.
 * Reset also drops queued and partial data, as the dispatch test shows.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ProtocolTestSupport.h"
#include "Protocol/ProtocolPacket.h"
#include "Protocol/StreamReassembler.h"

namespace {

using protocol_test::Hex;
using protocol_test::ToHex;

// Feeds `stream` cut at `cuts` (offsets where one read ends and the next
// begins) and returns the packets in order, as hex text.
std::vector<std::string> Reassemble(StreamReassembler& reassembler, const std::vector<uint8_t>& stream,
                                    const std::vector<size_t>& cuts, bool* framing_ok = nullptr) {
  // The cuts must ascend and stay within the stream, because end - from is unsigned and would wrap
  // around. Two equal cuts are fine and feed an empty read.
  size_t from = 0;
  bool ok = true;
  std::vector<size_t> ends = cuts;
  ends.push_back(stream.size());
  for (size_t end : ends) {
    // Feed stands to the left of && so that it still runs after an earlier failure. The other way
    // round, later reads would be skipped and their refusal would go untested.
    ok = reassembler.Feed(stream.data() + from, end - from) && ok;
    from = end;
  }
  if (framing_ok) *framing_ok = ok;
  std::vector<std::string> packets;
  std::vector<uint8_t> packet;
  while (reassembler.PopPacket(packet)) packets.push_back(ToHex(packet));
  return packets;
}

struct FramingCase {
  const char* name;
  const char* stream;
  // Offsets into the bytes of the stream, not into its hex text; an empty list means one read.
  std::vector<size_t> cuts;
  std::vector<std::string> packets;
  bool framing_ok;
};

class StreamFraming : public testing::TestWithParam<FramingCase> {};

TEST_P(StreamFraming, CutsThePackets) {
  StreamReassembler reassembler;
  bool ok = false;
  EXPECT_EQ(Reassemble(reassembler, Hex(GetParam().stream), GetParam().cuts, &ok), GetParam().packets);
  EXPECT_EQ(ok, GetParam().framing_ok);
  // Both signs of trouble must agree: the result collected from Feed and the state that lasts
  // afterwards.
  EXPECT_EQ(reassembler.framing_lost(), !GetParam().framing_ok);
}

// The length counts its own two bytes, so 00 04 yields a 2-byte packet and 00 02 an empty one.
// Lengths 0 and 1 are smaller than the length field itself and are malformed, as is 65535. An
// incomplete packet is not an error: 5 of 8 bytes leave the framing intact and the queue empty.
INSTANTIATE_TEST_SUITE_P(
    Streams, StreamFraming,
    testing::Values(
        FramingCase{"one_read", "00 04 01 02", {}, {"01 02"}, true},
        FramingCase{"between_the_length_bytes", "00 06 01 50 AA BB", {1}, {"01 50 AA BB"}, true},
        FramingCase{"byte_by_byte", "00 06 01 50 AA BB", {1, 2, 3, 4, 5}, {"01 50 AA BB"}, true},
        FramingCase{"after_the_length", "00 06 01 50 AA BB", {2}, {"01 50 AA BB"}, true},
        FramingCase{"three_in_one_read", "00 04 01 02 00 05 01 55 07 00 04 01 02", {},
                    {"01 02", "01 55 07", "01 02"}, true},
        FramingCase{"read_ends_inside_the_next_head", "00 04 01 02 00 05 01 55 07", {5}, {"01 02", "01 55 07"}, true},
        FramingCase{"length_2_is_an_empty_packet", "00 02 00 04 01 02", {}, {"", "01 02"}, true},
        FramingCase{"length_3_is_a_one_byte_packet", "00 03 01 00 04 01 02", {}, {"01", "01 02"}, true},
        FramingCase{"incomplete_packet_waits", "00 08 01 00 00", {}, {}, true},
        FramingCase{"length_65535_is_malformed", "FF FF 01 02", {}, {}, false},
        FramingCase{"length_1_is_malformed", "00 01 01 02", {}, {}, false},
        FramingCase{"length_0_is_malformed", "00 00 00 04 01 02", {}, {}, false},
        FramingCase{"packets_before_a_bad_length_stay_queued", "00 04 01 02 00 01 00 04 01 02", {},
                    {"01 02"}, false},
        FramingCase{"later_reads_are_refused", "00 01 00 04 01 02", {2}, {}, false}),
    [](const testing::TestParamInfo<FramingCase>& c) { return std::string(c.param.name); });

TEST(StreamReassembler, LargestLengthIsAccepted) {
  // FF FE is 65534, the largest length accepted. The loop starts at 4 because the length and
  // command are already there, and brings the stream to exactly 65534 bytes before the small
  // packet is added.
  std::vector<uint8_t> stream = {0xFF, 0xFE, 0x01, 0x50};
  for (size_t i = 4; i < 65534; ++i) stream.push_back(static_cast<uint8_t>(i));
  stream.insert(stream.end(), {0x00, 0x04, 0x01, 0x02});

  StreamReassembler reassembler;
  EXPECT_TRUE(reassembler.Feed(stream.data(), 30000));
  EXPECT_EQ(reassembler.queued(), 0u);
  EXPECT_TRUE(reassembler.Feed(stream.data() + 30000, stream.size() - 30000));
  std::vector<uint8_t> packet;
  ASSERT_TRUE(reassembler.PopPacket(packet));
  // The size is asserted first, and it is the length less its own two bytes: 65534 - 2.
  ASSERT_EQ(packet.size(), 65532u);
  EXPECT_EQ(std::vector<uint8_t>(packet.begin(), packet.end()),
            std::vector<uint8_t>(stream.begin() + 2, stream.begin() + 65534));
  // The small packet comes out intact only if the large one used up exactly its own bytes.
  ASSERT_TRUE(reassembler.PopPacket(packet));
  EXPECT_EQ(ToHex(packet), "01 02");
}

// Any way of cutting a stream into reads gives the same packets.
TEST(StreamReassembler, EverySplitGivesTheSamePackets) {
  const std::vector<uint8_t> stream = Hex("00 04 01 02  00 02  00 09 01 30 01 02 03 04 05  00 05 01 55 07");
  const std::vector<std::string> expected = {"01 02", "", "01 30 01 02 03 04 05", "01 55 07"};
  // The stream has 20 bytes, so this tries 231 pairs of cuts, including empty reads at the start,
  // in the middle and at the end.
  for (size_t a = 0; a <= stream.size(); ++a) {
    for (size_t b = a; b <= stream.size(); ++b) {
      StreamReassembler reassembler;
      ASSERT_EQ(Reassemble(reassembler, stream, {a, b}), expected) << "cuts at " << a << " and " << b;
    }
  }
  // The seed is fixed, so a failing round fails again on the next run. Reads here are 1 to 4 bytes
  // long, after an empty first one, which gives many more cuts than the pairs above.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<size_t> cuts;
    for (size_t at = 0; at < stream.size(); at += 1 + random() % 4) cuts.push_back(at);
    StreamReassembler reassembler;
    ASSERT_EQ(Reassemble(reassembler, stream, cuts), expected);
  }
}

// The owner's dispatch loop: a handler that refuses (and so closes the
// connection) in the middle of a read discards the rest of that read, and the
// next connection starts from an empty stream.
TEST(StreamReassembler, ResetInTheMiddleOfDispatchDiscardsTheRest) {
  // Three whole packets and 4 bytes of a 7-byte one. A single Feed queues all three, so the third
  // is already waiting when the second is handled.
  const std::vector<uint8_t> read = Hex("00 04 01 02  00 06 01 01 00 05  00 04 01 02  00 07 01 50");
  StreamReassembler reassembler;
  ASSERT_TRUE(reassembler.Feed(read.data(), read.size()));

  std::vector<uint16_t> dispatched;
  std::vector<uint8_t> packet;
  while (reassembler.PopPacket(packet)) {
    R2L_HEADER header;
    header.parse(packet.data(), packet.size());
    dispatched.push_back(header.ui16Command);
    // Reset empties the queue, so the next PopPacket returns false and ends the loop. The header
    // was parsed from packet, which is the caller's own buffer.
    if (header.ui16Command == ProtocolCommand::PsLogin) reassembler.Reset();  // login refused: close
  }
  EXPECT_EQ(dispatched, (std::vector<uint16_t>{0x0102, 0x0101}));

  const std::vector<uint8_t> next = Hex("00 04 01 02");
  ASSERT_TRUE(reassembler.Feed(next.data(), next.size()));
  ASSERT_TRUE(reassembler.PopPacket(packet));
  // Had the 4 old bytes stayed, the first 3 new ones would have completed that packet as 01 50 00
  // 04 01.
  EXPECT_EQ(ToHex(packet), "01 02") << "the half packet of the old connection is gone";
  EXPECT_FALSE(reassembler.PopPacket(packet));
}

TEST(StreamReassembler, ResetClearsLostFraming) {
  StreamReassembler reassembler;
  const std::vector<uint8_t> bad = Hex("FF FF");
  // The two length bytes are enough to lose the framing; no packet body has to arrive first.
  EXPECT_FALSE(reassembler.Feed(bad.data(), bad.size()));
  reassembler.Reset();
  EXPECT_FALSE(reassembler.framing_lost());
  const std::vector<uint8_t> good = Hex("00 04 01 02");
  EXPECT_TRUE(reassembler.Feed(good.data(), good.size()));
  EXPECT_EQ(reassembler.queued(), 1u);
}

}  // namespace
