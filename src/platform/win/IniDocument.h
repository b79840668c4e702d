#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// An ini file read the way Windows reads private-profile files, on UTF-8 bytes:
//   [Section]          a section header; text up to "]" (or the line's end), trimmed
//   key = value        key and value trimmed; one pair of enclosing quotes ('' or "") removed
//   ; comment          only at the start of a line; ";" inside a value is part of it
// Section and key names compare without case (ASCII letters). A key found
// twice keeps its first value; sections of the same name are one section.
// Lines without "=", keys before the first section, CR, LF and NUL bytes
// (line ends) never fail the read: whatever is not an entry is skipped.
class IniDocument {
 public:
  // Reads the first kMaxFileBytes of a regular file. False when it cannot be
  // read; the document is then empty.
  bool Load(const std::string& path);
  void Parse(std::string_view text);

  std::optional<std::string> Find(std::string_view section, std::string_view key) const;

  static constexpr size_t kMaxFileBytes = 16 * 1024 * 1024;

 private:
  struct Entry {
    std::string section;
    std::string key;
    std::string value;
  };
  std::vector<Entry> entries_;
};
