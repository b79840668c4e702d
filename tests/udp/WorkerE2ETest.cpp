/*
 * Runs whole workers, each with its own thread, over real loopback sockets and in real time. The
 * test thread plays the UI thread and also the servers: it answers logins and NAT queries by hand
 * through plain sockets. A worker is started, bound to the fake rendezvous server and has its
 * login answered before a test waits for the connected event. Events reach the recorders only
 * while the test thread runs its message loop, so expectations on them follow a wait. Thread
 * counts taken before and after show that stopping a worker also ends its thread.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ManagerWrap.h"
#include "Protocol/ProtocolPacket.h"
#include "UdpPacket.h"
#include "UdpSocketManagerNat.h"
#include "UdpTestSupport.h"
#include "platform/win/MessageLoop.h"

namespace {

constexpr uint32_t kIdA = 1000;
constexpr uint32_t kIdB = 2000;
constexpr uint32_t kWaitMs = 10000;

// Linux lists one directory per thread of the process here. Names starting with a dot are the "."
// and ".." entries, not threads. If the directory cannot be opened the result is 0.
size_t ThreadCount() {
  size_t n = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) n += entry->d_name[0] != '.' ? 1 : 0;
    closedir(tasks);
  }
  return n;
}

// A packet as the P2P layer sends it: [u16 length][u16 command][body].
std::vector<uint8_t> Packet(uint16_t command, size_t body_size) {
  std::vector<uint8_t> packet(4 + body_size);
  // The length counts its own two bytes and the command: a body of 60000 gives 60004, stored as EA
  // 64. Bodies above 65531 bytes would not fit the field.
  packet[0] = static_cast<uint8_t>(packet.size() >> 8);
  packet[1] = static_cast<uint8_t>(packet.size());
  packet[2] = static_cast<uint8_t>(command >> 8);
  packet[3] = static_cast<uint8_t>(command);
  // The pattern repeats only after 256 bytes, because 7 and 256 share no factor, so most lost,
  // swapped or shifted pieces show up in a comparison.
  for (size_t i = 0; i < body_size; ++i) packet[4 + i] = static_cast<uint8_t>(i * 7 + 3);
  return packet;
}

bool Send(host_wrap& worker, uint32_t peer_id, const std::vector<uint8_t>& packet) {
  // send_data takes ownership of its block, so the caller's packet is copied and can be compared
  // with what arrives later.
  auto block = std::make_unique<uint8_t[]>(packet.size());
  std::copy(packet.begin(), packet.end(), block.get());
  return worker.send_data(peer_id, std::move(block), static_cast<uint32_t>(packet.size()));
}

// Answers one login on the fake rendezvous server; returns the client's port.
uint16_t AcceptLogin(PlainUdpSocket& rendezvous) {
  auto login = rendezvous.Receive(2000);
  if (!login || CommandAt(login->bytes, 0) != ProtocolCommand::UdpLogin) return 0;
  // The reply tells the client its own address as this server saw it, taken from the source of the
  // login datagram.
  const std::string view = "127.0.0.1:" + std::to_string(login->from_port());
  rendezvous.SendTo(BuildMessage(PS2L_UDP_LoginFields{0, view}), login->from_port());
  return login->from_port();
}

class WorkerE2E : public testing::Test {
 protected:
  void SetUp() override {
    ui_ = &MessageLoop::ForCurrentThread();
    EventRecorder<10>::events().clear();
    EventRecorder<11>::events().clear();
    // Taken before a test starts any worker, so later counts can be compared as this number plus
    // one for each running worker.
    threads_before_ = ThreadCount();
  }
  // Dispatches events on the test thread while waiting, which is why the conditions may read the
  // recorders without a lock. The result is false if the time runs out first.
  bool WaitFor(const std::function<bool()>& done) { return ui_->RunUntil(done, kWaitMs); }

  MessageLoop* ui_ = nullptr;
  size_t threads_before_ = 0;
  PlainUdpSocket rendezvous_;
  LogCapture logs_;
};

using A = EventRecorder<10>;
using B = EventRecorder<11>;

TEST_F(WorkerE2E, WorkerLogsInDetectsItsNatAndReportsOnTheUiThread) {
  PlainUdpSocket nat_check;
  host_wrap worker;
  worker.start(kIdA, &A::Record);
  EXPECT_EQ(logs_.Count(L"start end", 0), 1u);
  EXPECT_EQ(ThreadCount(), threads_before_ + 1);
  worker.set_keep_alive_interval(20000);
  worker.set_login_ticket("ticket");
  worker.set_upload_limit(0);
  worker.set_nat_server("127.0.0.1", nat_check.port());
  ASSERT_EQ(worker.bind_address("127.0.0.1", 0, "127.0.0.1", rendezvous_.port()), 0);

  const uint16_t client_port = AcceptLogin(rendezvous_);
  ASSERT_NE(client_port, 0);
  // The login must leave from the bound socket, so the port seen by the server is the worker's
  // own.
  EXPECT_EQ(worker.local_port(), client_port);
  ASSERT_TRUE(WaitFor([] { return A::CountOf(EVT_SERVER_CONNECTED, 0) == 1; }));

  auto query = nat_check.Receive(2000);
  ASSERT_TRUE(query.has_value());
  EXPECT_EQ(CommandAt(query->bytes, 0), ProtocolCommand::UdpGetSelfAddr);
  // The client id follows the length and command fields, at byte 4.
  EXPECT_EQ(U32At(query->bytes, 4), kIdA);
  // This answer names the same port the rendezvous server saw. One mapping towards two different
  // destinations is the mark of a cone NAT, hence the type expected below.
  nat_check.SendTo(BuildMessage(PS2L_UDP_GetSelfAddrFields{"127.0.0.1:" + std::to_string(client_port)}),
                   query->from_port());
  ASSERT_TRUE(WaitFor([] { return A::CountOf(EVT_NAT_TYPE, NAT_TYPE_CONE) == 1; }));

  for (const RecordedEvent& event : A::events()) EXPECT_EQ(event.thread, std::this_thread::get_id());

  worker.stop();
  EXPECT_FALSE(worker.running());
  EXPECT_EQ(logs_.Count(L"host_wrap::stop()", 0), 1u);
  // Checked with no wait in between: the thread has to be gone by the time stop returns.
  EXPECT_EQ(ThreadCount(), threads_before_);
  // Without a manager every call answers its default at once.
  EXPECT_EQ(worker.bind_address("127.0.0.1", 0, "127.0.0.1", 1), -1);
  EXPECT_FALSE(worker.add_connect_out(kIdB, "127.0.0.1", 1));
  EXPECT_FALSE(worker.add_deliver_peer(kIdB, "127.0.0.1", 1));
  EXPECT_FALSE(worker.remove_connect_out(kIdB));
  EXPECT_FALSE(Send(worker, kIdB, Packet(0x401, 4)));
  worker.set_upload_limit(1);
  worker.stop();  // not running: nothing happens
  EXPECT_EQ(logs_.Count(L"host_wrap::stop()", 0), 1u);
}

// Equal-sized datagrams handed to the kernel as one segmented send, so that
// a receiver asking for coalesced runs may get them in one read.
bool SendSegmented(int fd, const std::vector<uint8_t>& datagram, size_t copies, uint16_t port) {
  std::vector<uint8_t> run;
  // The copies lie back to back with no padding, so cutting the run at each multiple of the
  // datagram size gives the original datagrams again.
  for (size_t i = 0; i < copies; ++i) run.insert(run.end(), datagram.begin(), datagram.end());
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  iovec buffer{run.data(), run.size()};
  alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(uint16_t))] = {};
  msghdr header{};
  header.msg_name = &to;
  header.msg_namelen = sizeof(to);
  header.msg_iov = &buffer;
  header.msg_iovlen = 1;
  header.msg_control = control;
  // Must be set before CMSG_FIRSTHDR, which returns null when the control length cannot hold a
  // header.
  header.msg_controllen = sizeof(control);
  cmsghdr* c = CMSG_FIRSTHDR(&header);
  c->cmsg_level = IPPROTO_UDP;
  c->cmsg_type = UDP_SEGMENT;
  // CMSG_LEN leaves out the trailing padding that CMSG_SPACE reserved in the buffer.
  c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
  const auto segment = static_cast<uint16_t>(datagram.size());
  std::memcpy(CMSG_DATA(c), &segment, sizeof(segment));
  return sendmsg(fd, &header, 0) == static_cast<ssize_t>(run.size());
}

// Every ping read by the batched receive loop is answered, one pong each:
// pings coalesced into one read are split back into datagrams, and a burst
// longer than one wake-up's batches is read to the end.
TEST_F(WorkerE2E, EveryPingOfABurstOrCoalescedRunIsAnswered) {
  struct Case {
    const char* name;
    size_t pings;
    bool segmented;
  };
  const Case cases[] = {{"one segmented run", 16, true}, {"separate datagrams", 400, false}};
  host_wrap worker;
  worker.start(kIdA, &A::Record);
  ASSERT_EQ(worker.bind_address("127.0.0.1", 0, "127.0.0.1", rendezvous_.port()), 0);
  ASSERT_NE(AcceptLogin(rendezvous_), 0);
  // Taken here so that no event of this worker is left for the next test.
  ASSERT_TRUE(WaitFor([] { return A::CountOf(EVT_SERVER_CONNECTED, 0) == 1; }));
  const uint16_t port = worker.local_port();
  L2R_HEADER head(ProtocolCommand::UdpPing);
  L2P_UDP_Ping ping(&head);
  ping.ui32ClientId = kIdB;
  const std::vector<uint8_t> datagram = BuildPeerControlDatagram(ping);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new socket for each case has its own port, so a late pong from one case cannot be counted
    // in the next.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    const int big = 1 << 20;
    // The pings are all sent before the first read, so up to 400 pongs may have to wait in this
    // buffer. The kernel may grant less than the size asked for.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    if (c.segmented) {
      ASSERT_TRUE(SendSegmented(fd, datagram, c.pings, port));
    } else {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      to.sin_port = htons(port);
      for (size_t i = 0; i < c.pings; ++i) {
        sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
      }
    }
    size_t pongs = 0;
    std::vector<uint8_t> reply(2048);
    pollfd watch{fd, POLLIN, 0};
    // The two seconds start again with each datagram, so a missing pong ends the loop after a
    // silence and fails the count below instead of hanging.
    while (pongs < c.pings && poll(&watch, 1, 2000) > 0) {
      const ssize_t n = recv(fd, reply.data(), reply.size(), 0);
      // Peer datagrams carry four bytes before the packet, so prefix and header need 8. The check
      // also keeps a failed recv, with n at -1, out of the iterator arithmetic.
      if (n >= 8 && CommandAt(std::vector<uint8_t>(reply.begin(), reply.begin() + n), 4) == ProtocolCommand::UdpPong) {
        ++pongs;
      }
    }
    close(fd);
    EXPECT_EQ(pongs, c.pings);
  }
  worker.stop();
}

class TwoWorkers : public WorkerE2E {
 protected:
  void SetUp() override {
    WorkerE2E::SetUp();
    a_.start(kIdA, &A::Record);
    b_.start(kIdB, &B::Record);
    ASSERT_EQ(a_.bind_address("127.0.0.1", 0, "127.0.0.1", rendezvous_.port()), 0);
    ASSERT_EQ(b_.bind_address("127.0.0.1", 0, "127.0.0.1", rendezvous_.port()), 0);
    // The two logins may arrive in either order, as each answer goes back to the port its login
    // came from.
    ASSERT_NE(AcceptLogin(rendezvous_), 0);
    ASSERT_NE(AcceptLogin(rendezvous_), 0);
    ASSERT_TRUE(WaitFor([] { return A::CountOf(EVT_SERVER_CONNECTED, 0) == 1 && B::CountOf(EVT_SERVER_CONNECTED, 0) == 1; }));
  }

  // A punches towards B while B, as the peer server would ask it to, sends deliver pings to A.
  void Connect() {
    ASSERT_TRUE(a_.add_connect_out(kIdB, "127.0.0.1", b_.local_port()));
    ASSERT_TRUE(b_.add_deliver_peer(kIdA, "127.0.0.1", a_.local_port()));
    // The two sides report different events, and each event carries the id of the other side.
    ASSERT_TRUE(WaitFor([] { return A::CountOf(EVT_PEER_CONNECTING, kIdB) == 1 && B::CountOf(EVT_PEER_ACCEPTED, kIdA) == 1; }));
  }

  // Members of a derived class are destroyed before those of its base, so the workers go before
  // the rendezvous socket and the log capture they use.
  host_wrap a_;
  host_wrap b_;
};

TEST_F(TwoWorkers, PunchOpensAUtpConnectionThatCarriesPacketsBothWays) {
  Connect();
  const std::vector<uint8_t> hello = Packet(0x401, 6);
  // Far larger than a single network packet, so it has to be split and put together again by the
  // stream.
  const std::vector<uint8_t> big = Packet(0x407, 60000);
  ASSERT_TRUE(Send(a_, kIdB, hello));
  ASSERT_TRUE(Send(a_, kIdB, big));
  ASSERT_TRUE(Send(b_, kIdA, Packet(0x402, 10)));
  auto packets_of = [](const std::vector<RecordedEvent>& events) {
    std::vector<std::vector<uint8_t>> packets;
    for (const RecordedEvent& e : events) {
      if (e.type == EVT_PEER_PACKET) packets.push_back(e.payload);
    }
    return packets;
  };
  ASSERT_TRUE(WaitFor([&] { return packets_of(B::events()).size() == 2 && packets_of(A::events()).size() == 1; }));
  // Each payload is the packet after its length field: command first.
  const auto at_b = packets_of(B::events());
  // The 10 bytes of hello arrive as 8. Comparing by index also checks that the packets come in the
  // order they were sent.
  EXPECT_EQ(at_b[0], std::vector<uint8_t>(hello.begin() + 2, hello.end()));
  EXPECT_EQ(at_b[1], std::vector<uint8_t>(big.begin() + 2, big.end()));
  EXPECT_EQ(B::CountOf(EVT_PEER_PACKET, kIdA), 2u);
  EXPECT_EQ(A::CountOf(EVT_PEER_PACKET, kIdB), 1u);

  // A quiet close on A: B sees the connection go, A reports nothing.
  ASSERT_TRUE(a_.remove_connect_out(kIdB));
  ASSERT_TRUE(WaitFor([] { return B::CountOf(EVT_PEER_CLOSED, kIdA) == 1; }));
  EXPECT_EQ(A::CountOf(EVT_PEER_CLOSED, kIdB), 0u);
}

TEST_F(TwoWorkers, StopWithOpenConnectionsReturnsAndLeavesNoThread) {
  Connect();
  // Nothing waits for delivery, so the stop below may come while this data is still under way.
  ASSERT_TRUE(Send(a_, kIdB, Packet(0x407, 60000)));
  EXPECT_EQ(ThreadCount(), threads_before_ + 2);
  a_.stop();
  b_.stop();
  EXPECT_FALSE(a_.running());
  EXPECT_FALSE(b_.running());
  EXPECT_EQ(ThreadCount(), threads_before_);
  EXPECT_EQ(logs_.Count(L"host_wrap::stop()", 0), 2u);
  // The stopping side closed quietly.
  ui_->RunFor(50);
  EXPECT_EQ(A::CountOf(EVT_PEER_CLOSED, kIdB), 0u);
}

}  // namespace
