/*
 * Checks how the settings object reads its ini file: defaults, number parsing, units, and the
 * server URL list with its rotation. A test writes the file through the fixture, calls Load or a
 * narrower reader, then looks at the public members. Load takes the file in once per object,
 * whereas GetValue goes back to it each time, so cases that need another file loaded use a new
 * object. The URL text is split into a vector, and an index into it picks the current server.
 */
#include <climits>
#include <set>

#include "AppConfig.h"
#include "GameListReader.h"
#include "SettingsFixture.h"

namespace {

class AppConfigTest : public SettingsFixture {
 protected:
  CAppConfig config_;
};

TEST_F(AppConfigTest, NoSettingsFileGivesTheDefaults) {
  // A missing file is no failure: Load still reports success and marks the object as loaded.
  EXPECT_TRUE(config_.Load());
  EXPECT_TRUE(config_.m_bLoaded);
  EXPECT_EQ(config_.m_nLANServerPort, 9544);
  EXPECT_EQ(config_.m_nLANClientPort, 9542);
  EXPECT_EQ(config_.m_nUdpPort, 29800);
  EXPECT_EQ(config_.m_nDownloadTimeoutMs, 30000);
  EXPECT_EQ(config_.m_nKeepAliveIntervalMs, 20000);
  EXPECT_EQ(config_.m_nPortMapTimeoutMs, 30000);
  EXPECT_EQ(config_.m_nFixedUploadLimit, 0);
  EXPECT_TRUE(config_.m_bFileLog);
  EXPECT_FALSE(config_.m_bTraceLog);
  EXPECT_FALSE(config_.m_bConsoleLog);
  EXPECT_EQ(config_.m_nNewLogFileTimeSeconds, 86400);
  EXPECT_EQ(config_.m_nUploadSpeedInGame, 20);
  EXPECT_EQ(config_.m_nUploadSpeedOutGame, 30);
  EXPECT_TRUE(config_.m_strLSServerUrls.empty());
  EXPECT_EQ(config_.GetLSServerUrl(false), L"");
  // Asking for the next server moves the index, but with an empty list the result is empty text
  // and no entry is looked up.
  EXPECT_EQ(config_.GetLSServerUrl(true), L"") << "no server is an empty text";
}

TEST_F(AppConfigTest, ReadsEveryKeyOnceAndThenNoMore) {
  // The keys for download, keep-alive and port mapping are in seconds and stored in milliseconds,
  // so 4, 5 and 6 become 4000, 5000 and 6000; NewLogFileTime stays in seconds. P2PConsoleLog=2
  // shows that a flag need not be exactly 1 to be on.
  WriteSettings(
      "[Debug]\nTraceLog=1\nP2PConsoleLog=2\nFileLog=0\nNewLogFileTime=3600\n"
      "[Setting]\nLANBroadcastServerPort=1001\nLANBroadcastClientPort=1002\nUdpPort=1003\nKTDLTimeout=4\n"
      "KeepAliveSendServerMsgTime=5\nCheckUpnpTimeout=6\nP2PUploadSpeedLimit=7\n"
      "P2PLSServerUrl=https://a.example/;https://b.example/\n");
  EXPECT_TRUE(config_.Load());
  EXPECT_TRUE(config_.m_bTraceLog);
  EXPECT_TRUE(config_.m_bConsoleLog);
  EXPECT_FALSE(config_.m_bFileLog);
  EXPECT_EQ(config_.m_nNewLogFileTimeSeconds, 3600);
  EXPECT_EQ(config_.m_nLANServerPort, 1001);
  EXPECT_EQ(config_.m_nLANClientPort, 1002);
  EXPECT_EQ(config_.m_nUdpPort, 1003);
  EXPECT_EQ(config_.m_nDownloadTimeoutMs, 4000);
  EXPECT_EQ(config_.m_nKeepAliveIntervalMs, 5000);
  EXPECT_EQ(config_.m_nPortMapTimeoutMs, 6000);
  EXPECT_EQ(config_.m_nFixedUploadLimit, 7);
  EXPECT_EQ(config_.m_vecLSServerUrls, (std::vector<std::wstring>{L"https://a.example/", L"https://b.example/"}));
  EXPECT_GE(config_.m_nLSServerIndex, 0);
  EXPECT_LT(config_.m_nLSServerIndex, 2);

  WriteSettings("[Setting]\nUdpPort=1\n");
  EXPECT_TRUE(config_.Load());
  EXPECT_EQ(config_.m_nUdpPort, 1003) << "a second Load reads nothing";
  EXPECT_EQ(config_.GetValue(L"Setting", L"UdpPort", L""), L"1") << "GetValue reads the file fresh";
}

// Bad settings files: each gives the defaults or the integer reading of its text.
TEST_F(AppConfigTest, GarbageSettingsFiles) {
  std::string junk(8192, '\0');
  // 7919 is odd, so every 256 bytes in a row hold each byte value once, line ends and NULs among
  // them.
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 7919 + 13) & 0xFF);
  const struct {
    const char* name;
    std::string file;
    // Leading blanks are skipped and digits are read up to the first other character: "  123abc"
    // gives 123, "abc" gives 0.
    int udpPort;
    // Seconds times 1000, held at the int limits: +7 gives 7000, while -3000000 would be
    // -3000000000, below INT_MIN, and so gives INT_MIN.
    int keepAliveMs;
    // In the non-UTF-8 case the literal is split before the 5, because the escape \x28 would
    // otherwise take the 5 in as another hex digit.
    int lanServerPort;
  } cases[] = {
      {"binary junk", junk, 29800, 20000, 9544},
      {"no sections", "UdpPort=1\nKeepAliveSendServerMsgTime=2\n", 29800, 20000, 9544},
      {"huge numbers saturate", "[Setting]\nUdpPort=99999999999999\nKeepAliveSendServerMsgTime=99999999999\n"
                                "LANBroadcastServerPort=-99999999999",
       INT_MAX, INT_MAX, INT_MIN},
      {"large seconds saturate in ms", "[Setting]\nKeepAliveSendServerMsgTime=-3000000\n", 29800, INT_MIN, 9544},
      {"not numbers read as 0", "[Setting]\nUdpPort=abc\nKeepAliveSendServerMsgTime=x5\n", 0, 0, 9544},
      {"numbers with trailing text", "[Setting]\nUdpPort=  123abc\nKeepAliveSendServerMsgTime=+7 s\n", 123, 7000, 9544},
      {"duplicate keys: the first", "[Setting]\nUdpPort=1\nUdpPort=2\n[Setting]\nUdpPort=3\n", 1, 20000, 9544},
      {"not UTF-8", "[Setting]\nUdpPort=\xFF\xFE\nLANBroadcastServerPort=\xC3\x28" "5\n", 0, 20000, 0},
      {"empty file", "", 29800, 20000, 9544},
  };
  for (const auto& c : cases) {
    WriteSettings(c.file);
    // New in each round, because an object already loaded would ignore the next file.
    CAppConfig config;
    EXPECT_TRUE(config.Load()) << c.name;
    EXPECT_EQ(config.m_nUdpPort, c.udpPort) << c.name;
    EXPECT_EQ(config.m_nKeepAliveIntervalMs, c.keepAliveMs) << c.name;
    EXPECT_EQ(config.m_nLANServerPort, c.lanServerPort) << c.name;
  }
}

TEST_F(AppConfigTest, UrlRotationWrapsToTheFirst) {
  config_.m_strLSServerUrls = L"https://1.example/;https://2.example/;;https://3.example/;";
  config_.AnalysisLSServerUrl();
  ASSERT_EQ(config_.m_vecLSServerUrls.size(), 3u) << "empty pieces dropped";
  // With false the current entry is returned; with true the index moves on first, so from 2 it
  // wraps to 0 and then goes to 1.
  config_.m_nLSServerIndex = 2;
  EXPECT_EQ(config_.GetLSServerUrl(false), L"https://3.example/");
  EXPECT_EQ(config_.GetLSServerUrl(true), L"https://1.example/");
  EXPECT_EQ(config_.GetLSServerUrl(true), L"https://2.example/");
  config_.m_nLSServerIndex = 3;  // the random start may equal the count
  EXPECT_EQ(config_.GetLSServerUrl(false), L"https://1.example/");
  // An index below the list falls back to the first entry, as one past its end does.
  config_.m_nLSServerIndex = -4;
  EXPECT_EQ(config_.GetLSServerUrl(false), L"https://1.example/");
  config_.m_nLSServerIndex = INT_MAX;
  EXPECT_EQ(config_.GetLSServerUrl(true), L"https://1.example/") << "no overflow past the last index";
}

TEST_F(AppConfigTest, RandomStartCoversTheListAndSplitsDoNotAccumulate) {
  config_.m_strLSServerUrls = L"a;b;c";
  std::set<int> starts;
  // If the draws are even, the chance that 300 of them miss one of the three values is about 3 *
  // (2/3)^300, in effect zero.
  for (int i = 0; i < 300; ++i) {
    config_.AnalysisLSServerUrl();
    ASSERT_EQ(config_.m_vecLSServerUrls.size(), 3u);
    starts.insert(config_.m_nLSServerIndex);
  }
  EXPECT_EQ(starts, (std::set<int>{0, 1, 2}));
}

TEST_F(AppConfigTest, LoadUserPrivateServerReplacesOnlyWithAValue) {
  config_.m_strLSServerUrls = L"https://old.example/";
  config_.LoadUserPrivateServer();
  EXPECT_EQ(config_.m_vecLSServerUrls, (std::vector<std::wstring>{L"https://old.example/"})) << "no file";
  // Section and key are in lower case with blanks around the equals sign, so the lookup has to
  // ignore case and trim.
  WriteSettings("[setting]\np2plsserverurl = https://mine.example/;https://mine2.example/\n");
  config_.LoadUserPrivateServer();
  EXPECT_EQ(config_.m_vecLSServerUrls,
            (std::vector<std::wstring>{L"https://mine.example/", L"https://mine2.example/"}));
}

TEST_F(AppConfigTest, GetValueIsCutAt2047Characters) {
  WriteSettings("[Setting]\nBig=" + std::string(5000, 'v') + "\n");
  EXPECT_EQ(config_.GetValue(L"Setting", L"Big", L""), std::wstring(2047, L'v'));
  EXPECT_EQ(config_.GetValue(L"Setting", L"Missing", L"d"), L"d");
}

TEST_F(AppConfigTest, NoHttpsDomainsMatchExactlyAndWithCase) {
  EXPECT_FALSE(config_.IsDomainNoSupportHttps(L"dl.vdd.example")) << "empty list";
  config_.m_vecNoHttpsDomains = {L"dl.vdd.example", L"cdn.vdd.example"};
  EXPECT_TRUE(config_.IsDomainNoSupportHttps(L"dl.vdd.example"));
  EXPECT_TRUE(config_.IsDomainNoSupportHttps(L"cdn.vdd.example"));
  EXPECT_FALSE(config_.IsDomainNoSupportHttps(L"DL.VDD.EXAMPLE"));
  EXPECT_FALSE(config_.IsDomainNoSupportHttps(L"dl.vdd.exampl"));
  EXPECT_FALSE(config_.IsDomainNoSupportHttps(L"x.dl.vdd.example"));
  EXPECT_FALSE(config_.IsDomainNoSupportHttps(L""));
}

TEST_F(AppConfigTest, SingletonIsOneObject) {
  EXPECT_EQ(&CSingleton<CAppConfig>::Instance(), CSingleton<CAppConfig>::InstancePtr());
}

}  // namespace
