#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/lumen/BufferStream.h"

// Field visitors. Every message describes its fields once, in wire order, as
//
//   template <class V> void fields(V& v) { v.u32(ui32Seq); v.str(strSha1); ... }
//
// and PacketWriter turns that list into bytes while PacketReader fills it
// from bytes. A branch is plain code on a field already visited (the code is
// set before writing and read first when reading), a list is
// v.list(count, items) with items that have their own fields().
//
// Field encodings, all big-endian:
//
//   u8   [b]                     u16 [hi lo]
//   u32  [b3 b2 b1 b0]           u64 [high u32][low u32]
//   str  [u16 n][n bytes]        no terminator; "" is 00 00
//   list [u16 n][n elements]

class PacketWriter {
 public:
  explicit PacketWriter(OBufferStream& out) : out_(out) {}

  void u8(uint8_t value) { Put(&value, 1); }
  void u16(uint16_t value) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    Put(bytes, 2);
  }
  void u32(uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                              static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    Put(bytes, 4);
  }
  void u64(uint64_t value) {
    u32(static_cast<uint32_t>(value >> 32));
    u32(static_cast<uint32_t>(value));
  }
  void str(const std::string& text) {
    if (text.size() > 0xFFFF) {
      ok_ = false;
      return;
    }
    u16(static_cast<uint16_t>(text.size()));
    if (!text.empty()) Put(text.data(), text.size());
  }
  // Writes the items' own count, and keeps the message's count field equal to it.
  template <class Item>
  void list(uint16_t& count, std::vector<Item>& items) {
    if (items.size() > 0xFFFF) {
      ok_ = false;
      return;
    }
    count = static_cast<uint16_t>(items.size());
    u16(count);
    for (Item& item : items) item.fields(*this);
  }

  // False once anything did not fit: the packet is then unusable.
  bool ok() const { return ok_; }

 private:
  void Put(const void* bytes, size_t count) {
    if (out_.write_raw(bytes, count) != static_cast<int>(count)) ok_ = false;
  }

  OBufferStream& out_;
  bool ok_ = true;
};

// Reads fields from a received packet. A field that cannot be read is set to
// zero (a string to its announced length of zero bytes), logged once as
// "Pack Read Error! command:0x%x", and makes ok() false; reading goes on with
// the next field, so a short packet yields the fields it does hold.
class PacketReader {
 public:
  // `in` may be null (a header that never parsed): every field then fails.
  PacketReader(IBufferStream* in, uint16_t command) : in_(in), command_(command) {}

  void u8(uint8_t& value) {
    uint8_t byte = 0;
    value = Get(&byte, 1) ? byte : 0;
  }
  void u16(uint16_t& value) {
    uint8_t b[2] = {};
    value = Get(b, 2) ? static_cast<uint16_t>(b[0] << 8 | b[1]) : 0;
  }
  void u32(uint32_t& value) {
    uint8_t b[4] = {};
    value = Get(b, 4) ? (uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3]) : 0;
  }
  void u64(uint64_t& value) {
    uint32_t high = 0;
    uint32_t low = 0;
    u32(high);
    u32(low);
    value = uint64_t{high} << 32 | low;
  }
  void str(std::string& text) {
    uint16_t length = 0;
    u16(length);
    text.assign(length, '\0');
    if (length != 0) Get(text.data(), length);
  }
  // Reads the count, then that many items. Items are not read on once the
  // packet is used up or an item came out incomplete: a hostile count would
  // otherwise cost up to 65535 items of failed reads, each logged. The items
  // left unread count as one more failed read.
  template <class Item>
  void list(uint16_t& count, std::vector<Item>& items) {
    u16(count);
    items.clear();
    for (uint32_t i = 0; i < count; ++i) {
      if (in_ == nullptr || in_->remaining() == 0) {
        Fail();
        return;
      }
      const bool ok_before = ok_;
      ok_ = true;
      items.emplace_back();
      items.back().fields(*this);
      const bool item_complete = ok_;
      ok_ = ok_before && item_complete;
      if (!item_complete) {
        if (i + 1 < count) Fail();
        return;
      }
    }
  }

  bool ok() const { return ok_; }

 private:
  bool Get(void* out, size_t count) {
    if (in_ != nullptr && in_->read_raw(out, count) > 0) return true;
    Fail();
    return false;
  }
  void Fail();  // logs the failure; defined with the packet classes

  IBufferStream* in_;
  uint16_t command_;
  bool ok_ = true;
};
