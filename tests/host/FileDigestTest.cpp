/*
 * Checks the SHA-1, size and error that Sha1OfFile reports for real files. Each test works in a
 * temporary folder of its own: Write fills it and notes the path, and TearDown removes the noted
 * files and then the folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "FileDigest.h"

namespace {

class FileDigestTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vdd-digest-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array and is copied
    // to dir_ afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // rmdir removes an empty folder only, so the files must go first.
    for (const auto& p : written_) std::remove(p.c_str());
    rmdir(dir_.c_str());
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    // The unnamed stream is closed at the end of this statement, so the bytes are in the file
    // before the caller hashes it.
    std::ofstream(path, std::ios::binary) << bytes;
    written_.push_back(path);
    return path;
  }
  std::string dir_;
  std::vector<std::string> written_;
};

TEST_F(FileDigestTest, KnownDigests) {
  const FileDigest empty = Sha1OfFile(Write("empty", ""));
  EXPECT_EQ(empty.sha1, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(empty.size, 0u);
  const FileDigest abc = Sha1OfFile(Write("abc", "abc"));
  EXPECT_EQ(abc.sha1, "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(abc.size, 3u);
}

TEST_F(FileDigestTest, ReadsPastItsBuffer) {
  // A million 'a' bytes, and 3 MiB + 1: the digest spans several reads.
  const FileDigest big = Sha1OfFile(Write("big", std::string(1'000'000, 'a')));
  EXPECT_EQ(big.sha1, "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  const FileDigest bigger = Sha1OfFile(Write("bigger", std::string(3u << 20, 'a') + "x"));
  EXPECT_EQ(bigger.size, (3u << 20) + 1);
  EXPECT_EQ(bigger.sha1, "22c7bc236d857a31fef70bb5c3dacb7be5495c9c");
}

TEST_F(FileDigestTest, AMissingFileIsAnError) {
  const FileDigest missing = Sha1OfFile(dir_ + "/nothing-here");
  EXPECT_TRUE(missing.sha1.empty());
  EXPECT_NE(missing.error.find("nothing-here"), std::string::npos);
}

}  // namespace
