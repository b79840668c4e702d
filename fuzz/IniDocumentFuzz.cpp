// Feeds arbitrary bytes to the ini reader and looks up keys named by the
// input itself, so that found entries are exercised too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/win/IniDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  IniDocument document;
  document.Parse(text);
  const size_t split = size / 2;
  document.Find(text.substr(0, split / 2), text.substr(split / 2, split - split / 2));
  document.Find("Setting", "UdpPort");
  return 0;
}
