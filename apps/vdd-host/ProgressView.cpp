/*
 * Turns a progress snapshot into text and writes it out. The bar and the plain line share the same
 * totals, and a view keeps to one of the two for its whole life. In line mode it also drops
 * updates that come too soon after the last printed line.
 */
#include "ProgressView.h"

#include <algorithm>

namespace {

// A format with fewer placeholders ignores the surplus arguments, so b and c may be left out; text
// beyond 95 characters is cut.
std::string Printf(const char* format, double a, double b = 0, double c = 0) {
  char text[96];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

double Share(const ProgressSnapshot& s) {
  // A total of 0 counts as complete, which also avoids dividing by zero.
  return s.totalBytes ? static_cast<double>(s.doneBytes) / static_cast<double>(s.totalBytes) : 1.0;
}

double AverageRate(const ProgressSnapshot& s) {
  return s.elapsedSeconds > 0 ? static_cast<double>(s.doneBytes) / s.elapsedSeconds : 0.0;
}

std::string Totals(const ProgressSnapshot& s) {
  return Printf("%5.1f%%  %.1f/%.1f MB  ", 100.0 * Share(s), static_cast<double>(s.doneBytes) / 1e6,
                static_cast<double>(s.totalBytes) / 1e6) +
         FormatRate(AverageRate(s));
}

}  // namespace

std::string FormatMegabytes(uint64_t bytes) {
  return Printf("%.1f MB", static_cast<double>(bytes) / 1e6);
}

std::string FormatRate(double bytesPerSecond) {
  return Printf("%.1f MB/s", bytesPerSecond / 1e6);
}

std::string FormatProgressBar(const ProgressSnapshot& snapshot, int barWidth) {
  const int width = std::max(barWidth, 1);
  // The fraction is cut, not rounded: a share of 0.452 at width 30 gives 13.56, so 13 marks. The
  // clamp keeps width - filled from going negative if doneBytes exceeds totalBytes.
  const int filled = std::clamp(static_cast<int>(Share(snapshot) * width), 0, width);
  std::string line = "[" + std::string(static_cast<size_t>(filled), '#') +
                     std::string(static_cast<size_t>(width - filled), '.') + "] " + Totals(snapshot);
  for (const auto& source : snapshot.sources) line += " | " + source.name + " " + FormatRate(source.bytesPerSecond);
  return line;
}

std::string FormatProgressLine(const ProgressSnapshot& snapshot) {
  std::string line = "progress " + Totals(snapshot) + " sources " + std::to_string(snapshot.sources.size());
  const char* separator = ": ";
  for (const auto& source : snapshot.sources) {
    line += separator + source.name + " " + FormatRate(source.bytesPerSecond);
    separator = ", ";
  }
  return line;
}

ProgressView::ProgressView(std::FILE* out, bool bar) : out_(out), bar_(bar) {}

void ProgressView::Update(const ProgressSnapshot& snapshot) {
  if (bar_) {
    // Clear to the end of the line: the new text may be shorter.
    std::fprintf(out_, "\r%s\x1b[K", FormatProgressBar(snapshot, 30).c_str());
  } else {
    // lastLineAt_ starts at -2, so an update at 0 seconds passes (0 + 2 is not below 2) and the
    // next one prints at 2 seconds or later.
    if (snapshot.elapsedSeconds - lastLineAt_ < kLineIntervalSeconds) return;
    lastLineAt_ = snapshot.elapsedSeconds;
    std::fprintf(out_, "%s\n", FormatProgressLine(snapshot).c_str());
  }
  std::fflush(out_);
}

void ProgressView::Finish(const ProgressSnapshot& last) {
  lastLineAt_ = -kLineIntervalSeconds;
  Update(last);
  if (bar_) std::fputc('\n', out_);
  std::fflush(out_);
}
