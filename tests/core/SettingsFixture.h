#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/ScopedTempDir.h"
#include "RXPathMgr.h"
#include "platform/lumen/Logger.h"
#include "platform/win/ModulePath.h"
#include "platform/win/ShellFolder.h"

// Points the executable's folder, both documents folders and the path cache
// at a fresh temporary tree:
//   <tmp>/app            test_app.ini
//   <tmp>/common         the shared documents (the launcher ini under DizuvIvavevev/)
//   <tmp>/docs           the user's documents
class SettingsFixture : public testing::Test, public ILogSink {
 protected:
  void SetUp() override {
    SetModuleFolderOverride((dir_.path() / "app").string());
    SetSpecialFolderOverride(kFolderCommonDocuments, (dir_.path() / "common").string());
    SetSpecialFolderOverride(kFolderUserDocuments, (dir_.path() / "docs").string());
    CRXPathMgr::ClearCachedPaths();
    AddLogSink(this);
  }
  void TearDown() override {
    RemoveLogSink(this);
    CRXPathMgr::ClearCachedPaths();
    SetModuleFolderOverride("");
    SetSpecialFolderOverride(kFolderCommonDocuments, "");
    SetSpecialFolderOverride(kFolderUserDocuments, "");
  }
  void Write(const LogEntry& entry) override { logs_.push_back(entry); }

  void WriteSettings(const std::string& text) const { dir_.Write("app/test_app.ini", text); }
  // gamelist.ini where the paths put it without a launcher ini.
  void WriteGameList(const std::string& text) const {
    dir_.Write("docs/DizuvIvavevev/common_download/online_update_config/gamelist.ini", text);
  }

  ScopedTempDir dir_;
  std::vector<LogEntry> logs_;
};
