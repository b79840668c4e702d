/*
 * Checks how a folder id becomes a path: user documents come from XDG_DOCUMENTS_DIR or, without
 * it, from HOME, and common documents from a fixed default that can be overridden. The environment
 * changes are scoped and the override is undone, because both hold for the whole process.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "../../support/ScopedTempDir.h"
#include "platform/win/ShellFolder.h"

namespace {

TEST(SpecialFolder, UserDocumentsFromXdgThenHome) {
  ScopedTempDir dir;
  const std::string xdg = (dir.path() / "xdg-docs").string();
  {
    ScopedEnv documents("XDG_DOCUMENTS_DIR", xdg.c_str());
    EXPECT_EQ(GetSpecialFolderPath(kFolderUserDocuments), xdg);
    EXPECT_FALSE(std::filesystem::exists(xdg)) << "without the create flag nothing is made";
    // The same folder as above, but this id also creates it.
    EXPECT_EQ(GetSpecialFolderPath(32773), xdg);
    EXPECT_TRUE(std::filesystem::is_directory(xdg));
  }
  ScopedEnv noDocuments("XDG_DOCUMENTS_DIR", nullptr);
  // The slash at the end must not be doubled in the path built from it.
  ScopedEnv home("HOME", (dir.path().string() + "/home/").c_str());
  EXPECT_EQ(GetSpecialFolderPath(32773), dir.path().string() + "/home/Documents");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "home/Documents"));
}

TEST(SpecialFolder, CommonDocumentsAndOverride) {
  EXPECT_EQ(GetSpecialFolderPath(kFolderCommonDocuments), "/var/lib");
  SetSpecialFolderOverride(kFolderCommonDocuments, "/tmp/vdd-common/");
  // An override loses its trailing slash too, so callers can append "/name".
  EXPECT_EQ(GetSpecialFolderPath(kFolderCommonDocuments), "/tmp/vdd-common");
  SetSpecialFolderOverride(kFolderCommonDocuments, "");
  EXPECT_EQ(GetSpecialFolderPath(kFolderCommonDocuments), "/var/lib");
}

TEST(SpecialFolder, UnknownIdIsEmpty) {
  EXPECT_EQ(GetSpecialFolderPath(26), "");
  EXPECT_EQ(GetSpecialFolderPath(-1), "");
}

}  // namespace
