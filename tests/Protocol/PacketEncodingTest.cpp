/*
 * Pins down the exact bytes of outgoing packets and the limits on building them. Most cases sit in
 * one table whose entries build a packet when run and compare it with hex text. They use three
 * routes: ClientBuild fills a message class attached to a head, BuildMessage works from a plain
 * field struct, and BuildPeerControlDatagram wraps a message for sending between peers. The
 * remaining tests cover the command taken from the head, the order of the halves of a u64, and
 * packets that cannot be built, which come back empty.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ProtocolTestSupport.h"
#include "Protocol/PsMessages.h"
#include "UdpPacket.h"

namespace {

using protocol_test::Hex;
using protocol_test::ToHex;

struct EncodeCase {
  const char* name;
  // A function instead of finished bytes, so the packet is built inside the test that checks it.
  // The lambdas in the table capture nothing, so they can be stored and run later.
  std::function<std::vector<uint8_t>()> build;
  const char* expected;
};

class PacketEncoding : public testing::TestWithParam<EncodeCase> {};

TEST_P(PacketEncoding, BuildsTheExactBytes) {
  EXPECT_EQ(ToHex(GetParam().build()), ToHex(Hex(GetParam().expected)));
}

// The message as the client sends it, through the head and message classes.
template <class Message>
std::vector<uint8_t> ClientBuild(const std::function<void(Message&)>& fill) {
  L2R_HEADER head(Message::kCommand);
  Message message(&head);
  fill(message);
  return message.build();
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores. Three rules show in the table: the file count is written from the list (9 is
// given, 00 01 is sent), fields of the branch not taken are left out whatever they hold, and a
// peer datagram has four zero bytes in front that the packet's length does not count (00 08 in a
// 12-byte datagram).
INSTANTIATE_TEST_SUITE_P(
    Messages, PacketEncoding,
    testing::Values(
        EncodeCase{"C2PS_Connect", [] { return ClientBuild<C2PS_Connect>([](auto&) {}); }, "00 08 01 00 00 02 00 00"},
        EncodeCase{"C2PS_Login_id_1000",
                   [] {
                     // Just two fields are set: the client type 01 after the command comes from
                     // the message's default.
                     return ClientBuild<C2PS_Login>([](C2PS_Login& m) {
                       m.strClientVer = "0.2.25";
                       m.ui32ClientId = 1000;
                     });
                   },
                   "00 11 01 01 01 00 06 30 2E 32 2E 32 35 00 00 03 E8"},
        EncodeCase{"C2PS_HeartBit", [] { return ClientBuild<C2PS_HeartBit>([](auto&) {}); }, "00 04 01 02"},
        EncodeCase{"C2PS_SearchSource",
                   [] { return BuildMessage(C2PS_SearchSourceFields{1, "abc", 5}); },
                   "00 0F 01 30 00 00 00 01 00 03 61 62 63 00 05"},
        EncodeCase{"C2PS_ShareFile_empty", [] { return BuildMessage(C2PS_ShareFileFields{7, 0, {}}); },
                   "00 0A 01 20 00 00 00 07 00 00"},
        EncodeCase{"C2PS_ShareFile_count_follows_the_list",
                   [] { return BuildMessage(C2PS_ShareFileFields{7, 9, {{"u", "s", "12"}}}); },
                   "00 14 01 20 00 00 00 07 00 01 00 01 75 00 01 73 00 02 31 32"},
        EncodeCase{"C2PS_ConnectBackRequest", [] { return BuildMessage(C2PS_ConnectBackRequestFields{0x01020304}); },
                   "00 08 01 40 01 02 03 04"},
        EncodeCase{"C2PS_UserInfo", [] { return BuildMessage(C2PS_UserInfoFields{0xA0B0C0D0}); },
                   "00 08 01 55 A0 B0 C0 D0"},
        EncodeCase{"C2PS_NatCheckResult", [] { return BuildMessage(C2PS_NatCheckResultFields{3}); }, "00 05 01 56 03"},
        EncodeCase{"PS2C_Login_accepted_three_strings",
                   [] { return BuildMessage(PS2C_LoginFields{0, "a", "bc", "d", "unused", "unused"}); },
                   "00 10 01 01 00 00 00 01 61 00 02 62 63 00 01 64"},
        EncodeCase{"PS2C_Login_refused_two_strings",
                   [] { return BuildMessage(PS2C_LoginFields{5, "unused", "unused", "unused", "no", ""}); },
                   "00 0C 01 01 00 05 00 02 6E 6F 00 00"},
        EncodeCase{"PS2C_SearchSource_refused_only_the_reason",
                   [] { return BuildMessage(PS2C_SearchSourceFields{2, 1, "x", "unused", "", "", 0, {{}}}); },
                   "00 0D 01 30 00 00 00 02 00 01 00 01 78"},
        EncodeCase{"L2PS_UDP_KeepAlive", [] { return BuildMessage(L2PS_UDP_KeepAliveFields{1000}); },
                   "00 08 00 02 00 00 03 E8"},
        EncodeCase{"L2PS_UDP_Login_empty_ticket", [] { return BuildMessage(L2PS_UDP_LoginFields{1000, ""}); },
                   "00 0A 00 01 00 00 03 E8 00 00"},
        EncodeCase{"L2PS_UDP_GetSelfAddr", [] { return BuildMessage(L2PS_UDP_GetSelfAddrFields{1000}); },
                   "00 08 00 03 00 00 03 E8"},
        EncodeCase{"L2P_UDP_Ping_datagram",
                   [] {
                     L2R_HEADER head(ProtocolCommand::UdpPing);
                     L2P_UDP_Ping ping(&head, {1000});
                     return BuildPeerControlDatagram(ping);
                   },
                   "00 00 00 00 00 08 00 80 00 00 03 E8"},
        EncodeCase{"L2P_UDP_Pong_datagram",
                   [] {
                     L2R_HEADER head(ProtocolCommand::UdpPong);
                     L2P_UDP_Pong pong(&head, {7});
                     return BuildPeerControlDatagram(pong);
                   },
                   "00 00 00 00 00 08 00 81 00 00 00 07"},
        EncodeCase{"L2P_UDP_DeliverPing_datagram",
                   [] {
                     L2R_HEADER head(ProtocolCommand::UdpDeliverPing);
                     L2P_UDP_DeliverPing deliver(&head, {7});
                     return BuildPeerControlDatagram(deliver);
                   },
                   "00 00 00 00 00 08 00 82 00 00 00 07"}),
    [](const testing::TestParamInfo<EncodeCase>& c) { return std::string(c.param.name); });

// The head's command is what goes on the wire, as the sender set it.
TEST(PacketHead, CarriesTheCommandTheSenderSet) {
  L2R_HEADER head(0x0BCD);
  C2PS_HeartBit message(&head);
  EXPECT_EQ(ToHex(message.build()), "00 04 0B CD");
  // The head is read at each build, so a changed command takes effect on a message that already
  // exists.
  head.ui16Command = 0x0102;
  EXPECT_EQ(ToHex(message.build()), "00 04 01 02") << "every write starts a fresh stream";
}

// The value has different halves, 1 and 2, so swapping them would show as 00 00 00 02 00 00 00 01.
// The bytes are checked before the round trip, because a writer and reader that both swapped the
// halves would still agree with each other.
TEST(FieldEncoding, U64IsHighHalfFirst) {
  OBufferStream out(16);
  PacketWriter writer(out);
  writer.u64(0x0000000100000002ull);
  EXPECT_EQ(ToHex(out.bytes()), "00 00 00 01 00 00 00 02");

  IBufferStream in(out.data(), out.size(), false);
  PacketReader reader(&in, 0);
  uint64_t value = 0;
  reader.u64(value);
  EXPECT_TRUE(reader.ok());
  EXPECT_EQ(value, 0x0000000100000002ull);
}

TEST(PacketLimits, PacketThatDoesNotFitIsNotBuilt) {
  L2R_HEADER head(ProtocolCommand::PsSysConfig);
  PS2C_SysConfig_Out config(&head);
  // The 6 bytes are the packet length, the command and the string length, 2 each. That leaves room
  // for 65529 characters, and one more would make 65536, which a u16 length cannot hold.
  config.strSysConfig.assign(65535 - 6, 'x');  // exactly 65535 bytes in all
  EXPECT_EQ(config.build().size(), 65535u);
  config.strSysConfig.push_back('x');
  // The failure shows as false from write() and as an empty vector from build(), so a caller of
  // build() must check for empty before sending.
  EXPECT_FALSE(config.write());
  EXPECT_TRUE(config.build().empty());
  // Cut to 16 bits, 70000 would become 4464 and announce a much shorter string; the build has to
  // fail instead.
  config.strSysConfig.assign(70000, 'x');  // longer than a u16 length can say
  EXPECT_TRUE(config.build().empty());

  C2PS_ShareFileFields share;
  // Each item takes (2 + 3) + (2 + 4) + (2 + 1) = 14 bytes, so the list alone needs 140000. The
  // item count of 10000 would fit its u16 field; it is the total size that stops the packet.
  share.files.assign(10000, ShareFileItem{"url", "sha1", "1"});  // 10000 x 14 bytes
  EXPECT_TRUE(BuildMessage(share).empty());

  // Without a head there is no command to write, and that is reported like any other failed build.
  C2PS_HeartBit orphan(nullptr);
  EXPECT_FALSE(orphan.write());
  EXPECT_TRUE(orphan.build().empty());
}

}  // namespace
