/*
 * Checks the text shown for a running transfer. The formatting functions are compared with whole
 * strings, while ProgressView is judged by the line ends and carriage returns it writes. Captured
 * drives it as a transfer would: all snapshots but the last go to Update, the last to Finish, and
 * the stream's content comes back as a string.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ProgressView.h"

namespace {

// 128 million bytes in 2.0 s make the 64.0 MB/s of the expected texts, so MB means a million
// bytes. The last number of a source is its rate: 9960000 is shown as 10.0 MB/s.
ProgressSnapshot HalfDone() {
  ProgressSnapshot s;
  s.doneBytes = 128'000'000;
  s.totalBytes = 256'000'000;
  s.elapsedSeconds = 2.0;
  s.sources = {{"127.0.0.1:29801", 100'000'000, 40'100'000}, {"127.0.0.1:29802", 28'000'000, 9'960'000}};
  return s;
}

std::string Captured(bool bar, const std::vector<ProgressSnapshot>& updates) {
  std::FILE* f = std::tmpfile();
  ProgressView view(f, bar);
  // Written as i + 1 so that an empty list does not wrap around, though back() below still
  // requires at least one snapshot.
  for (size_t i = 0; i + 1 < updates.size(); ++i) view.Update(updates[i]);
  view.Finish(updates.back());
  std::rewind(f);
  std::string text;
  // An int, because EOF must stay distinct from every byte value.
  for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(f);
  return text;
}

TEST(ProgressView, BarShowsShareTotalsRateAndEachSource) {
  EXPECT_EQ(FormatProgressBar(HalfDone(), 10),
            "[#####.....]  50.0%  128.0/256.0 MB  64.0 MB/s | 127.0.0.1:29801 40.1 MB/s | 127.0.0.1:29802 10.0 MB/s");
}

TEST(ProgressView, LineNamesTheSources) {
  EXPECT_EQ(
      FormatProgressLine(HalfDone()),
      "progress  50.0%  128.0/256.0 MB  64.0 MB/s sources 2: 127.0.0.1:29801 40.1 MB/s, 127.0.0.1:29802 10.0 MB/s");
}

TEST(ProgressView, EdgesOfTheBar) {
  ProgressSnapshot s;
  s.totalBytes = 0;  // an empty file counts as done
  EXPECT_EQ(FormatProgressBar(s, 4), "[####] 100.0%  0.0/0.0 MB  0.0 MB/s");
  s.totalBytes = 10;
  s.doneBytes = 0;
  EXPECT_EQ(FormatProgressBar(s, 4), "[....]   0.0%  0.0/0.0 MB  0.0 MB/s");
}

TEST(ProgressView, BarRedrawsInPlaceAndEndsItsLine) {
  ProgressSnapshot a = HalfDone(), b = HalfDone();
  a.sources.clear();
  b.sources.clear();
  b.doneBytes = b.totalBytes;
  const std::string text = Captured(true, {a, b});
  EXPECT_EQ(text.front(), '\r');
  // One carriage return for each of the two draws, but a single newline, which comes after the
  // final one.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 2);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_EQ(text.back(), '\n');
}

TEST(ProgressView, LinesAreSpacedOutInTime) {
  std::vector<ProgressSnapshot> updates;
  for (double t : {0.0, 0.5, 1.9, 2.0, 3.0}) {
    ProgressSnapshot s = HalfDone();
    s.elapsedSeconds = t;
    updates.push_back(s);
  }
  const std::string text = Captured(false, updates);
  // At 0, 2.0 and 3.0 s: 3.0 is the final state, shown whatever the interval.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

}  // namespace
