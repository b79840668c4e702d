// The walk that picks the NAT-check server: upwards from a random start,
// then downwards below it; an entry must differ from the rendezvous server
// in both host and port.

#include <gtest/gtest.h>

#include "DAMain.h"

namespace {

TEST(NatServerChoiceTest, WalkTable) {
  const std::vector<std::wstring> abc = {L"A:3000", L"B:3001", L"C:3002"};
  const struct {
    std::vector<std::wstring> servers;
    std::string host;
    unsigned port;
    int start;
    int chosen;
  } cases[] = {
      {{L"A:3000", L"B:3001"}, "A", 3001, 0, -1},  // A shares the host, B the port
      {{L"A:3000", L"B:3001"}, "A", 3001, 1, -1},
      {abc, "B", 3001, 1, 2},  // B skipped, C next
      {abc, "B", 3001, 2, 2},  // C at once
      {abc, "B", 3001, 0, 0},
      {abc, "C", 3002, 2, 1},  // past the end the walk turns down
      {abc, "X", 3000, 0, 1},  // same port as A, other host
      {abc, "A", 9, 1, 1},
      {{L"A:3000", L"A:3001", L"C:3002"}, "A", 3002, 2, -1},  // C shares the port, both A the host
      {{L"C:3002", L"B:3001", L"A:3000"}, "A", 3000, 2, 1},   // 2 skipped, end reached, down to 1
      {{L"C:3002", L"B:3001", L"A:3000"}, "B", 3001, 1, 2},
      {{L"B:3001", L"C:3001"}, "B", 3001, 1, -1},  // every port equal
      {{L"D:68537"}, "E", 3001, 0, -1},            // 68537 as 16 bits is 3001
      {{L"D"}, "E", 0, 0, -1},                     // no port reads as 0 = the rendezvous port
      {{L"D"}, "E", 1, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CDAMain::ChooseNATServer(c.servers, c.host, c.port, c.start), c.chosen)
        << c.host << ":" << c.port << " from " << c.start;
  }
}

}  // namespace
