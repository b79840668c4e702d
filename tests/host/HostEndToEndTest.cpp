// vdd-host end to end: a real vdd-server with every role on 127.0.0.1,
// sharing clients and a downloading one as separate processes (the
// controller is a process-wide singleton), real files, real uTP.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "HostProcess.h"

namespace {

using host_test::FreePort;
using host_test::HostProcess;
using host_test::ReadFile;
using server_test::ServerProcess;
using server_test::TempDir;
using namespace std::chrono_literals;

constexpr size_t kFileBytes = 64u << 20;

class HostEndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_test::MakeThrowAwayCertificates(dir_));
    const int rendezvous = FreePort(SOCK_DGRAM, "127.0.0.1");
    // The NAT-check server must differ from the rendezvous server in address and port.
    const int natcheck = FreePort(SOCK_DGRAM, "127.0.0.2");
    dir_.Write("server.ini",
               "[login]\nlisten = 127.0.0.1:0\ncertificate = " + dir_.File("server.pem") +
                   "\nprivate_key = " + dir_.File("server.key") +
                   "\npeer_servers = 1=local\n"
                   "[peer]\nlisten = 127.0.0.1:0\npublic_host = 127.0.0.1\n"
                   "udp_servers = 127.0.0.1:" +
                   std::to_string(rendezvous) + "\nnat_servers = 127.0.0.2:" + std::to_string(natcheck) +
                   "\nticket_secret = host-e2e-secret-0123456789\n"
                   "[sysconfig]\nmax_provide = 8\nmax_receive = 8\nmin_share_file_size = 1\nupload_in_game = 1\n"
                   "[rendezvous]\nlisten = 127.0.0.1:" +
                   std::to_string(rendezvous) + "\n[natcheck]\nlisten = 127.0.0.2:" + std::to_string(natcheck) + "\n");
    ASSERT_TRUE(server_.Start(dir_.File("server.ini"), dir_.File("server.log"), 4))
        << ReadFile(dir_.File("server.log"));
    loginUrl_ = "https://127.0.0.1:" + std::to_string(server_.Port("login")) + "/check_p2p?";

    // Random content, so that a misplaced block cannot go unnoticed.
    std::mt19937_64 random(20261222);
    std::vector<uint64_t> words(kFileBytes / 8);
    for (auto& w : words) w = random();
    std::ofstream(dir_.File("game.pak"), std::ios::binary)
        .write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(kFileBytes));
    sha1_ = "";
    const std::string sum = dir_.File("sum");
    ASSERT_EQ(std::system(("sha1sum " + dir_.File("game.pak") + " > " + sum).c_str()), 0);
    sha1_ = ReadFile(sum).substr(0, 40);
  }

  // A client folder with its own test_app.ini (own UDP and LAN ports).
  std::string ClientDir(const std::string& name) {
    const std::string dir = dir_.File(name);
    std::filesystem::create_directories(dir + "/docs");
    std::ofstream(dir + "/test_app.ini") << "[Debug]\nFileLog=1\n[Setting]\nUdpPort=" << FreePort(SOCK_DGRAM, "0.0.0.0")
                                         << "\nLANBroadcastClientPort=" << FreePort(SOCK_DGRAM, "0.0.0.0")
                                         << "\nLANBroadcastServerPort=" << FreePort(SOCK_DGRAM, "0.0.0.0")
                                         << "\nP2PLSServerUrl=" << loginUrl_ << "\nHttpsCaFile=" << dir_.File("ca.pem")
                                         << "\n";
    return dir;
  }

  std::unique_ptr<HostProcess> Host(const std::string& name, std::vector<std::string> arguments) {
    const std::string dir = ClientDir(name);
    arguments.insert(arguments.begin() + 1, {"--config", dir});
    return std::make_unique<HostProcess>(arguments, dir + "/out.txt", dir + "/err.txt", dir + "/docs");
  }

  std::unique_ptr<HostProcess> Sharer(const std::string& name, std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), {"share", dir_.File("game.pak")});
    auto sharer = Host(name, extra);
    EXPECT_TRUE(sharer->WaitForLine("sharing ", 20s)) << sharer->Errors();
    return sharer;
  }

  std::unique_ptr<HostProcess> Getter(const std::string& keyword, uint64_t size, std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments{"get",  "--keyword",          keyword,        "--size", std::to_string(size),
                                       "-o",   dir_.File("got.pak"), "--block-size", "1M",     "--progress",
                                       "lines"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return Host("getter", arguments);
  }

  // The "source IP:PORT id ID BYTES bytes..." lines of a getter's output.
  static std::vector<std::string> SourceLines(const std::string& out) {
    std::vector<std::string> found;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("source ", 0) == 0) found.push_back(line);
    return found;
  }
  static uint64_t SourceBytes(const std::string& line) {
    std::istringstream words(line);
    std::string word, name, id, client;
    uint64_t bytes = 0;
    words >> word >> name >> id >> client >> bytes;
    return bytes;
  }

  TempDir dir_;
  ServerProcess server_;
  std::string loginUrl_;
  std::string sha1_;
};

TEST_F(HostEndToEndTest, TwoSharersServeOneDownloadByteExact) {
  auto a = Sharer("a");
  auto b = Sharer("b");
  auto getter = Getter(sha1_, kFileBytes);
  ASSERT_EQ(getter->Wait(60s), 0) << getter->Output() << getter->Errors();

  EXPECT_EQ(ReadFile(dir_.File("got.pak")), ReadFile(dir_.File("game.pak")));
  const std::string out = getter->Output();
  EXPECT_NE(out.find("sha1 " + sha1_ + " ok"), std::string::npos) << out;
  // Both sharers delivered a part, and the parts add up to the file.
  const auto sources = SourceLines(out);
  ASSERT_EQ(sources.size(), 2u) << out;
  EXPECT_GT(SourceBytes(sources[0]), 0u) << sources[0];
  EXPECT_GT(SourceBytes(sources[1]), 0u) << sources[1];
  EXPECT_EQ(SourceBytes(sources[0]) + SourceBytes(sources[1]), kFileBytes);

  // A stop signal ends a sharer cleanly, with what it served.
  EXPECT_EQ(a->Terminate(10s), 0) << a->Errors();
  EXPECT_EQ(b->Terminate(10s), 0) << b->Errors();
  EXPECT_NE(a->Output().find("stopped: served "), std::string::npos) << a->Output();
}

TEST_F(HostEndToEndTest, TheBlockOfASharerThatDiesGoesToTheOther) {
  // The slow sharer needs about 4 s for its first 1 MiB block; it is killed
  // (no goodbye on the wire) while it holds it, and the block must come
  // from the other sharer once the getter sees it stalled.
  auto slow = Sharer("slow", {"--upload-limit", "256"});
  auto fast = Sharer("fast");
  auto getter = Getter(sha1_, kFileBytes, {"--stall-timeout", "2"});
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(slow->Running());
  slow.reset();
  ASSERT_EQ(getter->Wait(60s), 0) << getter->Output() << getter->Errors();
  EXPECT_EQ(ReadFile(dir_.File("got.pak")), ReadFile(dir_.File("game.pak")));

  const auto sources = SourceLines(getter->Output());
  ASSERT_EQ(sources.size(), 2u) << getter->Output();
  const bool slowFirst = sources[0].find("last problem") != std::string::npos;
  const std::string& slowLine = slowFirst ? sources[0] : sources[1];
  const std::string& fastLine = slowFirst ? sources[1] : sources[0];
  // Normally "no progress for 2 s"; on a slow machine the kill may come
  // before the first block was asked for, and then the connection fails.
  EXPECT_NE(slowLine.find("last problem: "), std::string::npos) << slowLine;
  EXPECT_LT(SourceBytes(slowLine), 1u << 20) << slowLine;
  EXPECT_EQ(SourceBytes(slowLine) + SourceBytes(fastLine), kFileBytes);
}

TEST_F(HostEndToEndTest, ASharerPlayingAGameOutsideTheShareListServesNothing) {
  // The server's system configuration switches the in-game rule on; game 5
  // is not in the default list of games during which sharing is allowed.
  auto playing = Sharer("playing", {"--playing", "5"});
  auto idle = Sharer("idle");
  auto getter = Getter(sha1_, kFileBytes);
  ASSERT_EQ(getter->Wait(60s), 0) << getter->Output() << getter->Errors();
  EXPECT_EQ(ReadFile(dir_.File("got.pak")), ReadFile(dir_.File("game.pak")));

  const auto sources = SourceLines(getter->Output());
  ASSERT_EQ(sources.size(), 2u) << getter->Output();
  const bool playingFirst = sources[0].find("no uploads during this game") != std::string::npos;
  const std::string& playingLine = playingFirst ? sources[0] : sources[1];
  EXPECT_NE(playingLine.find("last problem: no uploads during this game"), std::string::npos) << playingLine;
  EXPECT_EQ(SourceBytes(playingLine), 0u);
  EXPECT_EQ(SourceBytes(playingFirst ? sources[1] : sources[0]), kFileBytes);
  EXPECT_EQ(playing->Terminate(10s), 0);
  EXPECT_NE(playing->Output().find("served 0 range(s)"), std::string::npos) << playing->Output();
}

TEST_F(HostEndToEndTest, ARangeBeyondTheSharedFileIsRefused) {
  auto sharer = Sharer("a");
  // One block more than the sharer has: that request is answered with a
  // refusal, the source is dropped and the download fails.
  auto getter = Getter(sha1_, kFileBytes + (1u << 20), {"--search-timeout", "2"});
  EXPECT_EQ(getter->Wait(60s), 1) << getter->Output() << getter->Errors();
  EXPECT_NE(getter->Errors().find("range outside the file"), std::string::npos) << getter->Errors();
  EXPECT_EQ(sharer->Terminate(10s), 0);
  EXPECT_NE(sharer->Output().find("refused 1"), std::string::npos) << sharer->Output();
}

TEST_F(HostEndToEndTest, AFileNobodySharesFailsWithAMessage) {
  auto sharer = Sharer("a");
  const std::string other(40, '7');
  auto getter = Getter(other, kFileBytes, {"--search-timeout", "2"});
  EXPECT_EQ(getter->Wait(30s), 1) << getter->Output() << getter->Errors();
  EXPECT_NE(getter->Errors().find("no source could deliver the file"), std::string::npos) << getter->Errors();
}

TEST_F(HostEndToEndTest, ALoginThatCannotHappenEndsWithStatusThree) {
  const std::string dir = ClientDir("lost");
  // Nothing listens on this port: the login cannot succeed within the limit.
  HostProcess getter({"get", "--config", dir, "--login-url",
                      "https://127.0.0.1:" + std::to_string(FreePort(SOCK_STREAM, "127.0.0.1")) + "/check_p2p?",
                      "--login-timeout", "2", "--keyword", sha1_, "--size", "1", "-o", dir_.File("x")},
                     dir + "/out.txt", dir + "/err.txt", dir + "/docs");
  EXPECT_EQ(getter.Wait(20s), 3) << getter.Errors();
  EXPECT_NE(getter.Errors().find("timed out waiting for the login"), std::string::npos) << getter.Errors();
}

}  // namespace
