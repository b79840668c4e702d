/*
 * Feeds configuration text to ParseServerConfig, and one example file to LoadServerConfig, then
 * checks either the values read or the error text. Most inputs are a small [peer] or [login]
 * fragment with lines appended, so an appended key belongs to whichever section comes last in the
 * text. A refused input gives an empty result and fills the error string, which is why the tests
 * print that string when a parse fails unexpectedly. The closing test goes the other way, from a
 * settings struct to JSON.
 */
#include "ServerConfig.h"

#include <gtest/gtest.h>
#include <json/json.h>

namespace {

// The least a [peer] section needs. It ends with a newline and opens no other section, so a test
// can append further [peer] keys directly.
const std::string kPeer =
    "[peer]\n"
    "listen = 127.0.0.1:0\n"
    "ticket_secret = 0123456789abcdef\n";

// Valid only together with an enabled [peer], because of the entry 1=local. Keep peer_servers as
// the last key: one bad case cuts the text at that word and appends its own value.
const std::string kLogin =
    "[login]\n"
    "listen = 127.0.0.1:0\n"
    "certificate = c.pem\n"
    "private_key = k.pem\n"
    "peer_servers = 1=local;2=10.0.0.2:8000\n";

// Pins the values of the shipped example, so a change to that file needs the same change here.
TEST(ServerConfig, ExampleFileIsValid) {
  std::string error;
  const auto config = LoadServerConfig(VDD_SERVER_EXAMPLE_INI, error);
  ASSERT_TRUE(config) << error;
  EXPECT_TRUE(config->login.enabled);
  EXPECT_TRUE(config->peer.enabled);
  ASSERT_EQ(config->login.peer_servers.size(), 2u);
  EXPECT_TRUE(config->login.peer_servers[0].local);
  EXPECT_EQ(config->login.peer_servers[1].address, "10.0.0.2:8000");
  EXPECT_EQ(config->peer.udp_servers, std::vector<std::string>{"10.0.0.1:9100"});
  EXPECT_EQ(config->peer.max_output_bytes, 4194304u);
  EXPECT_EQ(config->rendezvous.listen, (HostPort{"10.0.0.1", 9100}));
  EXPECT_EQ(config->rendezvous.ticket_secret, config->peer.ticket_secret);
  EXPECT_EQ(config->natcheck.listen, std::vector<HostPort>{(HostPort{"10.0.0.3", 9200})});
}

TEST(ServerConfig, ListsAndRefusalsAreRead) {
  std::string error;
  // kPeer comes last so that the appended lines land in [peer]. The list has a space after one
  // semicolon and another semicolon at its end; neither may leave a blank or an extra entry.
  const auto config = ParseServerConfig(kLogin + kPeer +
                                            "udp_servers = 1.2.3.4:9000; 5.6.7.8:9001;\n"
                                            "refused_client_ids = 13;4000000000\n"
                                            "refusal_code = 9\n",
                                        error);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->peer.udp_servers, (std::vector<std::string>{"1.2.3.4:9000", "5.6.7.8:9001"}));
  // 4000000000 is above 2147483647, the largest signed 32-bit value, so ids have to be read as
  // unsigned.
  EXPECT_EQ(config->peer.refused_client_ids, (std::set<uint32_t>{13, 4000000000u}));
  EXPECT_EQ(config->peer.refusal_code, 9);
  // public_host is not given here, so it comes from the host part of listen.
  EXPECT_EQ(config->peer.public_host, "127.0.0.1");
}

// One text that must be refused, and a part of the message that must say why.
struct BadCase {
  const char* name;
  std::string text;
  std::string error_part;
};

TEST(ServerConfig, BadFilesAreRefusedWithAClearMessage) {
  const BadCase cases[] = {
      {"empty", "", "no role"},
      {"peer without secret", "[peer]\nlisten = 127.0.0.1:0\n", "ticket_secret is required"},
      {"short secret", "[peer]\nlisten = 127.0.0.1:0\nticket_secret = short-secret\n", "ticket_secret"},
      {"unknown key", kPeer + "colour = blue\n", "colour is not a known key"},
      {"unknown section", kPeer + "[extras]\n", "unknown section [extras]"},
      {"duplicate key", kPeer + "listen = 127.0.0.1:1\n", "given twice"},
      {"bad port", "[peer]\nlisten = 127.0.0.1:65536\nticket_secret = 0123456789abcdef\n", "listen must be host:port"},
      {"missing listen", "[peer]\nticket_secret = 0123456789abcdef\n", "listen is required"},
      {"bad list entry", kPeer + "nat_servers = 1.2.3.4\n", "nat_servers"},
      {"bad number", kPeer + "max_output_bytes = lots\n", "max_output_bytes must be a whole number"},
      {"cap too small", kPeer + "max_output_bytes = 10\n", "max_output_bytes"},
      {"bad client id", kPeer + "refused_client_ids = 1;x\n", "refused_client_ids"},
      {"line without equals", kPeer + "just words\n", "expected key = value"},
      {"key outside section", "listen = 1.2.3.4:5\n" + kPeer, "outside any section"},
      {"local without peer", kLogin, "the [peer] role is not enabled"},
      {"bad peer server", kPeer + kLogin.substr(0, kLogin.find("peer_servers")) + "peer_servers = 1:2\n",
       "peer_servers"},
      {"login without certificate", kPeer + "[login]\nlisten = 127.0.0.1:0\nprivate_key = k\n", "certificate"},
      {"long refusal message", kPeer + "refusal_message = " + std::string(1025, 'm') + "\n", "refusal_message"},
      {"too many servers", kPeer + "udp_servers = " + [] {
         std::string list;
         for (int i = 0; i < 65; ++i) list += "10.0.0.1:" + std::to_string(1000 + i) + ";";
         return list;
       }() + "\n",
       "more than 64"},
      {"overlong host", kPeer + "nat_servers = " + std::string(254, 'h') + ":1\n", "nat_servers"},
      {"refusal code 0", kPeer + "refusal_code = 0\n", "refusal_code"},
      {"rendezvous without listen", kPeer + "[rendezvous]\n", "[rendezvous] listen is required"},
      {"rendezvous alone without secret", "[rendezvous]\nlisten = 127.0.0.1:0\n", "[rendezvous] ticket_secret"},
      {"rendezvous lapse too short", kPeer + "[rendezvous]\nlisten = 127.0.0.1:0\nlogin_lapse_seconds = 1\n",
       "login_lapse_seconds"},
      {"natcheck without listen", "[natcheck]\n", "[natcheck] listen is required"},
      {"natcheck bad address", "[natcheck]\nlisten = 127.0.0.1:1;nowhere\n", "[natcheck] listen must list"},
      {"sysconfig out of range", kPeer + "[sysconfig]\nspeed_in_game = -1\n", "speed_in_game"},
      {"any host advertised", "[peer]\nlisten = 0.0.0.0:0\nticket_secret = 0123456789abcdef\n" + kLogin,
       "public_host is required"},
  };
  for (const BadCase& c : cases) {
    // A fresh string for each case, so a message left by the previous one cannot satisfy the
    // check.
    std::string error;
    EXPECT_FALSE(ParseServerConfig(c.text, error)) << c.name;
    EXPECT_NE(error.find(c.error_part), std::string::npos) << c.name << ": " << error;
  }
}

// The cap of 64 on server lists must not apply to ids. The 5000 ids, 0 to 4999, are distinct, so
// the set keeps them all; the list also ends in a semicolon.
TEST(ServerConfig, RefusedIdListsMayBeLong) {
  std::string ids;
  for (int i = 0; i < 5000; ++i) ids += std::to_string(i) + ";";
  std::string error;
  const auto config = ParseServerConfig(kPeer + "refused_client_ids = " + ids + "\n", error);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->peer.refused_client_ids.size(), 5000u);
}

// The nine-character secret is refused, and the message has to explain that without quoting the
// value, since errors end up in logs.
TEST(ServerConfig, SecretNeverAppearsInErrors) {
  std::string error;
  EXPECT_FALSE(ParseServerConfig("[peer]\nlisten = 127.0.0.1:0\nticket_secret = topsecret\n", error));
  EXPECT_EQ(error.find("topsecret"), std::string::npos) << error;
}

TEST(ServerConfig, UdpRolesTakeThePeerSecretOrTheirOwn) {
  std::string error;
  // [rendezvous] names no secret and so takes the one from [peer]. login_lapse_seconds is left out
  // too, which makes the 105 checked below its default.
  auto config = ParseServerConfig(kPeer +
                                      "[rendezvous]\nlisten = 127.0.0.1:9100\nmax_clients = 5\n"
                                      "[natcheck]\nlisten = 127.0.0.2:9200; 127.0.0.3:9201\n",
                                  error);
  ASSERT_TRUE(config) << error;
  EXPECT_TRUE(config->rendezvous.enabled);
  EXPECT_EQ(config->rendezvous.ticket_secret, "0123456789abcdef");
  EXPECT_EQ(config->rendezvous.login_lapse_seconds, 105u);
  EXPECT_EQ(config->rendezvous.max_clients, 5u);
  EXPECT_EQ(config->natcheck.listen, (std::vector<HostPort>{{"127.0.0.2", 9200}, {"127.0.0.3", 9201}}));

  // With no [peer] section there is nothing to inherit, so the role must run on its own secret and
  // must not switch the peer role on.
  config = ParseServerConfig("[rendezvous]\nlisten = 127.0.0.1:0\nticket_secret = own-secret-of-16-bytes\n", error);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->rendezvous.ticket_secret, "own-secret-of-16-bytes");
  EXPECT_FALSE(config->peer.enabled);
}

// Neither section has a listen key, which an enabled role requires; being off lifts that demand.
// Both false and no count as off, and kPeer supplies the one role a file must have.
TEST(ServerConfig, UdpRolesMayBeWrittenAheadWhenOff) {
  std::string error;
  EXPECT_TRUE(ParseServerConfig(kPeer + "[rendezvous]\nenabled = false\n[natcheck]\nenabled = no\n", error)) << error;
}

TEST(ServerConfig, SysConfigJsonCarriesOnlyTheKeysGiven) {
  SysConfigSettings settings;
  // An exact text comparison: with nothing set there are no empty upload_limit or source_limit
  // objects either.
  EXPECT_EQ(SysConfigJson(settings), "{}");
  settings.min_share_file_size = 3;
  settings.speed_out_game = 2048;
  // -1 is a real value here and must be written out, not mistaken for a key that was not given.
  settings.max_provide = -1;
  Json::Value root;
  ASSERT_TRUE(Json::Reader().parse(SysConfigJson(settings), root));
  EXPECT_EQ(root["min_share_file_size"].asUInt64(), 3u);
  EXPECT_EQ(root["upload_limit"]["speed_out_game"].asUInt64(), 2048u);
  // upload_limit exists because speed_out_game was set, yet its unset sibling must stay out of it.
  EXPECT_FALSE(root["upload_limit"].isMember("speed_in_game"));
  EXPECT_EQ(root["source_limit"]["max_provide"].asInt(), -1);
  EXPECT_FALSE(root.isMember("upload_in_game"));
  EXPECT_FALSE(root.isMember("upload_limit_level"));
}

}  // namespace
