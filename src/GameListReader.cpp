/*
 * Fills a CAppConfig from gamelist.ini, with a default for each key. The overload without
 * arguments passes the singleton to the other one, which does the reading. Server URLs that are
 * already set are kept, while the other settings are read again on each call.
 */
#include "GameListReader.h"

#include "AppConfig.h"
#include "RXPathMgr.h"
#include "platform/fulcrum/IniParser.h"
#include "platform/lumen/CodeConversion.h"
#include "platform/lumen/Logger.h"

static constexpr const wchar_t* kLogTag = L"GameListReader";

void CGameListReader::ReadFromFileEx() { ReadFromFileEx(CSingleton<CAppConfig>::Instance()); }

void CGameListReader::ReadFromFileEx(CAppConfig& config) {
  const std::wstring path = CodeConversion::KtStrFormat(
      L"%s/%s", CSingleton<CRXPathMgr>::InstancePtr()->GetCommonDownloadConfigPath(), L"gamelist.ini");
  CIniParser parser;
  // There is no early return: the reads below must still run to give the settings their defaults.
  if (!parser.Open(path)) VDD_LOG(LOG_ERROR, L"Open GamelistIni error");
  auto read = [&parser](const wchar_t* key, const wchar_t* defaultValue) {
    return parser.GetValue(L"MoreGame", key, defaultValue);
  };

  if (config.m_strLSServerUrls.empty()) {
    config.m_strLSServerUrls = read(L"P2PLSServerUrl", kDefaultLSServerUrls);
    config.AnalysisLSServerUrl();
  }
  config.m_strBigDataUrl = read(L"BigDataUrl", L"");
  config.m_strDownloadStatisticUrl = read(L"DownloadLogStatisticUrl", kDefaultDownloadStatisticUrl);
  config.m_strShareGameList = read(L"AllowShareFileInGameList", kDefaultShareGameList);
  config.m_nThirdCDNCheckInterval = CodeConversion::t2i(read(L"ThirdCDNCheckInterval", L"30"));
  // A missing key gives 30, but a converted value below 1, such as 0, becomes 10.
  if (config.m_nThirdCDNCheckInterval < 1) config.m_nThirdCDNCheckInterval = 10;
  config.m_strWebBigDataUrl = read(L"KTWebBigdataUrl", kDefaultWebBigDataUrl);
  config.m_nLockScreenUploadLimit = CodeConversion::t2i(read(L"LockScreenUploadSpeedLimit", L"0"));
  config.m_bStatisticPatch = CodeConversion::t2i(read(L"StatisticPatchdown", L"")) != 0;
  const std::wstring noHttps = read(L"DomainNoSupportHttps", kDefaultNoHttpsDomains);
  // An empty text leaves the present domain list untouched.
  if (!noHttps.empty()) CodeConversion::Split(noHttps, L";", config.m_vecNoHttpsDomains, true);
}
