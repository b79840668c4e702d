/*
 * Checks that the module path names the running test binary, and that the folder derived from it
 * can be overridden and restored.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/win/ModulePath.h"

namespace {

TEST(ModulePath, NamesThisTestBinaryAndItsFolder) {
  const std::filesystem::path exe = GetModuleFilePath();
  // Tied to the name of the test binary, so renaming that means changing this.
  EXPECT_EQ(exe.filename(), "win_test");
  EXPECT_EQ(GetModuleFolder(), exe.parent_path().string());
}

TEST(ModulePath, OverrideAndRestore) {
  SetModuleFolderOverride("/tmp/vdd-app");
  EXPECT_EQ(GetModuleFolder(), "/tmp/vdd-app");
  SetModuleFolderOverride("");
  EXPECT_EQ(GetModuleFolder(), std::filesystem::path(GetModuleFilePath()).parent_path().string());
}

}  // namespace
