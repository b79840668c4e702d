#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Protocol/ProtocolPacket.h"

// Messages between the client and the peer server (TCP). Each message's
// fields are one struct, used by both ends:
//   client: C2PS_X (writes)   PS2C_X (reads)
//   server: C2PS_X_In (reads) PS2C_X_Out (writes)
// Diagrams show the fields after the 4-byte packet head.

// 0x0100, sent first on every connection, unscrambled; always 00 08 01 00 00 02 00 00.
//   [u8 ui8ConnectArg1 = 0][u8 ui8ConnectArg2 = 2][str strConnectArg = ""]
struct C2PS_ConnectFields {
  static constexpr uint16_t kCommand = ProtocolCommand::PsConnect;
  uint8_t ui8ConnectArg1 = 0;
  uint8_t ui8ConnectArg2 = 2;
  std::string strConnectArg;
  template <class V>
  void fields(V& v) {
    v.u8(ui8ConnectArg1);
    v.u8(ui8ConnectArg2);
    v.str(strConnectArg);
  }
  bool operator==(const C2PS_ConnectFields&) const = default;
};

// 0x0100, the server's answer, unscrambled. The key is 16 hex digits.
//   [str strStreamKey][u32 ui32ConnectParam]
struct PS2C_ConnectFields {
  static constexpr uint16_t kCommand = ProtocolCommand::PsConnect;
  std::string strStreamKey;
  uint32_t ui32ConnectParam = 0;
  template <class V>
  void fields(V& v) {
    v.str(strStreamKey);
    v.u32(ui32ConnectParam);
  }
  bool operator==(const PS2C_ConnectFields&) const = default;
};

// 0x0101, the first scrambled packet.
//   [u8 ui8ClientType = 1][str strClientVer "0.2.25"][u32 ui32ClientId]
struct C2PS_LoginFields {
  static constexpr uint16_t kCommand = ProtocolCommand::PsLogin;
  uint8_t ui8ClientType = 1;
  std::string strClientVer;
  uint32_t ui32ClientId = 0;
  template <class V>
  void fields(V& v) {
    v.u8(ui8ClientType);
    v.str(strClientVer);
    v.u32(ui32ClientId);
  }
  bool operator==(const C2PS_LoginFields&) const = default;
};

// 0x0101, the login result.
//   [u16 ui16Code] code 0:  [str strUdpServers][str strUdpTicket][str strNatServers]
//                  code !0: [str strMsg][str strInfo]
struct PS2C_LoginFields {
  static constexpr uint16_t kCommand = ProtocolCommand::PsLogin;
  uint16_t ui16Code = 0;
  std::string strUdpServers;  // JSON array of rendezvous server addresses
  std::string strUdpTicket;
  std::string strNatServers;  // JSON array of NAT-check server addresses
  std::string strMsg;
  std::string strInfo;
  template <class V>
  void fields(V& v) {
    v.u16(ui16Code);
    if (ui16Code == 0) {
      v.str(strUdpServers);
      v.str(strUdpTicket);
      v.str(strNatServers);
    } else {
      v.str(strMsg);
      v.str(strInfo);
    }
  }
  bool operator==(const PS2C_LoginFields&) const = default;
};

// 0x0102 both ways, no fields (00 04 01 02).
using C2PS_HeartBitFields = NoFields<ProtocolCommand::PsHeartBit>;
using PS2C_HeartBitFields = NoFields<ProtocolCommand::PsHeartBit>;

//   [str strUrl][str strSha1][str strFileSize (decimal text)]
struct ShareFileItem {
  std::string strUrl;
  std::string strSha1;
  std::string strFileSize;
  template <class V>
  void fields(V& v) {
    v.str(strUrl);
    v.str(strSha1);
    v.str(strFileSize);
  }
  bool operator==(const ShareFileItem&) const = default;
};

// 0x0120, files this client can serve. The count is written from the list.
//   [u32 ui32Seq][u16 ui16FileCount][ShareFileItem x count]
struct C2PS_ShareFileFields {
  static constexpr uint16_t kCommand = ProtocolCommand::PsShareFile;
  uint32_t ui32Seq = 0;
  uint16_t ui16FileCount = 0;
  std::vector<ShareFileItem> files;
  template <class V>
  void fields(V& v) {
    v.u32(ui32Seq);
    v.list(ui16FileCount, files);
  }
  bool operator==(const C2PS_ShareFileFields&) const = default;
};

// 0x0120, the answer.
//   [u32 ui32Seq][u16 ui16Code] code !0: [str strMsg]
struct PS2C_ShareFileFields {
  static constexpr uint16_t kCommand = ProtocolCommand::PsShareFile;
  uint32_t ui32Seq = 0;
  uint16_t ui16Code = 0;
  std::string strMsg;
  template <class V>
  void fields(V& v) {
    v.u32(ui32Seq);
    v.u16(ui16Code);
    if (ui16Code != 0) v.str(strMsg);
  }
  bool operator==(const PS2C_ShareFileFields&) const = default;
};

// 0x0130, asks for clients that hold a file. strExpectedNum is a u16.
//   [u32 ui32Seq][str strSha1][u16 strExpectedNum]
struct C2PS_SearchSourceFields {
  static constexpr uint16_t kCommand = ProtocolCommand::PsSearchSource;
  uint32_t ui32Seq = 0;
  std::string strSha1;
  uint16_t strExpectedNum = 0;
  template <class V>
  void fields(V& v) {
    v.u32(ui32Seq);
    v.str(strSha1);
    v.u16(strExpectedNum);
  }
  bool operator==(const C2PS_SearchSourceFields&) const = default;
};

//   [str strIp][u16 ui16Port][u32 ui32ClientId][str strPeerInfo (JSON object)]
struct SearchSourceItem {
  std::string strIp;
  uint16_t ui16Port = 0;
  uint32_t ui32ClientId = 0;
  std::string strPeerInfo;
  template <class V>
  void fields(V& v) {
    v.str(strIp);
    v.u16(ui16Port);
    v.u32(ui32ClientId);
    v.str(strPeerInfo);
  }
  bool operator==(const SearchSourceItem&) const = default;
};

// 0x0130, the sources found.
//   [u32 ui32Seq][u16 ui16Code]
//     code !0: [str strMsg]
//     code 0:  [str strUrl][str strSha1][str strFileSize][u16 ui16SourceCount][SearchSourceItem x count]
struct PS2C_SearchSourceFields {
  static constexpr uint16_t kCommand = ProtocolCommand::PsSearchSource;
  uint32_t ui32Seq = 0;
  uint16_t ui16Code = 0;
  std::string strMsg;
  std::string strUrl;
  std::string strSha1;
  std::string strFileSize;
  uint16_t ui16SourceCount = 0;
  std::vector<SearchSourceItem> sources;
  template <class V>
  void fields(V& v) {
    v.u32(ui32Seq);
    v.u16(ui16Code);
    if (ui16Code != 0) {
      v.str(strMsg);
      return;
    }
    v.str(strUrl);
    v.str(strSha1);
    v.str(strFileSize);
    v.list(ui16SourceCount, sources);
  }
  bool operator==(const PS2C_SearchSourceFields&) const = default;
};

// 0x0140, asks the server to have that client connect back to us.
//   [u32 ui32ClientId]
using C2PS_ConnectBackRequestFields = ClientIdFields<ProtocolCommand::PsConnectBackRequest>;

// 0x0140, the answer.
//   [u16 ui16Code][str strMsg]
struct PS2C_ConnectBackRequestFields {
  static constexpr uint16_t kCommand = ProtocolCommand::PsConnectBackRequest;
  uint16_t ui16Code = 0;
  std::string strMsg;
  template <class V>
  void fields(V& v) {
    v.u16(ui16Code);
    v.str(strMsg);
  }
  bool operator==(const PS2C_ConnectBackRequestFields&) const = default;
};

// 0x0141, unasked: a client to reach through the rendezvous server.
//   [u32 ui32ClientId][str strIp][u16 ui16Port][u32 ui32Uid]
struct PS2C_ConnectBackResponseFields {
  static constexpr uint16_t kCommand = ProtocolCommand::PsConnectBackResponse;
  uint32_t ui32ClientId = 0;
  std::string strIp;
  uint16_t ui16Port = 0;
  uint32_t ui32Uid = 0;
  template <class V>
  void fields(V& v) {
    v.u32(ui32ClientId);
    v.str(strIp);
    v.u16(ui16Port);
    v.u32(ui32Uid);
  }
  bool operator==(const PS2C_ConnectBackResponseFields&) const = default;
};

// 0x0150, unasked: the server-side settings as a JSON object.
//   [str strSysConfig]
struct PS2C_SysConfigFields {
  static constexpr uint16_t kCommand = ProtocolCommand::PsSysConfig;
  std::string strSysConfig;
  template <class V>
  void fields(V& v) {
    v.str(strSysConfig);
  }
  bool operator==(const PS2C_SysConfigFields&) const = default;
};

// 0x0155.  client: [u32 ui32UserInfo]   server: [u8 ui8Result]
struct C2PS_UserInfoFields {
  static constexpr uint16_t kCommand = ProtocolCommand::PsUserInfo;
  uint32_t ui32UserInfo = 0;
  template <class V>
  void fields(V& v) {
    v.u32(ui32UserInfo);
  }
  bool operator==(const C2PS_UserInfoFields&) const = default;
};

struct PS2C_UserInfoFields {
  static constexpr uint16_t kCommand = ProtocolCommand::PsUserInfo;
  uint8_t ui8Result = 0;
  template <class V>
  void fields(V& v) {
    v.u8(ui8Result);
  }
  bool operator==(const PS2C_UserInfoFields&) const = default;
};

// 0x0156, client only: the NAT type found by the UDP side.
//   [u8 ui8NatType]
struct C2PS_NatCheckResultFields {
  static constexpr uint16_t kCommand = ProtocolCommand::PsNatCheckResult;
  uint8_t ui8NatType = 0;
  template <class V>
  void fields(V& v) {
    v.u8(ui8NatType);
  }
  bool operator==(const C2PS_NatCheckResultFields&) const = default;
};

// The client's side.
using C2PS_Connect = L2R_Message<C2PS_ConnectFields>;
using C2PS_Login = L2R_Message<C2PS_LoginFields>;
using C2PS_HeartBit = L2R_Message<C2PS_HeartBitFields>;
using C2PS_ShareFile = L2R_Message<C2PS_ShareFileFields>;
using C2PS_SearchSource = L2R_Message<C2PS_SearchSourceFields>;
using C2PS_ConnectBackRequest = L2R_Message<C2PS_ConnectBackRequestFields>;
using C2PS_UserInfo = L2R_Message<C2PS_UserInfoFields>;
using C2PS_NatCheckResult = L2R_Message<C2PS_NatCheckResultFields>;

using PS2C_Connect = R2L_Message<PS2C_ConnectFields>;
using PS2C_Login = R2L_Message<PS2C_LoginFields>;
using PS2C_HeartBit = R2L_Message<PS2C_HeartBitFields>;
using PS2C_ShareFile = R2L_Message<PS2C_ShareFileFields>;
using PS2C_SearchSource = R2L_Message<PS2C_SearchSourceFields>;
using PS2C_ConnectBackRequest = R2L_Message<PS2C_ConnectBackRequestFields>;
using PS2C_ConnectBackResponse = R2L_Message<PS2C_ConnectBackResponseFields>;
using PS2C_SysConfig = R2L_Message<PS2C_SysConfigFields>;
using PS2C_UserInfo = R2L_Message<PS2C_UserInfoFields>;

// The peer server's side.
using C2PS_Connect_In = R2L_Message<C2PS_ConnectFields>;
using C2PS_Login_In = R2L_Message<C2PS_LoginFields>;
using C2PS_HeartBit_In = R2L_Message<C2PS_HeartBitFields>;
using C2PS_ShareFile_In = R2L_Message<C2PS_ShareFileFields>;
using C2PS_SearchSource_In = R2L_Message<C2PS_SearchSourceFields>;
using C2PS_ConnectBackRequest_In = R2L_Message<C2PS_ConnectBackRequestFields>;
using C2PS_UserInfo_In = R2L_Message<C2PS_UserInfoFields>;
using C2PS_NatCheckResult_In = R2L_Message<C2PS_NatCheckResultFields>;

using PS2C_Connect_Out = L2R_Message<PS2C_ConnectFields>;
using PS2C_Login_Out = L2R_Message<PS2C_LoginFields>;
using PS2C_HeartBit_Out = L2R_Message<PS2C_HeartBitFields>;
using PS2C_ShareFile_Out = L2R_Message<PS2C_ShareFileFields>;
using PS2C_SearchSource_Out = L2R_Message<PS2C_SearchSourceFields>;
using PS2C_ConnectBackRequest_Out = L2R_Message<PS2C_ConnectBackRequestFields>;
using PS2C_ConnectBackResponse_Out = L2R_Message<PS2C_ConnectBackResponseFields>;
using PS2C_SysConfig_Out = L2R_Message<PS2C_SysConfigFields>;
using PS2C_UserInfo_Out = L2R_Message<PS2C_UserInfoFields>;
