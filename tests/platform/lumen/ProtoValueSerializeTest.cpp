/*
 * Checks the binary form of ProtoValue in both directions: values are written, read back and
 * compared, while hand-written byte strings pin the layout and the inputs that Deserialize has to
 * refuse. Two builders supply the larger inputs, a table describing a file and its block ranges,
 * and a chain of nested arrays. The layout is a three-byte header followed by one tagged value,
 * with lengths and counts in four bytes, high byte first.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/lumen/ProtoValue.h"

namespace {

using Bytes = std::vector<uint8_t>;

ProtoValue MetaFileLike() {
  ProtoValue data;
  data[L"block_size"] = 4194304u;
  data[L"hashed_file_size"] = uint64_t{0x1234567890};
  // Ranges are inclusive at both ends and adjoin: i = 1 gives 4194304 to 8388607, and i = 2 starts
  // at 8388608.
  for (uint64_t i = 0; i < 3; ++i) {
    ProtoValue range;
    range[L"start"] = i * 4194304;
    range[L"end"] = i * 4194304 + 4194303;
    data[L"had_hashed_array"].append(range);
  }
  return data;
}

// depth arrays, one inside the other, around a text.
ProtoValue Nested(int depth) {
  ProtoValue value(L"leaf");
  for (int i = 0; i < depth; ++i) {
    ProtoValue outer(arrayValue);
    outer.append(std::move(value));
    value = std::move(outer);
  }
  return value;
}

TEST(ProtoValueSerialize, RoundTripsTable) {
  ProtoValue mixed;
  mixed[L"中文键"] = L"下载配置文件没有内容";
  mixed[L"empty text"] = L"";
  mixed[L"null"] = ProtoValue();
  mixed[L"flags"].append(true);
  mixed[L"flags"].append(false);
  mixed[L"min"] = INT64_MIN;
  mixed[L"u64max"] = UINT64_MAX;
  mixed[L"emptyArray"] = ProtoValue(arrayValue);
  mixed[L"emptyObject"] = ProtoValue(objectValue);
  // The explicit length keeps the embedded nul; without it the text would end after the a.
  mixed[L"text with nul"] = std::wstring(L"a\0b", 3);
  const std::pair<const char*, ProtoValue> cases[] = {
      {"null", ProtoValue()},
      {"integer", ProtoValue(-123456789)},
      {"bool", ProtoValue(true)},
      {"text", ProtoValue(L"😀 emoji")},
      {"meta file", MetaFileLike()},
      {"mixed", mixed},
      {"deepest accepted", Nested(ProtoValue::kMaxDepth)},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    const Bytes bytes = value.Serialize();
    // Starts as a text, so a successful read must replace both the kind and the content.
    ProtoValue back(L"overwritten");
    ASSERT_TRUE(back.Deserialize(bytes));
    EXPECT_EQ(back, value);
    EXPECT_EQ(back.Serialize(), bytes);
  }
}

TEST(ProtoValueSerialize, ByteLayoutOfASmallObject) {
  ProtoValue value;
  // Set before "a", yet expected after it: writing follows key order, not the order of insertion.
  value[L"b"] = true;
  value[L"a"] = 258;
  const Bytes expected = {'P', 'V', 1,                          // magic, version
                          5, 0, 0, 0, 2,                        // object, 2 members
                          0, 0, 0, 1, 'a', 1, 0, 0, 0, 0, 0, 0, 1, 2,  // "a": integer 258
                          0, 0, 0, 1, 'b', 3, 1};               // "b": true
  EXPECT_EQ(value.Serialize(), expected);
}

TEST(ProtoValueSerialize, MembersInAnyOrderAreAccepted) {
  const Bytes unordered = {'P', 'V', 1, 5, 0, 0, 0, 2, 0, 0, 0, 1, 'b', 0, 0, 0, 0, 1, 'a', 0};
  ProtoValue value;
  ASSERT_TRUE(value.Deserialize(unordered));
  EXPECT_TRUE(value.has_member(L"a"));
  EXPECT_TRUE(value.has_member(L"b"));
}

Bytes WithHeader(Bytes body) {
  // The body is taken by value, so the header goes into a copy.
  body.insert(body.begin(), {'P', 'V', 1});
  return body;
}

TEST(ProtoValueSerialize, CorruptInputsAreRejectedAndLeaveTheValueAlone) {
  const Bytes good = MetaFileLike().Serialize();
  Bytes deep;
  // Each five-byte group is an array tag with a count of one and so opens one more level; the 0
  // pushed afterwards is a null at the centre.
  for (int i = 0; i < ProtoValue::kMaxDepth + 1; ++i) deep.insert(deep.end(), {4, 0, 0, 0, 1});
  deep.push_back(0);
  Bytes trailing = good;
  trailing.push_back(0);
  const std::pair<const char*, Bytes> cases[] = {
      {"empty", {}},
      {"header only", {'P', 'V', 1}},
      {"bad magic", {'P', 'W', 1, 0}},
      {"unknown version", {'P', 'V', 2, 0}},
      {"unknown tag", WithHeader({6})},
      {"tag 0xFF", WithHeader({0xFF})},
      {"integer cut short", WithHeader({1, 0, 0, 0})},
      {"text length beyond input", WithHeader({2, 0, 0, 0, 5, 'a', 'b'})},
      {"huge text length", WithHeader({2, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"huge array count", WithHeader({4, 0xFF, 0xFF, 0xFF, 0xFF, 0})},
      {"huge object count", WithHeader({5, 0x7F, 0xFF, 0xFF, 0xFF})},
      {"array count beyond elements", WithHeader({4, 0, 0, 0, 3, 0, 0})},
      {"bool byte 2", WithHeader({3, 2})},
      {"invalid UTF-8", WithHeader({2, 0, 0, 0, 2, 0xC3, 0x28})},
      {"UTF-8 surrogate", WithHeader({2, 0, 0, 0, 3, 0xED, 0xA0, 0x80})},
      {"overlong UTF-8", WithHeader({2, 0, 0, 0, 2, 0xC0, 0xAF})},
      {"duplicate key", WithHeader({5, 0, 0, 0, 2, 0, 0, 0, 1, 'a', 0, 0, 0, 0, 1, 'a', 0})},
      {"key cut short", WithHeader({5, 0, 0, 0, 1, 0, 0, 0, 4, 'a'})},
      {"member value missing", WithHeader({5, 0, 0, 0, 1, 0, 0, 0, 1, 'a'})},
      {"too deep", WithHeader(deep)},
      {"trailing byte", trailing},
      {"truncated by one", Bytes(good.begin(), good.end() - 1)},
      {"truncated in half", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2))},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    // The preset text makes a partial write visible: a reader that filled its target as it went
    // would leave something else here.
    ProtoValue value(L"unchanged");
    EXPECT_FALSE(value.Deserialize(bytes));
    EXPECT_EQ(value, ProtoValue(L"unchanged"));
  }
}

TEST(ProtoValueSerialize, EveryTruncationOfAValidDocumentFails) {
  const Bytes good = MetaFileLike().Serialize();
  // Stops one short of the full size, because the whole document is valid and would be accepted.
  for (size_t length = 0; length < good.size(); ++length) {
    ProtoValue value;
    EXPECT_FALSE(value.Deserialize(good.data(), length)) << "length " << length;
  }
}

}  // namespace
