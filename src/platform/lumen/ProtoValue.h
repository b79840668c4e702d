#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/win/Export.h"

// The kinds a ProtoValue can hold. The numbers are the type tags of the
// serialised form (ProtoValueSerialize.cpp), so they never change.
enum ValueType : uint8_t {
  nullValue = 0,
  integerValue = 1,
  stringValue = 2,
  booleanValue = 3,
  arrayValue = 4,
  objectValue = 5,
};

// A dynamic value: null, a 64-bit integer, wide text, a bool, an array, or an
// object keyed by wide text. It carries host arguments, event values and the
// JSON documents of the servers.
//
// Objects keep their members sorted by key (code-point order), so iteration,
// Serialize and JSON output are the same for equal values whatever order the
// members were set in.
//
// Integers are one 64-bit slot: an unsigned 64-bit value above INT64_MAX is
// kept bit for bit and reads back exactly through uinteger64().
//
// Reading never fails: a conversion that does not apply gives 0, false or an
// empty text, and the const operator[] of a missing key or index gives the
// shared ProtoValue::null.
class VDD_API ProtoValue {
 public:
  using Array = std::vector<ProtoValue>;
  using Object = std::map<std::wstring, ProtoValue, std::less<>>;

  static const ProtoValue null;

  constexpr ProtoValue() = default;
  // An empty value of the given kind (0, empty text, false, [] or {}).
  ProtoValue(ValueType type);
  ProtoValue(int value) : data_(int64_t{value}) {}
  ProtoValue(unsigned value) : data_(int64_t{value}) {}
  ProtoValue(long value) : data_(int64_t{value}) {}
  ProtoValue(unsigned long value) : data_(static_cast<int64_t>(value)) {}
  ProtoValue(long long value) : data_(int64_t{value}) {}
  ProtoValue(unsigned long long value) : data_(static_cast<int64_t>(value)) {}
  ProtoValue(bool value) : data_(value) {}
  // Without this a literal L"..." would pick the bool constructor.
  ProtoValue(const wchar_t* text) : data_(std::wstring(text ? text : L"")) {}
  ProtoValue(std::wstring text) : data_(std::move(text)) {}
  ProtoValue(std::wstring_view text) : data_(std::wstring(text)) {}

  ValueType type() const { return static_cast<ValueType>(data_.index()); }
  bool is_null() const { return type() == nullValue; }
  bool is_integer() const { return type() == integerValue; }
  bool is_string() const { return type() == stringValue; }
  bool is_bool() const { return type() == booleanValue; }
  bool is_array() const { return type() == arrayValue; }
  bool is_object() const { return type() == objectValue; }
  // Null, an empty text, or an array or object without elements.
  bool empty() const;

  // Conversions. integer64() of a bool is 0 or 1; of a text its leading
  // decimal number, read the way _wtoi reads ("12ab" is 12, "x" is 0), but
  // over 64 bits (positive texts up to 2^64 - 1 keep their bits); of null,
  // arrays and objects 0. The narrower forms truncate that (so uinteger() of
  // 2^32 + 5 is 5).
  int integer() const { return static_cast<int>(integer64()); }
  unsigned uinteger() const { return static_cast<unsigned>(integer64()); }
  int64_t integer64() const;
  uint64_t uinteger64() const;
  // A bool as it is; any other value is true when its integer is non-zero.
  bool boolean() const;
  // A text as it is; an integer in signed decimal; a bool as "1" or "0";
  // null, arrays and objects as empty text.
  std::wstring string() const;

  // Elements of an array, members of an object; 0 for every other kind.
  size_t size() const;
  // Makes the value null.
  void clear() { data_ = std::monostate{}; }

  bool has_member(std::wstring_view key) const;
  // The member, or ProtoValue::null when it is missing or this is no object.
  const ProtoValue& operator[](std::wstring_view key) const;
  // The member, created as null when missing; a null value becomes an object
  // first. On a value of another kind the kind is replaced by an object.
  ProtoValue& operator[](std::wstring_view key);
  // Removes the member; true when there was one.
  bool remove_member(std::wstring_view key);

  // The element, or ProtoValue::null when out of range or this is no array.
  const ProtoValue& operator[](size_t index) const;
  // The element; the array grows with nulls to reach index. A value of
  // another kind becomes an array first.
  ProtoValue& operator[](size_t index);
  // Adds an element at the end (a non-array becomes an empty array first) and
  // returns it.
  ProtoValue& append(ProtoValue value);

  // The elements or members; empty for every other kind.
  const Array& elements() const;
  const Object& members() const;

  bool operator==(const ProtoValue& other) const = default;

  // The self-describing byte form (see ProtoValueSerialize.cpp). Texts are
  // stored as UTF-8, so a wide value that is no code point comes back as
  // U+FFFD.
  std::vector<uint8_t> Serialize() const;
  void Serialize(std::vector<uint8_t>& out) const;
  // Replaces this value with the one encoded in bytes. On any malformed,
  // truncated, trailing or too deeply nested input it returns false and
  // leaves this value unchanged.
  bool Deserialize(const uint8_t* bytes, size_t length);
  bool Deserialize(const std::vector<uint8_t>& bytes) { return Deserialize(bytes.data(), bytes.size()); }

  // Arrays and objects nest at most this deep in Deserialize and in the JSON
  // convertor (the top value is depth 1). Serialize writes any value, but a
  // deeper one does not read back.
  static constexpr int kMaxDepth = 64;

 private:
  Array& as_array();
  Object& as_object();

  // The variant's index is the ValueType.
  std::variant<std::monostate, int64_t, std::wstring, bool, Array, Object> data_;
};
