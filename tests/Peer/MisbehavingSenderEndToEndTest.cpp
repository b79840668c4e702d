// A sender that breaks the rules on purpose, over real uTP between two real
// client processes: B answers A's file request and then sends, through the
// controller's SendPartFile, pieces out of order, outside the block, with a
// wrong CRC, nothing at all, a closed connection, an early end or an empty
// range (MisbehavingSender.h). For each, A's download peer must end the
// block with its code, and the target file must hold the sender's bytes
// exactly where they were legitimately written and its old bytes elsewhere.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "FileIOTestSupport.h"
#include "MisbehavingSender.h"
#include "TwoClientFixture.h"

namespace {

using fileio_test::Pattern;
using std::chrono::milliseconds;
using std::chrono::seconds;
using two_client_e2e::ReadFile;
using two_client_e2e::ValueAfter;

constexpr size_t kFileSize = 20000;
constexpr uint64_t kStart = 5000;
constexpr uint64_t kEnd = 9095;  // a block of 4096 bytes

struct Case {
  const char* name;
  const char* state;     // the download's DAEVT_PEER_STATE (a, b)
  uint32_t transferred;  // bytes of the block kept from its start
  uint64_t end;          // the block's end afterwards
};

// Test names and messages show the case by its name.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

const Case kCases[] = {
    {"gap", "3 107", misbehave::kGoodPiece, kEnd},
    {"outside", "3 108", misbehave::kGoodPiece, kEnd},
    {"badcrc", "3 109", misbehave::kGoodPiece, kEnd},
    {"close", "3 101", misbehave::kGoodPiece, kEnd},
    {"short", "0 0", 2 * misbehave::kGoodPiece, kStart + 2 * misbehave::kGoodPiece - 1},
    {"silent", "3 102", 0, kEnd},
    {"empty", "3 4", 0, kEnd},
};

class MisbehavingSenderEndToEndTest : public testing::TestWithParam<Case>, protected two_client_e2e::TwoClientFixture {
 protected:
  void SetUp() override {
    StartServer();
    // The client id comes from the MAC address and the tick: B starts once
    // A has its id, so that the two differ.
    a_ = std::make_unique<ClientProcess>(urls_, dir_.File("ca.pem"), dir_.File("a.log"));
    ASSERT_TRUE(a_->started());
    idA_ = ValueAfter(a_->WaitLine("ready ", seconds(5)), "client_id=");
    usleep(20000);
    b_ = std::make_unique<ClientProcess>(urls_, dir_.File("ca.pem"), dir_.File("b.log"));
    ASSERT_TRUE(b_->started());
    idB_ = ValueAfter(b_->WaitLine("ready ", seconds(5)), "client_id=");
    ASSERT_NE(idA_, idB_);
    ASSERT_FALSE(WaitUdpPort(*a_).empty());
    portB_ = WaitUdpPort(*b_);
    ASSERT_FALSE(portB_.empty());
  }

  // Both processes exit after every case; under the sanitizers their
  // reports would land in the logs.
  void TearDown() override {
    a_.reset();
    b_.reset();
    for (const char* log : {"a.log", "b.log"}) {
      const std::string text = ReadFile(dir_.File(log));
      EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
      EXPECT_EQ(text.find("runtime error"), std::string::npos) << text;
    }
  }

  // Starts the download until B has answered the request (a punch that
  // fails ends an attempt with (3, 101) before that; the host then retries).
  bool DownloadUntilMisbehaved(const std::string& name) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      a_->Command("download " + idB_ + " 127.0.0.1 " + portB_ + " " + dir_.File("target.bin") + " key " +
                  std::to_string(kStart) + " " + std::to_string(kEnd));
      if (a_->WaitLine("download ", seconds(2)) != "download 1") return false;
      if (!b_->WaitLine("misbehaved " + name, seconds(5)).empty()) return true;
    }
    return false;
  }

  std::unique_ptr<ClientProcess> a_;
  std::unique_ptr<ClientProcess> b_;
  std::string idA_, idB_, portB_;
};

TEST_P(MisbehavingSenderEndToEndTest, TheDownloadEndsWithItsCodeAndTheTargetKeepsOnlyCheckedBytes) {
  const Case& c = GetParam();
  const std::string source = Pattern(kFileSize, 41);
  const std::string original = Pattern(kFileSize, 42);
  dir_.Write("source.bin", source);
  dir_.Write("target.bin", original);
  b_->Command("serve " + dir_.File("source.bin"));
  b_->Command(std::string("misbehave ") + c.name);
  ASSERT_TRUE(DownloadUntilMisbehaved(c.name));

  // Nothing comes when silent: a second short of the limit the watchdog
  // keeps quiet, past it it reports (after the block line it causes).
  const bool silent = std::string(c.name) == "silent";
  if (silent) {
    a_->Command("watchdog 19000");
    EXPECT_EQ(a_->WaitLine("watchdog ", seconds(2)), "watchdog quiet");
    a_->Command("watchdog 20001");
  }
  const std::string expectedLine = std::string("block ") + c.state + " transferred=" + std::to_string(c.transferred) +
                                   " end=" + std::to_string(c.end);
  EXPECT_EQ(a_->WaitLine("block ", seconds(5)), expectedLine) << ReadFile(dir_.File("a.log"));
  if (silent) {
    EXPECT_EQ(a_->WaitLine("watchdog ", seconds(2)), "watchdog 3 102");
  }

  std::string expected = original;
  expected.replace(kStart, c.transferred, source.substr(kStart, c.transferred));
  EXPECT_TRUE(ReadFile(dir_.File("target.bin")) == expected) << "target differs outside the written bytes";
}

INSTANTIATE_TEST_SUITE_P(Cases, MisbehavingSenderEndToEndTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
