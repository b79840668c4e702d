#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Protocol/AllMessages.h"

namespace {

// Gives every field a distinct value through the message's own field list.
// With `zero_integers` every integer is 0, which takes the other branch of
// the messages that branch on a code.
struct SampleFiller {
  bool zero_integers;
  uint32_t next = 1;

  uint32_t Next() { return zero_integers ? 0 : next++; }
  void u8(uint8_t& v) { v = static_cast<uint8_t>(Next()); }
  void u16(uint16_t& v) { v = static_cast<uint16_t>(Next() * 0x0101); }
  void u32(uint32_t& v) { v = Next() * 0x01010101u; }
  void u64(uint64_t& v) { v = uint64_t{Next()} * 0x0101010101010101ull; }
  void str(std::string& s) { s = "text" + std::to_string(next++); }
  template <class Item>
  void list(uint16_t& count, std::vector<Item>& items) {
    items.resize(3);
    count = 3;
    for (Item& item : items) item.fields(*this);
  }
};

template <class List>
struct AsGTestTypes;
template <class... Fields>
struct AsGTestTypes<MessageList<Fields...>> {
  using type = testing::Types<Fields...>;
};
template <class... A, class... B>
MessageList<A..., B...> Join(MessageList<A...>, MessageList<B...>);
using EveryMessage =
    AsGTestTypes<decltype(Join(Join(AllPsMessages{}, AllUdpMessages{}), AllP2PMessages{}))>::type;

template <class Fields>
class MessageRoundTrip : public testing::Test {};
TYPED_TEST_SUITE(MessageRoundTrip, EveryMessage);

// Written by one side's class, read by the other side's: the same values
// come back, every byte is consumed, and the head is right.
TYPED_TEST(MessageRoundTrip, BothSidesAgree) {
  for (const bool zero_integers : {false, true}) {
    TypeParam sent{};
    SampleFiller filler{zero_integers};
    sent.fields(filler);

    L2R_HEADER head(TypeParam::kCommand);
    L2R_Message<TypeParam> out(&head, sent);
    const std::vector<uint8_t> bytes = out.build();
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(size_t{bytes[0]} << 8 | bytes[1], bytes.size());

    R2L_HEADER header;
    ASSERT_TRUE(header.parse(bytes.data() + 2, bytes.size() - 2));
    EXPECT_EQ(header.ui16Command, TypeParam::kCommand);
    R2L_Message<TypeParam> in(&header);
    EXPECT_TRUE(in.read());
    EXPECT_EQ(static_cast<const TypeParam&>(in), sent) << "zero_integers=" << zero_integers;
    EXPECT_EQ(header.stream()->remaining(), 0u);
  }
}

}  // namespace
