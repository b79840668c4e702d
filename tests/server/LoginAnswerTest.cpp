/*
 * Checks the answer to a login request as a function from configuration, server list and request
 * target to a status and a JSON body, with no network. A known path gives status 200 even when the
 * client is turned away: the outcome is then in "ret". Other paths give 404.
 */
#include "LoginAnswer.h"

#include <gtest/gtest.h>
#include <json/json.h>

namespace {

Json::Value Parse(const std::string& text) {
  Json::Value root;
  Json::Reader reader;
  EXPECT_TRUE(reader.parse(text, root)) << text;
  return root;
}

class LoginAnswerTest : public ::testing::Test {
 protected:
  LoginAnswerTest() {
    config.refused_client_ids = {4000000000u, 5};
    config.refusal_code = 7;
    config.refusal_message = "go away";
  }
  LoginRoleConfig config;
  PeerServerList servers{{7, "10.0.0.1:8000"}, {9, "10.0.0.2:8001"}};
};

TEST_F(LoginAnswerTest, AcceptedClientGetsThePeerServersInOrder) {
  const LoginHttpAnswer answer = AnswerLoginRequest(config, servers, true, "/check_p2p?client_id=1000&version=2025");
  ASSERT_EQ(answer.status, 200);
  const Json::Value root = Parse(answer.body);
  EXPECT_EQ(root["ret"].asInt(), 0);
  ASSERT_EQ(root["PS_ser"].size(), 2u);
  EXPECT_EQ(root["PS_ser"][0][0].asInt(), 7);
  EXPECT_EQ(root["PS_ser"][0][1].asString(), "10.0.0.1:8000");
  EXPECT_EQ(root["PS_ser"][1][0].asInt(), 9);
  EXPECT_EQ(root["PS_ser"][1][1].asString(), "10.0.0.2:8001");
}

// The client writes ids of 2^31 and more as negative numbers.
TEST_F(LoginAnswerTest, RefusalMatchesBothSpellingsOfAnId) {
  // 4000000000 less 2^32 is -294967296, so the first two targets name the same client. %35 is the
  // escaped digit 5, the other id on the list, which shows that the value is decoded before it is
  // compared.
  for (const char* target : {"/check_p2p?client_id=-294967296&version=2025",
                             "/check_p2p?version=2025&client_id=4000000000", "/check_p2p?client_id=%35"}) {
    const LoginHttpAnswer answer = AnswerLoginRequest(config, servers, true, target);
    ASSERT_EQ(answer.status, 200) << target;
    const Json::Value root = Parse(answer.body);
    EXPECT_EQ(root["ret"].asInt(), 7) << target;
    EXPECT_EQ(root["desc"].asString(), "go away");
    EXPECT_EQ(root["PS_ser"].size(), 0u);
  }
}

TEST_F(LoginAnswerTest, BadClientIdIsRefused) {
  // The numbers lie just outside the accepted range: 4294967296 is 2^32, one above the largest
  // unsigned id, and -2147483649 is one below the smallest signed one. The last two hold broken
  // percent escapes.
  for (const char* target : {"/check_p2p", "/check_p2p?version=2025", "/check_p2p?client_id=",
                             "/check_p2p?client_id=abc", "/check_p2p?client_id=4294967296",
                             "/check_p2p?client_id=-2147483649", "/check_p2p?client_id=%zz", "/check_p2p?client_id=%4"}) {
    const LoginHttpAnswer answer = AnswerLoginRequest(config, servers, true, target);
    ASSERT_EQ(answer.status, 200) << target;
    EXPECT_EQ(Parse(answer.body)["ret"].asInt(), kLoginRetBadClientId) << target;
  }
}

TEST_F(LoginAnswerTest, AnythingElseIsNotFound) {
  EXPECT_EQ(AnswerLoginRequest(config, servers, false, "/check_p2p?client_id=1").status, 404);
  // The path must match exactly: a trailing slash, a longer name or other letter case is a
  // different path.
  for (const char* target : {"/", "/check_p2p/", "/check_p2px?client_id=1", "*", "/CHECK_P2P?client_id=1"})
    EXPECT_EQ(AnswerLoginRequest(config, servers, true, target).status, 404) << target;
}

}  // namespace
