/*
 * Checks when files may be uploaded while games run, and how the upload limit is chosen. In speed
 * status 2 uploading needs each running game to be in m_allowedGames; status 3, or m_nUploadInGame
 * at 0, lifts that rule.
 */
#include <gtest/gtest.h>

#include "AppConfig.h"
#include "DAMain.h"

namespace {

struct UploadPolicy : ::testing::Test {
  CDAMain& main = CDAMain::Instance();
  void SetUp() override {
    main.m_allowedGames = {23, 2, 4, 6, 8, 9, 14, 15, 1008, 1007};
    main.m_runningGames.clear();
    main.m_nUploadInGame = 1;
    main.SetUploadSpeedStatus(2);
  }
  // The controller and the settings outlive the test, so a fixed limit left here would override
  // limits in later ones.
  void TearDown() override {
    CSingleton<CAppConfig>::Instance().m_nFixedUploadLimit = 0;
    main.m_nUploadInGame = 0;
    main.SetUploadSpeedStatus(3);
  }
};

TEST_F(UploadPolicy, InGameUploadNeedsEveryRunningGameToBeShareable) {
  main.SetOnlieGameSet(L"23");
  EXPECT_TRUE(main.IsCanUploadFileInGame());
  main.SetOnlieGameSet(L"23;5");
  EXPECT_FALSE(main.IsCanUploadFileInGame());
  // With the rule on, an empty set of running games refuses the upload as well.
  main.m_runningGames.clear();
  EXPECT_FALSE(main.IsCanUploadFileInGame());
}

TEST_F(UploadPolicy, NoRestrictionOutOfGameOrWhenTheRuleIsOff) {
  main.SetOnlieGameSet(L"5");
  main.SetUploadSpeedStatus(3);
  EXPECT_TRUE(main.IsCanUploadFileInGame());
  main.SetUploadSpeedStatus(2);
  main.m_nUploadInGame = 0;
  EXPECT_TRUE(main.IsCanUploadFileInGame());
}

TEST_F(UploadPolicy, RunningGameSetParsing) {
  main.SetOnlieGameSet(L"23");
  main.SetOnlieGameSet(L"");
  EXPECT_EQ(main.m_runningGames, (std::set<int>{23})) << "an empty text keeps the set";
  // Unlike the empty text, this one clears 23 first, and none of its pieces is then added.
  main.SetOnlieGameSet(L"0;;abc");
  EXPECT_TRUE(main.m_runningGames.empty()) << "zeros and non-numbers are dropped after the set is emptied";
}

TEST_F(UploadPolicy, FixedLimitReplacesEveryLimit) {
  main.SetUploadSpeedLimit(0);
  EXPECT_EQ(main.m_uUploadLimit, 0u) << "0 means unlimited";
  CSingleton<CAppConfig>::Instance().m_nFixedUploadLimit = 100;
  main.SetUploadSpeedLimit(20);
  EXPECT_EQ(main.m_uUploadLimit, 100u);
  main.SetUploadSpeedLimit(0);
  EXPECT_EQ(main.m_uUploadLimit, 100u);
}

}  // namespace
