/*
 * Reads the text line by line, filling the section opened by the latest header. The first problem
 * ends the parse with a message naming the line, and no partial document is returned.
 */
#include "IniFile.h"

#include <sstream>

namespace {

std::string Trim(const std::string& text) {
  // Dropping '\r' as well lets files with Windows line ends parse the same way.
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<IniDocument> ParseIni(const std::string& text, std::string& error) {
  IniDocument document;
  IniSection* section = nullptr;
  std::string section_name;
  std::istringstream lines(text);
  std::string raw;
  // Blank and comment lines are counted too, so the number matches what an editor shows.
  for (int number = 1; std::getline(lines, raw); ++number) {
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    const std::string where = "line " + std::to_string(number);
    if (line.front() == '[') {
      if (line.back() != ']' || line.size() < 3) {
        error = where + ": malformed section header";
        return std::nullopt;
      }
      section_name = Trim(line.substr(1, line.size() - 2));
      if (document.count(section_name) != 0) {
        error = where + ": section [" + section_name + "] given twice";
        return std::nullopt;
      }
      // The pointer stays valid while further sections are added, because a std::map does not move
      // its elements.
      section = &document[section_name];
      continue;
    }
    // Only the first '=' splits the line: "a = b=c" gives key "a" and value "b=c". An empty value
    // is accepted, an empty key is not.
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      error = where + ": expected key = value";
      return std::nullopt;
    }
    if (section == nullptr) {
      error = where + ": key outside any section";
      return std::nullopt;
    }
    const std::string key = Trim(line.substr(0, equals));
    if (key.empty()) {
      error = where + ": empty key";
      return std::nullopt;
    }
    // emplace leaves an existing key untouched and reports false, which is how a repeated key is
    // noticed.
    if (!section->emplace(key, Trim(line.substr(equals + 1))).second) {
      error = where + ": [" + section_name + "] " + key + " given twice";
      return std::nullopt;
    }
  }
  return document;
}
