/*
 * Checks how received packets are turned into fields, above all when they are short, refused or
 * carry bytes to spare. Most tests call Decode, which parses a hex body, reads one message from
 * the header's stream and returns the fields, the result, the logged read errors and the count of
 * unread bytes. The others drive R2L_HEADER and a message by hand, to start from stale values or
 * from a header that was not parsed. Messages share their header's stream, so parse comes first
 * and read second.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProtocolTestSupport.h"
#include "Protocol/PsMessages.h"
#include "UdpPacket.h"

namespace {

using protocol_test::Hex;
using protocol_test::LogCapture;

// What reading one packet gave: the fields, read()'s result, the number of
// "Pack Read Error!" records and the bytes left unread.
template <class Fields>
struct Decoded {
  // After a failed read the fields are still worth checking: they hold what arrived before the cut
  // and zeroes after it.
  Fields fields;
  bool complete = false;
  size_t read_errors = 0;
  size_t unread = 0;
};

// `body` is the packet without its length field, as the transports hand it on.
template <class Fields>
Decoded<Fields> Decode(const std::string& body) {
  // Created ahead of the read so that its records are caught; it is gone when Decode returns, so
  // counts do not add up across calls.
  LogCapture log;
  const std::vector<uint8_t> bytes = Hex(body);
  R2L_HEADER header;
  header.parse(bytes.data(), bytes.size());
  R2L_Message<Fields> message(&header);
  Decoded<Fields> out;
  out.complete = message.read();
  // Copies the field part out of the message, so the result does not depend on the header and
  // message that end with this function.
  out.fields = message;
  for (const LogEntry& e : log.entries) {
    out.read_errors += e.text.rfind(L"Pack Read Error! command:0x", 0) == 0 ? 1 : 0;
  }
  // The message reads from the header's own stream, so what remains there is what read() left
  // alone.
  out.unread = header.stream()->remaining();
  return out;
}

// The command takes two bytes, so two is the shortest body that parses. The same header is used
// throughout to show that a failed parse resets the command to 0.
TEST(PacketParse, ReadsTheCommandAndRejectsShortPackets) {
  R2L_HEADER header;
  const std::vector<uint8_t> heartbit = Hex("01 02");
  EXPECT_TRUE(header.parse(heartbit.data(), heartbit.size()));
  EXPECT_EQ(header.ui16Command, 0x0102);

  const std::vector<uint8_t> one = Hex("01");
  EXPECT_FALSE(header.parse(one.data(), one.size()));
  EXPECT_EQ(header.ui16Command, 0) << "a short packet leaves no command from an earlier parse";
  EXPECT_FALSE(header.parse(nullptr, 0));
  EXPECT_EQ(header.ui16Command, 0);
}

TEST(PacketRead, CutShortAfterTheFirstFieldKeepsItAndZeroesTheRest) {
  LogCapture log;
  const std::vector<uint8_t> bytes = Hex("01 41 00 00 03 E8");  // PS2C_ConnectBackResponse, client id only
  R2L_HEADER header;
  ASSERT_TRUE(header.parse(bytes.data(), bytes.size()));
  PS2C_ConnectBackResponse message(&header);
  // Stale values are set first, so the checks below prove that read() overwrites missing fields
  // instead of skipping them.
  message.strIp = "stale";
  message.ui16Port = 9;
  EXPECT_FALSE(message.read());
  EXPECT_EQ(message.ui32ClientId, 1000u);
  EXPECT_EQ(message.strIp, "");
  EXPECT_EQ(message.ui16Port, 0);
  EXPECT_EQ(message.ui32Uid, 0u);
  ASSERT_EQ(log.entries.size(), 3u) << "one record per missing field";
  for (const LogEntry& e : log.entries) {
    EXPECT_EQ(e.level, LOG_ERROR);
    // The command 01 41 is logged in hex without its leading zero.
    EXPECT_EQ(e.text, L"Pack Read Error! command:0x141");
    EXPECT_EQ(e.tag, L"Protocol\\ProtocolPacket");
  }
}

TEST(PacketRead, ServerReadsAShortLoginTheSameWay) {
  const auto login = Decode<C2PS_LoginFields>("01 01 01");
  EXPECT_FALSE(login.complete);
  EXPECT_EQ(login.fields.ui8ClientType, 1);
  EXPECT_EQ(login.fields.strClientVer, "");
  EXPECT_EQ(login.fields.ui32ClientId, 0u);
  // The version string and the client id. A string whose length is missing counts as one failure,
  // since its bytes are then not tried.
  EXPECT_EQ(login.read_errors, 2u);
}

TEST(PacketRead, StringLongerThanThePacketStaysZeroFilled) {
  const auto config = Decode<PS2C_SysConfigFields>("01 50 00 05 7B 7D");
  EXPECT_FALSE(config.complete);
  // The length 00 05 was read, so the string has 5 characters; the 2 bytes present are not copied
  // into it.
  EXPECT_EQ(config.fields.strSysConfig, std::string(5, '\0'));
  EXPECT_EQ(config.read_errors, 1u);
}

TEST(PacketRead, EmptyStringNeedsNoFurtherRead) {
  const auto connect = Decode<C2PS_ConnectFields>("01 00 00 02 00 00");
  EXPECT_TRUE(connect.complete);
  EXPECT_EQ(connect.fields, C2PS_ConnectFields{});
  EXPECT_EQ(connect.read_errors, 0u);
}

TEST(PacketRead, MessageWithoutFieldsReadsNothing) {
  const auto heartbit = Decode<PS2C_HeartBitFields>("01 02 FF FF");
  EXPECT_TRUE(heartbit.complete);
  // A message without fields succeeds whatever follows the command, and FF FF stays in the stream.
  EXPECT_EQ(heartbit.unread, 2u);
}

// The code picks the branch: 0 is followed by three strings, any other code tried here by a
// message and one more string. The strings of the branch not taken stay empty and their absence is
// no error.
TEST(PacketRead, LoginBranchesReadOnlyTheirOwnFields) {
  const auto accepted = Decode<PS2C_LoginFields>("01 01 00 00  00 01 61  00 02 62 63  00 01 64");
  EXPECT_TRUE(accepted.complete);
  EXPECT_EQ(accepted.fields, (PS2C_LoginFields{0, "a", "bc", "d", "", ""}));
  EXPECT_EQ(accepted.unread, 0u);

  const auto refused = Decode<PS2C_LoginFields>("01 01 00 05  00 02 6E 6F  00 01 78  00 01 79");
  EXPECT_TRUE(refused.complete);
  EXPECT_EQ(refused.fields, (PS2C_LoginFields{5, "", "", "", "no", "x"}));
  EXPECT_EQ(refused.unread, 3u) << "the bytes after the second string are not a third one";

  const auto refused_short = Decode<PS2C_LoginFields>("01 01 00 05  00 02 6E 6F");
  EXPECT_FALSE(refused_short.complete);
  EXPECT_EQ(refused_short.fields.strMsg, "no");
  // The second string of the refusal is required, so leaving it out fails the read even though the
  // message text arrived.
  EXPECT_EQ(refused_short.read_errors, 1u);
}

TEST(PacketRead, SearchSourceListsSourcesInWireOrder) {
  const auto none = Decode<PS2C_SearchSourceFields>("01 30 00 00 00 09 00 00  00 01 75 00 01 73 00 01 31  00 00");
  EXPECT_TRUE(none.complete);
  EXPECT_EQ(none.fields.ui32Seq, 9u);
  EXPECT_TRUE(none.fields.sources.empty());

  // Each item is an address string, a u16 port, a u32 client id and a peer info string: 00 01 41
  // is "A", 1F 90 is 8080, 00 00 00 01 is 1 and 00 02 7B 7D is "{}".
  const auto two = Decode<PS2C_SearchSourceFields>(
      "01 30 00 00 00 09 00 00  00 01 75 00 01 73 00 01 31  00 02"
      "  00 01 41 1F 90 00 00 00 01 00 02 7B 7D"
      "  00 01 42 00 50 00 00 00 02 00 03 6E 6F 21");
  EXPECT_TRUE(two.complete);
  ASSERT_EQ(two.fields.sources.size(), 2u);
  EXPECT_EQ(two.fields.sources[0], (SearchSourceItem{"A", 8080, 1, "{}"}));
  EXPECT_EQ(two.fields.sources[1], (SearchSourceItem{"B", 80, 2, "no!"}));

  // With code 3 the message text is the last thing read; no list count is expected, so the packet
  // is complete without one.
  const auto refused = Decode<PS2C_SearchSourceFields>("01 30 00 00 00 09 00 03 00 01 78");
  EXPECT_TRUE(refused.complete);
  EXPECT_EQ(refused.fields.strMsg, "x");
  EXPECT_EQ(refused.fields.strUrl, "");
}

TEST(PacketRead, ListCountBeyondThePacketIsOneFailure) {
  const auto share = Decode<C2PS_ShareFileFields>("01 20 00 00 00 01 FF FF  00 01 75 00 01 73 00 01 31");
  EXPECT_FALSE(share.complete);
  // The count keeps the number from the wire, while files holds the items actually read. Code that
  // walks the list has to go by files.size().
  EXPECT_EQ(share.fields.ui16FileCount, 0xFFFF);
  // The packet ends exactly after the first item, so no second item is started and the shortfall
  // is logged once.
  ASSERT_EQ(share.fields.files.size(), 1u);
  EXPECT_EQ(share.fields.files[0], (ShareFileItem{"u", "s", "1"}));
  EXPECT_EQ(share.read_errors, 1u);
}

TEST(PacketRead, ListStopsAtTheFirstIncompleteItem) {
  // Count 65535, one whole item, then a single stray byte: the second item
  // fails on each of its three strings, the 65533 items after it are one more
  // failure rather than 65533 x 3.
  const auto share = Decode<C2PS_ShareFileFields>("01 20 00 00 00 01 FF FF  00 01 75 00 01 73 00 01 31  7A");
  EXPECT_FALSE(share.complete);
  ASSERT_EQ(share.fields.files.size(), 2u);
  EXPECT_EQ(share.fields.files[1], ShareFileItem{});
  // Three for the strings of the second item and one for the rest of the list. The failed item
  // stays in the list with empty fields, so the list can end with an item that is not whole.
  EXPECT_EQ(share.read_errors, 4u);

  const auto last_short = Decode<PS2C_SearchSourceFields>(
      "01 30 00 00 00 09 00 00  00 00 00 00 00 00  00 01  00 01 41 1F 90 00");
  EXPECT_FALSE(last_short.complete);
  ASSERT_EQ(last_short.fields.sources.size(), 1u);
  EXPECT_EQ(last_short.fields.sources[0], (SearchSourceItem{"A", 8080, 0, ""}));
  // The incomplete item is also the last one announced, so no items are left over to report.
  EXPECT_EQ(last_short.read_errors, 2u) << "the client id and the peer info, nothing for the list";
}

TEST(PacketRead, UdpLoginRefusalIgnoresTrailingBytes) {
  // Code 2 ends the message. The bytes after it would form a valid string, yet they must not show
  // up as the public address.
  const auto refused = Decode<PS2L_UDP_LoginFields>("00 01 00 02 00 03 31 2E 32");
  EXPECT_TRUE(refused.complete);
  EXPECT_EQ(refused.fields.ui16Code, 2);
  EXPECT_EQ(refused.fields.strPublicIp, "");

  const auto accepted = Decode<PS2L_UDP_LoginFields>("00 01 00 00 00 07 31 2E 32 2E 33 2E 34");
  EXPECT_TRUE(accepted.complete);
  EXPECT_EQ(accepted.fields.strPublicIp, "1.2.3.4");
}

TEST(PacketRead, HeaderThatNeverParsedFailsEveryField) {
  LogCapture log;
  R2L_HEADER header;
  // No parse has taken place, so the single field of the ping fails and the record names command
  // 0.
  P2L_UDP_Ping ping(&header);
  EXPECT_FALSE(ping.read());
  EXPECT_EQ(log.Errors(L"Pack Read Error! command:0x0"), 1u);
}

}  // namespace
