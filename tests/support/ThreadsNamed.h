#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace test_support {

// How many threads of this process carry `name` (the network worker's is "vdd-udp").
inline size_t ThreadsNamed(const std::string& name) {
  size_t count = 0;
  std::error_code ignored;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    count += comm == name;
  }
  return count;
}

}  // namespace test_support
