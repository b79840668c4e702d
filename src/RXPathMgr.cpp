/*
 * Finds the launcher's user document folder and derives the others by appending fixed names. Two
 * results are cached in globals shared by all instances under one mutex; an empty text means not
 * computed yet.
 */
#include "RXPathMgr.h"

#include <mutex>

#include "platform/fulcrum/CommonUtils.h"
#include "platform/win/ShellFolder.h"

namespace {

constexpr size_t kValueBufferChars = 2048;

std::mutex g_cacheMutex;
std::wstring g_userDocumentPath;
std::wstring g_commonDownloadPath;

// Cuts "D:/docs//" to "D:/docs" but keeps a lone "/".
std::wstring WithoutTrailingSlash(std::wstring path) {
  while (path.size() > 1 && path.back() == L'/') path.pop_back();
  return path;
}

// The launcher folder is appended to either source: DocumentPath "D:/docs/" gives
// "D:/docs/DizuvIvavevev".
std::wstring ComputeUserDocumentPath() {
  const std::wstring launcherIni = CommonUtils::GetSpecialFolder(kFolderCommonDocuments) + L"/" +
                                   CRXPathMgr::kLauncherFolder + L"/" + CRXPathMgr::kLauncherIniName;
  std::wstring documents = CommonUtils::GetPrivateProfileStringW(CRXPathMgr::kLauncherSection, L"DocumentPath", L"",
                                                                 kValueBufferChars, launcherIni);
  if (documents.empty()) documents = CommonUtils::GetSpecialFolder(kFolderUserDocuments | kFolderFlagCreate);
  return WithoutTrailingSlash(documents) + L"/" + CRXPathMgr::kLauncherFolder;
}

}  // namespace

std::wstring CRXPathMgr::GetUserDocumentPath() {
  std::lock_guard lock(g_cacheMutex);
  if (g_userDocumentPath.empty()) g_userDocumentPath = ComputeUserDocumentPath();
  return g_userDocumentPath;
}

std::wstring CRXPathMgr::GetCommonDownloadPath() {
  // Fetched before locking: GetUserDocumentPath takes the same mutex, which is not recursive.
  const std::wstring documents = GetUserDocumentPath();
  std::lock_guard lock(g_cacheMutex);
  if (g_commonDownloadPath.empty()) g_commonDownloadPath = documents + L"/common_download";
  return g_commonDownloadPath;
}

std::wstring CRXPathMgr::GetCommonDownloadConfigPath() { return GetCommonDownloadPath() + L"/online_update_config"; }

std::wstring CRXPathMgr::GetConfigUserPath() { return GetUserDocumentPath() + L"/config_usr"; }

// Both go together, since the download path is built from the document path.
void CRXPathMgr::ClearCachedPaths() {
  std::lock_guard lock(g_cacheMutex);
  g_userDocumentPath.clear();
  g_commonDownloadPath.clear();
}
