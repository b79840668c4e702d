/*
 * Resolves a numeric folder id to a path, trying an override first and then a default from the
 * environment, the password database or a fixed path. The create flag is masked off before each
 * lookup, so both forms of an id share one override. The override map is the only shared state and
 * is reached under the mutex.
 */
#include "platform/win/ShellFolder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

namespace {

std::mutex g_mutex;
std::map<int, std::string> g_overrides;

std::string EnvironmentText(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string HomeFolder() {
  std::string home = EnvironmentText("HOME");
  if (home.empty()) {
    // getpwuid gives null for a user id without an entry; home then stays empty and no documents
    // path is built.
    if (const passwd* user = getpwuid(getuid()); user && user->pw_dir) home = user->pw_dir;
  }
  return home;
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string DefaultFolder(int baseId) {
  switch (baseId) {
    case kFolderUserDocuments: {
      const std::string documents = EnvironmentText("XDG_DOCUMENTS_DIR");
      if (!documents.empty()) return documents;
      const std::string home = WithoutTrailingSlash(HomeFolder());
      if (home.empty()) return {};
      // A home of "/" is dropped here, giving "/Documents" instead of "//Documents".
      return (home == "/" ? std::string() : home) + "/Documents";
    }
    case kFolderCommonDocuments:
      return "/var/lib";
    default:
      return {};
  }
}

}  // namespace

std::string GetSpecialFolderPath(int folderId) {
  const int baseId = folderId & ~kFolderFlagCreate;
  std::string folder;
  {
    // The lock ends with this block, so directory creation does not hold it.
    std::lock_guard lock(g_mutex);
    if (const auto found = g_overrides.find(baseId); found != g_overrides.end()) folder = found->second;
  }
  if (folder.empty()) folder = DefaultFolder(baseId);
  folder = WithoutTrailingSlash(std::move(folder));
  if (!folder.empty() && (folderId & kFolderFlagCreate)) {
    std::error_code error;  // a folder that cannot be made is still named
    std::filesystem::create_directories(folder, error);
  }
  return folder;
}

void SetSpecialFolderOverride(int folderId, const std::string& path) {
  std::lock_guard lock(g_mutex);
  const int baseId = folderId & ~kFolderFlagCreate;
  if (path.empty())
    g_overrides.erase(baseId);
  else
    g_overrides[baseId] = path;
}
