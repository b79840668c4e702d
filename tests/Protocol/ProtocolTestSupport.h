#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/lumen/Logger.h"

namespace protocol_test {

// "00 0f 01" -> {0x00, 0x0f, 0x01}; spaces are ignored.
inline std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> bytes;
  std::string digits;
  for (char c : text) {
    if (c == ' ') continue;
    digits += c;
    if (digits.size() == 2) {
      bytes.push_back(static_cast<uint8_t>(std::stoul(digits, nullptr, 16)));
      digits.clear();
    }
  }
  return bytes;
}

inline std::string ToHex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char two[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(two, sizeof two, "%02X", bytes[i]);
    if (i) text += ' ';
    text += two;
  }
  return text;
}

// Captures every log record while it lives.
class LogCapture : public ILogSink {
 public:
  LogCapture() { AddLogSink(this); }
  ~LogCapture() override { RemoveLogSink(this); }
  void Write(const LogEntry& entry) override { entries.push_back(entry); }

  // How many records carry exactly this text at error level.
  size_t Errors(const std::wstring& text) const {
    size_t count = 0;
    for (const LogEntry& e : entries) count += (e.level == LOG_ERROR && e.text == text) ? 1 : 0;
    return count;
  }

  std::vector<LogEntry> entries;
};

}  // namespace protocol_test
