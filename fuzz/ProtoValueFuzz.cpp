// Deserialize must reject or accept any bytes without crashing, and what it
// accepts must write back and read back to the same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/lumen/ProtoValue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ProtoValue value;
  if (!value.Deserialize(data, size)) return 0;
  const std::vector<uint8_t> bytes = value.Serialize();
  ProtoValue again;
  if (!again.Deserialize(bytes) || !(again == value) || again.Serialize() != bytes) std::abort();
  return 0;
}
