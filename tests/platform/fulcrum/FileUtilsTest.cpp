/*
 * Runs the FileUtils functions against real files in a temporary directory, so the expected
 * results are those of the host file system. The tests create files through the fixture's
 * directory object and pass wide absolute paths built by Path to the functions under test. Failure
 * shows only in the return value: false, or a negative size. Several tests also look at the disk
 * afterwards, since a returned true alone would not prove the effect.
 */
#include <gtest/gtest.h>

#include "../../support/ScopedTempDir.h"
#include "platform/fulcrum/FileUtils.h"
#include "platform/lumen/CodeConversion.h"

namespace {

using CodeConversion::utf82t;

class FileUtilsTest : public testing::Test {
 protected:
  // The narrow path is decoded as UTF-8, so names outside ASCII must be given as UTF-8 bytes, like
  // the escapes in CreateDirMakesEveryParent.
  std::wstring Path(const char* relative) const { return utf82t((dir_.path() / relative).string()); }
  ScopedTempDir dir_;
};

TEST_F(FileUtilsTest, CreateDirMakesEveryParent) {
  EXPECT_TRUE(FileUtils::CreateDir(Path("a/b/\xE6\xB8\xB8\xE6\x88\x8F")));
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "a/b/\xE6\xB8\xB8\xE6\x88\x8F"));
  EXPECT_TRUE(FileUtils::CreateDir(Path("a/b"))) << "an existing folder is fine";
  dir_.Write("file", "x");
  EXPECT_FALSE(FileUtils::CreateDir(Path("file"))) << "a file is not a folder";
  EXPECT_FALSE(FileUtils::CreateDir(Path("file/sub")));
  EXPECT_FALSE(FileUtils::CreateDir(L""));
}

TEST_F(FileUtilsTest, FileSizeAndExistence) {
  dir_.Write("five", "12345");
  dir_.Write("empty", "");
  EXPECT_EQ(FileUtils::GetFileSize(Path("five")), 5);
  // Zero is a valid size, so a missing file can be told from an empty one only by a negative
  // result.
  EXPECT_EQ(FileUtils::GetFileSize(Path("empty")), 0);
  EXPECT_LT(FileUtils::GetFileSize(Path("missing")), 0);
  EXPECT_LT(FileUtils::GetFileSize(utf82t(dir_.path().string())), 0) << "a folder has no file size";
  EXPECT_TRUE(FileUtils::IsPathFileExists(Path("five")));
  EXPECT_TRUE(FileUtils::IsPathFileExists(utf82t(dir_.path().string())));
  EXPECT_FALSE(FileUtils::IsPathFileExists(Path("missing")));
  EXPECT_FALSE(FileUtils::IsPathFileExists(L""));
}

TEST_F(FileUtilsTest, DirPath) {
  const struct {
    const wchar_t* path;
    const wchar_t* dir;
  } cases[] = {{L"a/b/c.txt", L"a/b"}, {L"/abs/file", L"/abs"}, {L"/file", L"/"}, {L"file", L""}, {L"a/b/", L"a/b"}};
  // The root keeps its slash ("/file" gives "/") while deeper results lose it. A trailing slash
  // counts as the separator before an empty file name, so "a/b/" gives "a/b".
  for (const auto& c : cases) EXPECT_EQ(FileUtils::GetDirPath(c.path), c.dir) << c.path;
}

TEST_F(FileUtilsTest, MoveReplacesTheTarget) {
  dir_.Write("backup", "new");
  dir_.Write("target", "old content");
  EXPECT_TRUE(FileUtils::MoveLocalFile(Path("backup"), Path("target")));
  // Three bytes is the length of "new"; the old content had eleven, so a target that was kept or
  // only partly overwritten would show a different size.
  EXPECT_EQ(FileUtils::GetFileSize(Path("target")), 3);
  EXPECT_FALSE(FileUtils::IsPathFileExists(Path("backup")));
  EXPECT_FALSE(FileUtils::MoveLocalFile(Path("backup"), Path("target"))) << "nothing to move";
  EXPECT_FALSE(FileUtils::MoveLocalFile(Path("target"), Path("no/such/folder/x")));
  // A move that fails must leave its source in place.
  EXPECT_TRUE(FileUtils::IsPathFileExists(Path("target")));
}

TEST_F(FileUtilsTest, DeleteSucceedsWhenNothingIsLeft) {
  dir_.Write("doomed", "x");
  EXPECT_TRUE(FileUtils::DeleteLocalFile(Path("doomed")));
  EXPECT_FALSE(FileUtils::IsPathFileExists(Path("doomed")));
  EXPECT_TRUE(FileUtils::DeleteLocalFile(Path("doomed"))) << "already gone";
  dir_.Write("full/inner", "x");
  EXPECT_FALSE(FileUtils::DeleteLocalFile(Path("full"))) << "a folder with files stays";
  EXPECT_TRUE(FileUtils::IsPathFileExists(Path("full/inner")));
}

}  // namespace
