/*
 * Checks where the program looks for its documents and what it takes from the gamelist.ini found
 * there. The path tests go from launcher ini to document folder to download folders; the game list
 * tests write the ini at that place, let the reader fill a settings object and compare its
 * members. Paths are cached across calls, so a test that changes the launcher ini has to clear the
 * cache to see the change. Server URLs are taken from the game list while the settings have none,
 * with five built-in ones as the last resort.
 */
#include "AppConfig.h"
#include "GameListReader.h"
#include "SettingsFixture.h"
#include "platform/lumen/CodeConversion.h"

namespace {

using CodeConversion::utf82t;

class PathsTest : public SettingsFixture {
 protected:
  std::wstring Tmp(const char* relative) const { return utf82t((dir_.path() / relative).string()); }
  void WriteLauncherIni(const std::string& text) const { dir_.Write("common/DizuvIvavevev/VuradEzidade.ini", text); }
  CRXPathMgr paths_;
};

TEST_F(PathsTest, WithoutLauncherIniTheUserDocumentsAreUsed) {
  EXPECT_EQ(paths_.GetUserDocumentPath(), Tmp("docs/DizuvIvavevev"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "docs")) << "the documents folder is created";
  EXPECT_EQ(paths_.GetCommonDownloadPath(), Tmp("docs/DizuvIvavevev/common_download"));
  EXPECT_EQ(paths_.GetCommonDownloadConfigPath(), Tmp("docs/DizuvIvavevev/common_download/online_update_config"));
  EXPECT_EQ(paths_.GetConfigUserPath(), Tmp("docs/DizuvIvavevev/config_usr"));
}

TEST_F(PathsTest, DocumentPathOfTheLauncherIni) {
  // Covers three things at once: a lower-case section name, blanks around the equals sign, and a
  // trailing slash that must not double the separator.
  WriteLauncherIni("[launcher]\nDocumentPath = " + (dir_.path() / "D").string() + "/\n");
  EXPECT_EQ(paths_.GetUserDocumentPath(), Tmp("D/DizuvIvavevev"));
  EXPECT_EQ(paths_.GetCommonDownloadConfigPath(), Tmp("D/DizuvIvavevev/common_download/online_update_config"));

  WriteLauncherIni("[Launcher]\nDocumentPath=/elsewhere\n");
  EXPECT_EQ(paths_.GetUserDocumentPath(), Tmp("D/DizuvIvavevev")) << "computed once per process";
  CRXPathMgr::ClearCachedPaths();
  EXPECT_EQ(paths_.GetUserDocumentPath(), L"/elsewhere/DizuvIvavevev");
  EXPECT_EQ(paths_.GetCommonDownloadPath(), L"/elsewhere/DizuvIvavevev/common_download");
}

TEST_F(PathsTest, EmptyOrMisplacedDocumentPathFallsBack) {
  // An empty value, the key in another section, the key before any section, and bytes that are no
  // ini text all lead to the user's documents.
  const char* files[] = {"[Launcher]\nDocumentPath=\n", "[Other]\nDocumentPath=/x\n", "DocumentPath=/x\n",
                         "\xFF\xFE\x00garbage"};
  for (const char* file : files) {
    WriteLauncherIni(file);
    // Without this, each round would get the first round's answer and prove nothing about its own
    // file.
    CRXPathMgr::ClearCachedPaths();
    EXPECT_EQ(paths_.GetUserDocumentPath(), Tmp("docs/DizuvIvavevev")) << file;
  }
}

class GameListTest : public SettingsFixture {
 protected:
  // A missing file and a missing section have to end in the same values.
  void ExpectGameListDefaults() const {
    EXPECT_EQ(config_.m_strBigDataUrl, L"");
    EXPECT_EQ(config_.m_strDownloadStatisticUrl, L"http://stat.vdd.example:8080/api/kt/data/rece_download_data");
    EXPECT_EQ(config_.m_strShareGameList, L"23;2;4;6;8;9;14;15;1008;1007;");
    EXPECT_EQ(config_.m_nThirdCDNCheckInterval, 30);
    EXPECT_EQ(config_.m_strWebBigDataUrl, L"https://bigdata.vdd.example/kt/dashboard/submit_from_pc");
    EXPECT_EQ(config_.m_nLockScreenUploadLimit, 0);
    EXPECT_FALSE(config_.m_bStatisticPatch);
    EXPECT_EQ(config_.m_vecNoHttpsDomains, std::vector<std::wstring>{L"dl.vdd.example"});
    std::vector<std::wstring> urls;
    for (int i = 1; i <= 5; ++i) urls.push_back(L"https://ls" + std::to_wstring(i) + L".vdd.example:9002/check_p2p?");
    EXPECT_EQ(config_.m_vecLSServerUrls, urls);
  }
  CAppConfig config_;
  CGameListReader reader_;
};

TEST_F(GameListTest, MissingGameListIsLoggedAndGivesTheDefaults) {
  // Load finds no settings file either but logs nothing, so the one entry checked below is the
  // reader's.
  ASSERT_TRUE(config_.Load());
  reader_.ReadFromFileEx(config_);
  ASSERT_EQ(logs_.size(), 1u);
  EXPECT_EQ(logs_[0].level, 2);
  EXPECT_EQ(logs_[0].tag, L"GameListReader");
  EXPECT_EQ(logs_[0].text, L"Open GamelistIni error");
  ExpectGameListDefaults();
}

TEST_F(GameListTest, GameListWithoutItsSectionGivesTheDefaults) {
  WriteGameList("[Other]\nBigDataUrl=http://x.example/\nThirdCDNCheckInterval=5\n");
  reader_.ReadFromFileEx(config_);
  // The file opens, so nothing is logged, and the keys under another section are ignored.
  EXPECT_TRUE(logs_.empty());
  ExpectGameListDefaults();
}

TEST_F(GameListTest, EveryKeyIsRead) {
  WriteGameList(
      "[MoreGame]\nP2PLSServerUrl=https://g1.example/;https://g2.example/\nBigDataUrl=http://big.example/\n"
      "DownloadLogStatisticUrl=\nAllowShareFileInGameList=1;2\nThirdCDNCheckInterval=7\n"
      "KTWebBigdataUrl=https://web.example/\nLockScreenUploadSpeedLimit=64\nStatisticPatchdown=1\n"
      "DomainNoSupportHttps= a.example ;;b.example; \n");
  reader_.ReadFromFileEx(config_);
  EXPECT_EQ(config_.m_vecLSServerUrls, (std::vector<std::wstring>{L"https://g1.example/", L"https://g2.example/"}));
  EXPECT_EQ(config_.m_strBigDataUrl, L"http://big.example/");
  EXPECT_EQ(config_.m_strDownloadStatisticUrl, L"") << "stored as read, also when empty";
  EXPECT_EQ(config_.m_strShareGameList, L"1;2");
  EXPECT_EQ(config_.m_nThirdCDNCheckInterval, 7);
  EXPECT_EQ(config_.m_strWebBigDataUrl, L"https://web.example/");
  EXPECT_EQ(config_.m_nLockScreenUploadLimit, 64);
  EXPECT_TRUE(config_.m_bStatisticPatch);
  // The text is cut at semicolons, blanks around the pieces are trimmed and empty pieces dropped,
  // which leaves two domains.
  EXPECT_EQ(config_.m_vecNoHttpsDomains, (std::vector<std::wstring>{L"a.example", L"b.example"}));

  // The same settings object is read into a second time, to show what a later read may not
  // overwrite: both lists are already filled.
  WriteGameList("[MoreGame]\nDomainNoSupportHttps=\nP2PLSServerUrl=https://other.example/\n");
  reader_.ReadFromFileEx(config_);
  EXPECT_EQ(config_.m_vecNoHttpsDomains, (std::vector<std::wstring>{L"a.example", L"b.example"}))
      << "an empty value leaves the list";
  EXPECT_EQ(config_.m_vecLSServerUrls, (std::vector<std::wstring>{L"https://g1.example/", L"https://g2.example/"}))
      << "the list is taken only while it is empty";
}

TEST_F(GameListTest, SettingsFileUrlsWinOverTheGameList) {
  WriteSettings("[Setting]\nP2PLSServerUrl=https://mine.example/\n");
  WriteGameList("[MoreGame]\nP2PLSServerUrl=https://g1.example/;https://g2.example/\n");
  // Load has to come first: it fills the URL list, and the reader then finds it non-empty and
  // leaves it alone.
  ASSERT_TRUE(config_.Load());
  reader_.ReadFromFileEx(config_);
  EXPECT_EQ(config_.m_strLSServerUrls, L"https://mine.example/");
  EXPECT_EQ(config_.m_vecLSServerUrls, std::vector<std::wstring>{L"https://mine.example/"});
}

TEST_F(GameListTest, ThirdCdnIntervalBelowOneBecomesTen) {
  const struct {
    const char* text;
    // An empty or unreadable value counts as below 1 and gives 10, whereas a key absent along with
    // its section gives 30. Values above the int range stop at INT32_MAX.
    int stored;
  } cases[] = {{"0", 10}, {"abc", 10}, {"-5", 10}, {"", 10}, {"1", 1}, {"99999999999", INT32_MAX}};
  for (const auto& c : cases) {
    WriteGameList(std::string("[MoreGame]\nThirdCDNCheckInterval=") + c.text + "\n");
    reader_.ReadFromFileEx(config_);
    EXPECT_EQ(config_.m_nThirdCDNCheckInterval, c.stored) << c.text;
  }
}

TEST_F(GameListTest, GarbageGameListsNeverCrash) {
  std::string junk(16384, '\0');
  // A fixed formula in place of random bytes, so a failing run can be repeated.
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string files[] = {junk, "[MoreGame", "[MoreGame]\n=\n==\n[\n]\n", std::string(100000, '['),
                               "[MoreGame]\nLockScreenUploadSpeedLimit=\xFF\xFF\nStatisticPatchdown=\xC0\x80"};
  for (const std::string& file : files) {
    WriteGameList(file);
    // A new object per file: once filled, the URL list is kept, so a reused one would have five
    // entries whatever the later files held.
    CAppConfig config;
    reader_.ReadFromFileEx(config);
    EXPECT_EQ(config.m_vecLSServerUrls.size(), 5u);
    EXPECT_EQ(config.m_nLockScreenUploadLimit, 0);
    EXPECT_FALSE(config.m_bStatisticPatch);
  }
}

TEST_F(GameListTest, SingletonFormReadsIntoTheSharedSettings) {
  WriteGameList("[MoreGame]\nBigDataUrl=http://shared.example/\n");
  // The form without an argument writes into the process-wide CAppConfig, not into config_.
  CGameListReader().ReadFromFileEx();
  EXPECT_EQ(CSingleton<CAppConfig>::Instance().m_strBigDataUrl, L"http://shared.example/");
}

}  // namespace
