/*
 * Wraps a UTF-8 ini document for wide-string callers: section and key are converted on the way in,
 * a found value on the way out.
 */
#include "platform/fulcrum/IniParser.h"

#include "platform/lumen/CodeConversion.h"

using CodeConversion::t2utf8;

bool CIniParser::Open(const std::wstring& path) { return document_.Load(t2utf8(path)); }

std::wstring CIniParser::GetValue(const std::wstring& section, const std::wstring& key,
                                  const std::wstring& defaultValue) const {
  const auto found = document_.Find(t2utf8(section), t2utf8(key));
  return found ? CodeConversion::utf82t(*found) : defaultValue;
}
