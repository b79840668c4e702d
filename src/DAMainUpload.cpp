// Upload policy: the speed limit handed to the UDP side and whether uploads
// may run while the player's games are running.

#include "AppConfig.h"
#include "DAMain.h"
#include "ManagerWrap.h"
#include "Protocol/RXPeerSession.h"
#include "platform/lumen/CodeConversion.h"
#include "platform/lumen/Logger.h"

static constexpr const wchar_t* kLogTag = L"DAMain";

namespace {
constexpr int kStatusInGame = 2;
}  // namespace

void CDAMain::SetUploadSpeedLimit(unsigned int kbPerSecond) {
  const auto fixed = static_cast<unsigned>(CSingleton<CAppConfig>::Instance().m_nFixedUploadLimit);
  m_uUploadLimit = fixed != 0 ? fixed : kbPerSecond;
  if (host_wrap* worker = CRXPeerSession::Instance().worker()) worker->set_upload_limit(UploadLimitBytesPerSecond());
  VDD_LOG(LOG_PROGRESS, L"当前上传限速值为:%dKB/s", m_uUploadLimit);
}

uint32_t CDAMain::UploadLimitBytesPerSecond() const {
  // A limit past 4 GiB/s saturates rather than wrapping to a small one.
  constexpr uint32_t kMaxKb = UINT32_MAX / 1024;
  return m_uUploadLimit > kMaxKb ? UINT32_MAX : m_uUploadLimit * 1024;
}

void CDAMain::SetOnlieGameSet(const std::wstring& gameIds) {
  if (gameIds.empty()) return;
  m_runningGames.clear();
  std::vector<std::wstring> pieces;
  CodeConversion::Split(gameIds, L";", pieces);
  for (const auto& piece : pieces)
    if (int id = CodeConversion::t2i(piece)) m_runningGames.insert(id);
}

bool CDAMain::IsCanUploadFileInGame() const {
  if (m_nUploadInGame != 1 || m_nUploadSpeedStatus != kStatusInGame) return true;
  if (m_runningGames.empty()) return false;
  for (int game : m_runningGames)
    if (!m_allowedGames.contains(game)) return false;
  return true;
}
