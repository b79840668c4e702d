// The download peer queue: its list rules and the passes over the list
// during which the host cancels and destroys peers.

#include <gtest/gtest.h>

#include <memory>

#include "DAEvents.h"
#include "FileIOTestSupport.h"
#include "Peer/RXDownloadPeer.h"
#include "Peer/RXDownloadPeerQueue.h"
#include "PeerTestSupport.h"
#include "platform/win/Clock.h"

namespace {

using fileio_test::Wide;
using peer_test::FakeController;
using protocol_test::LogCapture;

// The queue is one instance shared by the whole process, so each test has to leave it empty for
// the next one.
class DownloadQueueTest : public testing::Test {
 protected:
  void SetUp() override { TestClock::Freeze(9'000'000'000); }
  void TearDown() override {
    // The peers go first, while controller_ is still registered, because a queued peer that is
    // destroyed takes itself out of the queue and calls RemovePeer on the controller.
    peers_.clear();
    EXPECT_EQ(queue().Size(), 0u);
    TestClock::Release();
  }

  static CRXDownloadPeerQueue& queue() { return CRXDownloadPeerQueue::Instance(); }

  // A peer working on its own block, queued and connected.
  CRXDownloadPeer* StartPeer(unsigned int peerId) {
    auto peer = std::make_unique<CRXDownloadPeer>(peerId, L"10.0.0.1", 7000, false,
                                                  Wide(dir_.Write("t" + std::to_string(peerId), "")), 0);
    // The peer keeps the pointer and updates the block as pieces arrive. Each block is therefore
    // allocated on its own, so that growth of the vector does not move it.
    blocks_.push_back(std::make_unique<Requested_Block_Struct>(Requested_Block_Struct{0, 999, 0}));
    EXPECT_TRUE(peer->DownloadPartFile(blocks_.back().get()));
    // The event finds the peer by id, so it has to come after DownloadPartFile, which is what puts
    // the peer into the queue.
    queue().OnDAEvent(DAEVT_UDP_PEER_CONNECT, peerId, 0, ProtoValue::null);
    peers_.push_back(std::move(peer));
    return peers_.back().get();
  }

  // Index of the peer an event speaks of, -1 for none.
  int PeerOf(const FakeController::Event& e) const {
    // Destroyed peers leave a null slot that is skipped, so the index of the others stays the same
    // through a test. The address in the event is only compared, not followed.
    for (size_t i = 0; i < peers_.size(); ++i)
      if (peers_[i] && e.value[L"peer"].uinteger64() == reinterpret_cast<uintptr_t>(peers_[i].get()))
        return static_cast<int>(i);
    return -1;
  }

  ScopedTempDir dir_;
  FakeController controller_;
  std::vector<std::unique_ptr<Requested_Block_Struct>> blocks_;
  // Declared last and so destroyed first, before the blocks the peers point to and the controller
  // they call.
  std::vector<std::unique_ptr<CRXDownloadPeer>> peers_;
};

TEST_F(DownloadQueueTest, ListRules) {
  CRXDownloadPeer* first = StartPeer(10);
  // Differs from the queued peer in address and port but shares its id, and the id alone decides
  // that it is refused.
  CRXDownloadPeer other(10, L"10.0.0.2", 7001, false, L"x", 0);
  EXPECT_FALSE(queue().AddPeer(&other));  // same peer id
  EXPECT_FALSE(queue().AddPeer(nullptr));
  EXPECT_FALSE(queue().AddPeer(first));
  EXPECT_EQ(queue().Size(), 1u);
  EXPECT_EQ(queue().FindPeerById(10), first);
  EXPECT_EQ(queue().FindPeerById(11), nullptr);

  // Removing something that is not queued counts as success and leaves the list as it is.
  EXPECT_TRUE(queue().RemovePeer(&other));  // not queued
  EXPECT_TRUE(queue().RemovePeerById(77));  // no such id
  EXPECT_EQ(queue().Size(), 1u);
  // This only takes the peer off the list; the object lives on in peers_ until TearDown.
  EXPECT_TRUE(queue().RemovePeerById(10));
  EXPECT_EQ(queue().Size(), 0u);
}

TEST_F(DownloadQueueTest, ConnectionEventsReachTheirPeerOnly) {
  StartPeer(10);
  StartPeer(11);
  EXPECT_EQ(controller_.hellos.size(), 2u);
  EXPECT_EQ(controller_.hellos[1].peerId, 11u);
  EXPECT_TRUE(peers_[1]->IsPeerConnected());

  LogCapture log;
  queue().OnDAEvent(DAEVT_UDP_PEER_CONNECT, 99, 0, ProtoValue::null);
  EXPECT_EQ(log.Errors(L"DAEVT_UDP_PEER_CONNECT 找不到对应的peer id:99"), 1u);
  // A close for an unknown id is passed over silently, unlike the connect above, so the log still
  // holds one entry after the next two events.
  queue().OnDAEvent(DAEVT_UDP_PEER_CLOSED, 99, 0, ProtoValue::null);
  queue().OnDAEvent(DAEVT_UDP_PEER_ACCEPTED, 10, 0, ProtoValue::null);  // the upload side's
  EXPECT_EQ(log.entries.size(), 1u);
  EXPECT_TRUE(controller_.Codes(DAEVT_PEER_STATE).empty());

  queue().OnDAEvent(DAEVT_UDP_PEER_CLOSED, 11, 0, ProtoValue::null);
  EXPECT_EQ(log.Errors(L"下载peer已断开 id:11"), 1u);
  // Only the peer with id 11 reports the loss, as (3, 101); the other one stays connected.
  EXPECT_EQ(controller_.Codes(DAEVT_PEER_STATE), (std::vector<std::pair<unsigned, long>>{{3, 101}}));
  EXPECT_EQ(PeerOf(controller_.events.back()), 1);
  EXPECT_FALSE(peers_[1]->IsPeerConnected());
  EXPECT_TRUE(peers_[0]->IsPeerConnected());
}

TEST_F(DownloadQueueTest, LostPeerServerTellsEveryPeerOnceEvenWhenTheHostCancelsThem) {
  for (unsigned id : {10u, 11u, 12u}) StartPeer(id);
  std::vector<int> told;
  controller_.onEvent = [&](const FakeController::Event& e) {
    if (e.id != DAEVT_PEER_STATE) return;
    told.push_back(PeerOf(e));
  };
  queue().OnDAEvent(DAEVT_PS_DISCONNECTED, 0, 0, ProtoValue::null);
  EXPECT_EQ(told, (std::vector<int>{0, 1, 2}));

  // Now the host cancels and destroys each peer as it hears of it, and the
  // first one also takes the third down.
  told.clear();
  // Marks the peers as connected again, so that the second pass starts from the same state as the
  // first.
  for (auto& peer : peers_) peer->OnPeerConnect();
  controller_.onEvent = [&](const FakeController::Event& e) {
    if (e.id != DAEVT_PEER_STATE) return;
    // Looked up before the reset: afterwards the slot is null, PeerOf gives -1 and could not be
    // used as an index.
    const int who = PeerOf(e);
    told.push_back(who);
    peers_[who].reset();
    if (who == 0) peers_[2].reset();
  };
  queue().OnDAEvent(DAEVT_PS_DISCONNECTED, 0, 0, ProtoValue::null);
  // The third peer was destroyed during the first one's event, so the pass must neither tell it
  // nor touch it, although it was queued when the pass began.
  EXPECT_EQ(told, (std::vector<int>{0, 1}));
  EXPECT_EQ(queue().Size(), 0u);
}

TEST_F(DownloadQueueTest, WatchdogPassSkipsAPeerTheHostDestroyedMeanwhile) {
  StartPeer(10);
  StartPeer(11);
  std::vector<int> timedOut;
  controller_.onEvent = [&](const FakeController::Event& e) {
    if (e.id != DAEVT_PEER_STATE) return;
    timedOut.push_back(PeerOf(e));
    if (PeerOf(e) == 0) peers_[1].reset();
  };
  // One millisecond past the 20 s limit for both peers, so the second would be reported as well if
  // the first one's event did not destroy it.
  TestClock::AdvanceMs(20001);
  queue().CheckRxPeerTimeout();
  EXPECT_EQ(timedOut, std::vector<int>{0});
  EXPECT_EQ(queue().Size(), 1u);

  // The first peer is still silent and is reported again. The handler's second reset of peers_[1]
  // then does nothing, as the slot is already null.
  TestClock::AdvanceMs(4000);
  queue().CheckRxPeerTimeout();
  EXPECT_EQ(timedOut, (std::vector<int>{0, 0}));
}

}  // namespace
