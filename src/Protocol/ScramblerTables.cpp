#include "Protocol/ScramblerTables.h"

#include <cstddef>

// The tables are derived at compile time from fixed seeds; changing a seed or
// the generator breaks the wire with every deployed peer server.
//
// Generator: splitmix64, seeded with kTableSeed + table number (0 schedule,
// 1 encoding). Each table's rows are made in order 0..7; a row starts as the
// identity 0..255 and is shuffled by Fisher-Yates from the top: for i = 255
// down to 1, j = next() % (i + 1), swap(row[i], row[j]). The decoding table
// is the inverse of the encoding table, row by row.
namespace {

constexpr uint64_t kTableSeed = 0x5644445F53435242ull;  // "VDD_SCRB"

struct SplitMix64 {
  uint64_t state;
  constexpr uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

constexpr ScramblerTable ShuffledTable(uint64_t seed) {
  SplitMix64 random{seed};
  ScramblerTable table{};
  for (auto& row : table) {
    for (size_t v = 0; v < row.size(); ++v) row[v] = static_cast<uint8_t>(v);
    for (size_t i = row.size() - 1; i > 0; --i) {
      const size_t j = static_cast<size_t>(random.next() % (i + 1));
      const uint8_t swapped = row[i];
      row[i] = row[j];
      row[j] = swapped;
    }
  }
  return table;
}

constexpr ScramblerTable InverseTable(const ScramblerTable& forward) {
  ScramblerTable inverse{};
  for (size_t p = 0; p < forward.size(); ++p) {
    for (size_t v = 0; v < forward[p].size(); ++v) inverse[p][forward[p][v]] = static_cast<uint8_t>(v);
  }
  return inverse;
}

}  // namespace

constexpr ScramblerTable kScramblerScheduleTable = ShuffledTable(kTableSeed + 0);
constexpr ScramblerTable kScramblerEncodeTable = ShuffledTable(kTableSeed + 1);
constexpr ScramblerTable kScramblerDecodeTable = InverseTable(kScramblerEncodeTable);
