#pragma once

#include <cstdint>
#include <string>

// The SHA-1 of a whole file as 40 lower-case hex digits: the keyword under
// which vdd-host shares a file and checks a download.
struct FileDigest {
  std::string sha1;   // empty on failure
  uint64_t size = 0;  // bytes read
  std::string error;  // why it failed
};

FileDigest Sha1OfFile(const std::string& path);
