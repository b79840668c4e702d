#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// One look at a running download, for the display.
struct ProgressSnapshot {
  struct Source {
    std::string name;             // address of the other client
    uint64_t bytes = 0;           // bytes received from it so far
    uint32_t bytesPerSecond = 0;  // its current speed
  };
  uint64_t doneBytes = 0;
  uint64_t totalBytes = 0;
  double elapsedSeconds = 0;
  std::vector<Source> sources;
};

// Speeds and sizes in decimal units (1 MB = 10^6 bytes), as network rates are read.
std::string FormatMegabytes(uint64_t bytes);
std::string FormatRate(double bytesPerSecond);

// "[#######.......]  45.2%  115.3/256.0 MB  98.7 MB/s | 127.0.0.1:29801 40.1 MB/s | ..."
std::string FormatProgressBar(const ProgressSnapshot& snapshot, int barWidth);
// "progress 45.2% 115.3/256.0 MB 98.7 MB/s sources 2: 127.0.0.1:29801 40.1 MB/s, ..."
std::string FormatProgressLine(const ProgressSnapshot& snapshot);

// Draws the progress on a terminal as a bar redrawn in place, or elsewhere
// (a pipe, a log) as one plain line every few seconds.
class ProgressView {
 public:
  ProgressView(std::FILE* out, bool bar);
  void Update(const ProgressSnapshot& snapshot);
  // Shows the final state whatever the interval, and ends the bar's line
  // so that what follows starts on a fresh one.
  void Finish(const ProgressSnapshot& last);

  static constexpr double kLineIntervalSeconds = 2.0;

 private:
  std::FILE* out_;
  bool bar_;
  double lastLineAt_ = -kLineIntervalSeconds;
};
