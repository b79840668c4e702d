// A block from one client to another over real uTP: two vdd-transfer-client
// processes log in to a real vdd-server, come up on UDP against this
// process's scripted rendezvous and NAT-check servers, and B serves a file
// that A downloads block by block into its target file, through the whole
// chain: AddPeer, Hello, RequestFile, DAEVT_PEER_REQUEST_FILE, the upload
// queue's pieces with their CRCs, the checks and writes of the download peer.

#include <gtest/gtest.h>

#include <string>

#include "FileIOTestSupport.h"
#include "TwoClientFixture.h"

namespace {

using fileio_test::Pattern;
using std::chrono::milliseconds;
using std::chrono::seconds;
using two_client_e2e::ReadFile;
using two_client_e2e::ValueAfter;

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class TransferEndToEndTest : public testing::Test, protected two_client_e2e::TwoClientFixture {
 protected:
  void SetUp() override { StartServer(); }
};

TEST_F(TransferEndToEndTest, BlocksTravelOverUtpIntoTheTargetFile) {
  const std::string source = Pattern(200000, 31);
  const std::string original = Pattern(200000, 32);
  dir_.Write("source.bin", source);
  dir_.Write("target.bin", original);

  // The client id comes from the MAC address and the tick: B starts once A
  // has its id, so that the two differ.
  ClientProcess a(urls_, dir_.File("ca.pem"), dir_.File("a.log"));
  ASSERT_TRUE(a.started());
  const std::string idA = ValueAfter(a.WaitLine("ready ", seconds(5)), "client_id=");
  usleep(20000);
  ClientProcess b(urls_, dir_.File("ca.pem"), dir_.File("b.log"));
  ASSERT_TRUE(b.started());
  const std::string idB = ValueAfter(b.WaitLine("ready ", seconds(5)), "client_id=");
  ASSERT_NE(idA, idB);
  ASSERT_FALSE(WaitUdpPort(a).empty());
  const std::string portB = WaitUdpPort(b);
  ASSERT_FALSE(portB.empty());
  b.Command("serve " + dir_.File("source.bin"));

  // 100000 bytes: pieces of 32768, 32768, 32768 and 1696. A punch that
  // fails ends the attempt with (3, 101); the host then starts again.
  std::string result;
  for (int attempt = 0; attempt < 5 && result.rfind("block 0 0", 0) != 0; ++attempt) {
    a.Command("download " + idB + " 127.0.0.1 " + portB + " " + dir_.File("target.bin") + " key-1 1000 100999");
    ASSERT_EQ(a.WaitLine("download ", seconds(2)), "download 1");
    result = a.WaitLine("block ", seconds(15));
  }
  ASSERT_EQ(result, "block 0 0 transferred=100000 end=100999");
  EXPECT_NE(b.WaitLine("event 19 " + idA + " 0 ", seconds(2)).find("\"strKeyword\":\"key-1\""), std::string::npos);

  // The next block goes over the same connection, without a new Hello.
  a.Command("next 150000 199999");
  ASSERT_EQ(a.WaitLine("download ", seconds(2)), "download 1");
  ASSERT_EQ(a.WaitLine("block ", seconds(15)), "block 0 0 transferred=50000 end=199999");

  std::string expected = original;
  expected.replace(1000, 100000, source.substr(1000, 100000));
  expected.replace(150000, 50000, source.substr(150000, 50000));
  EXPECT_EQ(ReadFile(dir_.File("target.bin")), expected);

  const std::string logA = ReadFile(dir_.File("a.log"));
  const std::string logB = ReadFile(dir_.File("b.log"));
  EXPECT_EQ(Occurrences(logA, "OnPartFileData start:1000 len:32768 "), 1u) << logA;
  EXPECT_EQ(Occurrences(logA, "OnPartFileData start:99304 len:1696 "), 1u);
  EXPECT_EQ(Occurrences(logA, "crc不匹配"), 0u);
  // The second request came on the same connection: no Hello between the two.
  const std::string request = "P2LPack<<< command:0x405 ";
  const size_t second = logB.rfind(request);
  ASSERT_NE(second, std::string::npos);
  const size_t first = logB.rfind(request, second - 1);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(logB.substr(first, second - first).find("P2LPack<<< command:0x401 "), std::string::npos);
  EXPECT_EQ(Occurrences(logB, "上传文件完成 "), 2u) << logB;
}

TEST_F(TransferEndToEndTest, BothClientsExitCleanly) {
  // Both ends of a transfer shut down with their connection open; under the
  // sanitizers their reports would land in the logs.
  dir_.Write("source.bin", Pattern(40000, 5));
  {
    ClientProcess a(urls_, dir_.File("ca.pem"), dir_.File("a.log"));
    const std::string idA = ValueAfter(a.WaitLine("ready ", seconds(5)), "client_id=");
    usleep(20000);
    ClientProcess b(urls_, dir_.File("ca.pem"), dir_.File("b.log"));
    const std::string idB = ValueAfter(b.WaitLine("ready ", seconds(5)), "client_id=");
    ASSERT_FALSE(WaitUdpPort(a).empty());
    const std::string portB = WaitUdpPort(b);
    b.Command("serve " + dir_.File("source.bin"));
    std::string result;
    for (int attempt = 0; attempt < 5 && result.rfind("block 0 0", 0) != 0; ++attempt) {
      a.Command("download " + idB + " 127.0.0.1 " + portB + " " + dir_.File("target.bin") + " k 0 39999");
      result = a.WaitLine("block ", seconds(15));
    }
    ASSERT_EQ(result, "block 0 0 transferred=40000 end=39999");
  }
  for (const char* log : {"a.log", "b.log"}) {
    const std::string text = ReadFile(dir_.File(log));
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
    EXPECT_EQ(text.find("runtime error"), std::string::npos) << text;
  }
}

}  // namespace
