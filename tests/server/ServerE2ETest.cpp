// vdd-server as a real process on 127.0.0.1: the login service over HTTPS
// (libcurl against a throw-away CA) and the peer server over TCP with a
// client built from the protocol classes.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>

#include "PsTcpClient.h"
#include "ServerProcess.h"
#include "UdpTicket.h"

namespace {

using server_test::LoginOf;
using server_test::ServerProcess;
using server_test::TempDir;

// Written into the server's configuration and also used by the test to verify the tickets the
// server issues, so both sides must share this constant.
constexpr const char* kSecret = "e2e-ticket-secret-0123456789";

// The peer-server client with the login asserted.
class TcpClient : public server_test::PsTcpClient {
 public:
  using PsTcpClient::PsTcpClient;
  // Hides the base method, which returns bool, because ASSERT_TRUE can only be used in a function
  // returning void. The id in the message tells which client failed.
  void LogIn(uint32_t id) { ASSERT_TRUE(PsTcpClient::LogIn(id)) << "client " << id; }
};

// Uses EXPECT_TRUE since an ASSERT_ macro cannot stand in a function that returns a value. The
// offending text is printed on failure.
Json::Value Parse(const std::string& text) {
  Json::Value root;
  EXPECT_TRUE(Json::Reader().parse(text, root)) << text;
  return root;
}

// One server process and one directory serve the whole suite, so state and crashes carry over from
// test to test. The tests therefore use client ids of their own, and the server is checked before
// and after each of them.
class ServerE2ETest : public ::testing::Test {
 protected:
  // The order matters: the certificates and server.ini must exist before the server starts,
  // because the configuration names the certificate files by path.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    ASSERT_TRUE(server_test::MakeThrowAwayCertificates(*dir_));
    // Port 0 lets the system pick free ports, which the tests ask for through Port(). Each role
    // has its own refusal list: 666 with code 3 at the login service, 13 with code 8 at the peer
    // server. The 2 s handshake time-out must stay well below the test client's 5 s receive
    // time-out, or a close by the server could not be told from silence.
    dir_->Write("server.ini", "[login]\n"
                              "listen = 127.0.0.1:0\n"
                              "certificate = " + dir_->File("server.pem") + "\n"
                              "private_key = " + dir_->File("server.key") + "\n"
                              "peer_servers = 7=local;9=10.0.0.9:8001\n"
                              "refused_client_ids = 666\n"
                              "refusal_code = 3\n"
                              "refusal_message = not welcome\n"
                              "[peer]\n"
                              "listen = 127.0.0.1:0\n"
                              "udp_servers = 127.0.0.1:9100;127.0.0.2:9101\n"
                              "nat_servers = 127.0.0.3:9200\n"
                              "ticket_secret = " + std::string(kSecret) + "\n"
                              "refused_client_ids = 13\n"
                              "refusal_code = 8\n"
                              "refusal_message = banned here\n"
                              "handshake_timeout_seconds = 2\n"
                              "[sysconfig]\n"
                              "speed_in_game = 100\n"
                              "max_provide = 8\n"
                              "min_share_file_size = 2\n");
    server_ = new ServerProcess();
    ASSERT_TRUE(server_->Start(dir_->File("server.ini"), dir_->File("server.log"), 2));
    curl_global_init(CURL_GLOBAL_DEFAULT);
  }
  // The server goes first, since its configuration, keys and log live in the directory. Deleting a
  // null pointer does nothing, so this also works when the set-up stopped before the server was
  // created.
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
    server_ = nullptr;
    dir_ = nullptr;
  }
  // A set-up that failed early leaves server_ null, so that is checked before it is used.
  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    ASSERT_TRUE(server_->running());
  }
  // Checked after each test so that a crash is reported by the test that caused it, not by the
  // next one.
  void TearDown() override { EXPECT_TRUE(server_->running()) << "the server died"; }

  static int PeerPort() { return server_->Port("peer"); }

  // GET over HTTPS, verified against the throw-away CA; the status and body.
  static std::pair<long, std::string> Get(const std::string& path) {
    std::string body;
    CURL* curl = curl_easy_init();
    // libcurl checks the host name by default, so the server certificate has to be valid for
    // 127.0.0.1.
    const std::string url = "https://127.0.0.1:" + std::to_string(server_->Port("login")) + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, dir_->File("ca.pem").c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    // The unary plus turns the lambda into a plain function pointer, which the variadic
    // curl_easy_setopt needs as it cannot convert the argument itself. The callback must return
    // the number of bytes it was given; any other number makes libcurl abort the transfer.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
      static_cast<std::string*>(out)->append(data, size * count);
      return size * count;
    });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    long status = 0;
    const CURLcode result = curl_easy_perform(curl);
    if (result == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    // A failed transfer gives the negated curl code, so it can never look like an HTTP status: a
    // time-out, code 28, comes back as -28.
    return {result == CURLE_OK ? status : -static_cast<long>(result), body};
  }

  static TempDir* dir_;
  static ServerProcess* server_;
};

TempDir* ServerE2ETest::dir_ = nullptr;
ServerProcess* ServerE2ETest::server_ = nullptr;

TEST_F(ServerE2ETest, LoginServiceNamesThePeerServers) {
  // The id is sent as a signed 32-bit number: -294967296 stands for 4294967296 - 294967296 =
  // 4000000000. The service must accept that form.
  const auto [status, body] = Get("/check_p2p?client_id=-294967296&version=2025");
  ASSERT_EQ(status, 200) << body;
  const Json::Value root = Parse(body);
  EXPECT_EQ(root["ret"].asInt(), 0);
  ASSERT_EQ(root["PS_ser"].size(), 2u);
  EXPECT_EQ(root["PS_ser"][0][0].asInt(), 7);
  // The entry 7=local is answered with the port the peer role really got, although the
  // configuration says port 0.
  EXPECT_EQ(root["PS_ser"][0][1].asString(), "127.0.0.1:" + std::to_string(PeerPort()));
  EXPECT_EQ(root["PS_ser"][1][1].asString(), "10.0.0.9:8001");
}

TEST_F(ServerE2ETest, LoginServiceRefusesConfiguredIdsAndAnswers404ElseAndSurvivesBadClients) {
  auto [status, body] = Get("/check_p2p?client_id=666&version=2025");
  // A refusal is still HTTP 200; the code and the text travel in the JSON body.
  ASSERT_EQ(status, 200);
  EXPECT_EQ(Parse(body)["ret"].asInt(), 3);
  EXPECT_EQ(Parse(body)["desc"].asString(), "not welcome");
  EXPECT_EQ(Get("/index.html").first, 404);
  // A request head past 8 KiB is not answered at all.
  EXPECT_LT(Get("/check_p2p?client_id=1&pad=" + std::string(20000, 'x')).first, 0);

  {  // plain text on the TLS port, then a client that hangs up mid-handshake
    TcpClient plain(server_->Port("login"));
    ASSERT_TRUE(plain.SendRaw({'G', 'E', 'T', ' ', '/', '\r', '\n', '\r', '\n'}));
    EXPECT_TRUE(plain.ClosedByServer());
    TcpClient quitter(server_->Port("login"));
    // A TLS record header of type handshake that announces 0x0200 = 512 bytes, none of which
    // follow. The client's destructor closes the socket at the end of the block, leaving the
    // server in mid-handshake.
    ASSERT_TRUE(quitter.SendRaw({0x16, 0x03, 0x01, 0x02, 0x00}));
  }
  // The same service must still answer after all of the above.
  EXPECT_EQ(Get("/check_p2p?client_id=1&version=2025").first, 200);
}

TEST_F(ServerE2ETest, ClientLogsInAndGetsListsTicketSysConfigAndHeartBits) {
  TcpClient client(PeerPort());
  // The login is done step by step here, not with LogIn, because each answer is inspected on the
  // way.
  ASSERT_TRUE(client.Send(C2PS_ConnectFields{}));
  PS2C_ConnectFields connect;
  ASSERT_TRUE(client.Expect(connect));
  EXPECT_EQ(connect.strStreamKey.size(), 16u);
  // Expect has already passed PS2C_Connect through the stream, which set the key, so the login
  // that follows goes out scrambled.
  ASSERT_TRUE(client.stream.keyed());
  ASSERT_TRUE(client.Send(LoginOf(1000)));
  PS2C_LoginFields login;
  ASSERT_TRUE(client.Expect(login));
  ASSERT_EQ(login.ui16Code, 0);
  const Json::Value udp = Parse(login.strUdpServers);
  ASSERT_EQ(udp.size(), 2u);
  EXPECT_EQ(udp[0].asString(), "127.0.0.1:9100");
  EXPECT_EQ(udp[1].asString(), "127.0.0.2:9101");
  EXPECT_EQ(Parse(login.strNatServers)[0].asString(), "127.0.0.3:9200");
  // The ticket is bound to the client id: the same text that is valid for 1000 must fail for 1001.
  EXPECT_EQ(UdpTicket::Verify(kSecret, 1000, login.strUdpTicket, UdpTicket::NowUnixSeconds()),
            UdpTicket::Verdict::kValid);
  EXPECT_EQ(UdpTicket::Verify(kSecret, 1001, login.strUdpTicket, UdpTicket::NowUnixSeconds()),
            UdpTicket::Verdict::kWrongClientOrSecret);
  PS2C_SysConfigFields sys;
  ASSERT_TRUE(client.Expect(sys));
  const Json::Value config = Parse(sys.strSysConfig);
  EXPECT_EQ(config["upload_limit"]["speed_in_game"].asUInt(), 100u);
  EXPECT_EQ(config["source_limit"]["max_provide"].asInt(), 8);
  EXPECT_EQ(config["min_share_file_size"].asUInt(), 2u);
  EXPECT_TRUE(client.HeartBit());
  // The second round shows that the connection stays open and in step after the first answer.
  EXPECT_TRUE(client.HeartBit());
}

TEST_F(ServerE2ETest, RefusedLoginIsAnsweredAndClosed) {
  TcpClient client(PeerPort());
  ASSERT_TRUE(client.Send(C2PS_ConnectFields{}));
  PS2C_ConnectFields connect;
  ASSERT_TRUE(client.Expect(connect));
  ASSERT_TRUE(client.Send(LoginOf(13)));
  PS2C_LoginFields login;
  ASSERT_TRUE(client.Expect(login));
  EXPECT_EQ(login.ui16Code, 8);
  EXPECT_EQ(login.strMsg, "banned here");
  // The refusal has to arrive before the close, or Expect above would already have failed.
  EXPECT_TRUE(client.ClosedByServer());
}

TEST_F(ServerE2ETest, SearchFindsTheOtherClientsShareWithItsPeerInfo) {
  TcpClient sharer(PeerPort());
  TcpClient searcher(PeerPort());
  sharer.LogIn(2000);
  searcher.LogIn(2002);
  // No answer is awaited for this message. The 3 sent here and the 31337 below return at the end
  // of the test as nat_type and uid in the peer info.
  ASSERT_TRUE(sharer.Send(C2PS_NatCheckResultFields{3}));
  ASSERT_TRUE(sharer.Send(C2PS_UserInfoFields{31337}));
  PS2C_UserInfoFields user;
  ASSERT_TRUE(sharer.Expect(user));
  C2PS_ShareFileFields share;
  share.ui32Seq = 11;
  share.files.push_back({"http://127.0.0.1/game.pak", "5ha1e2e", "123456789"});
  ASSERT_TRUE(sharer.Send(share));
  PS2C_ShareFileFields shared;
  // Waiting for this answer matters: the search runs on another connection, and without the wait
  // it could reach the server before the share is recorded.
  ASSERT_TRUE(sharer.Expect(shared));
  EXPECT_EQ(shared.ui16Code, 0);

  C2PS_SearchSourceFields search;
  search.ui32Seq = 12;
  search.strSha1 = "5ha1e2e";
  search.strExpectedNum = 10;
  ASSERT_TRUE(searcher.Send(search));
  PS2C_SearchSourceFields found;
  ASSERT_TRUE(searcher.Expect(found));
  EXPECT_EQ(found.ui32Seq, 12u);
  EXPECT_EQ(found.strUrl, "http://127.0.0.1/game.pak");
  EXPECT_EQ(found.strFileSize, "123456789");
  // Just the sharer is listed; the searcher must not appear as a source.
  ASSERT_EQ(found.sources.size(), 1u);
  EXPECT_EQ(found.sources[0].ui32ClientId, 2000u);
  EXPECT_EQ(found.sources[0].strIp, "127.0.0.1");
  const Json::Value info = Parse(found.sources[0].strPeerInfo);
  EXPECT_EQ(info["nat_type"].asUInt(), 3u);
  EXPECT_EQ(info["uid"].asUInt(), 31337u);
}

TEST_F(ServerE2ETest, ConnectBackReachesTheTarget) {
  TcpClient target(PeerPort());
  TcpClient requester(PeerPort());
  target.LogIn(3000);
  requester.LogIn(3002);
  // The target has to be logged in by now, since the server passes the request on over the
  // target's own connection.
  ASSERT_TRUE(requester.Send(C2PS_ConnectBackRequestFields{3000}));
  PS2C_ConnectBackRequestFields answer;
  ASSERT_TRUE(requester.Expect(answer));
  EXPECT_EQ(answer.ui16Code, 0);
  PS2C_ConnectBackResponseFields relay;
  ASSERT_TRUE(target.Expect(relay));
  // The relay names the requester, 3002, and its address, so that the target knows whom to connect
  // to.
  EXPECT_EQ(relay.ui32ClientId, 3002u);
  EXPECT_EQ(relay.strIp, "127.0.0.1");
}

TEST_F(ServerE2ETest, BadInputClosesThatConnectionOnly) {
  struct Case {
    const char* name;
    bool log_in_first;
    std::vector<uint8_t> plain;  // scrambled first when logged in
  };
  // The length field counts its own two bytes: 0xFFFE = 65534 is the size of the whole buffer. The
  // packet is therefore complete, and its contents must be what gets it refused.
  std::vector<uint8_t> oversized(65534, 0x41);
  oversized[0] = 0xFF;
  oversized[1] = 0xFE;
  oversized[2] = 0x01;
  oversized[3] = 0x20;
  // The two bad lengths lie at the ends of the range: 65535 is one more than the oversized packet
  // uses, and 1 is less than the length field itself takes. The unknown command 0x0777 sits in a
  // well-formed packet of 4 bytes, so its framing gives no reason to refuse it.
  const Case cases[] = {
      {"garbage", false, {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P'}},
      {"length 65535", true, {0xFF, 0xFF, 0x01, 0x02}},
      {"length 1", true, {0x00, 0x01, 0x01, 0x02}},
      {"unknown command", true, {0x00, 0x04, 0x07, 0x77}},
      {"oversized share", true, oversized},
  };
  // Stays logged in throughout; its heartbeat after each case proves that only the offending
  // connection was closed.
  TcpClient bystander(PeerPort());
  bystander.LogIn(4000);
  uint32_t id = 4100;
  for (const Case& c : cases) {
    TcpClient client(PeerPort());
    // The increment comes first, so the four cases that log in use ids 4101 to 4104.
    if (c.log_in_first) client.LogIn(++id);
    // Scramble returns the bytes unchanged while no key is set, which is how the garbage case goes
    // out plain.
    ASSERT_TRUE(client.SendRaw(client.stream.Scramble(c.plain))) << c.name;
    EXPECT_TRUE(client.ClosedByServer()) << c.name;
    EXPECT_TRUE(bystander.HeartBit()) << c.name;
  }
  // A login whose fields are cut short, sent properly after the key.
  TcpClient cut(PeerPort());
  ASSERT_TRUE(cut.Send(C2PS_ConnectFields{}));
  PS2C_ConnectFields connect;
  ASSERT_TRUE(cut.Expect(connect));
  // The length 0x000A = 10 matches the bytes sent, so the framing holds. Inside, the version
  // string claims 6 characters and only 3 follow, so it is the reading of the fields that must
  // fail.
  ASSERT_TRUE(cut.SendRaw(cut.stream.Scramble({0x00, 0x0A, 0x01, 0x01, 0x01, 0x00, 0x06, '0', '.', '2'})));
  EXPECT_TRUE(cut.ClosedByServer());
  EXPECT_TRUE(bystander.HeartBit());
}

TEST_F(ServerE2ETest, ClientThatNeverLogsInIsClosedAfterTheHandshakeTimeout) {
  // Two ways to stall: one client sends nothing at all, the other stops after the key exchange.
  // The time-out must cover both.
  TcpClient silent(PeerPort());
  TcpClient keyed_only(PeerPort());
  ASSERT_TRUE(keyed_only.Send(C2PS_ConnectFields{}));
  PS2C_ConnectFields connect;
  ASSERT_TRUE(keyed_only.Expect(connect));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(silent.ClosedByServer());
  EXPECT_TRUE(keyed_only.ClosedByServer());
  // The server closes after 2 s. The clock starts a little after the connections were made, so the
  // bound is set lower, at 1.5 s. There is an upper bound too: ClosedByServer returns false after
  // 5 s of silence.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

TEST_F(ServerE2ETest, ManyClientsAtOnce) {
  constexpr int kClients = 64;
  std::vector<std::unique_ptr<TcpClient>> clients;
  // The work goes in rounds over all clients, not client by client, so that the server holds 64
  // unfinished handshakes at the same time. Each login still has to arrive within the suite's 2 s
  // handshake time-out.
  for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<TcpClient>(PeerPort()));
  for (auto& client : clients) ASSERT_TRUE(client->Send(C2PS_ConnectFields{}));
  for (int i = 0; i < kClients; ++i) {
    PS2C_ConnectFields connect;
    ASSERT_TRUE(clients[i]->Expect(connect));
    // The ids run from 50000 to 50126 in steps of two, clear of those in the other tests.
    ASSERT_TRUE(clients[i]->Send(LoginOf(50000 + 2 * i)));
  }
  for (auto& client : clients) {
    PS2C_LoginFields login;
    ASSERT_TRUE(client->Expect(login));
    EXPECT_EQ(login.ui16Code, 0);
  }
  // Expect takes the oldest packet, so the answers must be read in the order sent: login, system
  // configuration, then the heartbeat.
  for (auto& client : clients) {
    PS2C_SysConfigFields sys;
    ASSERT_TRUE(client->Expect(sys));
    EXPECT_TRUE(client->HeartBit());
  }
}

// Its own process, since it stops the server: SIGTERM with clients connected
// to both roles ends it cleanly (under the sanitizers too).
TEST(ServerCommandLine, StopsCleanlyOnSigtermWithClientsConnected) {
  // Declared before the server so that it is destroyed after it; the server's files must outlive
  // the process.
  TempDir dir;
  ASSERT_TRUE(server_test::MakeThrowAwayCertificates(dir));
  dir.Write("server.ini", "[login]\nlisten = 127.0.0.1:0\ncertificate = " + dir.File("server.pem") +
                              "\nprivate_key = " + dir.File("server.key") +
                              "\npeer_servers = 1=local\n[peer]\nlisten = 127.0.0.1:0\nticket_secret = " + kSecret +
                              "\n");
  ServerProcess server;
  ASSERT_TRUE(server.Start(dir.File("server.ini"), dir.File("server.log"), 2));
  TcpClient first(server.Port("peer"));
  TcpClient second(server.Port("peer"));
  first.LogIn(10);
  second.LogIn(12);
  TcpClient idle_tls(server.Port("login"));
  // Three bytes are fewer than the five of a TLS record header, so this handshake is still waiting
  // when the stop comes.
  ASSERT_TRUE(idle_tls.SendRaw({0x16, 0x03, 0x01}));
  // All three clients are still connected here, since their destructors run only when the test
  // ends.
  EXPECT_EQ(server.Stop(), 0);
}

TEST(ServerCommandLine, BadConfigurationExitsNonZeroWithAMessage) {
  TempDir dir;
  // Leaves out ticket_secret, which [peer] requires.
  dir.Write("bad.ini", "[peer]\nlisten = 127.0.0.1:0\n");
  ServerProcess server;
  EXPECT_FALSE(server.Start(dir.File("bad.ini"), dir.File("err.log"), 1));
  // Start returning false does not say how the process ended, so the exit status is checked as
  // well: it must be 2, within 5 s.
  EXPECT_EQ(server.WaitExit(std::chrono::seconds(5)), 2);
  std::ifstream log(dir.File("err.log"));
  std::ostringstream read;
  read << log.rdbuf();
  const std::string text = read.str();
  EXPECT_NE(text.find("bad configuration"), std::string::npos) << text;
  // The message must name the missing key, not just report that the file is bad.
  EXPECT_NE(text.find("ticket_secret"), std::string::npos) << text;
}

}  // namespace
