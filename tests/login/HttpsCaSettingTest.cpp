// The extra HTTPS certificate authority: read from test_app.ini and handed
// to the HTTP layer by DoInit.

#include "../core/SettingsFixture.h"
#include "AppConfig.h"
#include "DAMain.h"
#include "platform/fulcrum/HttpOptions.h"
#include "platform/win/ThreadTimer.h"

namespace {

// Adds nothing to SettingsFixture but a suite name. The tests follow the setting from the file
// into CAppConfig and on to the HTTP layer.
class HttpsCaSettingTest : public SettingsFixture {};

TEST_F(HttpsCaSettingTest, ReadFromTheSettingsFile) {
  WriteSettings("[Setting]\nHttpsCaFile = /etc/vdd/ca.pem\n");
  CAppConfig config;
  config.Load();
  EXPECT_EQ(config.m_strHttpsCaFile, L"/etc/vdd/ca.pem");
}

TEST_F(HttpsCaSettingTest, EmptyWhenNotSet) {
  // The section exists but lacks the key, so this covers a missing entry, not a missing file.
  WriteSettings("[Setting]\nUdpPort = 1\n");
  CAppConfig config;
  config.Load();
  EXPECT_TRUE(config.m_strHttpsCaFile.empty());
}

TEST_F(HttpsCaSettingTest, DoInitHandsItToTheHttpLayer) {
  // Must be set before DoInit, which passes the value on.
  CSingleton<CAppConfig>::Instance().m_strHttpsCaFile = L"/tmp/extra-ca.pem";
  CDAMain& controller = CDAMain::Instance();
  controller.DoInit();
  EXPECT_EQ(GetHttpExtraCaFile(), L"/tmp/extra-ca.pem");
  controller.DoUnInit();
  // Both places outlive the test, so both are emptied to keep the path from reaching later tests
  // in this process.
  CSingleton<CAppConfig>::Instance().m_strHttpsCaFile.clear();
  SetHttpExtraCaFile(L"");
}

}  // namespace
