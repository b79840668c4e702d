/*
 * Turns outgoing messages into length-prefixed bytes and splits the command off incoming ones;
 * build() runs the message's write(), which ends in FinishPacket.
 */
#include "Protocol/ProtocolPacket.h"

#include "platform/lumen/Logger.h"

static constexpr const wchar_t* kLogTag = L"Protocol\\ProtocolPacket";

void PacketReader::Fail() {
  ok_ = false;
  VDD_LOG(LOG_ERROR, L"Pack Read Error! command:0x%x", static_cast<unsigned>(command_));
}

OBufferStream& L2R_HEADER::NewStream() {
  stream_ = std::make_unique<OBufferStream>(kMaxPacketSize);
  return *stream_;
}

std::vector<uint8_t> L2R_Base::build() {
  if (!write()) return {};
  const OBufferStream& out = *m_pHeader->stream();
  return out.bytes();
}

bool L2R_Base::FinishPacket(OBufferStream& out, bool written) {
  if (!written) {
    out.clear();
    return false;
  }
  const size_t size = out.size();
  // Overwrites the zero placeholder from WritePacket, high byte first; an 8-byte packet gets 00
  // 08.
  out.data()[0] = static_cast<uint8_t>(size >> 8);
  out.data()[1] = static_cast<uint8_t>(size);
  return true;
}

bool R2L_HEADER::parse(const uint8_t* bytes, size_t length) {
  ui16Command = 0;
  stream_ = std::make_unique<IBufferStream>(bytes, length, true);
  if (length < 2) return false;
  uint8_t command[2] = {};
  // Moves the stream past the command, so ReadPacket starts at the first field; bytes 01 20 give
  // 0x0120.
  stream_->read_raw(command, 2);
  ui16Command = static_cast<uint16_t>(command[0] << 8 | command[1]);
  return true;
}
