// Hands arbitrary peer-server packets to the controller through the
// session's dispatcher: the receivers and their JSON payloads (login
// servers, search results, system configuration) must take any bytes.
//
// Input: [u8 which PS2C command][packet bytes after the command...]

#include <cstddef>
#include <cstdint>
#include <vector>

#include "DAMain.h"
#include "Protocol/PsSession.h"
#include "platform/win/ThreadTimer.h"

namespace {

constexpr uint16_t kCommands[] = {
    ProtocolCommand::PsConnect,
    ProtocolCommand::PsLogin,
    ProtocolCommand::PsHeartBit,
    ProtocolCommand::PsShareFile,
    ProtocolCommand::PsSearchSource,
    ProtocolCommand::PsConnectBackRequest,
    ProtocolCommand::PsConnectBackResponse,
    ProtocolCommand::PsSysConfig,
    ProtocolCommand::PsUserInfo,
};

bool StartController() {
  CDAMain& controller = CDAMain::Instance();
  controller.DoInit();
  // Only the packets drive the controller here.
  KillTimer(nullptr, controller.m_uSecondTimer);
  KillTimer(nullptr, controller.m_uTenthTimer);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = StartController();
  (void)started;
  if (size == 0) return 0;
  const uint16_t command = kCommands[data[0] % (sizeof(kCommands) / sizeof(kCommands[0]))];
  std::vector<uint8_t> packet = {static_cast<uint8_t>(command >> 8), static_cast<uint8_t>(command)};
  packet.insert(packet.end(), data + 1, data + size);
  R2L_HEADER header;
  header.parse(packet.data(), packet.size());
  PsSession::Instance().PS2CPack(header);
  return 0;
}
