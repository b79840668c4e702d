/*
 * Converts between raw datagrams and header fields, extension chain and payload. ParsePacket walks
 * the datagram once through a Reader, checking the remaining length before it reads, and
 * WriteHeader puts the same fields at fixed offsets. The parsed spans point into the caller's
 * datagram, so they last only as long as its bytes.
 */
#include "utp/UtpPacket.h"

namespace utp {
namespace {

// Bounds-checked big-endian reader over a byte span.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  // The reads below check nothing themselves; calling this first keeps pos_ within the span, so
  // the subtraction cannot wrap.
  bool Has(size_t n) const { return bytes_.size() - pos_ >= n; }
  uint8_t U8() { return bytes_[pos_++]; }
  uint16_t U16() {
    const uint16_t v = static_cast<uint16_t>((bytes_[pos_] << 8) | bytes_[pos_ + 1]);
    pos_ += 2;
    return v;
  }
  uint32_t U32() {
    const uint32_t v = (uint32_t{bytes_[pos_]} << 24) | (uint32_t{bytes_[pos_ + 1]} << 16) |
                       (uint32_t{bytes_[pos_ + 2]} << 8) | uint32_t{bytes_[pos_ + 3]};
    pos_ += 4;
    return v;
  }
  std::span<const uint8_t> Take(size_t n) {
    auto s = bytes_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  std::span<const uint8_t> Rest() const { return bytes_.subspan(pos_); }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

void PutU16(uint8_t* out, uint16_t v) {
  out[0] = static_cast<uint8_t>(v >> 8);
  out[1] = static_cast<uint8_t>(v);
}

void PutU32(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v >> 24);
  out[1] = static_cast<uint8_t>(v >> 16);
  out[2] = static_cast<uint8_t>(v >> 8);
  out[3] = static_cast<uint8_t>(v);
}

}  // namespace

// On false, out may already be partly overwritten.
bool ParsePacket(std::span<const uint8_t> datagram, ParsedPacket& out) {
  Reader r(datagram);
  if (!r.Has(kHeaderSize)) return false;
  PacketHeader& h = out.header;
  h.connection_id = r.U32();
  h.ts_seconds = r.U32();
  h.ts_micros = r.U32();
  h.ts_difference = r.U32();
  h.window = r.U8();
  h.extension = r.U8();
  h.type = r.U8();
  h.seq_nr = r.U16();
  h.ack_nr = r.U16();
  if (h.connection_id == 0 || h.type > ST_SYN) return false;
  // Drops a span left by an earlier parse when out is reused.
  out.sack = {};
  uint8_t next = h.extension;
  // An element's type comes from the element before it, the first from the header. Each pass
  // consumes at least two bytes, so the datagram's length bounds the loop.
  while (next != EXT_NONE) {
    if (!r.Has(2)) return false;
    const uint8_t following = r.U8();
    const uint8_t length = r.U8();
    if (!r.Has(length)) return false;
    auto body = r.Take(length);
    if (next == EXT_SACK) {
      if (length == 0 || length % 4 != 0) return false;
      // A repeated selective ACK replaces the earlier one.
      out.sack = body;
    }
    next = following;
  }
  out.payload = r.Rest();
  return true;
}

void WriteHeader(const PacketHeader& h, uint8_t* out) {
  PutU32(out, h.connection_id);
  PutU32(out + 4, h.ts_seconds);
  PutU32(out + 8, h.ts_micros);
  PutU32(out + 12, h.ts_difference);
  out[16] = h.window;
  out[17] = h.extension;
  out[18] = h.type;
  PutU16(out + 19, h.seq_nr);
  PutU16(out + 21, h.ack_nr);
}

void StampTime(PacketHeader& header, uint64_t now_micros) {
  // A reading of 5000123 becomes 5 and 123.
  header.ts_seconds = static_cast<uint32_t>(now_micros / 1000000u);
  header.ts_micros = static_cast<uint32_t>(now_micros % 1000000u);
}

uint8_t EncodeWindow(size_t free_bytes) {
  // Rounding up keeps a small space from reading as a closed window: 1 byte gives 1, 351 give 2, 0
  // stays 0.
  const size_t units = (free_bytes + kWindowUnit - 1) / kWindowUnit;
  return static_cast<uint8_t>(units > 255 ? 255 : units);
}

}  // namespace utp
