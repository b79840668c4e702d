#pragma once

#include <array>
#include <cstdint>

// The three constant tables of the peer-server stream scrambler, 8 rows of
// 256 bytes each. Every row is a permutation of 0-255; the decoding table is
// the row-wise inverse of the encoding table. Client and vdd-server both
// take them from ScramblerTables.cpp, which is the only definition.
using ScramblerTable = std::array<std::array<uint8_t, 256>, 8>;

extern const ScramblerTable kScramblerScheduleTable;  // key schedule, used when a state is initialised
extern const ScramblerTable kScramblerEncodeTable;    // outgoing bytes
extern const ScramblerTable kScramblerDecodeTable;    // incoming bytes
