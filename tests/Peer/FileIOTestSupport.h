#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "../Protocol/ProtocolTestSupport.h"
#include "../support/ScopedTempDir.h"
#include "Peer/RXFileIO.h"
#include "platform/lumen/CodeConversion.h"

namespace fileio_test {

using protocol_test::LogCapture;

inline std::wstring Wide(const std::filesystem::path& path) { return CodeConversion::utf82t(path.string()); }

inline std::string ReadAll(const std::filesystem::path& path) {
  std::string bytes(std::filesystem::file_size(path), '\0');
  std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// `length` bytes that differ from block to block and from byte to byte, so a
// piece in the wrong place or a lost byte shows.
inline std::string Pattern(size_t length, unsigned seed) {
  std::string bytes(length, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

inline uint64_t SystemError(int code) { return MakeFileError(kFileErrorSystem, static_cast<uint32_t>(code)); }

// The records of the file I/O classes, as "level|text".
inline std::vector<std::wstring> FileIORecords(const LogCapture& log) {
  std::vector<std::wstring> records;
  for (const LogEntry& e : log.entries) {
    if (e.tag == L"Peer\\RXFileIO") records.push_back(std::to_wstring(e.level) + L"|" + e.text);
  }
  return records;
}

}  // namespace fileio_test
