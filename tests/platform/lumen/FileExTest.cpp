/*
 * Exercises the file class against real files: what each open mode does to a missing or existing
 * file, positions and lengths, sharing, error codes, and who owns the descriptor. Each test works
 * in its own folder and checks the result on disk through standard streams, independently of the
 * class under test. Failures are expected either as a false Open with a filled-in exception object
 * or as a thrown CFileExException.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/lumen/CodeConversion.h"
#include "platform/lumen/FileEx.h"
#include "platform/lumen/Logger.h"

namespace {

namespace fs = std::filesystem;

// The modes the transfer peers and the meta files open with.
constexpr unsigned kDownloadMode = 0xB0C2;
// Needs an existing file and permits reading only; the error table below relies on its refusing
// writes and length changes.
constexpr unsigned kUploadMode = 0xA0C0;
constexpr unsigned kMetaReadMode = 0x80A0;
// Spelled out in flags: modeCreate without a flag to keep the contents, so an existing file is
// emptied on opening.
constexpr unsigned kMetaSaveMode =
    CFileEx::modeReadWrite | CFileEx::modeCreate | CFileEx::typeBinary | CFileEx::shareDenyWrite | CFileEx::modeNoInherit;

class FileExTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs and neighbouring tests out of each other's
    // folder.
    folder_ = fs::temp_directory_path() / ("vdd-fileex-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A crashed earlier run with the same process id could have left files here, which would spoil
    // the cases that need a missing file.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::wstring PathOf(const std::string& name) const { return CodeConversion::utf82t((folder_ / name).string()); }
  void WriteFile(const std::string& name, const std::string& content) const {
    std::ofstream(folder_ / name, std::ios::binary) << content;
  }
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(folder_ / name, std::ios::binary);
    // Sized from the disk first, so embedded zero bytes are kept; the file must exist, because
    // file_size throws otherwise.
    std::string content(fs::file_size(folder_ / name), '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    return content;
  }

  fs::path folder_;
};

TEST_F(FileExTest, OpenModesTable) {
  struct Case {
    const char* name;
    unsigned flags;
    bool existing;
    bool opens;
    std::string contentAfterOpen;  // when it opens
  };
  const Case cases[] = {
      {"download mode creates a missing file", kDownloadMode, false, true, ""},
      {"download mode keeps existing contents", kDownloadMode, true, true, "old contents"},
      {"upload mode reads an existing file", kUploadMode, true, true, "old contents"},
      {"upload mode does not create", kUploadMode, false, false, ""},
      {"meta read mode does not create", kMetaReadMode, false, false, ""},
      {"meta save mode empties an existing file", kMetaSaveMode, true, true, ""},
      {"meta save mode creates", kMetaSaveMode, false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row starts without the file, so what the previous row created can't leak into this
    // one. A missing file is no error here.
    fs::remove(folder_ / "f");
    if (c.existing) WriteFile("f", "old contents");
    CFileEx file;
    CFileExException error;
    EXPECT_EQ(file.Open(PathOf("f"), c.flags, &error), c.opens);
    EXPECT_EQ(file.IsOpen(), c.opens);
    if (c.opens) {
      // Read while the file is still open, so this shows the effect of opening alone, before any
      // write or close.
      EXPECT_EQ(ReadFile("f"), c.contentAfterOpen);
      EXPECT_EQ(file.GetLength(), c.contentAfterOpen.size());
    } else {
      // The rows that fail to open are those with a missing file and a mode that does not create,
      // hence ENOENT for each.
      EXPECT_EQ(error.errorCode(), ENOENT);
      EXPECT_EQ(error.operation(), CFileExException::Operation::Open);
    }
  }
}

TEST_F(FileExTest, SeekWriteReadLengthAndFlush) {
  CFileEx file;
  ASSERT_TRUE(file.Open(PathOf("data"), kDownloadMode));
  // Seeking past the end of an empty file is allowed and does not change its length; the write
  // that follows does, to 10 + 4 = 14.
  EXPECT_EQ(file.Seek(10, CFileEx::begin), 10u);
  file.Write("abcd", 4);
  EXPECT_EQ(file.GetPosition(), 14u);
  EXPECT_EQ(file.GetLength(), 14u);  // the hole before offset 10 reads as zeros
  file.Flush();
  // Four back from the end at 14 is 10, where "abcd" starts.
  EXPECT_EQ(file.Seek(-4, CFileEx::end), 10u);
  char buffer[8] = {};
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 4u);  // short only at the end
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);
  // Cuts off "cd": ten zero bytes and "ab" remain, as the last check confirms on disk.
  file.SetLength(12);
  EXPECT_EQ(file.GetLength(), 12u);
  // The earlier reads left the position at 14, now beyond the end, so it must be moved before
  // reading again.
  file.SeekToBegin();
  EXPECT_EQ(file.Read(buffer, 1), 1u);
  EXPECT_EQ(buffer[0], '\0');
  file.Close();
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(ReadFile("data"), std::string(10, '\0') + "ab");
}

TEST_F(FileExTest, TwoWritersAndAReaderShareOneFile) {
  CFileEx first, second, reader;
  ASSERT_TRUE(first.Open(PathOf("shared"), kDownloadMode));
  ASSERT_TRUE(second.Open(PathOf("shared"), kDownloadMode));
  first.Write("AAAA", 4);
  // Each object has its own position, so the second writer still stands at 0 and would overwrite
  // the A's without this seek.
  second.Seek(4, CFileEx::begin);
  second.Write("BBBB", 4);
  // Opened while both writers are still open and unflushed, so their bytes must be visible to
  // other descriptors straight after Write.
  ASSERT_TRUE(reader.Open(PathOf("shared"), kUploadMode));
  char buffer[8];
  ASSERT_EQ(reader.Read(buffer, 8), 8u);
  EXPECT_EQ(std::string(buffer, 8), "AAAABBBB");
}

TEST_F(FileExTest, MissingFolderFailsWithEnoentAndTheObjectStaysUsable) {
  CFileEx file;
  CFileExException error;
  const std::wstring missing = PathOf("no-such-folder/下载.bin");
  EXPECT_FALSE(file.Open(missing, kDownloadMode, &error));
  EXPECT_EQ(error.errorCode(), ENOENT);
  EXPECT_EQ(error.fileName(), missing);
  EXPECT_NE(error.errorMessage().find(missing), std::wstring::npos);
  // The same object is used again: a failed Open must leave it closed and ready for another try.
  EXPECT_TRUE(file.Open(PathOf("下载.bin"), kDownloadMode));
  EXPECT_TRUE(fs::exists(folder_ / "下载.bin"));  // UTF-8 on disk
}

TEST_F(FileExTest, OperationsThrowWithTheSystemErrorCode) {
  CFileEx closed;
  char byte = 0;
  struct Case {
    const char* name;
    std::function<void()> operation;
    int errorCode;
  };
  // Has to outlive the table, whose lambdas hold references to it and to the closed file. The
  // three read-only rows share it, so a failed operation must not close it.
  CFileEx readOnly;
  WriteFile("ro", "x");
  ASSERT_TRUE(readOnly.Open(PathOf("ro"), kUploadMode));
  const Case cases[] = {
      {"write on a closed file", [&] { closed.Write("x", 1); }, EBADF},
      {"read on a closed file", [&] { closed.Read(&byte, 1); }, EBADF},
      {"seek on a closed file", [&] { closed.Seek(0, CFileEx::begin); }, EBADF},
      {"length of a closed file", [&] { closed.GetLength(); }, EBADF},
      {"write to a read-only file", [&] { readOnly.Write("x", 1); }, EBADF},
      {"seek before the start", [&] { readOnly.Seek(-5, CFileEx::begin); }, EINVAL},
      {"set length on a read-only file", [&] { readOnly.SetLength(0); }, EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.operation();
      // Records a failure without leaving the test, so the remaining rows still run.
      ADD_FAILURE() << "no exception";
    } catch (const CFileExException& e) {
      EXPECT_EQ(e.errorCode(), c.errorCode);
      EXPECT_STRNE(e.what(), "");
    }
  }
}

// Keeps a copy of each entry, so the test can look at them after the sink was removed.
struct CapturingSink : ILogSink {
  void Write(const LogEntry& entry) override { entries.push_back(entry); }
  std::vector<LogEntry> entries;
};

TEST_F(FileExTest, ExceptionReportsGoToStderrAndTheLog) {
  const CFileExException error(CFileExException::Operation::Write, ENOSPC, L"/数据/f");
  // Called through the base class to check that the virtual functions reach the file exception's
  // own text.
  const IException& base = error;
  ::testing::internal::CaptureStderr();
  base.exceptionMsgBox();
  const std::string shown = ::testing::internal::GetCapturedStderr();
  // 28 is the value of ENOSPC on Linux, and the path comes out as UTF-8 bytes.
  EXPECT_EQ(shown, "write failed (28: No space left on device): /\xE6\x95\xB0\xE6\x8D\xAE/f\n");
  CapturingSink sink;
  AddLogSink(&sink);
  base.handleException();
  // The log holds a pointer to a local object, so it is removed before the assertion below, which
  // may return early.
  RemoveLogSink(&sink);
  ASSERT_EQ(sink.entries.size(), 1u);
  EXPECT_EQ(sink.entries[0].level, LOG_ERROR);
  EXPECT_EQ(sink.entries[0].text, error.errorMessage());
}

TEST_F(FileExTest, CopiesAreClosedAndMovesTakeTheDescriptor) {
  CFileEx file;
  ASSERT_TRUE(file.Open(PathOf("m"), kDownloadMode));
  // A copy starts closed, so two objects never close the same descriptor.
  CFileEx copy(file);
  EXPECT_FALSE(copy.IsOpen());
  CFileEx moved(std::move(file));
  EXPECT_TRUE(moved.IsOpen());
  EXPECT_FALSE(file.IsOpen());  // NOLINT(bugprone-use-after-move): a moved-from file is closed
  // Writing through the new owner proves that the descriptor itself moved and was not closed on
  // the way.
  moved.Write("z", 1);
  EXPECT_EQ(moved.GetLength(), 1u);
}

}  // namespace
