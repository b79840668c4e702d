#pragma once

#include <string>

#include "platform/win/IniDocument.h"

// An ini file read once and then queried, with the same rules as
// CommonUtils::GetPrivateProfileStringW (platform/win/IniDocument.h).
class CIniParser {
 public:
  // False when the file cannot be read; every key then gives its default.
  bool Open(const std::wstring& path);
  // The value as written (trimmed, not truncated), or `defaultValue`.
  std::wstring GetValue(const std::wstring& section, const std::wstring& key,
                        const std::wstring& defaultValue) const;

 private:
  IniDocument document_;
};
