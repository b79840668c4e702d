/*
 * Pins down how ProtoValue behaves in memory: lookup, growth, conversion, construction, copying,
 * equality and clearing. The recurring split is between const access, which yields a shared null
 * for what is absent and changes nothing, and non-const access, which creates what is asked for
 * and may change the value's kind. Conversions are checked from one table that lists the expected
 * numbers, truth value and text for each source value.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/lumen/ProtoValue.h"

namespace {

TEST(ProtoValue, ConstLookupOfMissingKeyGivesSharedNullAndAddsNothing) {
  ProtoValue object(objectValue);
  object[L"present"] = 7;
  // The const reference selects the const lookup; indexing object directly would create the
  // member.
  const ProtoValue& view = object;
  const ProtoValue& missing = view[L"absent"];
  EXPECT_EQ(&missing, &ProtoValue::null);
  EXPECT_TRUE(missing.is_null());
  EXPECT_EQ(missing.integer(), 0);
  EXPECT_EQ(missing.string(), L"");
  // Chaining works because a lookup inside the shared null gives null again, which converts to 0.
  EXPECT_EQ(view[L"absent"][L"deeper"].uinteger64(), 0u);
  EXPECT_EQ(object.size(), 1u);
  EXPECT_FALSE(object.has_member(L"absent"));
  // Const lookups on values that are not objects or arrays.
  const ProtoValue number(5);
  EXPECT_TRUE(number[L"x"].is_null());
  // The literal 0 is also a null pointer constant, so this line requires that the choice between
  // index and key is not ambiguous.
  EXPECT_TRUE(number[0].is_null());
}

TEST(ProtoValue, NonConstLookupCreatesMembersAndNullBecomesObject) {
  ProtoValue value;
  value[L"peer"][L"ui32Len"] = 32768u;
  EXPECT_TRUE(value.is_object());
  EXPECT_TRUE(value.has_member(L"peer"));
  EXPECT_TRUE(value[L"peer"].is_object());
  EXPECT_EQ(value[L"peer"][L"ui32Len"].uinteger(), 32768u);
  // Merely naming a missing key adds a null member, so the size becomes 2: peer and new.
  ProtoValue& created = value[L"new"];
  EXPECT_TRUE(created.is_null());
  EXPECT_EQ(value.size(), 2u);
  EXPECT_TRUE(value.remove_member(L"new"));
  EXPECT_FALSE(value.remove_member(L"new"));
  EXPECT_EQ(value.size(), 1u);
}

TEST(ProtoValue, ObjectsIterateInKeyOrder) {
  ProtoValue value;
  value[L"zeta"] = 1;
  value[L"alpha"] = 2;
  value[L"mid"] = 3;
  std::wstring keys;
  for (const auto& [key, member] : value.members()) keys += key + L",";
  EXPECT_EQ(keys, L"alpha,mid,zeta,");
}

TEST(ProtoValue, ArraysAppendIndexAndGrow) {
  ProtoValue array;
  array.append(1);
  array.append(L"two");
  EXPECT_TRUE(array.is_array());
  EXPECT_EQ(array.size(), 2u);
  EXPECT_EQ(array[1].string(), L"two");  // a literal index is an index, not a key
  const ProtoValue& view = array;
  EXPECT_EQ(&view[size_t{9}], &ProtoValue::null);
  // Writing at index 3 of a two-element array grows it to four, with null filling index 2.
  array[size_t{3}] = true;
  ASSERT_EQ(array.size(), 4u);
  EXPECT_TRUE(array[size_t{2}].is_null());
  EXPECT_TRUE(array[size_t{3}].boolean());
}

struct ConversionCase {
  const char* name;
  ProtoValue value;
  int asInt;
  unsigned asUnsigned;
  uint64_t asU64;
  bool asBool;
  std::wstring asText;
};

TEST(ProtoValue, ConversionsTable) {
  // Narrow accessors keep the low 32 bits: 0x100000005 gives 5, and 0xFFFFFFF0 read as int gives
  // -16. An integer's text is that of its signed 64-bit value, so UINT64_MAX gives -1. Text is
  // read as a leading decimal number after any spaces, so "  42abc" gives 42 and "true" gives 0,
  // which is also false.
  const ConversionCase cases[] = {
      {"null", ProtoValue(), 0, 0, 0, false, L""},
      {"int", ProtoValue(-5), -5, 0xFFFFFFFBu, 0xFFFFFFFFFFFFFFFBull, true, L"-5"},
      {"unsigned 32 above INT_MAX", ProtoValue(0xFFFFFFF0u), -16, 0xFFFFFFF0u, 0xFFFFFFF0ull, true, L"4294967280"},
      {"u64 above 32 bits", ProtoValue(uint64_t{0x100000005}), 5, 5, 0x100000005ull, true, L"4294967301"},
      {"u64 max keeps its bits", ProtoValue(UINT64_MAX), -1, UINT32_MAX, UINT64_MAX, true, L"-1"},
      {"zero", ProtoValue(0), 0, 0, 0, false, L"0"},
      {"true", ProtoValue(true), 1, 1, 1, true, L"1"},
      {"false", ProtoValue(false), 0, 0, 0, false, L"0"},
      {"decimal text", ProtoValue(L"  42abc"), 42, 42, 42, true, L"  42abc"},
      {"negative text", ProtoValue(L"-7"), -7, 0xFFFFFFF9u, 0xFFFFFFFFFFFFFFF9ull, true, L"-7"},
      {"u64 text", ProtoValue(L"18446744073709551615"), -1, UINT32_MAX, UINT64_MAX, true, L"18446744073709551615"},
      {"text beyond 64 bits saturates", ProtoValue(L"99999999999999999999"), -1, UINT32_MAX, UINT64_MAX, true,
       L"99999999999999999999"},
      {"non-numeric text", ProtoValue(L"true"), 0, 0, 0, false, L"true"},
      {"empty text", ProtoValue(L""), 0, 0, 0, false, L""},
      {"array", ProtoValue(arrayValue), 0, 0, 0, false, L""},
      {"object", ProtoValue(objectValue), 0, 0, 0, false, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.integer(), c.asInt);
    EXPECT_EQ(c.value.uinteger(), c.asUnsigned);
    EXPECT_EQ(c.value.uinteger64(), c.asU64);
    EXPECT_EQ(c.value.boolean(), c.asBool);
    EXPECT_EQ(c.value.string(), c.asText);
  }
}

TEST(ProtoValue, ConstructorsPickTheIntendedKind) {
  // C++ prefers the built-in conversion from pointer to bool over a conversion to std::wstring, so
  // wide literals need a constructor that takes the pointer itself.
  EXPECT_EQ(ProtoValue(L"text").type(), stringValue);  // not bool
  EXPECT_EQ(ProtoValue(std::wstring(L"x")).type(), stringValue);
  EXPECT_EQ(ProtoValue(static_cast<const wchar_t*>(nullptr)).string(), L"");
  EXPECT_EQ(ProtoValue(true).type(), booleanValue);
  EXPECT_EQ(ProtoValue(3LL).type(), integerValue);
  EXPECT_EQ(ProtoValue(3ULL).type(), integerValue);
  EXPECT_EQ(ProtoValue(int64_t{-3}).integer64(), -3);
  const ValueType kinds[] = {nullValue, integerValue, stringValue, booleanValue, arrayValue, objectValue};
  for (ValueType kind : kinds) EXPECT_EQ(ProtoValue(kind).type(), kind);
}

TEST(ProtoValue, CopiesAreDeepAndIndependent) {
  ProtoValue original;
  original[L"list"].append(L"a");
  original[L"n"] = 1;
  ProtoValue copy = original;
  EXPECT_EQ(copy, original);
  // Changing a nested list, not just a top-level number, would expose a copy that shares its
  // children.
  copy[L"list"].append(L"b");
  copy[L"n"] = 2;
  EXPECT_EQ(original[L"list"].size(), 1u);
  EXPECT_EQ(original[L"n"].integer(), 1);
  EXPECT_NE(copy, original);
  ProtoValue assigned(5);
  assigned = original;
  EXPECT_EQ(assigned, original);
}

TEST(ProtoValue, EqualityComparesKindAndContent) {
  // Signedness is not part of the kind, so both are equal integers.
  EXPECT_EQ(ProtoValue(1), ProtoValue(1u));
  EXPECT_NE(ProtoValue(1), ProtoValue(true));
  EXPECT_NE(ProtoValue(0), ProtoValue());
  EXPECT_NE(ProtoValue(L"1"), ProtoValue(1));
}

TEST(ProtoValue, EmptyAndClear) {
  EXPECT_TRUE(ProtoValue().empty());
  EXPECT_TRUE(ProtoValue(objectValue).empty());
  EXPECT_TRUE(ProtoValue(L"").empty());
  // Zero and false count as content, unlike null and a text without characters.
  EXPECT_FALSE(ProtoValue(0).empty());
  EXPECT_FALSE(ProtoValue(false).empty());
  ProtoValue value;
  value[L"k"] = 1;
  EXPECT_FALSE(value.empty());
  // Clearing goes back to null rather than to an empty object, and the next write by key makes it
  // an object again.
  value.clear();
  EXPECT_TRUE(value.is_null());
  value[L"block_size"] = 4u;
  EXPECT_EQ(value.size(), 1u);
}

TEST(ProtoValue, ReplacingTheKindByWriting) {
  ProtoValue value(7);
  value[L"k"] = 1;  // a number written as object becomes an object
  EXPECT_TRUE(value.is_object());
  // The member k is dropped rather than carried over, which leaves only the appended 2.
  value.append(2);  // and an object appended to becomes an array
  ASSERT_TRUE(value.is_array());
  EXPECT_EQ(value.size(), 1u);
}

}  // namespace
