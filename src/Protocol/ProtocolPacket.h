#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Protocol/CommandCodes.h"
#include "Protocol/PacketFields.h"
#include "platform/lumen/BufferStream.h"

// One packet layout for every protocol (TCP, uTP, UDP):
//
//   offset 0          2            4
//          +----------+------------+---------------------------+
//          | u16 len  | u16 command| fields, in the message's  |
//          |          |            | order (PacketFields.h)    |
//          +----------+------------+---------------------------+
//
// `len` counts the whole packet, these four bytes included, so a packet
// without fields is 4 bytes and no packet exceeds 65535 bytes.

inline constexpr size_t kMaxPacketSize = 0xFFFF;
inline constexpr size_t kPacketHeadSize = 4;

// The head of a packet being built: its command and the stream the packet is
// written into (replaced by every write, deleted with the head).
class L2R_HEADER {
 public:
  explicit L2R_HEADER(uint16_t command = 0) : ui16Command(command) {}

  // Drops the previous stream and starts an empty one of kMaxPacketSize.
  OBufferStream& NewStream();
  OBufferStream* stream() { return stream_.get(); }

  uint16_t ui16Command;

 private:
  std::unique_ptr<OBufferStream> stream_;
};

// Base of every outgoing message. The head is not owned: the sender keeps it
// next to the message (typically on the stack) for the message's lifetime.
class L2R_Base {
 public:
  explicit L2R_Base(L2R_HEADER* header) : m_pHeader(header) {}
  virtual ~L2R_Base() = default;
  L2R_Base(const L2R_Base&) = delete;
  L2R_Base& operator=(const L2R_Base&) = delete;

  // Serializes head and fields into the head's stream. False when there is
  // no head or the packet does not fit (a string or list past 65535, or more
  // than 65535 bytes in all); such a packet must not be sent.
  virtual bool write() = 0;

  // write(), then a copy of the packet's bytes; empty when write() failed.
  std::vector<uint8_t> build();

  L2R_HEADER* header() const { return m_pHeader; }

 protected:
  template <class Fields>
  bool WritePacket(Fields& fields) {
    if (m_pHeader == nullptr) return false;
    OBufferStream& out = m_pHeader->NewStream();
    PacketWriter writer(out);
    writer.u16(0);  // the length, patched below once the size is known
    writer.u16(m_pHeader->ui16Command);
    fields.fields(writer);
    return FinishPacket(out, writer.ok());
  }

 private:
  static bool FinishPacket(OBufferStream& out, bool written);

  L2R_HEADER* m_pHeader;
};

// A received packet: the bytes after the length field, from the command on.
class R2L_HEADER {
 public:
  virtual ~R2L_HEADER() = default;

  // Keeps a copy of the bytes and reads the command. False (command 0, which
  // no dispatcher accepts) when fewer than 2 bytes are given.
  virtual bool parse(const uint8_t* bytes, size_t length);

  IBufferStream* stream() { return stream_.get(); }

  uint16_t ui16Command = 0;

 private:
  std::unique_ptr<IBufferStream> stream_;
};

// Base of every incoming message; reads from a header it does not own.
class R2L_Base {
 public:
  explicit R2L_Base(R2L_HEADER* header) : m_pHeader(header) {}
  virtual ~R2L_Base() = default;
  R2L_Base(const R2L_Base&) = delete;
  R2L_Base& operator=(const R2L_Base&) = delete;

  // Reads the fields from the header's stream; true when every read worked.
  virtual bool read() = 0;

  R2L_HEADER* header() const { return m_pHeader; }

 protected:
  template <class Fields>
  bool ReadPacket(Fields& fields) {
    PacketReader reader(m_pHeader ? m_pHeader->stream() : nullptr, m_pHeader ? m_pHeader->ui16Command : 0);
    fields.fields(reader);
    return reader.ok();
  }

 private:
  R2L_HEADER* m_pHeader;
};

// A message of either direction made from one field list. `Fields` is a
// plain struct with its members in wire order, a `fields(V&)` template and
// its command as `kCommand`; the same struct serves the side that writes the
// message and the side that reads it.
template <class Fields>
class L2R_Message : public L2R_Base, public Fields {
 public:
  explicit L2R_Message(L2R_HEADER* header, const Fields& values = {}) : L2R_Base(header), Fields(values) {}
  bool write() override { return WritePacket(static_cast<Fields&>(*this)); }
};

template <class Fields>
class R2L_Message : public R2L_Base, public Fields {
 public:
  explicit R2L_Message(R2L_HEADER* header) : R2L_Base(header) {}
  bool read() override { return ReadPacket(static_cast<Fields&>(*this)); }
};

// The whole packet for `values`, head included; empty when it does not fit.
template <class Fields>
std::vector<uint8_t> BuildMessage(const Fields& values) {
  L2R_HEADER head(Fields::kCommand);
  L2R_Message<Fields> message(&head, values);
  return message.build();
}

// Reads `out` from a parsed header; the same rules and result as read().
template <class Fields>
bool ReadMessage(R2L_HEADER& header, Fields& out) {
  R2L_Message<Fields> message(&header);
  const bool complete = message.read();
  out = static_cast<Fields&>(message);
  return complete;
}

// A message without fields.
template <uint16_t Command>
struct NoFields {
  static constexpr uint16_t kCommand = Command;
  template <class V>
  void fields(V&) {}
  bool operator==(const NoFields&) const = default;
};

// A message whose only field is a client id.
template <uint16_t Command>
struct ClientIdFields {
  static constexpr uint16_t kCommand = Command;
  uint32_t ui32ClientId = 0;
  template <class V>
  void fields(V& v) {
    v.u32(ui32ClientId);
  }
  bool operator==(const ClientIdFields&) const = default;
};
