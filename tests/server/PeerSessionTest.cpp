/*
 * Drives server sessions without sockets: a client helper builds the bytes, a fake transport
 * collects the answers, and both are joined in one test peer. A conversation starts with a connect
 * message, answered by a stream key in plain form; what follows is scrambled, first the login,
 * then its answer and the system configuration. Peers made by one fixture share its registry,
 * endpoint table and configuration, which is how a client finds, calls or replaces another. Time
 * is fixed and keys are predictable, so answers can be compared exactly.
 */
#include "PeerSession.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>

#include <fmt/format.h>

#include "PsTestClient.h"
#include "ServerLog.h"
#include "UdpTicket.h"

namespace {

using server_test::LoginOf;
using server_test::PsTestClient;

// A fixed time lets the ticket's expiry be checked to the second.
constexpr uint64_t kNow = 1800000000;

class FakeTransport final : public IPeerTransport {
 public:
  bool Write(std::vector<uint8_t> bytes) override {
    // A write that would pass the cap is refused whole, so no part of a message is left behind.
    if (written.size() + bytes.size() > cap) return false;
    written.insert(written.end(), bytes.begin(), bytes.end());
    return true;
  }
  void Close(bool flush_first) override {
    // Closing only sets flags. What was written before stays readable, so a test can still read a
    // last answer.
    closed = true;
    flushed = flush_first;
  }
  // Leaves the buffer empty, so the full cap is available again.
  std::vector<uint8_t> Take() { return std::exchange(written, {}); }

  std::vector<uint8_t> written;
  size_t cap = 1 << 20;
  bool closed = false;
  bool flushed = false;
};

// A client and its session, joined by a fake transport.
struct TestPeer {
  TestPeer(PeerRoleContext& context, const std::string& ip, const std::string& name)
      : session(context, transport, ip, name) {}

  template <class Fields>
  void Send(const Fields& fields) {
    // Builds the bytes as the client would, so a message sent after the key has arrived is
    // scrambled.
    Feed(client.Bytes(fields));
  }
  void Feed(const std::vector<uint8_t>& bytes) {
    session.OnBytes(bytes.data(), bytes.size());
    // OnBytes has done its work when it returns, so the answer is already in the transport. A
    // message caused by another peer's request is not fetched here: it waits in this transport for
    // the next Feed or Take.
    const std::vector<uint8_t> answer = transport.Take();
    // A failure leaves only this function; the calling test goes on.
    ASSERT_TRUE(client.Receive(answer.data(), answer.size()));
  }
  // Connect and log in; returns the login answer.
  PS2C_LoginFields LogIn(uint32_t id) {
    Send(C2PS_ConnectFields{});
    PS2C_ConnectFields connect;
    EXPECT_TRUE(client.Next(connect));
    Send(LoginOf(id));
    PS2C_LoginFields login;
    EXPECT_TRUE(client.Next(login));
    return login;
  }
  // After an accepted login the system configuration is queued behind the answer. It is taken
  // here, so that the next message a test reads is the answer to its own request.
  void LogInAndSkipSysConfig(uint32_t id) {
    ASSERT_EQ(LogIn(id).ui16Code, 0);
    PS2C_SysConfigFields sys;
    ASSERT_TRUE(client.Next(sys));
  }
  bool AnswersHeartBit() {
    Send(C2PS_HeartBitFields{});
    PS2C_HeartBitFields beat;
    // An answer that can be read shows more than an open connection: both ends are still at the
    // same place in the scrambled stream.
    return !transport.closed && client.Next(beat);
  }

  // Declared before session, which is given it on construction. It is thus built first and
  // destroyed last.
  FakeTransport transport;
  PsTestClient client;
  PeerSession session;
};

// The first key (varying its first four bytes) whose scrambling of the
// stream's first four bytes `plain` satisfies `wanted`.
template <class Wanted>
StreamKey FindKey(const std::vector<uint8_t>& plain, Wanted wanted) {
  // The counter fills the key's first bytes from the low end: 258 gives 02 01 00 00. The loop has
  // no other way out than a match, so the condition must be one that some key can meet.
  for (uint32_t n = 0;; ++n) {
    StreamKey key{static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                  static_cast<uint8_t>(n >> 24), 5, 6, 7, 8};
    // A new state for each key, because a trial has to begin at the start of the stream.
    StreamScramblerState state;
    StreamScrambler::Initialise(state, key);
    // Encode works in place, so each trial gets its own copy of the plain bytes.
    std::vector<uint8_t> bytes = plain;
    StreamScrambler::Encode(state, bytes.data(), bytes.size());
    if (wanted(bytes)) return key;
  }
}

std::string HexOf(const StreamKey& key) {
  std::string text;
  // Two upper-case digits for each byte, the form in which the server sends its key: 0x07 becomes
  // "07".
  for (const uint8_t byte : key) text += fmt::format("{:02X}", byte);
  return text;
}

class PeerSessionTest : public ::testing::Test {
 protected:
  PeerSessionTest()
      : context{config, registry, endpoints, nullptr, [] { return kNow; }, "", "", ""} {
    ServerLog::SetEnabled(false);
    config.ticket_secret = "0123456789abcdef-secret";
    config.ticket_lifetime_seconds = 3600;
    config.refused_client_ids = {13};
    config.refusal_code = 4;
    config.refusal_message = "banned";
    config.udp_servers = {"10.0.0.1:9100", "10.0.0.2:9101"};
    config.nat_servers = {"10.0.0.3:9200"};
    config.sysconfig.min_share_file_size = 3;
    // Replaces the random key by a predictable one. The last byte goes up after each draw, 0x18,
    // 0x19 and so on, so connections in one test get different keys.
    context.make_stream_key = [this](StreamKey& key) {
      key = next_key;
      ++next_key[7];
      return true;
    };
    // Logins send these prepared texts, so they have to name the same servers as the lists set
    // above.
    context.udp_servers_json = R"(["10.0.0.1:9100","10.0.0.2:9101"])";
    context.nat_servers_json = R"(["10.0.0.3:9200"])";
    // Must follow the change to min_share_file_size, or the text would still hold the earlier
    // value.
    context.sysconfig_json = SysConfigJson(config.sysconfig);
  }
  ~PeerSessionTest() override { ServerLog::SetEnabled(true); }

  std::unique_ptr<TestPeer> Peer(const std::string& ip = "192.0.2.1") {
    // On the heap, so the session keeps its address: the registry stores a pointer to it.
    return std::make_unique<TestPeer>(context, ip, "test");
  }

  static Json::Value Parse(const std::string& text) {
    Json::Value root;
    EXPECT_TRUE(Json::Reader().parse(text, root)) << text;
    return root;
  }

  static C2PS_ShareFileFields Share(const std::string& sha1, const std::string& url = "http://cdn/f",
                                    const std::string& size = "1024") {
    C2PS_ShareFileFields share;
    // An arbitrary number that the answer has to repeat.
    share.ui32Seq = 77;
    share.files.push_back({url, sha1, size});
    return share;
  }

  static C2PS_SearchSourceFields Search(const std::string& sha1, uint16_t wanted) {
    C2PS_SearchSourceFields search;
    search.ui32Seq = 5;
    search.strSha1 = sha1;
    search.strExpectedNum = wanted;
    return search;
  }

  PeerRoleConfig config;
  PeerRegistry registry{1};
  EndpointTable endpoints;
  // Built from config, registry and endpoints, so it is declared after them.
  PeerRoleContext context;
  StreamKey next_key{0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18};
};

TEST_F(PeerSessionTest, HandshakeSendsKeyPlainThenLoginScrambledWithListsTicketAndSysConfig) {
  auto peer = Peer();
  peer->Send(C2PS_ConnectFields{});
  PS2C_ConnectFields connect;
  ASSERT_TRUE(peer->client.Next(connect));
  // The initial next_key as hex text. It has to arrive in plain form, since the client cannot
  // unscramble anything before it has the key.
  EXPECT_EQ(connect.strStreamKey, "A1B2C3D4E5F60718");
  ASSERT_TRUE(peer->client.keyed());

  peer->Send(LoginOf(1000));
  PS2C_LoginFields login;
  ASSERT_TRUE(peer->client.Next(login));
  EXPECT_EQ(login.ui16Code, 0);
  EXPECT_EQ(login.strUdpServers, context.udp_servers_json);
  EXPECT_EQ(login.strNatServers, context.nat_servers_json);
  // The end of the lifetime is inclusive: 3600 seconds after the login the ticket is still valid,
  // one second later it has expired.
  EXPECT_EQ(UdpTicket::Verify(config.ticket_secret, 1000, login.strUdpTicket, kNow + 3600),
            UdpTicket::Verdict::kValid);
  EXPECT_EQ(UdpTicket::Verify(config.ticket_secret, 1000, login.strUdpTicket, kNow + 3601),
            UdpTicket::Verdict::kExpired);
  PS2C_SysConfigFields sys;
  ASSERT_TRUE(peer->client.Next(sys));
  EXPECT_EQ(Parse(sys.strSysConfig)["min_share_file_size"].asInt(), 3);
  EXPECT_TRUE(peer->AnswersHeartBit());
  EXPECT_TRUE(peer->session.logged_in());
  EXPECT_NE(registry.Find(1000), nullptr);
}

TEST_F(PeerSessionTest, EachConnectionGetsItsOwnKey) {
  auto first = Peer();
  auto second = Peer();
  first->LogInAndSkipSysConfig(1);
  second->LogInAndSkipSysConfig(2);
  EXPECT_NE(first->client.key_text(), second->client.key_text());
}

// The stream may be cut anywhere, also inside the handshake.
TEST_F(PeerSessionTest, ConversationFedOneByteAtATime) {
  auto peer = Peer();
  auto feed_bytewise = [&](const std::vector<uint8_t>& bytes) {
    for (const uint8_t byte : bytes) peer->Feed({byte});
  };
  feed_bytewise(peer->client.Bytes(C2PS_ConnectFields{}));
  PS2C_ConnectFields connect;
  ASSERT_TRUE(peer->client.Next(connect));
  // Built in the order of sending, because the scrambling runs on from one message to the next.
  std::vector<uint8_t> both = peer->client.Bytes(LoginOf(9));
  const std::vector<uint8_t> beat = peer->client.Bytes(C2PS_HeartBitFields{});
  both.insert(both.end(), beat.begin(), beat.end());
  feed_bytewise(both);
  PS2C_LoginFields login;
  PS2C_SysConfigFields sys;
  PS2C_HeartBitFields heartbit;
  EXPECT_TRUE(peer->client.Next(login));
  EXPECT_TRUE(peer->client.Next(sys));
  EXPECT_TRUE(peer->client.Next(heartbit));
  EXPECT_FALSE(peer->transport.closed);
}

// The client's heartbit timer may fire before its C2PS_Connect or before it
// has read our key; such heartbits arrive plain and are skipped.
TEST_F(PeerSessionTest, PlainHeartBitsAroundTheHandshakeAreSkipped) {
  // BuildMessage gives the plain bytes, where the client's Bytes would scramble them once it has
  // the key.
  const std::vector<uint8_t> beat = BuildMessage(C2PS_HeartBitFields{});
  const std::vector<uint8_t> connect = BuildMessage(C2PS_ConnectFields{});
  auto join = [](std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  // Three ways for the bytes to arrive: heartbits before the connect in one read, one heartbit on
  // each side of it, and two heartbits after it, cut as 00 04, then 01 02 00, then 04 01 02.
  const std::vector<std::vector<std::vector<uint8_t>>> deliveries = {
      {join({beat, beat, connect})},
      {join({beat}), join({connect, beat})},
      {connect, {0x00, 0x04}, {0x01, 0x02, 0x00}, {0x04, 0x01, 0x02}},
  };
  for (const auto& reads : deliveries) {
    auto peer = Peer();
    for (const auto& read : reads) peer->Feed(read);
    PS2C_ConnectFields key;
    ASSERT_TRUE(peer->client.Next(key));
    EXPECT_EQ(peer->client.queued(), 0u) << "a plain heartbit was answered";
    // The login is scrambled from the start of the stream. That it can be read shows that the
    // skipped plain bytes did not move the server's place in it.
    peer->Send(LoginOf(21));
    PS2C_LoginFields login;
    ASSERT_TRUE(peer->client.Next(login));
    EXPECT_EQ(login.ui16Code, 0);
    EXPECT_FALSE(peer->transport.closed);
    // Takes id 21 out of the registry before this peer is destroyed, so the next round logs in
    // with a free id.
    peer->session.OnTransportClosed();
  }
}

// A scrambled login that happens to begin like a heartbit (00 ...) is not lost
// when its first byte arrives alone.
TEST_F(PeerSessionTest, ScrambledLoginBeginningWithZeroIsKept) {
  // The plain bytes are the head of a login: length 0x0011, command 0x0101. The key is picked so
  // that the first scrambled byte is 00, the same as the first byte of a plain heartbit.
  next_key = FindKey({0x00, 0x11, 0x01, 0x01}, [](const std::vector<uint8_t>& b) { return b[0] == 0x00; });
  auto peer = Peer();
  peer->Send(C2PS_ConnectFields{});
  PS2C_ConnectFields key;
  ASSERT_TRUE(peer->client.Next(key));
  // After the lone 00 the session cannot yet tell a heartbit from a login. It has to hold the byte
  // until more arrive and then use it as part of the login.
  for (const uint8_t byte : peer->client.Bytes(LoginOf(22))) peer->Feed({byte});
  PS2C_LoginFields login;
  ASSERT_TRUE(peer->client.Next(login));
  EXPECT_EQ(login.ui16Code, 0);
}

TEST_F(PeerSessionTest, KeyThatWouldScrambleTheLoginIntoAHeartBitHeadIsDrawnAgain) {
  const StreamKey bad = FindKey({0x00, 0x11, 0x01, 0x01}, [](const std::vector<uint8_t>& b) {
    // 01 02 is the command of a heartbit. Under such a key the login's command bytes would look
    // the same as those of a plain heartbit, and the two could not be told apart.
    return b[2] == 0x01 && b[3] == 0x02;
  });
  const StreamKey good{1, 2, 3, 4, 5, 6, 7, 8};
  int calls = 0;
  context.make_stream_key = [&](StreamKey& key) {
    // The first draw gives the unusable key and later ones the good key, so exactly two calls are
    // expected.
    key = calls++ == 0 ? bad : good;
    return true;
  };
  auto peer = Peer();
  peer->Send(C2PS_ConnectFields{});
  PS2C_ConnectFields key;
  ASSERT_TRUE(peer->client.Next(key));
  EXPECT_EQ(key.strStreamKey, HexOf(good));
  EXPECT_EQ(calls, 2);
}

TEST_F(PeerSessionTest, RefusedLoginGetsCodeAndMessageAndIsClosedAfterTheAnswer) {
  auto peer = Peer();
  // Id 13 is on the fixture's refusal list.
  const PS2C_LoginFields login = peer->LogIn(13);
  EXPECT_EQ(login.ui16Code, 4);
  EXPECT_EQ(login.strMsg, "banned");
  EXPECT_TRUE(peer->transport.closed);
  // The close has to let pending output go out first, or the client would not learn why it was
  // refused.
  EXPECT_TRUE(peer->transport.flushed);
  EXPECT_EQ(registry.Find(13), nullptr);
}

TEST_F(PeerSessionTest, SearchFindsTheSharerWithItsPeerInfoButNeverTheSearcher) {
  // Different addresses, so that the one in the search result shows whose it is.
  auto sharer = Peer("192.0.2.10");
  auto searcher = Peer("192.0.2.20");
  sharer->LogInAndSkipSysConfig(100);
  searcher->LogInAndSkipSysConfig(200);

  // The NAT type 3 and the uid 4242 are kept for this client and come back as the peer info of the
  // search result below.
  sharer->Send(C2PS_NatCheckResultFields{3});
  sharer->Send(C2PS_UserInfoFields{4242});
  PS2C_UserInfoFields user;
  ASSERT_TRUE(sharer->client.Next(user));
  EXPECT_EQ(user.ui8Result, 0);
  sharer->Send(Share("abc123"));
  PS2C_ShareFileFields shared;
  ASSERT_TRUE(sharer->client.Next(shared));
  EXPECT_EQ(shared.ui32Seq, 77u);
  EXPECT_EQ(shared.ui16Code, 0);

  searcher->Send(Search("abc123", 5));
  PS2C_SearchSourceFields found;
  ASSERT_TRUE(searcher->client.Next(found));
  EXPECT_EQ(found.ui32Seq, 5u);
  EXPECT_EQ(found.ui16Code, 0);
  EXPECT_EQ(found.strUrl, "http://cdn/f");
  EXPECT_EQ(found.strFileSize, "1024");
  ASSERT_EQ(found.sources.size(), 1u);
  EXPECT_EQ(found.sources[0].ui32ClientId, 100u);
  // Before the rendezvous role knows the UDP endpoint: TCP address, port 0.
  EXPECT_EQ(found.sources[0].strIp, "192.0.2.10");
  EXPECT_EQ(found.sources[0].ui16Port, 0);
  const Json::Value info = Parse(found.sources[0].strPeerInfo);
  EXPECT_EQ(info["nat_type"].asUInt(), 3u);
  EXPECT_EQ(info["uid"].asUInt(), 4242u);

  // Sets the table directly. The next search then gives the UDP address and port in place of the
  // TCP address and port 0.
  endpoints.Set(100, {"198.51.100.7", 40000});
  searcher->Send(Search("abc123", 5));
  ASSERT_TRUE(searcher->client.Next(found));
  ASSERT_EQ(found.sources.size(), 1u);
  EXPECT_EQ(found.sources[0].strIp, "198.51.100.7");
  EXPECT_EQ(found.sources[0].ui16Port, 40000);

  // The sharer is the only holder of the file, so its own search must come back empty.
  sharer->Send(Search("abc123", 5));
  ASSERT_TRUE(sharer->client.Next(found));
  EXPECT_TRUE(found.sources.empty());
}

TEST_F(PeerSessionTest, SharesLeaveWithTheirClient) {
  auto sharer = Peer();
  auto searcher = Peer();
  sharer->LogInAndSkipSysConfig(100);
  searcher->LogInAndSkipSysConfig(200);
  sharer->Send(Share("f1"));
  sharer->session.OnTransportClosed();
  EXPECT_EQ(registry.Find(100), nullptr);
  searcher->Send(Search("f1", 5));
  PS2C_SearchSourceFields found;
  ASSERT_TRUE(searcher->client.Next(found));
  // Finding nobody is not an error: the code stays 0 and the list is empty.
  EXPECT_EQ(found.ui16Code, 0);
  EXPECT_TRUE(found.sources.empty());
}

TEST_F(PeerSessionTest, MalformedShareEntriesAreRefusedOthersKept) {
  auto sharer = Peer();
  sharer->LogInAndSkipSysConfig(100);
  C2PS_ShareFileFields share = Share("good");
  share.files.push_back({"u", "", "1"});
  share.files.push_back({"u", "s", "12a"});
  // One byte over the longest hash accepted. The entry before it fails because of the letter in
  // its size.
  share.files.push_back({"u", std::string(PeerRegistry::kMaxSha1Bytes + 1, 'x'), "1"});
  sharer->Send(share);
  PS2C_ShareFileFields answer;
  ASSERT_TRUE(sharer->client.Next(answer));
  // The code reports that something was refused, although the good entry was stored; the text
  // gives the numbers.
  EXPECT_EQ(answer.ui16Code, 1);
  EXPECT_NE(answer.strMsg.find("3 of 4"), std::string::npos) << answer.strMsg;
  EXPECT_EQ(registry.shared_files(100), 1u);
}

TEST_F(PeerSessionTest, ConnectBackIsRelayedToTheTargetWithTheRequestersEndpoint) {
  auto target = Peer("192.0.2.10");
  auto requester = Peer("192.0.2.20");
  target->LogInAndSkipSysConfig(100);
  requester->LogInAndSkipSysConfig(200);
  requester->Send(C2PS_UserInfoFields{55});
  PS2C_UserInfoFields user;
  ASSERT_TRUE(requester->client.Next(user));
  // The endpoint belongs to the requester, because the target is the one that will call back.
  endpoints.Set(200, {"203.0.113.5", 31000});

  requester->Send(C2PS_ConnectBackRequestFields{100});
  PS2C_ConnectBackRequestFields answer;
  ASSERT_TRUE(requester->client.Next(answer));
  EXPECT_EQ(answer.ui16Code, 0);

  // The relay was written to the target's transport while the requester's bytes were handled, so
  // it has to be fetched by hand and passed to the target's client.
  const std::vector<uint8_t> relayed = target->transport.Take();
  ASSERT_TRUE(target->client.Receive(relayed.data(), relayed.size()));
  PS2C_ConnectBackResponseFields relay;
  ASSERT_TRUE(target->client.Next(relay));
  EXPECT_EQ(relay.ui32ClientId, 200u);
  EXPECT_EQ(relay.strIp, "203.0.113.5");
  EXPECT_EQ(relay.ui16Port, 31000);
  EXPECT_EQ(relay.ui32Uid, 55u);

  // Nobody is online as 999, which gives code 1. The next request names the requester itself and
  // gives code 2.
  requester->Send(C2PS_ConnectBackRequestFields{999});
  ASSERT_TRUE(requester->client.Next(answer));
  EXPECT_EQ(answer.ui16Code, 1);
  requester->Send(C2PS_ConnectBackRequestFields{200});
  ASSERT_TRUE(requester->client.Next(answer));
  EXPECT_EQ(answer.ui16Code, 2);
}

TEST_F(PeerSessionTest, SecondLoginOfAnIdReplacesTheFirstConnection) {
  auto first = Peer();
  auto second = Peer();
  auto searcher = Peer();
  first->LogInAndSkipSysConfig(100);
  first->Send(Share("old"));
  second->LogInAndSkipSysConfig(100);
  EXPECT_TRUE(first->transport.closed);
  // Files shared over the old connection do not pass to the new one, which has to announce its
  // own.
  EXPECT_EQ(registry.shared_files(100), 0u);
  // The replaced connection going away later leaves the new one in place.
  first->session.OnTransportClosed();
  ASSERT_NE(registry.Find(100), nullptr);
  EXPECT_EQ(registry.Find(100)->session, &second->session);

  second->Send(Share("new"));
  PS2C_ShareFileFields shared;
  ASSERT_TRUE(second->client.Next(shared));
  searcher->LogInAndSkipSysConfig(300);
  searcher->Send(Search("new", 1));
  PS2C_SearchSourceFields found;
  ASSERT_TRUE(searcher->client.Next(found));
  ASSERT_EQ(found.sources.size(), 1u);
  // The late close of the first connection must not have disturbed the second.
  EXPECT_TRUE(second->AnswersHeartBit());
}

TEST_F(PeerSessionTest, RequestsBeforeLoginAreDroppedNotFatal) {
  auto peer = Peer();
  peer->Send(C2PS_ConnectFields{});
  PS2C_ConnectFields connect;
  ASSERT_TRUE(peer->client.Next(connect));
  peer->Send(Share("early"));
  // No answer at all, not even an error code.
  EXPECT_EQ(peer->client.queued(), 0u);
  EXPECT_FALSE(peer->transport.closed);
  peer->Send(LoginOf(5));
  PS2C_LoginFields login;
  ASSERT_TRUE(peer->client.Next(login));
  EXPECT_EQ(login.ui16Code, 0);
  // The early share was dropped and not kept for later, so the login does not bring it back.
  EXPECT_EQ(registry.shared_files(5), 0u);
}

// Every one of these closes that connection; a bystander is still served.
TEST_F(PeerSessionTest, BadInputClosesOnlyThatConnection) {
  struct Case {
    const char* name;
    bool log_in_first;
    // A function and not fixed bytes, since scrambled input depends on the key and the place in
    // the stream of the client it is made for.
    std::function<std::vector<uint8_t>(PsTestClient&)> bytes;
  };
  const std::vector<uint8_t> connect = BuildMessage(C2PS_ConnectFields{});
  // Rows with false send their bytes as the first input of a new connection, those with true after
  // a login. The length is two bytes, high byte first, and counts itself: 00 04 01 02 is a whole
  // message of four bytes, 00 02 has no room for a command, and 01 2C announces 300 bytes.
  const Case cases[] = {
      {"plain heartbit then garbage", false,
       [&](PsTestClient&) {
         std::vector<uint8_t> bytes = connect;
         // One whole heartbit, which is skipped, then 00 04 01. With the 07 added next, the second
         // one differs from a heartbit only in its last byte.
         bytes.insert(bytes.end(), {0x00, 0x04, 0x01, 0x02, 0x00, 0x04, 0x01});
         bytes.push_back(0x07);
         return bytes;
       }},
      {"garbage first", false, [](PsTestClient&) { return std::vector<uint8_t>{'G', 'E', 'T', ' ', '/', ' ', 'H'}; }},
      {"login before connect", false, [](PsTestClient& c) { return c.Bytes(LoginOf(1)); }},
      {"length 65535 first", false, [](PsTestClient&) { return std::vector<uint8_t>{0xFF, 0xFF, 1, 0}; }},
      {"oversized connect", false, [](PsTestClient&) { return std::vector<uint8_t>{0x01, 0x2C, 0x01, 0x00}; }},
      {"length 1 first", false, [](PsTestClient&) { return std::vector<uint8_t>{0x00, 0x01, 1, 0}; }},
      {"bytes after connect", false,
       [&](PsTestClient&) {
         std::vector<uint8_t> bytes = connect;
         bytes.push_back(0x07);
         return bytes;
       }},
      {"length 65535", true, [](PsTestClient& c) { return c.Scramble({0xFF, 0xFF, 1, 2}); }},
      {"length 1", true, [](PsTestClient& c) { return c.Scramble({0x00, 0x01, 1, 2}); }},
      {"length 0", true, [](PsTestClient& c) { return c.Scramble({0x00, 0x00}); }},
      {"empty packet", true, [](PsTestClient& c) { return c.Scramble({0x00, 0x02}); }},
      {"unknown command", true, [](PsTestClient& c) { return c.Scramble({0x00, 0x04, 0x09, 0x99}); }},
      {"server-only command", true, [](PsTestClient& c) { return c.Scramble({0x00, 0x04, 0x01, 0x50}); }},
      {"second login", true, [](PsTestClient& c) { return c.Bytes(LoginOf(77)); }},
      {"second connect", true, [](PsTestClient& c) { return c.Bytes(C2PS_ConnectFields{}); }},
      {"truncated share", true,
       [](PsTestClient& c) { return c.Scramble({0x00, 0x0C, 0x01, 0x20, 0, 0, 0, 1, 0x00, 0x05, 0x00, 0x03}); }},
      {"oversized share", true,
       [](PsTestClient& c) {
         // The length bytes FF FE are 65534, the true size of the vector, so the framing is
         // consistent and the share message itself has to be rejected.
         std::vector<uint8_t> bytes(65534, 0xEE);
         bytes[0] = 0xFF;
         bytes[1] = 0xFE;
         bytes[2] = 0x01;
         bytes[3] = 0x20;
         return c.Scramble(bytes);
       }},
      {"truncated search", true, [](PsTestClient& c) { return c.Scramble({0x00, 0x07, 0x01, 0x30, 0, 0, 1}); }},
  };
  // Uses the same context and registry as the failing peers, so damage to shared state would show
  // in its heartbit.
  auto bystander = Peer();
  bystander->LogInAndSkipSysConfig(500);
  for (const Case& c : cases) {
    auto peer = Peer();
    if (c.log_in_first) peer->LogInAndSkipSysConfig(600);
    // Called after the login, as the client needs its key and its current place in the stream.
    const std::vector<uint8_t> bytes = c.bytes(peer->client);
    peer->session.OnBytes(bytes.data(), bytes.size());
    EXPECT_TRUE(peer->transport.closed) << c.name;
    // Unlike a refused login, bad input closes the connection without waiting for output to be
    // sent.
    EXPECT_FALSE(peer->transport.flushed) << c.name;
    // The client is already out of the registry when OnBytes returns, which also frees id 600 for
    // the next case.
    EXPECT_EQ(registry.Find(600), nullptr) << c.name;
    EXPECT_TRUE(bystander->AnswersHeartBit()) << c.name;
  }
}

TEST_F(PeerSessionTest, TruncatedLoginClosesTheConnection) {
  auto peer = Peer();
  // The key has to reach the client first: Feed passes it the answer, and Scramble works from then
  // on.
  peer->Send(C2PS_ConnectFields{});
  // The packet says the version text has 6 bytes, but only 3 follow.
  peer->Feed(peer->client.Scramble({0x00, 0x0A, 0x01, 0x01, 0x01, 0x00, 0x06, '0', '.', '2'}));
  EXPECT_TRUE(peer->transport.closed);
  EXPECT_EQ(registry.online(), 0u);
}

TEST_F(PeerSessionTest, ClientThatStopsReadingIsDroppedAtItsOutputCap) {
  auto peer = Peer();
  peer->LogInAndSkipSysConfig(100);
  // The transport is empty at this point and a heartbit answer takes 4 bytes, so the 101st would
  // need 404 and is refused.
  peer->transport.cap = 4 * 100;  // room for 100 heartbit answers
  std::vector<uint8_t> beats;
  for (int i = 0; i < 150; ++i) {
    const std::vector<uint8_t> beat = peer->client.Bytes(C2PS_HeartBitFields{});
    beats.insert(beats.end(), beat.begin(), beat.end());
  }
  // Everything goes in with one call and nothing is taken out in between, as with a client that
  // sends but does not read.
  peer->session.OnBytes(beats.data(), beats.size());
  EXPECT_TRUE(peer->transport.closed);
  // Exactly the 100 answers that fitted; nothing is added after the refused write.
  EXPECT_EQ(peer->transport.written.size(), 400u);
  EXPECT_EQ(registry.Find(100), nullptr);
}

}  // namespace
