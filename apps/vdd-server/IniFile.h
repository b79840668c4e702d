#pragma once

#include <map>
#include <optional>
#include <string>

// A strict ini reader: "[section]" lines, "key = value" lines, comment lines
// beginning with ';' or '#', blank lines. There are no inline comments,
// because values carry ';'-separated lists. Keys outside a section, lines of
// any other shape and a key given twice in a section are errors.
using IniSection = std::map<std::string, std::string>;
using IniDocument = std::map<std::string, IniSection>;

std::optional<IniDocument> ParseIni(const std::string& text, std::string& error);
