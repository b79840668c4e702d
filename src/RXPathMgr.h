#pragma once

#include <string>

#include "platform/lumen/Singleton.h"
#include "platform/win/Export.h"

// The launcher's folders (CSingleton<CRXPathMgr>), wide texts without a
// trailing "/". The user document folder comes from DocumentPath in the
// launcher's "VuradEzidade.ini" (section kLauncherSection) under the shared
// documents folder, else from the user's documents folder; it and the
// common download folder are computed once per process.
class VDD_API CRXPathMgr {
 public:
  static constexpr const wchar_t* kLauncherFolder = L"DizuvIvavevev";
  static constexpr const wchar_t* kLauncherIniName = L"VuradEzidade.ini";
  static constexpr const wchar_t* kLauncherSection = L"Launcher";

  std::wstring GetUserDocumentPath();
  std::wstring GetCommonDownloadPath();
  std::wstring GetCommonDownloadConfigPath();
  std::wstring GetConfigUserPath();

  // Forgets the cached folders, so that tests can move the folders between cases.
  static void ClearCachedPaths();
};
