// What the controller does with the peer server's answers, above all the
// JSON payloads of the login, search and system-configuration messages.

#include "ControllerFixture.h"

namespace {

class PeerServerHandlersTest : public ControllerFixture {};

SearchSourceItem Source(const std::string& ip, uint16_t port, uint32_t clientId, const std::string& info) {
  SearchSourceItem item;
  item.strIp = ip;
  item.ui16Port = port;
  item.ui32ClientId = clientId;
  item.strPeerInfo = info;
  return item;
}

TEST_F(PeerServerHandlersTest, SearchAnswerReportsEveryOtherSourceWithItsOwnPeerInfo) {
  // The client knows itself by this id, not by its address, so the second source below is the one
  // to be left out.
  controller().m_uClientId = 1000;
  PS2C_SearchSourceFields answer;
  answer.ui32Seq = 77;
  answer.strUrl = "http://cdn.example/game.pak";
  answer.strSha1 = "abc";
  answer.strFileSize = "123456";
  answer.sources = {Source("10.0.0.5", 4000, 2002, R"({"nat_type":3,"uid":99})"),
                    Source("10.0.0.1", 4001, 1000, R"({"nat_type":1,"uid":1})"),  // this client
                    Source("10.0.0.6", 4002, 2004, R"({"other":1})")};
  Deliver(answer, &CDAMain::PS2CSearchSource);

  const auto found = Events(DAEVT_SEARCH_SOURCE_RESULT);
  // Three sources came in and one is this client, which leaves two events, in the order of the
  // answer.
  ASSERT_EQ(found.size(), 2u);
  const ProtoValue& first = found[0].value;
  EXPECT_EQ(found[0].a, 0u);
  EXPECT_EQ(first[L"ui32Seq"].uinteger(), 77u);
  EXPECT_EQ(first[L"strUrl"].string(), L"http://cdn.example/game.pak");
  EXPECT_EQ(first[L"strSha1"].string(), L"abc");
  EXPECT_EQ(first[L"strFileSize"].string(), L"123456");
  EXPECT_EQ(first[L"strIp"].string(), L"10.0.0.5");
  EXPECT_EQ(first[L"ui16Port"].uinteger(), 4000u);
  EXPECT_EQ(first[L"ui32ClientId"].uinteger(), 2002u);
  EXPECT_EQ(first[L"ui8NatType"].uinteger(), 3u);
  // nat_type and uid come out of the JSON text in strPeerInfo; the other members come from the
  // fields of the source itself.
  EXPECT_EQ(first[L"ui32Uid"].uinteger(), 99u);

  const ProtoValue& second = found[1].value;
  EXPECT_EQ(second[L"strIp"].string(), L"10.0.0.6");
  EXPECT_EQ(second[L"ui32ClientId"].uinteger(), 2004u);
  EXPECT_FALSE(second.has_member(L"ui8NatType")) << "not inherited from the source before";
  EXPECT_FALSE(second.has_member(L"ui32Uid"));
  // The logged number is the size of the answer, counted with this client's own entry.
  EXPECT_EQ(logs_.Count(L"搜索到的资源个数：3"), 1u);
}

TEST_F(PeerServerHandlersTest, MalformedPeerInfoStillReportsTheSource) {
  controller().m_uClientId = 1000;
  PS2C_SearchSourceFields answer;
  // The good entry comes first, so a nat type carried over to a later source would show. "{oops"
  // does not parse and "[1,2]" is no object, so each logs a failure; the last entry is an object
  // whose nat_type is text, and that member is skipped without a log line.
  answer.sources = {Source("10.0.0.5", 4000, 2002, R"({"nat_type":3})"), Source("10.0.0.7", 4003, 2006, "{oops"),
                    Source("10.0.0.8", 4004, 2008, "[1,2]"), Source("10.0.0.9", 4005, 2010, R"({"nat_type":"3"})")};
  Deliver(answer, &CDAMain::PS2CSearchSource);
  const auto found = Events(DAEVT_SEARCH_SOURCE_RESULT);
  ASSERT_EQ(found.size(), 4u);
  // Starts at the second source, as the first one does have a nat type.
  for (size_t i = 1; i < found.size(); ++i) {
    EXPECT_NE(found[i].value[L"ui32ClientId"].uinteger(), 0u);
    EXPECT_FALSE(found[i].value.has_member(L"ui8NatType")) << i;
  }
  EXPECT_EQ(logs_.Count(L"解析 NS2CChangeTmpGroupSetting json失败"), 2u);
}

TEST_F(PeerServerHandlersTest, RefusedSearchReportsNothing) {
  PS2C_SearchSourceFields answer;
  answer.ui16Code = 4;
  answer.strMsg = "busy";
  Deliver(answer, &CDAMain::PS2CSearchSource);
  EXPECT_EQ(Events(DAEVT_SEARCH_SOURCE_RESULT).size(), 0u);
  // The count is logged for a refused answer too, and is zero because the answer holds no sources.
  EXPECT_EQ(logs_.Count(L"搜索到的资源个数：0"), 1u);
}

// The system configuration: what each document changes.
struct SysConfigCase {
  const char* name;
  const char* json;
  // Picks the speed that becomes the upload limit: 2 takes the in-game speed, 3 the out-of-game
  // speed, and 1 leaves the limit alone.
  int uploadStatus;
  int maxUploads, maxPeers, level, inGame;
  // In bytes, while the document gives whole mebibytes.
  uint32_t minShare;
  int speedInGame, speedOutGame;
  // The limit in force afterwards; 11, the value set before the message, means it was not touched.
  unsigned uploadLimit;
};

class SysConfigTest : public ControllerFixture, public testing::WithParamInterface<SysConfigCase> {};

TEST_P(SysConfigTest, AppliesWhatTheDocumentHolds) {
  const SysConfigCase& c = GetParam();
  CDAMain& self = controller();
  CAppConfig& config = CSingleton<CAppConfig>::Instance();
  // These starting values are the ones the cases expect back where a document leaves a setting
  // alone. They are set again for each case because the controller and the configuration are
  // shared objects that keep what an earlier case wrote.
  self.m_nMaxUploads = 2;
  self.m_nMaxPeersPerTask = 50;
  self.m_nUploadLimitLevel = 0;
  self.m_nUploadInGame = 0;
  self.m_uMinShareFileSize = 5 * 1024 * 1024;
  self.m_uUploadLimit = 11;
  config.m_nUploadSpeedInGame = 20;
  config.m_nUploadSpeedOutGame = 30;
  config.m_nFixedUploadLimit = 0;
  // The status must be in place before the message is delivered, since it decides which of the two
  // speeds becomes the limit.
  self.SetUploadSpeedStatus(c.uploadStatus);

  PS2C_SysConfigFields message;
  message.strSysConfig = c.json;
  Deliver(message, &CDAMain::PS2CSysConfig);

  EXPECT_EQ(self.m_nMaxUploads, c.maxUploads);
  EXPECT_EQ(self.m_nMaxPeersPerTask, c.maxPeers);
  EXPECT_EQ(self.m_nUploadLimitLevel, c.level);
  EXPECT_EQ(self.m_nUploadInGame, c.inGame);
  EXPECT_EQ(self.m_uMinShareFileSize, c.minShare);
  EXPECT_EQ(config.m_nUploadSpeedInGame, c.speedInGame);
  EXPECT_EQ(config.m_nUploadSpeedOutGame, c.speedOutGame);
  EXPECT_EQ(self.m_uUploadLimit, c.uploadLimit);
}

// Equal to the starting value of m_uMinShareFileSize in the test body, 5242880 bytes, so the two
// have to change together.
constexpr uint32_t kDefaultShare = 5 * 1024 * 1024;

// After the name and the document each row gives the upload status, then the expected values in
// the order of the struct. A share size of 3 becomes 3 * 1048576 = 3145728 bytes; 5000 would be
// 5242880000, past the 32-bit maximum of 4294967295, so it stops at 0xFFFFFFFF. In
// NonIntegralValuesAreIgnored the speed true is not stored, yet in status 2 the limit ends at the
// stored in-game speed of 20 and not at 11.
INSTANTIATE_TEST_SUITE_P(
    Documents, SysConfigTest,
    testing::Values(
        SysConfigCase{"OnlyMinShareSize", R"({"min_share_file_size":3})", 3, 2, 50, 0, 0, 3145728, 20, 30, 11},
        SysConfigCase{"SpeedsStoredButLimitKeptInStatus1",
                      R"({"upload_limit":{"speed_in_game":100,"speed_out_game":2048}})", 1, 2, 50, 0, 0, kDefaultShare,
                      100, 2048, 11},
        SysConfigCase{"InGameStatusTakesTheInGameSpeed",
                      R"({"upload_limit":{"speed_in_game":100,"speed_out_game":2048}})", 2, 2, 50, 0, 0, kDefaultShare,
                      100, 2048, 100},
        SysConfigCase{"OutOfGameStatusTakesTheOtherSpeed", R"({"upload_limit":{"speed_out_game":700}})", 3, 2, 50, 0, 0,
                      kDefaultShare, 20, 700, 700},
        SysConfigCase{"Everything",
                      R"({"source_limit":{"max_provide":8,"max_receive":16},"upload_limit_level":1,)"
                      R"("upload_in_game":1,"min_share_file_size":1})",
                      3, 8, 16, 1, 1, 1048576, 20, 30, 11},
        SysConfigCase{"NonIntegralValuesAreIgnored",
                      R"({"source_limit":{"max_provide":"8","max_receive":1.5},"upload_limit_level":null,)"
                      R"("min_share_file_size":[1],"upload_limit":{"speed_in_game":true}})",
                      2, 2, 50, 0, 0, kDefaultShare, 20, 30, 20},
        SysConfigCase{"ContainersOfTheWrongKindAreIgnored", R"({"source_limit":5,"upload_limit":[1]})", 3, 2, 50, 0, 0,
                      kDefaultShare, 20, 30, 11},
        SysConfigCase{"HugeShareSizeSaturates", R"({"min_share_file_size":5000})", 3, 2, 50, 0, 0, 0xFFFFFFFFu, 20, 30,
                      11},
        SysConfigCase{"NotJson", R"({"min_share_file_size":3)", 3, 2, 50, 0, 0, kDefaultShare, 20, 30, 11},
        SysConfigCase{"RootNotAnObject", R"([{"min_share_file_size":3}])", 3, 2, 50, 0, 0, kDefaultShare, 20, 30, 11}),
    [](const testing::TestParamInfo<SysConfigCase>& param) { return std::string(param.param.name); });

TEST_F(PeerServerHandlersTest, ConfigurationNestedPastTheReaderLimitIsRefusedQuietly) {
  PS2C_SysConfigFields message;
  // The brackets balance, so the text is well-formed JSON and only its depth can be the reason for
  // refusing it.
  message.strSysConfig = std::string(5000, '[') + std::string(5000, ']');
  Deliver(message, &CDAMain::PS2CSysConfig);
  EXPECT_EQ(logs_.Count(L"解析Json SysConfig失败"), 1u);
}

// The result code keeps its default of zero, which is what makes the login accepted.
PS2C_LoginFields AcceptedLogin(const std::string& udp, const std::string& nat) {
  PS2C_LoginFields login;
  login.strUdpServers = udp;
  login.strUdpTicket = "ticket-bytes";
  login.strNatServers = nat;
  return login;
}

TEST_F(PeerServerHandlersTest, AcceptedLoginTakesTheServersAndTheTicket) {
  CDAMain& self = controller();
  // State 3 is a login in progress; with four failed cycles and a running wait, the test starts
  // from values that success has to clear.
  self.m_nLoginState = 3;
  self.m_nPsFailedCycles = 4;
  self.StartTimeoutCheck();
  // The empty entry in the UDP list is there to be dropped; the other two keep their order.
  Deliver(AcceptedLogin(R"(["10.0.0.1:9100","","10.0.0.2:9100"])", R"(["10.0.0.3:9200"])"), &CDAMain::PS2CLogin);

  EXPECT_EQ(self.m_udpServers, (std::list<std::wstring>{L"10.0.0.1:9100", L"10.0.0.2:9100"}));
  // The first entry of the list is the one in use.
  EXPECT_EQ(self.GetPsUDPServer(), L"10.0.0.1:9100");
  EXPECT_EQ(self.m_natServers, std::vector<std::wstring>{L"10.0.0.3:9200"});
  // The ticket is taken over as raw bytes, without the conversion to wide text that the addresses
  // get.
  EXPECT_EQ(self.m_strUdpTicket, "ticket-bytes");
  EXPECT_EQ(self.m_nLoginState, 0);
  EXPECT_TRUE(self.IsPsConnected());
  EXPECT_EQ(self.m_nPsFailedCycles, 0);
  EXPECT_FALSE(self.m_bPsWaitActive);
  const auto results = Events(DAEVT_LOGIN_RESULT);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].a, 0u);
  EXPECT_EQ(results[0].b, 0);
  EXPECT_TRUE(results[0].value.is_null());
  EXPECT_EQ(logs_.Count(L"tcp登录成功"), 1u);
  // Without a port-mapping helper the mapping is finished at once and the
  // P2P side is brought up.
  EXPECT_TRUE(self.m_bPortMappingFinished);
  EXPECT_EQ(logs_.Count(L"BindServerAddress end"), 1u);
}

TEST_F(PeerServerHandlersTest, EmptyNatServerListKeepsThePreviousOnes) {
  CDAMain& self = controller();
  // An address that neither message holds, so finding it afterwards means the old list was kept.
  self.m_natServers = {L"10.9.9.9:9200"};
  Deliver(AcceptedLogin(R"(["10.0.0.1:9100"])", "[]"), &CDAMain::PS2CLogin);
  EXPECT_EQ(self.m_natServers, std::vector<std::wstring>{L"10.9.9.9:9200"});
  // A list that does not parse is treated like an empty one. Unlike the UDP servers, the NAT
  // servers are not required for a login, and each of the two messages still gives its result
  // event.
  Deliver(AcceptedLogin(R"(["10.0.0.1:9100"])", "not json"), &CDAMain::PS2CLogin);
  EXPECT_EQ(self.m_natServers, std::vector<std::wstring>{L"10.9.9.9:9200"});
  EXPECT_EQ(Events(DAEVT_LOGIN_RESULT).size(), 2u);
}

TEST_F(PeerServerHandlersTest, AcceptedLoginWithoutUdpServerListIsRetriedAsAFailedCycle) {
  CDAMain& self = controller();
  self.m_nLoginState = 3;
  self.StartTimeoutCheck();
  self.m_udpServers = {L"10.0.0.1:9100"};
  // The list is valid JSON but an object, not an array, so the login is treated as failed although
  // the server's code is zero.
  Deliver(AcceptedLogin(R"({"a":1})", "[]"), &CDAMain::PS2CLogin);

  EXPECT_FALSE(self.IsPsConnected());
  EXPECT_EQ(self.m_nLoginState, 1) << "the first failed cycle asks the login service again";
  EXPECT_EQ(self.m_nPsFailedCycles, 1);
  EXPECT_FALSE(self.m_bPsWaitActive);
  // The servers from before must survive an answer that cannot be used.
  EXPECT_EQ(self.m_udpServers, std::list<std::wstring>{L"10.0.0.1:9100"});
  const auto results = Events(DAEVT_LOGIN_RESULT);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].a, 3u);
  // The message carried code zero, so 202 is set by the controller itself to tell this failure
  // from a refusal by the server, whose own code would stand here.
  EXPECT_EQ(results[0].b, 202);
  EXPECT_EQ(logs_.Count(L"解析LS 回复json失败"), 1u);
  EXPECT_EQ(logs_.Count(L"tcp登录成功"), 0u);
}

TEST_F(PeerServerHandlersTest, RefusedLoginReportsTheMessageAndSchedulesNothing) {
  CDAMain& self = controller();
  self.m_nLoginState = 3;
  self.StartTimeoutCheck();
  PS2C_LoginFields refused;
  // With a refusal the server's code and text are passed on to the host. In contrast to an
  // unusable server list, this starts no failed cycle.
  refused.ui16Code = 5;
  refused.strMsg = "id 已占用";
  Deliver(refused, &CDAMain::PS2CLogin);

  const auto results = Events(DAEVT_LOGIN_RESULT);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].a, 3u);
  EXPECT_EQ(results[0].b, 5);
  // The text arrives as UTF-8 and is handed to the host as wide text.
  EXPECT_EQ(results[0].value[L"strMsg"].string(), L"id 已占用");
  // The state stays at 3 while the wait ends, so no timeout is left to start another attempt.
  EXPECT_EQ(self.m_nLoginState, 3);
  EXPECT_FALSE(self.m_bPsWaitActive);
  EXPECT_FALSE(self.IsPsConnected());
  EXPECT_EQ(logs_.Count(L"登录失败 5 id 已占用"), 1u);
}

TEST_F(PeerServerHandlersTest, LostConnectionAsksForALoginUnlessOneIsRunning) {
  CDAMain& self = controller();
  // State 3 stands for a login that is already running and must not be restarted; the other three
  // states go to 1, which asks for a new one.
  for (int state : {0, 2, 4, 3}) {
    self.m_nLoginState = state;
    // Set again on each pass, because the call before has cleared the flag.
    self.m_bPsLoggedIn = true;
    self.m_bUdpLoggedIn = true;
    self.PS2CLostConnect();
    EXPECT_EQ(self.m_nLoginState, state == 3 ? 3 : 1) << state;
    EXPECT_FALSE(self.IsPsConnected());
    EXPECT_TRUE(self.m_bUdpLoggedIn) << "kept until the next rendezvous event";
  }
  // The event is posted in state 3 as well; only the change of state is held back.
  EXPECT_EQ(Events(DAEVT_PS_DISCONNECTED).size(), 4u);
}

TEST_F(PeerServerHandlersTest, UnusableStreamKeyIsHandledAsALostConnection) {
  // In turn: 15 digits, 17 digits, 16 characters with a "g" that is no hex digit, and an empty
  // key. A usable key has exactly 16 hex digits.
  for (const char* key : {"0123456789abcde", "0123456789abcdefa", "0123456789abcdeg", ""}) {
    PS2C_ConnectFields connect;
    connect.strStreamKey = key;
    Deliver(connect, &CDAMain::PS2CConnect);
    EXPECT_FALSE(PsSession::Instance().receiveState()) << key;
  }
  EXPECT_EQ(Events(DAEVT_PS_DISCONNECTED).size(), 4u);
  // 0x101 is the login command. Sending it here would put the login on the wire unscrambled.
  EXPECT_EQ(logs_.Count(L"C2PSPack>>> command:0x101"), 0u) << "no login without a key";
}

}  // namespace
