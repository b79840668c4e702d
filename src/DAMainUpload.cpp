// Upload policy: the speed limit handed to the UDP side and whether uploads
// may run while the player's games are running.

#include "AppConfig.h"
#include "DAMain.h"
#include "platform/lumen/CodeConversion.h"
#include "platform/lumen/Logger.h"

static constexpr const wchar_t* kLogTag = L"DAMain";

namespace {
constexpr int kStatusInGame = 2;
}  // namespace

void CDAMain::SetUploadSpeedLimit(unsigned int kbPerSecond) {
  const auto fixed = static_cast<unsigned>(CSingleton<CAppConfig>::Instance().m_nFixedUploadLimit);
  m_uUploadLimit = fixed != 0 ? fixed : kbPerSecond;
  VDD_LOG(LOG_PROGRESS, L"当前上传限速值为:%dKB/s", m_uUploadLimit);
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
