#pragma once

#include <string>
#include <vector>

#include "platform/lumen/Singleton.h"
#include "platform/win/Export.h"

// The library's settings, one per process (CSingleton<CAppConfig>). Load()
// reads "test_app.ini" beside the executable; CGameListReader fills the
// members of "gamelist.ini". The host reads the members directly.
//
// Members are named m_<kind><Name>: str wide text, vec list, n integer,
// b flag. Times are kept in milliseconds unless the name says otherwise.
class VDD_API CAppConfig {
 public:
  CAppConfig() = default;

  // Reads test_app.ini the first time; later calls return at once. True.
  bool Load();
  // Reads P2PLSServerUrl of test_app.ini again; a non-empty value replaces
  // the login-service list. Then re-splits the list with a new random start.
  void LoadUserPrivateServer();
  // Splits the list text into the URLs and picks a random current index.
  void AnalysisLSServerUrl();
  // The current login-service URL (after moving to the next one when `next`);
  // empty when there is none.
  std::wstring GetLSServerUrl(bool next);
  // Any key of test_app.ini, read fresh from the file, at most 2047 characters.
  std::wstring GetValue(const std::wstring& section, const std::wstring& key, const std::wstring& defaultValue) const;
  // True when `domain` equals one no-HTTPS domain exactly (case-sensitive).
  bool IsDomainNoSupportHttps(const std::wstring& domain) const;

  // The path of test_app.ini.
  static std::wstring SettingsFilePath();

  std::wstring m_strLSServerUrls;               // login-service URLs separated by ";"
  std::vector<std::wstring> m_vecLSServerUrls;  // the same, split
  int m_nLSServerIndex = 0;                     // the current URL
  int m_nUdpPort = 0;
  int m_nLANClientPort = 0;
  int m_nLANServerPort = 0;
  int m_nDownloadTimeoutMs = 0;
  std::wstring m_strBigDataUrl;
  int m_nKeepAliveIntervalMs = 0;   // rendezvous login and keep-alive resend
  int m_nPortMapTimeoutMs = 0;      // the port-mapping helper's time-out
  bool m_bTraceLog = false;
  bool m_bConsoleLog = false;
  bool m_bFileLog = false;
  std::wstring m_strDownloadStatisticUrl;
  std::wstring m_strShareGameList;  // game ids separated by ";"
  int m_nThirdCDNCheckInterval = 0;
  std::wstring m_strWebBigDataUrl;
  int m_nLockScreenUploadLimit = 0;  // KB/s
  int m_nUploadSpeedInGame = 20;     // KB/s, set by the peer server
  int m_nUploadSpeedOutGame = 30;    // KB/s, set by the peer server
  int m_nFixedUploadLimit = 0;       // KB/s; 0 = none, else it replaces every limit
  bool m_bStatisticPatch = false;
  std::vector<std::wstring> m_vecNoHttpsDomains;
  int m_nNewLogFileTimeSeconds = 86400;
  // An extra certificate authority (PEM) trusted for HTTPS besides the
  // system's, for servers with a private CA; empty for none. DoInit hands it
  // to the HTTP layer.
  std::wstring m_strHttpsCaFile;
  bool m_bLoaded = false;
};
