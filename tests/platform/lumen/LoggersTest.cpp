/*
 * Drives the file, console and trace loggers through the VDD_LOG macro and checks the lines that
 * come out. The loggers are process-wide singletons, so setup and teardown redirect the module
 * folder, reset the file interval and switch every logger off around each test. Tests read a log
 * file after disabling the file logger, and a frozen test clock stands in for real waiting when
 * new files are due. The last test writes from several threads while settings change.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/lumen/Loggers.h"
#include "platform/win/Clock.h"
#include "platform/win/ModulePath.h"

namespace {

namespace fs = std::filesystem;

// Expected in front of the line number of each record logged here, as in "Peer\RXFileIO(12)".
static constexpr const wchar_t* kLogTag = L"Peer\\RXFileIO";

// A temporary app folder; the file logger writes into its "log" folder.
class LoggersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = fs::temp_directory_path() / ("vdd-logs-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(app_);
    fs::create_directories(app_);
    // Must come before any logger is enabled, since the log files are looked for under this
    // folder.
    SetModuleFolderOverride(app_.string());
    // An interval set by an earlier test would otherwise stay in force in the singleton.
    FileLogger::Instance().SetNewLogFileTime(FileLogger::kDefaultNewLogFileTime);
  }
  void TearDown() override {
    // Loggers go off first, then the clock and folder overrides are lifted, and the folder is
    // deleted last, when nothing writes to it.
    FileLogger::Instance().Enable(false);
    ConsoleLogger::Instance().Enable(false);
    TraceLogger::Instance().Enable(false);
    TestClock::Release();
    SetModuleFolderOverride("");
    fs::remove_all(app_);
  }

  std::vector<fs::path> LogFiles() const {
    std::vector<fs::path> files;
    // The log folder may not exist, as when no record was written; iterating over it would throw
    // then.
    if (fs::exists(app_ / "log"))
      for (const auto& entry : fs::directory_iterator(app_ / "log")) files.push_back(entry.path());
    // The directory iterator promises no order, so the paths are sorted to give a stable result.
    std::sort(files.begin(), files.end());
    return files;
  }
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string content(fs::file_size(path), '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    return content;
  }

  fs::path app_;
};

TEST_F(LoggersTest, FileLogWritesUtf8LinesWithLevelTagLineAndText) {
  FileLogger::Instance().Enable(true);
  // Has to stay directly above the VDD_LOG line: the + 1 stands for the line of that call.
  const int line = __LINE__ + 1;
  VDD_LOG(2, L"[CDownloadFileIO]打开错误 %d:%d %s", 1, 2, L"/游戏/文件.bin");
  FileLogger::Instance().Enable(false);
  const auto files = LogFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string().rfind("vdd_", 0), 0u);
  EXPECT_EQ(files[0].extension(), ".log");
  const std::string text = Read(files[0]);
  const std::string expected =
      "[2] [tid " + std::to_string(::gettid()) + "] Peer\\RXFileIO(" + std::to_string(line) +
      ") [CDownloadFileIO]\xE6\x89\x93\xE5\xBC\x80\xE9\x94\x99\xE8\xAF\xAF 1:2 /\xE6\xB8\xB8\xE6\x88\x8F/"
      "\xE6\x96\x87\xE4\xBB\xB6.bin\n";
  // A search and not a comparison, because the time stamp in front differs from run to run.
  EXPECT_NE(text.find(expected), std::string::npos) << text;
  // "YYYY-MM-DD HH:MM:SS.mmm " comes first.
  ASSERT_GE(text.size(), 24u);
  // In "YYYY-MM-DD HH:MM:SS.mmm " the first dash is at index 4, the first colon at 13 and the dot
  // at 19; the whole prefix is 24 characters.
  EXPECT_EQ(text[4], '-');
  EXPECT_EQ(text[13], ':');
  EXPECT_EQ(text[19], '.');
}

TEST_F(LoggersTest, DisabledLoggerWritesNothing) {
  VDD_LOG(0, L"before enabling");
  FileLogger::Instance().Enable(true);
  // Switching the logger on and off without a record in between must not leave an empty file.
  FileLogger::Instance().Enable(false);
  VDD_LOG(0, L"after disabling");
  EXPECT_TRUE(LogFiles().empty());
  EXPECT_FALSE(FileLogger::Instance().IsEnabled());
}

TEST_F(LoggersTest, NewFileAfterTheInterval) {
  TestClock::Freeze(1'000'000'000);
  FileLogger::Instance().SetNewLogFileTime(60);
  FileLogger::Instance().Enable(true);
  VDD_LOG(0, L"first");
  // The interval is 60 seconds, or 60,000 ms, so this stops one millisecond short. The next step
  // reaches it exactly, and that is enough for a new file.
  TestClock::AdvanceMs(59'999);
  VDD_LOG(0, L"still first");
  const std::string firstPath = FileLogger::Instance().GetCurrentFilePath();
  TestClock::AdvanceMs(1);
  VDD_LOG(0, L"second");
  const std::string secondPath = FileLogger::Instance().GetCurrentFilePath();
  FileLogger::Instance().Enable(false);
  EXPECT_NE(firstPath, secondPath);
  const auto files = LogFiles();
  ASSERT_EQ(files.size(), 2u);
  const std::string first = Read(firstPath), second = Read(secondPath);
  // The bracket that closes the line number is part of the search, so "still first" can't match
  // here.
  EXPECT_NE(first.find(") first\n"), std::string::npos);
  EXPECT_NE(first.find(") still first\n"), std::string::npos);
  EXPECT_EQ(first.find("second"), std::string::npos);
  EXPECT_NE(second.find(") second\n"), std::string::npos);
}

TEST_F(LoggersTest, NoIntervalKeepsOneFile) {
  TestClock::Freeze(1'000'000'000);
  FileLogger::Instance().SetNewLogFileTime(0);
  FileLogger::Instance().Enable(true);
  VDD_LOG(0, L"a");
  // 400,000 seconds, more than four and a half days, yet an interval of 0 means the file is never
  // changed.
  TestClock::AdvanceMs(400'000'000);
  VDD_LOG(0, L"b");
  EXPECT_EQ(LogFiles().size(), 1u);
}

TEST_F(LoggersTest, FormatMismatchesNeverCrashAnyLogger) {
  FileLogger::Instance().Enable(true);
  ConsoleLogger::Instance().Enable(true);
  TraceLogger::Instance().Enable(true);
  ::testing::internal::CaptureStderr();
  // Shifted types, a null text, %p and %n with no arguments left: each of these must end in an
  // ordinary line.
  VDD_LOG(2, L"%s %d %s %x %S %p %n %%", 5, L"text", static_cast<const wchar_t*>(nullptr));
  VDD_LOG(1, L"%s%s%s%s%s%s%s%s%s%s%s");
  // Even a null format counts as a record and produces its own line.
  VDD_LOG(0, nullptr);
  const std::string console = ::testing::internal::GetCapturedStderr();
  FileLogger::Instance().Enable(false);
  ASSERT_EQ(LogFiles().size(), 1u);
  const std::string file = Read(LogFiles()[0]);
  // Three calls make three lines in each output, so none was lost and none was broken in two.
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 3);
  EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 3);
  EXPECT_NE(console.find("Peer\\RXFileIO("), std::string::npos);
}

TEST_F(LoggersTest, ConsoleLoggerWritesTheSameLineToStderr) {
  ConsoleLogger::Instance().Enable(true);
  ::testing::internal::CaptureStderr();
  VDD_LOG(0, L"分享文件  url:%s", L"http://x");
  ConsoleLogger::Instance().Enable(false);
  VDD_LOG(0, L"not shown");
  const std::string console = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(console.find("[0] [tid"), std::string::npos);
  EXPECT_NE(console.find(") \xE5\x88\x86\xE4\xBA\xAB\xE6\x96\x87\xE4\xBB\xB6  url:http://x\n"), std::string::npos);
  EXPECT_EQ(console.find("not shown"), std::string::npos);
}

TEST_F(LoggersTest, RecordsFromManyThreadsArriveWholeWhileSettingsChange) {
  FileLogger::Instance().Enable(true);
  constexpr int kThreads = 4, kPerThread = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) VDD_LOG(0, L"thread %d record %d end", t, i);
    });
  // A fifth thread writes no records; it only changes the interval and toggles the trace logger
  // while the others write.
  threads.emplace_back([] {
    for (int i = 0; i < 100; ++i) {
      FileLogger::Instance().SetNewLogFileTime(FileLogger::kDefaultNewLogFileTime + i);
      TraceLogger::Instance().Enable(i % 2 == 0);
    }
  });
  for (auto& thread : threads) thread.join();
  // Disabled only after all threads have joined, so no record can fall on a closed logger.
  FileLogger::Instance().Enable(false);
  std::string all;
  // The files are read together, so the count holds even if the records were spread over more than
  // one.
  for (const auto& file : LogFiles()) all += Read(file);
  // 4 threads times 250 records make 1000 lines; a lost record or a stray line break would change
  // that.
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), kThreads * kPerThread);
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kPerThread; i += 50) {
      // Samples records 0, 50, 100, 150 and 200 of each thread; finding the text up to its line
      // break shows that no other thread wrote into the middle of it.
      const std::string line = "thread " + std::to_string(t) + " record " + std::to_string(i) + " end\n";
      EXPECT_NE(all.find(line), std::string::npos) << line;
    }
}

}  // namespace
