#include "Protocol/Crc32.h"

#include <zlib.h>

uint32_t Crc32(const void* data, size_t length) {
  // crc32_z takes a size_t length, so a piece of any size is one call.
  return static_cast<uint32_t>(crc32_z(0L, static_cast<const Bytef*>(data), length));
}
