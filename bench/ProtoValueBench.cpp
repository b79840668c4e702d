// What a DA event and a meta file cost: building an event value, copying it
// (every listener gets it by reference, the host often keeps a copy), and the
// byte form of a meta file with 1000 verified ranges.

#include <benchmark/benchmark.h>

#include <ostream>

#include "platform/lumen/ProtoValue.h"

namespace {

ProtoValue EventValue() {
  ProtoValue value;
  value[L"peer"] = uint64_t{0x7f0012345678};
  value[L"full_name"] = L"/games/游戏/data/patch_0001.pak";
  value[L"ui64Offset"] = uint64_t{4194304};
  value[L"ui32Len"] = 32768u;
  return value;
}

// Builds a meta file of adjacent ranges of 4194304 bytes each. The end is inclusive, so range 0 is
// 0 to 4194303 and range 1 is 4194304 to 8388607.
ProtoValue MetaFile(int ranges) {
  ProtoValue data;
  data[L"block_size"] = 4194304u;
  // Widened before multiplying, since the total no longer fits 32 bits from 1024 ranges on.
  data[L"hashed_file_size"] = uint64_t{4194304} * static_cast<uint64_t>(ranges);
  ProtoValue& array = data[L"had_hashed_array"];
  for (int i = 0; i < ranges; ++i) {
    // The fields are set through the reference append returns, so each range is filled in place in
    // the array.
    ProtoValue& range = array.append(ProtoValue(objectValue));
    range[L"start"] = uint64_t{4194304} * static_cast<uint64_t>(i);
    range[L"end"] = uint64_t{4194304} * static_cast<uint64_t>(i + 1) - 1;
  }
  return data;
}

void BM_ProtoValueBuildEvent(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(EventValue());
}
BENCHMARK(BM_ProtoValueBuildEvent);

void BM_ProtoValueCopyEvent(benchmark::State& state) {
  const ProtoValue event = EventValue();
  for (auto _ : state) {
    // The copy is destroyed within the loop, so its release is timed along with the copying.
    ProtoValue copy = event;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_ProtoValueCopyEvent);

void BM_ProtoValueReadEventMember(benchmark::State& state) {
  const ProtoValue event = EventValue();
  for (auto _ : state) benchmark::DoNotOptimize(event[L"ui32Len"].uinteger());
}
BENCHMARK(BM_ProtoValueReadEventMember);

void BM_ProtoValueSerializeMetaFile1000(benchmark::State& state) {
  // Built before the loop, so building the 1000 ranges is not part of the measured time.
  const ProtoValue meta = MetaFile(1000);
  for (auto _ : state) benchmark::DoNotOptimize(meta.Serialize());
}
BENCHMARK(BM_ProtoValueSerializeMetaFile1000);

void BM_ProtoValueDeserializeMetaFile1000(benchmark::State& state) {
  const std::vector<uint8_t> bytes = MetaFile(1000).Serialize();
  for (auto _ : state) {
    // A fresh value each time, so no pass starts from data left by the one before.
    ProtoValue value;
    benchmark::DoNotOptimize(value.Deserialize(bytes));
  }
  // Reports the serialized size beside the timing.
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_ProtoValueDeserializeMetaFile1000);

}  // namespace
