#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Protocol/Crc32.h"
#include "Protocol/P2PMessages.h"

// The chunk CRC-32 and the file data packets, at the largest chunk size.
// Figures come out through the reporter of ProtocolBench.cpp.
namespace {

std::string Chunk(size_t length) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 9));
  return bytes;
}

void BM_Crc32(benchmark::State& state) {
  const std::string data = Chunk(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Crc32(data.data(), data.size()));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc32)->Arg(32768)->Arg(4464)->Arg(64);

// A byte-at-a-time table CRC, the classic way, for comparison only.
void BM_Crc32ByteTable(benchmark::State& state) {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  const std::string data = Chunk(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : data) crc = table[(crc ^ static_cast<uint8_t>(byte)) & 0xFF] ^ (crc >> 8);
    benchmark::DoNotOptimize(~crc);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc32ByteTable)->Arg(32768);

// What an upload peer does per chunk: CRC, then the packet.
void BM_EncodeSendPartFile(benchmark::State& state) {
  const std::string data = Chunk(kMaxPartDataSize);
  for (auto _ : state) {
    L2R_HEADER head(ProtocolCommand::P2PSendPartFile);
    L2P_P2P_SendPartFile chunk(&head, {0, 1u << 20, data, Crc32(data.data(), data.size())});
    std::vector<uint8_t> bytes = chunk.build();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kMaxPartDataSize));
}
BENCHMARK(BM_EncodeSendPartFile);

// What a download peer does per chunk before writing it: read, then check the CRC.
void BM_DecodeSendPartFile(benchmark::State& state) {
  const std::string data = Chunk(kMaxPartDataSize);
  const std::vector<uint8_t> bytes =
      BuildMessage(L2P_P2P_SendPartFileFields{0, 1u << 20, data, Crc32(data.data(), data.size())});
  for (auto _ : state) {
    R2L_HEADER header;
    header.parse(bytes.data() + 2, bytes.size() - 2);
    P2L_P2P_Recv_SendPartFile chunk(&header);
    chunk.read();
    benchmark::DoNotOptimize(Crc32(chunk.strPartData.data(), chunk.strPartData.size()) == chunk.ui32PartCrc);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kMaxPartDataSize));
}
BENCHMARK(BM_DecodeSendPartFile);

}  // namespace
