// The byte form of a ProtoValue (the hash-progress meta files hold it).
//
//   document := 'P' 'V' version:u8(=1) value            (nothing may follow)
//
//   value    := tag:u8 payload                          (integers big-endian)
//   +-----+--------------------------------------------------------------+
//   | tag | payload                                                      |
//   +-----+--------------------------------------------------------------+
//   |  0  | null: none                                                   |
//   |  1  | integer: i64 (two's complement, 8 bytes)                     |
//   |  2  | text: u32 byte count | UTF-8 bytes                           |
//   |  3  | bool: u8 0 or 1                                              |
//   |  4  | array: u32 count | count x value                             |
//   |  5  | object: u32 count | count x (u32 key bytes | UTF-8 key | value)|
//   +-----+--------------------------------------------------------------+
//
// Objects are written in key order. The reader accepts members in any order
// but rejects a key given twice, invalid UTF-8, a bool byte other than 0/1,
// any count or length beyond the bytes left, nesting deeper than kMaxDepth
// and trailing bytes: whatever it accepts, Serialize writes back the same.

#include <utf8.h>

#include <string>

#include "platform/lumen/BufferStream.h"
#include "platform/lumen/CodeConversion.h"
#include "platform/lumen/ProtoValue.h"

namespace {

constexpr uint8_t kMagic0 = 'P';
constexpr uint8_t kMagic1 = 'V';
constexpr uint8_t kVersion = 1;

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void PutU64(std::vector<uint8_t>& out, uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void PutText(std::vector<uint8_t>& out, const std::wstring& text) {
  const std::string utf8 = CodeConversion::t2utf8(text);
  PutU32(out, static_cast<uint32_t>(utf8.size()));
  out.insert(out.end(), utf8.begin(), utf8.end());
}

void PutValue(std::vector<uint8_t>& out, const ProtoValue& value) {
  out.push_back(value.type());
  switch (value.type()) {
    case nullValue: break;
    case integerValue: PutU64(out, value.uinteger64()); break;
    case stringValue: PutText(out, value.string()); break;
    case booleanValue: out.push_back(value.boolean() ? 1 : 0); break;
    case arrayValue:
      PutU32(out, static_cast<uint32_t>(value.size()));
      for (const auto& element : value.elements()) PutValue(out, element);
      break;
    case objectValue:
      PutU32(out, static_cast<uint32_t>(value.size()));
      for (const auto& [key, member] : value.members()) {
        PutText(out, key);
        PutValue(out, member);
      }
      break;
  }
}

class Reader {
 public:
  Reader(const uint8_t* bytes, size_t length) : in_(bytes, length, false) {}

  bool AtEnd() const { return in_.remaining() == 0; }

  bool U8(uint8_t& v) { return in_.read_raw(&v, 1) == 1; }

  bool U32(uint32_t& v) {
    uint8_t b[4];
    if (in_.read_raw(b, sizeof b) != sizeof b) return false;
    v = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    return true;
  }

  bool U64(uint64_t& v) {
    uint8_t b[8];
    if (in_.read_raw(b, sizeof b) != sizeof b) return false;
    v = 0;
    for (uint8_t byte : b) v = v << 8 | byte;
    return true;
  }

  bool Text(std::wstring& text) {
    uint32_t length = 0;
    if (!U32(length) || length > in_.remaining()) return false;
    std::string utf8(length, '\0');
    if (length && in_.read_raw(utf8.data(), length) != static_cast<int>(length)) return false;
    if (!utf8::is_valid(utf8.begin(), utf8.end())) return false;
    text = CodeConversion::utf82t(utf8);
    return true;
  }

  // A count of things that take at least one byte each cannot exceed what is left.
  bool Count(uint32_t& count) { return U32(count) && count <= in_.remaining(); }

  bool Value(ProtoValue& out, int depth) {
    uint8_t tag = 0;
    if (!U8(tag)) return false;
    switch (tag) {
      case nullValue: out = ProtoValue(); return true;
      case integerValue: {
        uint64_t v = 0;
        if (!U64(v)) return false;
        out = ProtoValue(static_cast<unsigned long long>(v));
        return true;
      }
      case stringValue: {
        std::wstring text;
        if (!Text(text)) return false;
        out = ProtoValue(std::move(text));
        return true;
      }
      case booleanValue: {
        uint8_t b = 0;
        if (!U8(b) || b > 1) return false;
        out = ProtoValue(b == 1);
        return true;
      }
      case arrayValue: return Array(out, depth);
      case objectValue: return Object(out, depth);
      default: return false;
    }
  }

 private:
  bool Array(ProtoValue& out, int depth) {
    uint32_t count = 0;
    if (depth > ProtoValue::kMaxDepth || !Count(count)) return false;
    out = ProtoValue(arrayValue);
    for (uint32_t i = 0; i < count; ++i)
      if (!Value(out.append(ProtoValue()), depth + 1)) return false;
    return true;
  }

  bool Object(ProtoValue& out, int depth) {
    uint32_t count = 0;
    if (depth > ProtoValue::kMaxDepth || !Count(count)) return false;
    out = ProtoValue(objectValue);
    for (uint32_t i = 0; i < count; ++i) {
      std::wstring key;
      if (!Text(key)) return false;
      ProtoValue& member = out[key];
      if (out.size() != i + 1) return false;  // the key was there already
      if (!Value(member, depth + 1)) return false;
    }
    return true;
  }

  IBufferStream in_;
};

}  // namespace

void ProtoValue::Serialize(std::vector<uint8_t>& out) const {
  out.push_back(kMagic0);
  out.push_back(kMagic1);
  out.push_back(kVersion);
  PutValue(out, *this);
}

std::vector<uint8_t> ProtoValue::Serialize() const {
  std::vector<uint8_t> out;
  Serialize(out);
  return out;
}

bool ProtoValue::Deserialize(const uint8_t* bytes, size_t length) {
  if (!bytes || length < 3 || bytes[0] != kMagic0 || bytes[1] != kMagic1 || bytes[2] != kVersion) return false;
  Reader reader(bytes + 3, length - 3);
  ProtoValue value;
  if (!reader.Value(value, 1) || !reader.AtEnd()) return false;
  *this = std::move(value);
  return true;
}
