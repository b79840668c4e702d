#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/win/Export.h"

// Byte streams over memory. Packet builders write through OBufferStream and
// packet readers read through IBufferStream; both are bounds-checked, so a
// reader can never run past the bytes it was given.

class VDD_API IBaseStream {
 public:
  virtual ~IBaseStream() = default;
  // Copies up to `count` bytes into `out`; returns how many were copied,
  // 0 once the stream is exhausted or closed.
  virtual int read_raw(void* out, size_t count) = 0;
  virtual size_t size() const = 0;
  virtual void close() = 0;
};

class VDD_API OBaseStream {
 public:
  virtual ~OBaseStream() = default;
  // Appends `count` bytes; returns how many were written (0 once full or closed).
  virtual int write_raw(const void* in, size_t count) = 0;
  virtual void close() = 0;
  virtual void clear() = 0;
};

class VDD_API IBufferStream final : public IBaseStream {
 public:
  // With `copy` the stream keeps its own copy of the bytes; otherwise the
  // caller keeps them alive for the stream's lifetime.
  IBufferStream(const void* bytes, size_t length, bool copy);

  // A read asking for more than what is left copies nothing, returns 0 and
  // uses the stream up: a field is read whole or not at all, and the fields
  // after a cut-short one read as missing rather than from its bytes.
  int read_raw(void* out, size_t count) override;
  size_t size() const override { return length_; }
  size_t remaining() const { return length_ - position_; }
  void close() override;

 private:
  std::vector<uint8_t> owned_;
  const uint8_t* bytes_;
  size_t length_;
  size_t position_ = 0;
  bool closed_ = false;
};

class VDD_API OBufferStream final : public OBaseStream {
 public:
  // `capacity` bounds the stream: a write that would exceed it writes nothing.
  explicit OBufferStream(size_t capacity);

  int write_raw(const void* in, size_t count) override;
  void close() override { closed_ = true; }
  void clear() override { bytes_.clear(); }

  size_t size() const { return bytes_.size(); }
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t capacity_;
  bool closed_ = false;
};
