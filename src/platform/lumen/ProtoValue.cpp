/*
 * Implements a dynamic value over a variant whose index doubles as its kind. Reads check the kind
 * and fall back to 0, an empty text or a shared empty constant, leaving the value as it is. The
 * non-const operator[] and append go through as_array or as_object, which first replace a value of
 * another kind and so discard its content.
 */
#include "platform/lumen/ProtoValue.h"

#include <cwchar>
#include <cwctype>

// Initialised at compile time, so static initialisers elsewhere can refer to it in any order.
constinit const ProtoValue ProtoValue::null{};

namespace {

const ProtoValue::Array kNoElements;
const ProtoValue::Object kNoMembers;

// Text read as _wtoi reads it, widened to 64 bits: leading white space, an
// optional sign, decimal digits; saturates at the ends of the range.
int64_t TextToInteger(const std::wstring& text) {
  size_t i = 0;
  while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  uint64_t magnitude = 0;
  constexpr uint64_t kMax = UINT64_MAX;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    const auto digit = static_cast<uint64_t>(text[i] - L'0');
    // The limit is tested before multiplying, since the product could wrap. With
    // 1844674407370955161 read so far, a digit 5 still fits and gives exactly 2^64 - 1, while a 6
    // saturates; once saturated, further digits change nothing.
    magnitude = magnitude > (kMax - digit) / 10 ? kMax : magnitude * 10 + digit;
  }
  // The comparison comes before the negation so that the cast stays in range. A magnitude of
  // exactly 2^63 also takes the INT64_MIN branch, which is its correct value.
  if (negative) return magnitude > uint64_t{INT64_MAX} ? INT64_MIN : -static_cast<int64_t>(magnitude);
  // Positive texts keep the whole unsigned range, bit for bit, like integers.
  return static_cast<int64_t>(magnitude);
}

}  // namespace

// The enumerators serve as variant indexes here, so their numbers must match the order of data_'s
// alternatives. Null needs no step because data_ starts as monostate.
ProtoValue::ProtoValue(ValueType type) {
  switch (type) {
    case integerValue: data_.emplace<integerValue>(0); break;
    case stringValue: data_.emplace<stringValue>(); break;
    case booleanValue: data_.emplace<booleanValue>(false); break;
    case arrayValue: data_.emplace<arrayValue>(); break;
    case objectValue: data_.emplace<objectValue>(); break;
    case nullValue: break;
  }
}

bool ProtoValue::empty() const {
  switch (type()) {
    case nullValue: return true;
    case stringValue: return std::get<stringValue>(data_).empty();
    case arrayValue: return std::get<arrayValue>(data_).empty();
    case objectValue: return std::get<objectValue>(data_).empty();
    default: return false;
  }
}

int64_t ProtoValue::integer64() const {
  switch (type()) {
    case integerValue: return std::get<integerValue>(data_);
    case booleanValue: return std::get<booleanValue>(data_) ? 1 : 0;
    case stringValue: return TextToInteger(std::get<stringValue>(data_));
    default: return 0;
  }
}

uint64_t ProtoValue::uinteger64() const { return static_cast<uint64_t>(integer64()); }

bool ProtoValue::boolean() const { return is_bool() ? std::get<booleanValue>(data_) : integer64() != 0; }

std::wstring ProtoValue::string() const {
  switch (type()) {
    case stringValue: return std::get<stringValue>(data_);
    // An unsigned value above INT64_MAX shows as negative: 2^64 - 1 gives "-1".
    case integerValue: return std::to_wstring(std::get<integerValue>(data_));
    case booleanValue: return std::get<booleanValue>(data_) ? L"1" : L"0";
    default: return {};
  }
}

size_t ProtoValue::size() const {
  if (is_array()) return std::get<arrayValue>(data_).size();
  if (is_object()) return std::get<objectValue>(data_).size();
  return 0;
}

ProtoValue::Array& ProtoValue::as_array() {
  if (!is_array()) data_.emplace<arrayValue>();
  return std::get<arrayValue>(data_);
}

ProtoValue::Object& ProtoValue::as_object() {
  if (!is_object()) data_.emplace<objectValue>();
  return std::get<objectValue>(data_);
}

const ProtoValue::Array& ProtoValue::elements() const {
  return is_array() ? std::get<arrayValue>(data_) : kNoElements;
}

const ProtoValue::Object& ProtoValue::members() const {
  return is_object() ? std::get<objectValue>(data_) : kNoMembers;
}

bool ProtoValue::has_member(std::wstring_view key) const {
  const auto& object = members();
  return object.find(key) != object.end();
}

const ProtoValue& ProtoValue::operator[](std::wstring_view key) const {
  const auto& object = members();
  const auto found = object.find(key);
  return found == object.end() ? null : found->second;
}

ProtoValue& ProtoValue::operator[](std::wstring_view key) {
  auto& object = as_object();
  // lower_bound gives either the match or the place to insert, so one search serves both, and the
  // key is copied only when it is new.
  auto at = object.lower_bound(key);
  if (at == object.end() || at->first != key) at = object.emplace_hint(at, std::wstring(key), ProtoValue());
  return at->second;
}

bool ProtoValue::remove_member(std::wstring_view key) {
  // Tested first because as_object would turn a value of another kind into an object and lose its
  // content.
  if (!is_object()) return false;
  auto& object = std::get<objectValue>(data_);
  const auto found = object.find(key);
  if (found == object.end()) return false;
  object.erase(found);
  return true;
}

const ProtoValue& ProtoValue::operator[](size_t index) const {
  const auto& array = elements();
  return index < array.size() ? array[index] : null;
}

ProtoValue& ProtoValue::operator[](size_t index) {
  auto& array = as_array();
  // With 1 element, index 3 grows the array to 4, the new ones null. Growing may move the
  // elements, so references taken earlier can dangle.
  if (index >= array.size()) array.resize(index + 1);
  return array[index];
}

ProtoValue& ProtoValue::append(ProtoValue value) { return as_array().emplace_back(std::move(value)); }
