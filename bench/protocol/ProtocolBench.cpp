/*
 * Measures how fast bytes and packets pass through the scrambler, the message encoder and decoder,
 * and the stream reassembler. The scrambler loops run over the same buffer again and again, while
 * the message loops build a new message or header each time, so that cost is part of the figure.
 * Decoding works on bytes that BuildMessage produced once, ahead of the timed loop. A benchmark
 * reports bytes, items or both, and that decides which rates come out for it.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Protocol/PsMessages.h"
#include "Protocol/StreamReassembler.h"
#include "Protocol/StreamScrambler.h"

// Scrambler throughput, packet encode/decode rates and reassembly throughput.
namespace {

StreamScramblerState KeyedState() {
  StreamScramblerState state;
  StreamScrambler::Initialise(state, {0x13, 0x37, 0xC0, 0xDE, 0x01, 0x02, 0x03, 0x04});
  return state;
}

void BM_ScramblerEncode(benchmark::State& state) {
  std::vector<uint8_t> buffer(static_cast<size_t>(state.range(0)), 0xA5);
  StreamScramblerState scrambler = KeyedState();
  for (auto _ : state) {
    StreamScrambler::Encode(scrambler, buffer.data(), buffer.size());
    benchmark::DoNotOptimize(buffer.data());
    // Makes the compiler assume the buffer is read here, so the writes of an iteration cannot be
    // dropped as unused.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// 65535 is the largest length that fits in 16 bits; 17 leaves one byte over after blocks of 8 or
// 16.
BENCHMARK(BM_ScramblerEncode)->Arg(65535)->Arg(1500)->Arg(17);

void BM_ScramblerDecode(benchmark::State& state) {
  std::vector<uint8_t> buffer(static_cast<size_t>(state.range(0)), 0xA5);
  StreamScramblerState scrambler = KeyedState();
  for (auto _ : state) {
    StreamScrambler::Decode(scrambler, buffer.data(), buffer.size());
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ScramblerDecode)->Arg(65535)->Arg(1500);

PS2C_SearchSourceFields SearchResult(size_t sources) {
  PS2C_SearchSourceFields result{42, 0, "", "http://cdn.example/game/data.pak", std::string(40, 'f'), "1073741824"};
  for (size_t i = 0; i < sources; ++i) {
    // Entry i carries i * 2 as its number, so the last of 20 entries has 38.
    result.sources.push_back({"192.168.1." + std::to_string(i), 7000, static_cast<uint32_t>(i * 2),
                              R"({"nat_type":3,"uid":12345})"});
  }
  return result;
}

void BM_EncodeLogin(benchmark::State& state) {
  for (auto _ : state) {
    L2R_HEADER head(ProtocolCommand::PsLogin);
    C2PS_Login login(&head, {1, "0.2.25", 1000});
    std::vector<uint8_t> bytes = login.build();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeLogin);

void BM_EncodeSearchSource(benchmark::State& state) {
  const PS2C_SearchSourceFields result = SearchResult(20);
  size_t size = 0;
  for (auto _ : state) {
    std::vector<uint8_t> bytes = BuildMessage(result);
    // The encoded size is known only once a packet was built, so it is kept for the byte count
    // after the loop.
    size = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_EncodeSearchSource);

void BM_DecodeSearchSource(benchmark::State& state) {
  const std::vector<uint8_t> bytes = BuildMessage(SearchResult(20));
  for (auto _ : state) {
    R2L_HEADER header;
    // The first two bytes are the packet's length prefix; the header parser gets what follows,
    // with the size reduced to match.
    header.parse(bytes.data() + 2, bytes.size() - 2);
    PS2C_SearchSource message(&header);
    benchmark::DoNotOptimize(message.read());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeSearchSource);

// One 64 KiB read of 100-byte packets, cut and queued, then taken out.
void BM_Reassemble(benchmark::State& state) {
  std::vector<uint8_t> stream;
  // Stops at 655 packets, 65500 bytes, because one more would make 65600.
  while (stream.size() + 100 <= 65535) {
    stream.insert(stream.end(), {0x00, 100, 0x01, 0x50});
    stream.resize(stream.size() + 96, 0x42);
  }
  StreamReassembler reassembler;
  std::vector<uint8_t> packet;
  for (auto _ : state) {
    // The stream ends on a packet boundary and the queue is emptied below, so no partial packet
    // carries over into the next iteration.
    reassembler.Feed(stream.data(), stream.size());
    while (reassembler.PopPacket(packet)) benchmark::DoNotOptimize(packet.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (stream.size() / 100)));
}
BENCHMARK(BM_Reassemble);

}  // namespace
