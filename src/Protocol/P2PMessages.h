#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Protocol/ProtocolPacket.h"

// Messages between two clients over their uTP connection. One struct per
// message serves both ends (the fields are the same either way):
//   sending:   L2P_P2P_X        (L2R_Message)
//   receiving: P2L_P2P_Recv_X   (R2L_Message)
// Diagrams show the fields after the 4-byte packet head.
//
// A download runs as: Hello -> HelloReply -> RequestFile -> RequestFileReply
// -> SendPartFile x n (the last with ui8LastPart 1); SendPartFileReply and
// CancelPartFile may come at any time.

// What this library says about itself in Hello and HelloReply.
inline constexpr const char* kP2PClientDefVer = "0.2.25";
inline constexpr uint8_t kP2PPlatform = 1;

// The largest data chunk of one SendPartFile. With its 15 bytes of fields and
// the 4-byte head such a packet is 32787 bytes.
inline constexpr size_t kMaxPartDataSize = 32768;

// 0x0401, sent by the downloading side once its connection is up.
//   [str strClientDefVer][u8 ui8Platform]
struct L2P_P2P_HelloFields {
  static constexpr uint16_t kCommand = ProtocolCommand::P2PHello;
  std::string strClientDefVer = kP2PClientDefVer;
  uint8_t ui8Platform = kP2PPlatform;
  template <class V>
  void fields(V& v) {
    v.str(strClientDefVer);
    v.u8(ui8Platform);
  }
  bool operator==(const L2P_P2P_HelloFields&) const = default;
};

// 0x0402, the answer to a hello; this library answers with status 0.
//   [str strClientDefVer][u8 ui8Platform][u8 ui8Status]
struct L2P_P2P_HelloReplyFields {
  static constexpr uint16_t kCommand = ProtocolCommand::P2PHelloReply;
  std::string strClientDefVer = kP2PClientDefVer;
  uint8_t ui8Platform = kP2PPlatform;
  uint8_t ui8Status = 0;
  template <class V>
  void fields(V& v) {
    v.str(strClientDefVer);
    v.u8(ui8Platform);
    v.u8(ui8Status);
  }
  bool operator==(const L2P_P2P_HelloReplyFields&) const = default;
};

// 0x0405, asks for a byte range of the file named by the keyword.
//   [str strKeyword][u64 ui64Offset][u32 ui32Len]
struct L2P_P2P_RequestFileFields {
  static constexpr uint16_t kCommand = ProtocolCommand::P2PRequestFile;
  std::string strKeyword;
  uint64_t ui64Offset = 0;
  uint32_t ui32Len = 0;
  template <class V>
  void fields(V& v) {
    v.str(strKeyword);
    v.u64(ui64Offset);
    v.u32(ui32Len);
  }
  bool operator==(const L2P_P2P_RequestFileFields&) const = default;
};

// 0x0406, accepts (code 0) or refuses a request.
//   [str strKeyword][u16 ui16Code][str strMsg]
struct L2P_P2P_RequestFileReplyFields {
  static constexpr uint16_t kCommand = ProtocolCommand::P2PRequestFileReply;
  std::string strKeyword;
  uint16_t ui16Code = 0;
  std::string strMsg;
  template <class V>
  void fields(V& v) {
    v.str(strKeyword);
    v.u16(ui16Code);
    v.str(strMsg);
  }
  bool operator==(const L2P_P2P_RequestFileReplyFields&) const = default;
};

// 0x0407, one chunk of file data, raw bytes, with the CRC-32 of those bytes
// (Crc32.h). A reader takes any chunk length the packet holds; checking it
// against the request (1 to kMaxPartDataSize bytes, inside the range) is the
// receiving peer's job.
//   [u8 ui8LastPart][u64 ui64Offset][str strPartData][u32 ui32PartCrc]
struct L2P_P2P_SendPartFileFields {
  static constexpr uint16_t kCommand = ProtocolCommand::P2PSendPartFile;
  uint8_t ui8LastPart = 0;  // 1 on the chunk that ends the requested range
  uint64_t ui64Offset = 0;
  std::string strPartData;
  uint32_t ui32PartCrc = 0;
  template <class V>
  void fields(V& v) {
    v.u8(ui8LastPart);
    v.u64(ui64Offset);
    v.str(strPartData);
    v.u32(ui32PartCrc);
  }
  bool operator==(const L2P_P2P_SendPartFileFields&) const = default;
};

// 0x0408, the receiver's answer to one chunk.
//   [u64 ui64Offset][u32 ui32Len][u16 ui16Code][str strMsg]
struct L2P_P2P_SendPartFileReplyFields {
  static constexpr uint16_t kCommand = ProtocolCommand::P2PSendPartFileReply;
  uint64_t ui64Offset = 0;
  uint32_t ui32Len = 0;
  uint16_t ui16Code = 0;
  std::string strMsg;
  template <class V>
  void fields(V& v) {
    v.u64(ui64Offset);
    v.u32(ui32Len);
    v.u16(ui16Code);
    v.str(strMsg);
  }
  bool operator==(const L2P_P2P_SendPartFileReplyFields&) const = default;
};

// 0x0409, withdraws the request for a file.
//   [str strKeyword]
struct L2P_P2P_CancelPartFileFields {
  static constexpr uint16_t kCommand = ProtocolCommand::P2PCancelPartFile;
  std::string strKeyword;
  template <class V>
  void fields(V& v) {
    v.str(strKeyword);
  }
  bool operator==(const L2P_P2P_CancelPartFileFields&) const = default;
};

using L2P_P2P_Hello = L2R_Message<L2P_P2P_HelloFields>;
using L2P_P2P_HelloReply = L2R_Message<L2P_P2P_HelloReplyFields>;
using L2P_P2P_RequestFile = L2R_Message<L2P_P2P_RequestFileFields>;
using L2P_P2P_RequestFileReply = L2R_Message<L2P_P2P_RequestFileReplyFields>;
using L2P_P2P_SendPartFile = L2R_Message<L2P_P2P_SendPartFileFields>;
using L2P_P2P_SendPartFileReply = L2R_Message<L2P_P2P_SendPartFileReplyFields>;
using L2P_P2P_CancelPartFile = L2R_Message<L2P_P2P_CancelPartFileFields>;

using P2L_P2P_Recv_Hello = R2L_Message<L2P_P2P_HelloFields>;
using P2L_P2P_Recv_HelloReply = R2L_Message<L2P_P2P_HelloReplyFields>;
using P2L_P2P_Recv_RequestFile = R2L_Message<L2P_P2P_RequestFileFields>;
using P2L_P2P_Recv_RequestFileReply = R2L_Message<L2P_P2P_RequestFileReplyFields>;
using P2L_P2P_Recv_SendPartFile = R2L_Message<L2P_P2P_SendPartFileFields>;
using P2L_P2P_Recv_SendPartFileReply = R2L_Message<L2P_P2P_SendPartFileReplyFields>;
using P2L_P2P_Recv_CancelPartFile = R2L_Message<L2P_P2P_CancelPartFileFields>;
