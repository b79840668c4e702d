/*
 * Checks the table of online clients and the files they share. A helper puts a client online with
 * one file, and searches then show who is offered as a source, in what order and with which
 * address. Sessions are bare pointers that are never dereferenced, so no connection is needed.
 */
#include "PeerRegistry.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Stand-ins for sessions; the registry only stores and compares them.
PeerSession* FakeSession(uintptr_t n) { return reinterpret_cast<PeerSession*>(n * 16); }

class PeerRegistryTest : public ::testing::Test {
 protected:
  void Online(uint32_t id, const std::string& sha1) {
    registry.Register(id, FakeSession(id), "192.0.2." + std::to_string(id));
    registry.AddShares(id, {{"http://cdn/f", sha1, "10"}}, 100);
  }
  PeerRegistry registry{7};
  EndpointTable endpoints;
};

TEST_F(PeerRegistryTest, SearchRotatesOverAllHoldersAndHonoursTheCount) {
  for (uint32_t id = 1; id <= 4; ++id) Online(id, "x");
  std::set<uint32_t> seen;
  // Client 1 is the searcher and is left out, which leaves three holders for two places. Over 40
  // rounds the choice has to rotate for all three to be seen.
  for (int round = 0; round < 40; ++round) {
    const auto answer = registry.Search(1, "x", 2, endpoints);
    ASSERT_EQ(answer.sources.size(), 2u);
    ASSERT_EQ(answer.ui16SourceCount, 2u);
    EXPECT_NE(answer.sources[0].ui32ClientId, answer.sources[1].ui32ClientId);
    for (const auto& source : answer.sources) {
      EXPECT_NE(source.ui32ClientId, 1u);
      seen.insert(source.ui32ClientId);
    }
  }
  EXPECT_EQ(seen, (std::set<uint32_t>{2, 3, 4}));
}

TEST_F(PeerRegistryTest, SourcesWithAKnownEndpointComeFirst) {
  for (uint32_t id = 1; id <= 5; ++id) Online(id, "x");
  endpoints.Set(4, {"198.51.100.4", 4000});
  for (int round = 0; round < 10; ++round) {
    // The searcher, 99, is not registered and is still answered. With one place for five holders,
    // client 4 must win each round, as it alone has an endpoint.
    const auto answer = registry.Search(99, "x", 1, endpoints);
    ASSERT_EQ(answer.sources.size(), 1u);
    EXPECT_EQ(answer.sources[0].ui32ClientId, 4u);
    EXPECT_EQ(answer.sources[0].ui16Port, 4000);
  }
}

TEST_F(PeerRegistryTest, PerClientLimitCountsDistinctFiles) {
  registry.Register(1, FakeSession(1), "192.0.2.1");
  // Three new files against a limit of two: the first two are taken and the third refused.
  const auto first = registry.AddShares(1, {{"u", "a", "1"}, {"u", "b", "1"}, {"u", "c", "1"}}, 2);
  EXPECT_EQ(first.accepted, 2u);
  EXPECT_EQ(first.refused, 1u);
  // Announcing a file again updates it and is not refused.
  const auto again = registry.AddShares(1, {{"u2", "a", "2"}}, 2);
  EXPECT_EQ(again.accepted, 1u);
  // The repeated announcement has replaced the file's address.
  EXPECT_EQ(registry.Search(2, "a", 5, endpoints).strUrl, "u2");
}

TEST_F(PeerRegistryTest, UnregisterOfAReplacedSessionKeepsTheNewOne) {
  Online(1, "x");
  registry.Register(1, FakeSession(2), "192.0.2.1");
  // The session given no longer matches the one stored for id 1, so nothing is removed. This keeps
  // a late goodbye of an old connection from taking the new one offline.
  registry.Unregister(1, FakeSession(1));
  ASSERT_NE(registry.Find(1), nullptr);
  registry.Unregister(1, FakeSession(2));
  EXPECT_EQ(registry.Find(1), nullptr);
  EXPECT_EQ(registry.shared_files(1), 0u);
  EXPECT_TRUE(registry.Search(2, "x", 5, endpoints).sources.empty());
}

}  // namespace
