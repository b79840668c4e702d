/*
 * Translates peer-to-peer messages between their field structs and the ProtoValue objects the host
 * works with. The FromValue functions read by key, convert texts through Text and narrow integers
 * with casts; RequestFileToValue goes the other way for a received request. The two Own functions
 * build this side's greeting, and the reply extends the greeting, so the two cannot disagree on
 * version or platform.
 */
#include "Peer/P2PMessageValues.h"

#include "platform/lumen/CodeConversion.h"

namespace {
std::string Text(const ProtoValue& value, const wchar_t* key) {
  return CodeConversion::t2utf8(value[key].string());
}
}  // namespace

L2P_P2P_HelloFields HelloFromValue(const ProtoValue& value) {
  L2P_P2P_HelloFields hello;
  hello.strClientDefVer = Text(value, L"strClientDefVer");
  // The cast keeps the low eight bits: 257 would arrive as 1.
  hello.ui8Platform = static_cast<uint8_t>(value[L"ui8Platform"].uinteger());
  return hello;
}

L2P_P2P_HelloReplyFields HelloReplyFromValue(const ProtoValue& value) {
  L2P_P2P_HelloReplyFields reply;
  reply.strClientDefVer = Text(value, L"strClientDefVer");
  reply.ui8Platform = static_cast<uint8_t>(value[L"ui8Platform"].uinteger());
  reply.ui8Status = static_cast<uint8_t>(value[L"ui8Status"].uinteger());
  return reply;
}

L2P_P2P_RequestFileFields RequestFileFromValue(const ProtoValue& value) {
  L2P_P2P_RequestFileFields request;
  request.strKeyword = Text(value, L"strKeyword");
  // Read with the 64-bit getter because an offset may pass 4 GiB, while the length field has only
  // 32 bits.
  request.ui64Offset = value[L"ui64Offset"].uinteger64();
  request.ui32Len = value[L"ui32Len"].uinteger();
  return request;
}

L2P_P2P_RequestFileReplyFields RequestFileReplyFromValue(const ProtoValue& value) {
  L2P_P2P_RequestFileReplyFields reply;
  reply.strKeyword = Text(value, L"strKeyword");
  reply.ui16Code = static_cast<uint16_t>(value[L"ui16Code"].uinteger());
  reply.strMsg = Text(value, L"strMsg");
  return reply;
}

L2P_P2P_SendPartFileReplyFields SendPartFileReplyFromValue(const ProtoValue& value) {
  L2P_P2P_SendPartFileReplyFields reply;
  reply.ui64Offset = value[L"ui64Offset"].uinteger64();
  reply.ui32Len = value[L"ui32Len"].uinteger();
  reply.ui16Code = static_cast<uint16_t>(value[L"ui16Code"].uinteger());
  reply.strMsg = Text(value, L"strMsg");
  return reply;
}

L2P_P2P_CancelPartFileFields CancelPartFileFromValue(const ProtoValue& value) {
  L2P_P2P_CancelPartFileFields cancel;
  cancel.strKeyword = Text(value, L"strKeyword");
  return cancel;
}

ProtoValue RequestFileToValue(const L2P_P2P_RequestFileFields& request) {
  ProtoValue value(objectValue);
  value[L"strKeyword"] = CodeConversion::utf82t(request.strKeyword);
  // uint64_t is unsigned long on some platforms; the cast hands ProtoValue the same type on each
  // of them.
  value[L"ui64Offset"] = static_cast<unsigned long long>(request.ui64Offset);
  value[L"ui32Len"] = request.ui32Len;
  return value;
}

ProtoValue OwnHelloValue() {
  ProtoValue value(objectValue);
  value[L"strClientDefVer"] = CodeConversion::KtStrFormat(L"%d.%d.%d", 0, 2, 25);
  value[L"ui8Platform"] = static_cast<int>(kP2PPlatform);
  return value;
}

ProtoValue OwnHelloReplyValue() {
  ProtoValue value = OwnHelloValue();
  // Zero is the status on which CRXDownloadPeer::OnPeerReady goes on to request the file; a
  // nonzero one makes it report a failure.
  value[L"ui8Status"] = 0;
  return value;
}
