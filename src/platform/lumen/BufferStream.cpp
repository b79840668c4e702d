/*
 * Copies packet fields in and out of memory whole or not at all: a request that does not fit
 * returns 0, so callers never handle a partial field.
 */
#include "platform/lumen/BufferStream.h"

#include <cstring>

IBufferStream::IBufferStream(const void* bytes, size_t length, bool copy)
    : bytes_(static_cast<const uint8_t*>(bytes)), length_(bytes ? length : 0) {
  if (copy && length_ > 0) {
    owned_.assign(bytes_, bytes_ + length_);
    // From here on reads use the copy, so the caller may free its memory.
    bytes_ = owned_.data();
  }
}

int IBufferStream::read_raw(void* out, size_t count) {
  if (closed_ || count == 0) return 0;
  if (count > remaining()) {
    position_ = length_;
    return 0;
  }
  std::memcpy(out, bytes_ + position_, count);
  position_ += count;
  return static_cast<int>(count);
}

void IBufferStream::close() {
  closed_ = true;
  owned_.clear();
  bytes_ = nullptr;
  length_ = position_ = 0;
}

// The whole capacity up front: a packet grows to its size without moving.
OBufferStream::OBufferStream(size_t capacity) : capacity_(capacity) { bytes_.reserve(capacity); }

int OBufferStream::write_raw(const void* in, size_t count) {
  // Subtracting cannot wrap, because the size never exceeds capacity_: with capacity 10 and 8
  // bytes held, a count of 3 is more than 2 and nothing is written.
  if (closed_ || count == 0 || count > capacity_ - bytes_.size()) return 0;
  const auto* p = static_cast<const uint8_t*>(in);
  bytes_.insert(bytes_.end(), p, p + count);
  return static_cast<int>(count);
}
