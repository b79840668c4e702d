// The main of every Google Benchmark executable: besides the usual table,
// each result is printed as "figure: NAME VALUE UNIT" (throughput in GB/s,
// rates in items/s, otherwise the time per iteration in ns).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// "BM_ScramblerEncode/1500" -> "scrambler_encode_1500"
std::string FigureName(std::string name) {
  if (name.rfind("BM_", 0) == 0) name.erase(0, 3);
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '/') {
      out += '_';
    } else if (c >= 'A' && c <= 'Z') {
      if (i > 0 && name[i - 1] != '/') out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

class FigureReporter : public benchmark::ConsoleReporter {
 public:
  // No colours: the figure lines must start their line for the tools that collect them.
  FigureReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const std::string name = FigureName(run.benchmark_name());
      const auto bytes = run.counters.find("bytes_per_second");
      const auto items = run.counters.find("items_per_second");
      if (bytes != run.counters.end())
        std::printf("figure: %s_throughput %.3f GB/s\n", name.c_str(), bytes->second.value / 1e9);
      if (items != run.counters.end())
        std::printf("figure: %s_rate %.0f items/s\n", name.c_str(), items->second.value);
      if (bytes == run.counters.end() && items == run.counters.end())
        std::printf("figure: %s %.1f ns\n", name.c_str(), run.GetAdjustedRealTime());
    }
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
