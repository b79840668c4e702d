#pragma once

#include <cstdint>
#include <string>

// File-system helpers on wide paths (UTF-8 on disk). None of them throws.
namespace FileUtils {

// Creates the folder and every missing parent; true when it exists afterwards.
bool CreateDir(const std::wstring& path);
// The size of a regular file in bytes; -1 when it is missing or not a file.
int64_t GetFileSize(const std::wstring& path);
// The folder part of a path ("a/b/c.txt" -> "a/b", "c.txt" -> "", "/c" -> "/").
std::wstring GetDirPath(const std::wstring& path);
// Renames `from` to `to`, replacing an existing file at `to`; across file
// systems it copies and then removes `from`. True on success.
bool MoveLocalFile(const std::wstring& from, const std::wstring& to);
// Removes a file (or an empty folder). True when nothing is left at the
// path afterwards, also when nothing was there.
bool DeleteLocalFile(const std::wstring& path);
// Whether a file or folder exists at the path.
bool IsPathFileExists(const std::wstring& path);

}  // namespace FileUtils
