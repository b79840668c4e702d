// The host's ProtoValue form of the peer messages, checked on the bytes the
// controller's senders put on the wire.

#include <gtest/gtest.h>

#include "../Protocol/ProtocolTestSupport.h"
#include "Peer/P2PMessageValues.h"

namespace {

using protocol_test::Hex;
using protocol_test::ToHex;

// Members are set in list order through operator[], so a key given twice keeps its last value.
ProtoValue Object(std::initializer_list<std::pair<const wchar_t*, ProtoValue>> members) {
  ProtoValue value(objectValue);
  for (const auto& [key, member] : members) value[key] = member;
  return value;
}

// The expected text is the whole message in hex. Its first two bytes are the length, high byte
// first, and count themselves: the OwnHello case has 0x0D = 13 bytes in all, 11 of them after the
// length.
struct SenderCase {
  const char* name;
  std::vector<uint8_t> bytes;
  std::string expected;
};

class SenderBytesTest : public testing::TestWithParam<SenderCase> {};

// The expected text goes through Hex and back through ToHex, so both sides are compared in one
// notation and a mismatch prints as readable hex.
TEST_P(SenderBytesTest, Bytes) {
  EXPECT_EQ(ToHex(GetParam().bytes), ToHex(Hex(GetParam().expected)));
}

INSTANTIATE_TEST_SUITE_P(
    Messages, SenderBytesTest,
    testing::Values(
        SenderCase{"OwnHello", BuildMessage(HelloFromValue(OwnHelloValue())), "00 0D 04 01 00 06 30 2E 32 2E 32 35 01"},
        SenderCase{"OwnHelloReplyIsReady", BuildMessage(HelloReplyFromValue(OwnHelloReplyValue())),
                   "00 0E 04 02 00 06 30 2E 32 2E 32 35 01 00"},
        // Integers are cut to the field's width: 0x1FF as u8 is 0xFF.
        SenderCase{"HelloReplyWidths",
                   BuildMessage(HelloReplyFromValue(
                       Object({{L"strClientDefVer", L"v"}, {L"ui8Platform", 0x1FF}, {L"ui8Status", 0x102}}))),
                   "00 09 04 02 00 01 76 FF 02"},
        SenderCase{"RequestFileWithUtf8KeywordAnd64BitOffset",
                   BuildMessage(RequestFileFromValue(Object(
                       {{L"strKeyword", L"\u00e9a"}, {L"ui64Offset", 0x100000005ull}, {L"ui32Len", 0x100000007ull}}))),
                   "00 15 04 05 00 03 C3 A9 61 00 00 00 01 00 00 00 05 00 00 00 07"},
        SenderCase{"RequestFileReplyCodeCutTo16Bits",
                   BuildMessage(RequestFileReplyFromValue(
                       Object({{L"strKeyword", L"k"}, {L"ui16Code", 0x10003}, {L"strMsg", L"no"}}))),
                   "00 0D 04 06 00 01 6B 00 03 00 02 6E 6F"},
        SenderCase{"SendPartFileReply",
                   BuildMessage(SendPartFileReplyFromValue(
                       Object({{L"ui64Offset", 32768}, {L"ui32Len", 4464}, {L"ui16Code", 0}, {L"strMsg", L""}}))),
                   "00 14 04 08 00 00 00 00 00 00 80 00 00 00 11 70 00 00 00 00"},
        SenderCase{"CancelWithEmptyKeyword", BuildMessage(CancelPartFileFromValue(ProtoValue(objectValue))),
                   "00 06 04 09 00 00"},
        SenderCase{"MissingKeysGiveZerosAndEmptyTexts", BuildMessage(RequestFileFromValue(ProtoValue::null)),
                   "00 12 04 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(P2PMessageValuesTest, ReceivedRequestBecomesTheHostsValue) {
  L2P_P2P_RequestFileFields request;
  // The literal is split because a hex escape takes every hex digit that follows it: written in
  // one piece, \xa9abc would be a single escape.
  request.strKeyword =
      "\xc3\xa9"
      "abc";
  // Offset and length both have their top bit set, so a detour through a signed or narrower type
  // would change the values read back below.
  request.ui64Offset = 0xFFFFFFFF00000001ull;
  request.ui32Len = 0xFFFFFFFFu;
  const ProtoValue value = RequestFileToValue(request);
  EXPECT_EQ(value[L"strKeyword"].string(), L"\u00e9abc");
  EXPECT_EQ(value[L"ui64Offset"].uinteger64(), 0xFFFFFFFF00000001ull);
  EXPECT_EQ(value[L"ui32Len"].uinteger64(), 0xFFFFFFFFull);
  // Exactly the three fields become keys; an extra one would fail here.
  EXPECT_EQ(value.size(), 3u);
}

}  // namespace
