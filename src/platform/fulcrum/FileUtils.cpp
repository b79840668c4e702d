/*
 * Maps wide paths to UTF-8 and calls std::filesystem with error codes, so that file errors come
 * back as false or -1 instead of exceptions.
 */
#include "platform/fulcrum/FileUtils.h"

#include <filesystem>
#include <system_error>

#include "platform/lumen/CodeConversion.h"

namespace fs = std::filesystem;

namespace FileUtils {

namespace {

fs::path PathOf(const std::wstring& path) { return fs::path(CodeConversion::t2utf8(path)); }

}  // namespace

bool CreateDir(const std::wstring& path) {
  if (path.empty()) return false;
  std::error_code error;
  fs::create_directories(PathOf(path), error);
  // create_directories also returns false for a folder that already existed, so the answer comes
  // from this test; a plain file at the path gives false.
  return fs::is_directory(PathOf(path), error);
}

int64_t GetFileSize(const std::wstring& path) {
  std::error_code error;
  const fs::path file = PathOf(path);
  if (!fs::is_regular_file(file, error)) return -1;
  const auto size = fs::file_size(file, error);
  return error ? -1 : static_cast<int64_t>(size);
}

std::wstring GetDirPath(const std::wstring& path) {
  // A trailing slash counts as the separator: "a/b/" gives "a/b".
  const size_t slash = path.find_last_of(L'/');
  if (slash == std::wstring::npos) return {};
  if (slash == 0) return L"/";
  return path.substr(0, slash);
}

bool MoveLocalFile(const std::wstring& from, const std::wstring& to) {
  std::error_code error;
  const fs::path source = PathOf(from);
  const fs::path target = PathOf(to);
  fs::rename(source, target, error);
  if (!error) return true;
  // rename cannot cross file systems. Any other error ends here with the source still in place.
  if (error != std::errc::cross_device_link) return false;
  error.clear();
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
  if (error) return false;
  fs::remove(source, error);
  return !error;
}

bool DeleteLocalFile(const std::wstring& path) {
  std::error_code error;
  const fs::path file = PathOf(path);
  fs::remove(file, error);
  // symlink_status does not follow links, so a dangling link still counts as something left.
  return !fs::exists(fs::symlink_status(file, error));
}

bool IsPathFileExists(const std::wstring& path) {
  std::error_code error;
  return !path.empty() && fs::exists(PathOf(path), error);
}

}  // namespace FileUtils
