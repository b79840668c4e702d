/*
 * Reads ini text into a flat list of section, key and value entries and looks values up in it.
 * Load reads the file's bytes and hands them to Parse, which replaces any earlier entries. Find
 * scans in file order, which is what makes the first of duplicate keys win and joins sections of
 * the same name.
 */
#include "platform/win/IniDocument.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

using namespace std::string_view_literals;

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view StripQuotes(std::string_view value) {
  // The size test keeps a lone quote character from counting as both ends of a pair.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

// Folds ASCII only, so the result does not depend on the locale and the bytes of multi-byte
// characters must match exactly.
char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

}  // namespace

bool IniDocument::Load(const std::string& path) {
  entries_.clear();
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  const auto size = std::filesystem::file_size(path, error);
  std::ifstream file(path, std::ios::binary);
  // Tested before size is used, because file_size returns the largest possible number on failure.
  if (error || !file) return false;
  std::string text(std::min<uintmax_t>(size, kMaxFileBytes), '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Drops the zero padding when the file gave fewer bytes than its reported size.
  text.resize(static_cast<size_t>(file.gcount()));
  Parse(text);
  return true;
}

void IniDocument::Parse(std::string_view text) {
  entries_.clear();
  // A UTF-8 byte order mark would otherwise stick to the first line and hide a section header
  // there.
  if (text.starts_with("\xEF\xBB\xBF"sv)) text.remove_prefix(3);
  std::optional<std::string> section;  // keys before the first header belong to none
  while (!text.empty()) {
    // The sv suffix keeps the NUL in the set of line ends; a plain C string would stop before it.
    const size_t end = std::min(text.find_first_of("\r\n\0"sv), text.size());
    const std::string_view line = Trim(text.substr(0, end));
    // Skips one line-end byte. CR LF therefore yields an extra empty line, which is ignored below.
    text.remove_prefix(std::min(end + 1, text.size()));

    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      // For "[ Net ]" close is 6, so the 5 characters from index 1 are taken and trimmed to "Net".
      // Without a bracket the rest of the line is the name.
      section = std::string(Trim(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos || !section) continue;
    const std::string_view key = Trim(line.substr(0, equals));
    if (key.empty()) continue;
    // Trimming comes before unquoting, so blanks inside the quotes survive. Only the first "="
    // splits the line: "a = b=c" gives "b=c".
    entries_.push_back({*section, std::string(key), std::string(StripQuotes(Trim(line.substr(equals + 1))))});
  }
}

std::optional<std::string> IniDocument::Find(std::string_view section, std::string_view key) const {
  for (const Entry& entry : entries_)
    if (EqualsNoCase(entry.section, section) && EqualsNoCase(entry.key, key)) return entry.value;
  return std::nullopt;
}
