/*
 * Reads the program's settings from an ini file beside the application into members, with a
 * default for each key, and hands out server URLs from a semicolon-separated list. Load fills the
 * members once; after that only the URL list can be read again, through LoadUserPrivateServer.
 * Both end by splitting the list and picking a random start index, which GetLSServerUrl then steps
 * through in a circle.
 */
#include "AppConfig.h"

#include <cstdint>
#include <limits>

#include "platform/fulcrum/CommonUtils.h"
#include "platform/lumen/CodeConversion.h"

namespace {

constexpr size_t kValueBufferChars = 2048;

// Seconds as read from the file, kept in milliseconds; saturates instead of
// overflowing for absurd values.
int SecondsToMs(int32_t seconds) {
  // Widening before the multiplication keeps the product exact: 3000000 seconds gives 3000000000
  // ms, above the int maximum of 2147483647, so that maximum is returned.
  const int64_t ms = int64_t{seconds} * 1000;
  if (ms > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (ms < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(ms);
}

}  // namespace

std::wstring CAppConfig::SettingsFilePath() { return CommonUtils::GetAppPath() + L"/test_app.ini"; }

bool CAppConfig::Load() {
  if (m_bLoaded) return m_bLoaded;
  const std::wstring path = SettingsFilePath();
  auto read = [&path](const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue) {
    return CommonUtils::GetPrivateProfileStringW(section, key, defaultValue, kValueBufferChars, path);
  };
  auto readInt = [&read](const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue) {
    return CodeConversion::t2i(read(section, key, defaultValue));
  };

  m_bTraceLog = readInt(L"Debug", L"TraceLog", L"") != 0;
  m_bConsoleLog = readInt(L"Debug", L"P2PConsoleLog", L"") != 0;
  m_bFileLog = readInt(L"Debug", L"FileLog", L"1") != 0;
  m_nLANServerPort = readInt(L"Setting", L"LANBroadcastServerPort", L"9544");
  m_nLANClientPort = readInt(L"Setting", L"LANBroadcastClientPort", L"9542");
  m_nUdpPort = readInt(L"Setting", L"UdpPort", L"29800");
  m_nDownloadTimeoutMs = SecondsToMs(readInt(L"Setting", L"KTDLTimeout", L"30"));
  m_nKeepAliveIntervalMs = SecondsToMs(readInt(L"Setting", L"KeepAliveSendServerMsgTime", L"20"));
  m_nPortMapTimeoutMs = SecondsToMs(readInt(L"Setting", L"CheckUpnpTimeout", L"30"));
  m_nFixedUploadLimit = readInt(L"Setting", L"P2PUploadSpeedLimit", L"0");
  const std::wstring urls = read(L"Setting", L"P2PLSServerUrl", L"");
  // An empty entry leaves the URLs already in the member in place, so they are still split below.
  if (!urls.empty()) m_strLSServerUrls = urls;
  m_strHttpsCaFile = read(L"Setting", L"HttpsCaFile", L"");
  m_bLoaded = true;
  m_nNewLogFileTimeSeconds = readInt(L"Debug", L"NewLogFileTime", L"86400");
  AnalysisLSServerUrl();
  return m_bLoaded;
}

// Ignores m_bLoaded, so it picks up a changed URL entry even after Load has run.
void CAppConfig::LoadUserPrivateServer() {
  const std::wstring urls = GetValue(L"Setting", L"P2PLSServerUrl", L"");
  if (!urls.empty()) m_strLSServerUrls = urls;
  AnalysisLSServerUrl();
}

void CAppConfig::AnalysisLSServerUrl() {
  CodeConversion::Split(m_strLSServerUrls, L";", m_vecLSServerUrls);
  if (!m_vecLSServerUrls.empty())
    m_nLSServerIndex = CommonUtils::get_random_period(0, static_cast<int>(m_vecLSServerUrls.size()));
}

std::wstring CAppConfig::GetLSServerUrl(bool next) {
  if (m_vecLSServerUrls.empty()) return {};
  // Stopping at the int maximum avoids signed overflow; the range check below then brings the
  // index back to 0.
  if (next && m_nLSServerIndex < std::numeric_limits<int>::max()) ++m_nLSServerIndex;
  // With three URLs, stepping on from index 2 gives 3, which wraps to 0. The check also covers an
  // index left over from a longer list.
  if (m_nLSServerIndex < 0 || static_cast<size_t>(m_nLSServerIndex) >= m_vecLSServerUrls.size()) m_nLSServerIndex = 0;
  return m_vecLSServerUrls[static_cast<size_t>(m_nLSServerIndex)];
}

// Looks the key up on every call and stores nothing, so it does not depend on Load.
std::wstring CAppConfig::GetValue(const std::wstring& section, const std::wstring& key,
                                  const std::wstring& defaultValue) const {
  return CommonUtils::GetPrivateProfileStringW(section, key, defaultValue, kValueBufferChars, SettingsFilePath());
}

bool CAppConfig::IsDomainNoSupportHttps(const std::wstring& domain) const {
  for (const std::wstring& entry : m_vecNoHttpsDomains)
    if (entry == domain) return true;
  return false;
}
