/*
 * Drives CRXDownloadFileIO and CRXUploadFileIO against real files and compares the return value,
 * the error the object then holds, the log records and the bytes left on disk. A path travels from
 * At or dir_.Write through Wide into open, then seek and read_raw or write_raw use it until close.
 * Failures of the system are expected as SystemError of an errno, while a write with no open file
 * gives MakeFileError(3, 2001). Log records pile up in log_ during a test, so tests that provoke
 * several failures clear it in between.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "FileIOTestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace fileio_test;

class RXFileIOTest : public testing::Test {
 protected:
  fs::path At(const std::string& name) const { return dir_.path() / name; }

  // GoogleTest builds a new fixture for each test, so neither files nor log records carry over and
  // tests may reuse names such as "source".
  ScopedTempDir dir_;
  LogCapture log_;
};

// Misuse has its own error value, apart from errno values, and leaves no log record. The close
// shows that an object that never opened a file can still be closed, which resets its error to 0.
TEST_F(RXFileIOTest, WriteWithoutAnOpenFileIsAStateError) {
  CRXDownloadFileIO io;
  EXPECT_EQ(io.error(), 0u);
  EXPECT_EQ(io.write_raw("x", 1), -1);
  EXPECT_EQ(io.error(), MakeFileError(3, 2001));
  io.close();
  EXPECT_EQ(io.error(), 0u);
  EXPECT_TRUE(FileIORecords(log_).empty());
}

TEST_F(RXFileIOTest, DownloadOpenCreatesOrKeepsAndNeverTruncates) {
  struct Case {
    const char* name;
    bool exists;
    std::string before;
  };
  const Case cases[] = {{"missing file", false, ""}, {"empty file", true, ""}, {"file with data", true, "keep me"}};
  for (const Case& c : cases) {
    const fs::path path = At(std::string("dl-") + c.name);
    // The missing file is the one case not written beforehand, so its existence after close proves
    // that open created it.
    if (c.exists) dir_.Write(path.filename(), c.before);
    CRXDownloadFileIO io;
    ASSERT_TRUE(io.open(Wide(path), 0)) << c.name;
    EXPECT_TRUE(io.is_open());
    EXPECT_EQ(io.path(), Wide(path));
    EXPECT_EQ(io.error(), 0u);
    io.close();
    EXPECT_TRUE(fs::exists(path)) << c.name;
    // A truncating open would turn "keep me" into an empty string and fail here.
    EXPECT_EQ(ReadAll(path), c.before) << c.name;
  }
  EXPECT_TRUE(FileIORecords(log_).empty());
}

TEST_F(RXFileIOTest, OpenFailuresCarryErrnoAndLogOnce) {
  dir_.Write("present", "x");
  fs::create_directories(At("folder"));
  struct Case {
    const char* name;
    bool download;
    fs::path path;
    int code;
  };
  const Case cases[] = {
      {"download into a missing folder", true, At("no/such/folder/file"), ENOENT},
      {"download onto a folder", true, At("folder"), EISDIR},
      {"download below a file", true, At("present/file"), ENOTDIR},
      {"upload of a missing file", false, At("missing"), ENOENT},
      {"upload below a file", false, At("present/file"), ENOTDIR},
  };
  for (const Case& c : cases) {
    // The comparison below expects exactly one record per case, so records of the previous case
    // must go first.
    log_.entries.clear();
    const std::wstring path = Wide(c.path);
    uint64_t error = 0;
    if (c.download) {
      CRXDownloadFileIO io;
      EXPECT_FALSE(io.open(path, 0)) << c.name;
      // The error is copied now because the write_raw that follows replaces it with the state
      // error.
      error = io.error();
      EXPECT_EQ(io.write_raw("x", 1), -1) << c.name;
      EXPECT_EQ(io.error(), MakeFileError(3, 2001)) << c.name;
      // The same object opens the next file normally.
      EXPECT_TRUE(io.open(Wide(At("retry")), 0)) << c.name;
      EXPECT_EQ(io.error(), 0u) << c.name;
    } else {
      CRXUploadFileIO io;
      EXPECT_FALSE(io.open(path)) << c.name;
      error = io.error();
      char buffer[4];
      // Without a file read_raw returns 0, as at the end of a file, and not -1 as write_raw does.
      // A caller tells the two apart by error(), which still holds the failed open.
      EXPECT_EQ(io.read_raw(buffer, sizeof buffer), 0) << c.name;
      EXPECT_EQ(io.size(), 0u) << c.name;
      EXPECT_EQ(io.error(), error) << c.name << ": a read without a file keeps the error";
      EXPECT_FALSE(fs::exists(c.path)) << c.name << ": an upload never creates the file";
    }
    EXPECT_EQ(error, SystemError(c.code)) << c.name;
    // Both classes are expected to log the same text, tag included, with the errno and then the
    // path.
    const std::vector<std::wstring> expected = {L"2|[CDownloadFileIO]打开错误 1:" + std::to_wstring(c.code) + L" " + path};
    EXPECT_EQ(FileIORecords(log_), expected) << c.name;
  }
  EXPECT_FALSE(fs::exists(At("no"))) << "no folder is made on the way";
}

// Each piece lands at its offset; nothing else in the file changes.
TEST_F(RXFileIOTest, WritesLandAtTheirOffsets) {
  struct Case {
    const char* name;
    std::string before;
    uint64_t open_offset;
    std::vector<std::pair<uint64_t, std::string>> seek_and_write;  // offset ~0: no seek
    std::string after;
  };
  // Marks a write that continues where open or the previous write left the position.
  constexpr uint64_t kNoSeek = ~uint64_t{0};
  // In "across the end" the write starts at 3 in a file of 5 bytes: "ab" replaces "34" and "cd"
  // extends the file to 7 bytes. The case with the hole passes the length 6 explicitly, since a
  // plain literal would end at its first zero byte.
  const Case cases[] = {
      {"into the middle", "0123456789", 0, {{3, "abc"}}, "012abc6789"},
      {"from the open offset", "0123456789", 8, {{kNoSeek, "XY"}}, "01234567XY"},
      {"across the end", "01234", 3, {{kNoSeek, "abcd"}}, "012abcd"},
      {"past the end leaves a hole of zeros", "01", 0, {{5, "z"}}, std::string("01\0\0\0z", 6)},
      {"two pieces, second first", "..........", 0, {{5, "BBBBB"}, {0, "AAAAA"}}, "AAAAABBBBB"},
      {"pieces follow each other", "", 0, {{kNoSeek, "ab"}, {kNoSeek, "cd"}}, "abcd"},
  };
  for (const Case& c : cases) {
    // The distance from the start of the array is the case's index, so each case gets its own
    // file, w-0 to w-5.
    const fs::path path = dir_.Write(std::string("w-") + std::to_string(&c - cases), c.before);
    CRXDownloadFileIO io;
    ASSERT_TRUE(io.open(Wide(path), c.open_offset)) << c.name;
    for (const auto& [offset, bytes] : c.seek_and_write) {
      if (offset != kNoSeek) {
        ASSERT_TRUE(io.seek(offset)) << c.name;
      }
      EXPECT_EQ(io.write_raw(bytes.data(), bytes.size()), static_cast<int>(bytes.size())) << c.name;
    }
    EXPECT_EQ(io.error(), 0u) << c.name;
    io.close();
    EXPECT_EQ(ReadAll(path), c.after) << c.name;
  }
}

TEST_F(RXFileIOTest, UploadReadsARangeInPieces) {
  const std::string content = Pattern(70000, 1);
  const fs::path path = dir_.Write("source", content);
  CRXUploadFileIO io;
  ASSERT_TRUE(io.open(Wide(path)));
  EXPECT_EQ(io.size(), content.size());

  struct Case {
    uint64_t offset;
    size_t asked;
    int got;
  };
  // The third read starts at 65536 of 70000 bytes, so only 4464 of the 32768 asked for are left.
  // Seeking to the end or beyond it succeeds, and the read there returns 0 without setting an
  // error.
  const Case cases[] = {{0, 32768, 32768}, {32768, 32768, 32768}, {65536, 32768, 4464},
                        {69999, 10, 1},    {70000, 32768, 0},     {1000000, 32768, 0}};
  std::vector<char> buffer(32768);
  for (const Case& c : cases) {
    ASSERT_TRUE(io.seek(c.offset)) << c.offset;
    EXPECT_EQ(io.read_raw(buffer.data(), c.asked), c.got) << c.offset;
    // The guard is needed because substr throws when the offset lies past the end of the string,
    // as 1000000 does here.
    if (c.got > 0) {
      EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(c.got)), content.substr(c.offset, c.got)) << c.offset;
    }
  }
  EXPECT_EQ(io.error(), 0u);
  io.close();
  EXPECT_EQ(io.read_raw(buffer.data(), 10), 0) << "closed";
  EXPECT_EQ(io.size(), 0u);
  EXPECT_TRUE(FileIORecords(log_).empty());
}

TEST_F(RXFileIOTest, UploadOpensReadOnly) {
  const fs::path path = dir_.Write("source", "data");
  CRXUploadFileIO io;
  ASSERT_TRUE(io.open(Wide(path)));
  // The write goes straight to the underlying file object, so it is the open mode that has to
  // refuse it, with an exception and not an error value.
  EXPECT_THROW(io.file().Write("x", 1), CFileExException) << "opened read only";
  EXPECT_EQ(ReadAll(path), "data");
}

TEST_F(RXFileIOTest, ReadAndSeekFailuresAreErrorValues) {
  fs::create_directories(At("folder"));
  {
    // A folder opens for reading on this platform; reading it fails.
    CRXUploadFileIO io;
    ASSERT_TRUE(io.open(Wide(At("folder"))));
    char buffer[16];
    EXPECT_EQ(io.read_raw(buffer, sizeof buffer), -1);
    EXPECT_EQ(io.error(), SystemError(EISDIR));
    // The record of a failed read ends with the errno; unlike that of a failed open, it carries no
    // path.
    const std::vector<std::wstring> expected = {L"2|[CDownloadFileIO]打开错误 1:" + std::to_wstring(EISDIR)};
    EXPECT_EQ(FileIORecords(log_), expected);
    io.close();
    EXPECT_EQ(io.error(), 0u);
  }
  log_.entries.clear();
  // 2^63 is one more than the largest signed 64-bit file offset, so a seek to it fails with
  // EINVAL, whereas 1000000 in a short file is accepted.
  const uint64_t beyond_any_file = uint64_t{1} << 63;
  {
    CRXUploadFileIO io;
    ASSERT_TRUE(io.open(Wide(dir_.Write("short", "abc"))));
    EXPECT_FALSE(io.seek(beyond_any_file));
    EXPECT_EQ(io.error(), SystemError(EINVAL));
  }
  {
    CRXDownloadFileIO io;
    EXPECT_FALSE(io.seek(0)) << "no file";
    // A seek without a file reports EBADF, not the state error that write_raw gives in the same
    // situation.
    EXPECT_EQ(io.error(), SystemError(EBADF));
    const std::wstring path = Wide(At("target"));
    // The start offset is part of opening: when it can't be reached, open as a whole fails, and
    // its error replaces the EBADF from before.
    EXPECT_FALSE(io.open(path, beyond_any_file));
    EXPECT_EQ(io.error(), SystemError(EINVAL));
    // Only the failed open is on record, so the two failed seeks since the log was cleared added
    // nothing.
    EXPECT_EQ(FileIORecords(log_), std::vector<std::wstring>{L"2|CDownloadFileIO::open " + path + L" 1:" +
                                                               std::to_wstring(EINVAL)});
  }
}

TEST_F(RXFileIOTest, AFailedWriteIsTheFileSystemsErrno) {
  // On Linux each write to /dev/full fails with ENOSPC, which gives a full disk without filling
  // one. The error has to show in write_raw itself and not first at close.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "/dev/full is not available here";
  CRXDownloadFileIO io;
  ASSERT_TRUE(io.open(L"/dev/full", 0));
  const std::string piece = Pattern(32768, 2);
  EXPECT_EQ(io.write_raw(piece.data(), piece.size()), -1);
  EXPECT_EQ(io.error(), SystemError(ENOSPC));
  EXPECT_EQ(FileIORecords(log_), std::vector<std::wstring>{L"2|[CDownloadFileIO]下载时写入文件错误 1:" +
                                                           std::to_wstring(ENOSPC) + L" /dev/full"});
  io.close();
  EXPECT_EQ(io.error(), 0u);
}

// Download peers write different blocks of one file while an upload peer
// reads it, each through its own object.
TEST_F(RXFileIOTest, SeveralObjectsShareOneFile) {
  const fs::path path = At("shared");
  const std::string first = Pattern(32768, 3);
  const std::string second = Pattern(32768, 4);
  CRXDownloadFileIO a;
  CRXDownloadFileIO b;
  CRXUploadFileIO reader;
  ASSERT_TRUE(a.open(Wide(path), 0));
  // The second block is written first, at 32768 in a still empty file, so the first half is a hole
  // until a fills it.
  ASSERT_TRUE(b.open(Wide(path), 32768));
  ASSERT_TRUE(reader.open(Wide(path)));
  EXPECT_EQ(b.write_raw(second.data(), second.size()), 32768);
  EXPECT_EQ(a.write_raw(first.data(), first.size()), 32768);

  // The reader opened the file while it was empty, so size() has to follow the file as it grows
  // and not keep the size found at open.
  EXPECT_EQ(reader.size(), 65536u);
  std::string seen(65536, '\0');
  ASSERT_TRUE(reader.seek(0));
  EXPECT_EQ(reader.read_raw(seen.data(), seen.size()), 65536);
  EXPECT_EQ(seen, first + second);

  ASSERT_TRUE(a.open(Wide(path), 0)) << "a second open of the same object closes the first and keeps the data";
  a.close();
  b.close();
  reader.close();
  EXPECT_EQ(ReadAll(path), first + second);
}

}  // namespace
