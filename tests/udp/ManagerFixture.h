#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Protocol/ProtocolPacket.h"
#include "UdpPacket.h"
#include "UdpSocketManager.h"
#include "UdpTestSupport.h"
#include "platform/win/Asio.h"
#include "platform/win/Clock.h"
#include "platform/win/MessageLoop.h"

// One manager driven on the test thread with a frozen clock: the test moves
// time, runs the rendezvous tick, and hands datagrams to the manager as if
// its receive loop had read them. What the manager sends goes out on its
// real socket to plain sockets playing the servers and the peers.
class ManagerFixture : public testing::Test {
 protected:
  static constexpr uint32_t kOwnId = 1000;
  static constexpr uint32_t kTickMs = UDPSocketManager::kUtpTimerMs;

  void SetUp() override {
    TestClock::Freeze(uint64_t{7'000'000'000});
    loop_ = &MessageLoop::ForCurrentThread();
    DrainEvents();
    EventRecorder<0>::events().clear();
    manager_ = std::make_unique<UDPSocketManager>(kOwnId);
    manager_->set_event_callback(&EventRecorder<0>::Record);
  }

  void TearDown() override {
    manager_.reset();
    DrainEvents();
    TestClock::Release();
  }

  int Bind(uint32_t keep_alive_ms = 20000) {
    manager_->set_keep_alive_interval(keep_alive_ms);
    return manager_->bind_address("127.0.0.1", 0, "127.0.0.1", server_.port());
  }

  // Binds and accepts the login with `public_address` as the rendezvous view.
  void LogIn(const std::string& public_address = "127.0.0.1:1") {
    ASSERT_EQ(Bind(), 0);
    FromServer(BuildMessage(PS2L_UDP_LoginFields{0, public_address}));
    ASSERT_TRUE(manager_->server_connected());
    server_.Drain();
  }

  // Moves the clock in 50 ms steps, running the rendezvous tick after each.
  void Tick(uint32_t milliseconds) {
    for (uint32_t done = 0; done < milliseconds; done += kTickMs) {
      TestClock::AdvanceMs(kTickMs);
      manager_->rendezvous_tick();
    }
  }

  void From(uint16_t port, const std::vector<uint8_t>& bytes, UDPSocketManager* manager = nullptr) {
    const boost::asio::ip::udp::endpoint source(boost::asio::ip::make_address_v4("127.0.0.1"), port);
    (manager ? manager : manager_.get())->on_datagram(bytes.data(), bytes.size(), source);
  }
  void FromServer(const std::vector<uint8_t>& bytes) { From(server_.port(), bytes); }

  // A peer control datagram: four zero bytes, then the packet.
  static std::vector<uint8_t> PeerControl(uint16_t command, uint32_t sender_id) {
    L2R_HEADER head(command);
    L2P_UDP_Ping message(&head);
    message.ui32ClientId = sender_id;
    return BuildPeerControlDatagram(message);
  }

  const std::vector<RecordedEvent>& Events() {
    DrainEvents();
    return EventRecorder<0>::events();
  }
  size_t CountEvents(eEventType type, unsigned value) {
    DrainEvents();
    return EventRecorder<0>::CountOf(type, value);
  }
  // Runs the main-thread tasks the manager posted so far.
  void DrainEvents() {
    boost::asio::io_context& io = loop_->Context();
    io.restart();
    io.poll();
  }

  MessageLoop* loop_ = nullptr;
  PlainUdpSocket server_;
  PlainUdpSocket nat_;
  std::unique_ptr<UDPSocketManager> manager_;
  LogCapture logs_;
};
