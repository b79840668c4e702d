/*
 * Finds the running executable through Linux's /proc/self/exe link and derives its folder, unless
 * a non-empty override, guarded by g_mutex, takes its place.
 */
#include "platform/win/ModulePath.h"

#include <mutex>
#include <system_error>
#include <filesystem>

namespace {
std::mutex g_mutex;
std::string g_override;
}  // namespace

std::string GetModuleFilePath() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

std::string GetModuleFolder() {
  {
    std::lock_guard lock(g_mutex);
    if (!g_override.empty()) return g_override;
  }
  // "/opt/app/host" gives "/opt/app"; when the link cannot be read the folder is empty too.
  return std::filesystem::path(GetModuleFilePath()).parent_path().string();
}

void SetModuleFolderOverride(const std::string& folder) {
  std::lock_guard lock(g_mutex);
  g_override = folder;
}
