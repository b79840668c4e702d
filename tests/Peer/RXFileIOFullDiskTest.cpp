#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FileIOTestSupport.h"

// Writes until a real file system is full: a 256 KiB tmpfs mounted for the
// test (root only) in a fresh temporary folder.
namespace {

namespace fs = std::filesystem;
using namespace fileio_test;

constexpr size_t kPiece = 32768;
constexpr size_t kDiskBytes = 256 * 1024;

// Mounts a tmpfs of kDiskBytes on `folder` and unmounts it when it goes,
// also when the test fails half way.
class ScopedTmpfs {
 public:
  explicit ScopedTmpfs(const fs::path& folder) : folder_(folder) {
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") == 0) {
      mounted_ = true;
    } else {
      error_ = errno;
    }
  }
  ~ScopedTmpfs() {
    // Lazily: a descriptor a failed assertion left open must not keep it mounted.
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  int error() const { return error_; }

 private:
  fs::path folder_;
  bool mounted_ = false;
  int error_ = 0;
};

class FullDiskTest : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root; the full-disk case is not run";
    disk_ = std::make_unique<ScopedTmpfs>(dir_.path());
    if (!disk_->mounted()) {
      GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(disk_->error()) << "); the full-disk case is not run";
    }
  }
  void TearDown() override { disk_.reset(); }

  ScopedTempDir dir_;  // declared first: the file system goes before its folder
  std::unique_ptr<ScopedTmpfs> disk_;
  LogCapture log_;
};

// Pieces go in one after the other until the disk is full: the failing piece
// gives (1, ENOSPC) and -1, every piece before it reads back intact.
TEST_F(FullDiskTest, APieceThatDoesNotFitIsNoSpaceAndEarlierPiecesStay) {
  const fs::path path = dir_.path() / "target.bin";
  CRXDownloadFileIO io;
  ASSERT_TRUE(io.open(Wide(path), 0));
  // A small head first, so that the failing piece is cut inside: part of it
  // fits and the rest does not.
  const std::string head = Pattern(1000, 0);
  ASSERT_EQ(io.write_raw(head.data(), head.size()), 1000);

  std::string written = head;
  bool failed = false;
  for (unsigned i = 1; i <= 2 * kDiskBytes / kPiece && !failed; ++i) {
    const std::string piece = Pattern(kPiece, i);
    const int result = io.write_raw(piece.data(), piece.size());
    if (result == -1) {
      failed = true;
      break;
    }
    ASSERT_EQ(result, static_cast<int>(kPiece));
    written += piece;
  }
  ASSERT_TRUE(failed) << "the disk never filled";
  EXPECT_EQ(io.error(), SystemError(ENOSPC));
  EXPECT_EQ(FileIORecords(log_), std::vector<std::wstring>{L"2|[CDownloadFileIO]下载时写入文件错误 1:" +
                                                           std::to_wstring(ENOSPC) + L" " + Wide(path)});
  io.close();
  EXPECT_EQ(io.error(), 0u);

  const std::string on_disk = ReadAll(path);
  ASSERT_GE(on_disk.size(), written.size());
  EXPECT_LT(on_disk.size(), written.size() + kPiece) << "the failing piece is at most partly there";
  EXPECT_TRUE(on_disk.compare(0, written.size(), written) == 0) << "a piece written before the failure changed";
}

// A block added past the end of a full disk's file fails and leaves the
// file's earlier contents as they were; a block over bytes the file already
// has still goes in.
TEST_F(FullDiskTest, AFullDiskLeavesTheRestOfTheFileAlone) {
  const std::string before = Pattern(4 * kPiece, 7);
  const fs::path path = dir_.Write("target.bin", before);
  // Eat up the rest of the disk with another file.
  {
    CRXDownloadFileIO filler;
    ASSERT_TRUE(filler.open(Wide(dir_.path() / "filler"), 0));
    const std::string chunk(4096, 'f');
    size_t tries = 0;
    while (tries++ <= kDiskBytes / chunk.size() && filler.write_raw(chunk.data(), chunk.size()) > 0) continue;
    ASSERT_EQ(filler.error(), SystemError(ENOSPC));
  }

  CRXDownloadFileIO io;
  ASSERT_TRUE(io.open(Wide(path), before.size()));
  const std::string more = Pattern(kPiece, 8);
  EXPECT_EQ(io.write_raw(more.data(), more.size()), -1);
  EXPECT_EQ(io.error(), SystemError(ENOSPC));

  const std::string over = Pattern(kPiece, 9);
  ASSERT_TRUE(io.seek(kPiece));
  EXPECT_EQ(io.write_raw(over.data(), over.size()), static_cast<int>(kPiece)) << "no new space is needed";
  io.close();

  std::string expected = before;
  expected.replace(kPiece, kPiece, over);
  const std::string on_disk = ReadAll(path);
  ASSERT_GE(on_disk.size(), expected.size());
  EXPECT_TRUE(on_disk.compare(0, expected.size(), expected) == 0);
}

}  // namespace
