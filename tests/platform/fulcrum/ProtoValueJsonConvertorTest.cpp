/*
 * Checks the conversion between JSON text and ProtoValue in both directions. Valid documents are
 * parsed and compared with trees built by hand, while invalid ones must return false and leave the
 * output value as it was. The last test writes a tree, compares the exact text and parses it again
 * to get an equal tree. Nesting is accepted up to ProtoValue::kMaxDepth, and the two tables meet
 * at that limit from either side.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/fulcrum/ProtoValueJsonConvertor.h"

// Failures print values as JSON.
void PrintTo(const ProtoValue& value, std::ostream* out) { *out << ProtoValueJsonConvertor::ProtoValue2JsonStr(value); }

namespace {

using ProtoValueJsonConvertor::JsonStr2ProtoValue;
using ProtoValueJsonConvertor::ProtoValue2JsonStr;

// depth arrays, one inside the other, around leaf.
std::string Nested(int depth, const std::string& leaf) {
  return std::string(static_cast<size_t>(depth), '[') + leaf + std::string(static_cast<size_t>(depth), ']');
}

TEST(ProtoValueJsonConvertor, ValidDocumentsTable) {
  ProtoValue login;
  login[L"code"] = 0;
  login[L"ps"].append(L"127.0.0.1:9001");
  login[L"ps"].append(L"127.0.0.2:9001");
  ProtoValue escapes;
  escapes[L"msg"] = L"下载 é\n\"q\" 😀";
  ProtoValue numbers;
  numbers[L"i64min"] = INT64_MIN;
  numbers[L"i64max"] = INT64_MAX;
  numbers[L"u64max"] = UINT64_MAX;
  numbers[L"neg"] = -42;
  // Numbers with a fraction or exponent end up as integers: 1.9 and -1.9 are cut toward zero to 1
  // and -1, 1e300 and -1e300 stop at the 64-bit limits, and 1.5e3 is exactly 1500.
  ProtoValue doubles;
  doubles[L"a"] = 1;
  doubles[L"b"] = -1;
  doubles[L"c"] = INT64_MAX;
  doubles[L"d"] = INT64_MIN;
  doubles[L"e"] = 1500;
  ProtoValue scalars;
  scalars[L"t"] = true;
  scalars[L"f"] = false;
  scalars[L"n"] = ProtoValue();
  scalars[L"empty"] = ProtoValue(objectValue);
  scalars[L"list"] = ProtoValue(arrayValue);
  // Beyond strict JSON, comments are accepted. A document may also be a bare scalar, and of
  // duplicate keys the last one wins.
  const std::pair<std::string, ProtoValue> cases[] = {
      {R"({"code":0,"ps":["127.0.0.1:9001","127.0.0.2:9001"]})", login},
      {"// comment\n{\"code\":0, /* c */ \"ps\":[\"127.0.0.1:9001\",\"127.0.0.2:9001\"]}", login},
      {R"({"msg":"\u4e0b\u8f7d \u00e9\n\"q\" \ud83d\ude00"})", escapes},
      {"{\"msg\":\"\xE4\xB8\x8B\xE8\xBD\xBD \xC3\xA9\\n\\\"q\\\" \xF0\x9F\x98\x80\"}", escapes},
      {R"({"i64min":-9223372036854775808,"i64max":9223372036854775807,"u64max":18446744073709551615,"neg":-42})",
       numbers},
      {R"({"a":1.9,"b":-1.9,"c":1e300,"d":-1e300,"e":1.5e3})", doubles},
      {R"({"t":true,"f":false,"n":null,"empty":{},"list":[]})", scalars},
      {R"([1,"two"])", [] {
         ProtoValue array;
         array.append(1);
         array.append(L"two");
         return array;
       }()},
      {"42", ProtoValue(42)},
      {R"("text")", ProtoValue(L"text")},
      {"null", ProtoValue()},
      {R"({"k":1,"k":2})", [] {
         ProtoValue last;
         last[L"k"] = 2;
         return last;
       }()},
      {Nested(ProtoValue::kMaxDepth, "7"), [] {
         // Wraps the 7 from the inside out, one array per turn, to match the kMaxDepth brackets of
         // the text.
         ProtoValue value(7);
         for (int i = 0; i < ProtoValue::kMaxDepth; ++i) {
           ProtoValue outer(arrayValue);
           outer.append(std::move(value));
           value = std::move(outer);
         }
         return value;
       }()},
  };
  for (const auto& [json, expected] : cases) {
    SCOPED_TRACE(json.substr(0, 80));
    // Starting from a non-empty value proves that old content is replaced. In the "null" row, a
    // default value would pass even if the parser wrote nothing.
    ProtoValue value(L"overwritten");
    ASSERT_TRUE(JsonStr2ProtoValue(json, value));
    EXPECT_EQ(value, expected);
  }
}

TEST(ProtoValueJsonConvertor, InvalidDocumentsFailAndLeaveTheValueAlone) {
  // The nested rows start one level past the limit. The one with 100000 levels could exhaust the
  // stack of a parser that recursed without checking depth.
  const std::string cases[] = {
      "",
      "   ",
      "{",
      R"({"a":})",
      R"({"a":1,})",
      R"({a:1})",
      R"({"a":1} trailing)",
      R"({"a":"unterminated)",
      R"(["\ud800"])",  // lone surrogate escape
      "[1 2]",
      "nul",
      Nested(ProtoValue::kMaxDepth + 1, ""),
      Nested(ProtoValue::kMaxDepth + 1, "7"),
      Nested(100000, ""),
  };
  for (const auto& json : cases) {
    // The trace is cut to 80 characters because the deepest document is 200000 characters long.
    SCOPED_TRACE(json.substr(0, 80));
    ProtoValue value(L"unchanged");
    EXPECT_FALSE(JsonStr2ProtoValue(json, value));
    EXPECT_EQ(value, ProtoValue(L"unchanged"));
  }
}

TEST(ProtoValueJsonConvertor, WideTextInput) {
  ProtoValue value;
  ASSERT_TRUE(JsonStr2ProtoValue(std::wstring(L"{\"nat_type\":3,\"uid\":4000000000,\"名\":\"值\"}"), value));
  EXPECT_EQ(value[L"nat_type"].integer(), 3);
  // 4000000000 is above 2147483647, the largest signed 32-bit value, so it is read back as
  // unsigned.
  EXPECT_EQ(value[L"uid"].uinteger(), 4000000000u);
  EXPECT_EQ(value[L"名"].string(), L"值");
}

TEST(ProtoValueJsonConvertor, WritesCompactUtf8AndReadsItBack) {
  ProtoValue value;
  value[L"title"] = 2;
  value[L"stats_obj"] = 3;
  value[L"name"] = L"游戏";
  value[L"list"].append(true);
  value[L"list"].append(ProtoValue());
  const std::string json = ProtoValue2JsonStr(value);
  // Keys come out in sorted order, not in the order of insertion: "title" was set first and is
  // written last.
  EXPECT_EQ(json, "{\"list\":[true,null],\"name\":\"\xE6\xB8\xB8\xE6\x88\x8F\",\"stats_obj\":3,\"title\":2}");
  ProtoValue back;
  ASSERT_TRUE(JsonStr2ProtoValue(json, back));
  EXPECT_EQ(back, value);
  // The largest unsigned value is written in its signed form, where all 64 bits set means -1.
  EXPECT_EQ(ProtoValue2JsonStr(ProtoValue(UINT64_MAX)), "-1");
  EXPECT_EQ(ProtoValue2JsonStr(ProtoValue()), "null");
}

}  // namespace
