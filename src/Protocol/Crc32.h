#pragma once

#include <cstddef>
#include <cstdint>

// The CRC-32 that every file data chunk carries (SendPartFile's ui32PartCrc):
// the IEEE polynomial in reflected form 0xEDB88320, initial value all ones,
// final complement - zlib's crc32. The uploading peer computes it over the
// bytes it sends and the downloading peer over the bytes it received.
// Crc32("abc", 3) == 0x352441C2; no bytes give 0.
uint32_t Crc32(const void* data, size_t length);
