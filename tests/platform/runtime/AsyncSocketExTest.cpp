/*
 * Drives CAsyncSocketEx over real loopback sockets and checks which notifications arrive, how
 * often and on which thread. TestSocket counts its callbacks, records errors and calls optional
 * hooks, through which a test accepts, reads, writes or closes. The fixture holds the current
 * thread's message loop; a test acts on a socket, runs the loop until a condition holds or time
 * runs out, then checks the counters. The UDP tests build on the same class, with a subclass that
 * reads datagrams from the raw handle.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/lumen/AsyncSocketEx.h"
#include "platform/win/MessageLoop.h"

namespace {

// Upper limit in milliseconds for one wait; a wait ends once its condition holds, so a passing
// test does not spend this long.
constexpr uint32_t kBoundMs = 5000;

// Counts every notification, checks it arrives on the loop thread, and lets a
// test react through hooks.
class TestSocket : public CAsyncSocketEx {
 public:
  struct Counts {
    int accept = 0, close = 0, connect = 0, receive = 0, send = 0, resolved = 0, failConnect = 0;
  };
  Counts counts;
  // -1 means that no such notification has come yet, since 0 already stands for success.
  int connectError = -1, closeError = -1, resolvedError = -1, failError = -1;
  // Stays set once raised, so one check at the end of a test covers all earlier notifications that
  // went through Note.
  bool offLoop = false;
  std::function<void()> onAccept, onReceive, onSend, onClose, onConnect;

  void OnAccept(int) override { Note(counts.accept, onAccept); }
  void OnClose(int error) override {
    // Stored before Note runs, so the hook can already read the error.
    closeError = error;
    Note(counts.close, onClose);
  }
  void OnConnect(int error) override {
    connectError = error;
    Note(counts.connect, onConnect);
  }
  void OnReceive(int) override { Note(counts.receive, onReceive); }
  void OnSend(int) override { Note(counts.send, onSend); }
  // Does not go through Note, so it is counted without a hook or a thread check; the same holds
  // for OnFailConnect.
  void OnHostNameResolved(int error) override {
    resolvedError = error;
    ++counts.resolved;
  }
  void OnFailConnect(int error) override {
    failError = error;
    ++counts.failConnect;
  }

  // Reads everything that is waiting into `into`; false at the end of the stream.
  bool Drain(std::string& into) {
    char buffer[65536];
    for (;;) {
      const int n = Receive(buffer, sizeof(buffer));
      if (n > 0) {
        into.append(buffer, static_cast<size_t>(n));
      } else {
        // Zero marks the end of the stream. A negative result, such as a would-block, only means
        // that nothing more is waiting now, so the caller may go on later.
        return n != 0;
      }
    }
  }

  unsigned int Port() const {
    std::string address;
    unsigned int port = 0;
    // Tests bind to port 0 to let the system pick a free one; this is how they learn its number.
    EXPECT_TRUE(GetSockName(address, port));
    return port;
  }

 private:
  void Note(int& count, const std::function<void()>& hook) {
    if (!MessageLoop::ForCurrentThread().IsCurrentThread()) offLoop = true;
    ++count;
    // Runs last because the hook may close the socket or send again; the counter is up to date by
    // then.
    if (hook) hook();
  }
};

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  // The first term alone would repeat every 256 bytes. Adding i / 977 shifts the sequence every
  // 977 bytes, so a lost or swapped block shows up: at i = 977 the byte is 244 instead of 243.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  return bytes;
}

struct AsyncSockets : ::testing::Test {
  MessageLoop& loop = MessageLoop::ForCurrentThread();

  // A listening socket on 127.0.0.1 that accepts one connection into `accepted`.
  void Listen(TestSocket& listener, TestSocket& accepted) {
    ASSERT_TRUE(listener.Create(SOCK_STREAM, FD_ALL_EVENTS));
    ASSERT_TRUE(listener.Bind(0, "127.0.0.1"));
    ASSERT_TRUE(listener.Listen());
    // Holds both sockets by reference, so they must outlive every loop run in which a connection
    // can arrive.
    listener.onAccept = [&] { EXPECT_TRUE(listener.Accept(accepted)); };
  }

  // A connected pair: `client` to `accepted`.
  void Connect(TestSocket& listener, TestSocket& accepted, TestSocket& client) {
    Listen(listener, accepted);
    ASSERT_TRUE(client.Create(SOCK_STREAM, FD_ALL_EVENTS));
    ASSERT_TRUE(client.Connect("127.0.0.1", listener.Port()));
    // Both halves are needed: the system can complete the client's connection before the
    // listener's notification has run Accept.
    ASSERT_TRUE(loop.RunUntil([&] { return client.counts.connect == 1 && accepted.GetSocketHandle() >= 0; }, kBoundMs));
    ASSERT_EQ(client.connectError, 0);
  }
};

TEST_F(AsyncSockets, TcpPairExchangesDataBothWaysWithEveryNotification) {
  TestSocket listener, accepted, client;
  Connect(listener, accepted, client);
  EXPECT_EQ(listener.counts.accept, 1);
  EXPECT_EQ(client.counts.failConnect, 0);

  // Small requests both ways.
  std::string atServer, atClient;
  accepted.onReceive = [&] { accepted.Drain(atServer); };
  client.onReceive = [&] { client.Drain(atClient); };
  ASSERT_EQ(client.Send("hello", 5), 5);
  ASSERT_TRUE(loop.RunUntil([&] { return atServer == "hello"; }, kBoundMs));
  ASSERT_EQ(accepted.Send("world!", 6), 6);
  ASSERT_TRUE(loop.RunUntil([&] { return atClient == "world!"; }, kBoundMs));

  // A large send: the server does not read until the client is blocked, so
  // the client sees a would-block and then OnSend once the server reads.
  const std::string payload = Pattern(4 << 20);
  const int small = 16384;
  client.SetSockOpt(SO_SNDBUF, &small, sizeof(small));
  accepted.SetSockOpt(SO_RCVBUF, &small, sizeof(small));
  atServer.clear();
  accepted.onReceive = nullptr;  // not reading: the notification is not re-armed
  size_t offset = 0;
  bool blocked = false;
  // Serves both as the first attempt and as the OnSend hook; offset keeps the progress between the
  // calls, so each one resumes where the last was blocked.
  auto push = [&] {
    while (offset < payload.size()) {
      const int want = static_cast<int>(std::min<size_t>(payload.size() - offset, 1 << 20));
      const int n = client.Send(payload.data() + offset, want);
      if (n < 0) {
        EXPECT_EQ(CAsyncSocketEx::GetLastError(), EWOULDBLOCK);
        blocked = true;
        return;
      }
      // A send may take less than was asked for, so the offset moves by n and not by want.
      offset += static_cast<size_t>(n);
    }
  };
  client.onSend = push;
  push();
  ASSERT_TRUE(blocked);
  ASSERT_LT(offset, payload.size());
  // Winsock also signals writability right after connecting; here OnSend comes only after a
  // blocked send, so the count is still 0.
  EXPECT_EQ(client.counts.send, 0);
  loop.RunFor(30);
  EXPECT_EQ(client.counts.send, 0);  // still full: nobody reads

  // The hook has to be back before the explicit read below, because that read re-arms the
  // notification and the data that follows needs a reader.
  accepted.onReceive = [&] { accepted.Drain(atServer); };
  accepted.Drain(atServer);  // the first read re-arms the notification
  ASSERT_TRUE(loop.RunUntil([&] { return atServer.size() == payload.size(); }, kBoundMs));
  // How often the client blocks depends on the system's buffering, so only a minimum can be
  // expected.
  EXPECT_GE(client.counts.send, 1);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 4 MiB.
  EXPECT_TRUE(atServer == payload);

  // The server closes: the client reads what is left, then gets OnClose once.
  ASSERT_EQ(accepted.Send("bye", 3), 3);
  // Still holds "world!" from before; clearing it before the loop runs again leaves only the last
  // bytes to compare.
  atClient.clear();
  accepted.Close();
  ASSERT_TRUE(loop.RunUntil([&] { return client.counts.close == 1; }, kBoundMs));
  EXPECT_EQ(atClient, "bye");
  EXPECT_EQ(client.closeError, 0);
  // The wait above ends at the first close, so a repeated one would only show during this extra
  // run.
  loop.RunFor(20);
  EXPECT_EQ(client.counts.close, 1);

  for (TestSocket* socket : {&listener, &accepted, &client}) EXPECT_FALSE(socket->offLoop);
}

TEST_F(AsyncSockets, ClientCloseReachesTheServer) {
  TestSocket listener, accepted, client;
  Connect(listener, accepted, client);
  client.Close();
  EXPECT_EQ(client.GetSocketHandle(), INVALID_SOCKET);
  ASSERT_TRUE(loop.RunUntil([&] { return accepted.counts.close == 1; }, kBoundMs));
  EXPECT_EQ(accepted.closeError, 0);
  EXPECT_EQ(client.counts.close, 0);  // closing one's own socket notifies nothing
}

TEST_F(AsyncSockets, ConnectToAClosedPortReportsTheFailureThroughOnConnect) {
  unsigned int port = 0;
  {
    TestSocket probe;  // a port that was free a moment ago and is closed now
    ASSERT_TRUE(probe.Create(SOCK_STREAM, FD_ALL_EVENTS));
    ASSERT_TRUE(probe.Bind(0, "127.0.0.1"));
    // Read inside the block, since the probe gives the port back when it is destroyed at the
    // closing brace.
    port = probe.Port();
  }
  TestSocket client;
  ASSERT_TRUE(client.Create(SOCK_STREAM, FD_ALL_EVENTS));
  // The call itself succeeds. The refusal arrives later on the loop, through both OnConnect and
  // OnFailConnect with the same error.
  ASSERT_TRUE(client.Connect("127.0.0.1", port));
  ASSERT_TRUE(loop.RunUntil([&] { return client.counts.failConnect == 1; }, kBoundMs));
  EXPECT_EQ(client.counts.connect, 1);
  EXPECT_EQ(client.connectError, ECONNREFUSED);
  EXPECT_EQ(client.failError, ECONNREFUSED);
  EXPECT_EQ(client.counts.close, 0);
  EXPECT_EQ(client.counts.resolved, 0);  // a dotted address is not looked up
}

TEST_F(AsyncSockets, ConnectResolvesAHostName) {
  TestSocket listener, accepted, client;
  Listen(listener, accepted);
  ASSERT_TRUE(client.Create(SOCK_STREAM, FD_ALL_EVENTS));
  ASSERT_TRUE(client.Connect("localhost", listener.Port()));
  ASSERT_TRUE(loop.RunUntil([&] { return client.counts.connect == 1; }, kBoundMs));
  EXPECT_EQ(client.counts.resolved, 1);
  EXPECT_EQ(client.resolvedError, 0);
  EXPECT_EQ(client.connectError, 0);
}

TEST_F(AsyncSockets, ConnectRefusesASecondAttemptOrAMissingSocket) {
  TestSocket client;
  // The error depends on the state: ENOTSOCK before Create, EALREADY while an attempt is pending
  // and EISCONN once connected.
  EXPECT_FALSE(client.Connect("127.0.0.1", 1));
  EXPECT_EQ(CAsyncSocketEx::GetLastError(), ENOTSOCK);
  ASSERT_TRUE(client.Create(SOCK_STREAM, FD_ALL_EVENTS));
  EXPECT_FALSE(client.Create(SOCK_STREAM, FD_ALL_EVENTS));
  TestSocket listener, accepted;
  Listen(listener, accepted);
  ASSERT_TRUE(client.Connect("127.0.0.1", listener.Port()));
  // Called before the loop runs again, while the first attempt is still open.
  EXPECT_FALSE(client.Connect("127.0.0.1", listener.Port()));
  EXPECT_EQ(CAsyncSocketEx::GetLastError(), EALREADY);
  ASSERT_TRUE(loop.RunUntil([&] { return client.counts.connect == 1; }, kBoundMs));
  EXPECT_FALSE(client.Connect("127.0.0.1", listener.Port()));
  EXPECT_EQ(CAsyncSocketEx::GetLastError(), EISCONN);
  loop.RunFor(20);
  EXPECT_EQ(client.counts.connect, 1);
}

// Deletes itself in its first receive notification, as MFC-style code does.
class SelfDeletingSocket : public CAsyncSocketEx {
 public:
  explicit SelfDeletingSocket(bool& deleted) : deleted_(deleted) {}
  void OnReceive(int) override {
    // Taken out of the member first: after the delete, deleted_ is gone, while the bool it refers
    // to lives on in the test.
    bool& deleted = deleted_;
    delete this;
    deleted = true;
  }

 private:
  bool& deleted_;
};

TEST_F(AsyncSockets, ASocketMayDeleteItselfInsideANotification) {
  TestSocket listener, client;
  bool deleted = false;
  // Allocated with new because it deletes itself; the test must not use the pointer once data has
  // been delivered.
  auto* accepted = new SelfDeletingSocket(deleted);
  ASSERT_TRUE(listener.Create(SOCK_STREAM, FD_ALL_EVENTS));
  ASSERT_TRUE(listener.Bind(0, "127.0.0.1"));
  ASSERT_TRUE(listener.Listen());
  bool acceptedOk = false;
  listener.onAccept = [&] { acceptedOk = listener.Accept(*accepted); };
  ASSERT_TRUE(client.Create(SOCK_STREAM, FD_ALL_EVENTS));
  ASSERT_TRUE(client.Connect("127.0.0.1", listener.Port()));
  ASSERT_TRUE(loop.RunUntil([&] { return acceptedOk && client.counts.connect == 1; }, kBoundMs));
  ASSERT_EQ(client.Send("x", 1), 1);
  ASSERT_TRUE(loop.RunUntil([&] { return deleted; }, kBoundMs));
  ASSERT_TRUE(loop.RunUntil([&] { return client.counts.close == 1; }, kBoundMs));  // the handle was closed
}

TEST_F(AsyncSockets, CloseInsideOnReceiveStopsEveryNotification) {
  TestSocket listener, accepted, client;
  Connect(listener, accepted, client);
  accepted.onReceive = [&] { accepted.Close(); };
  ASSERT_EQ(client.Send("x", 1), 1);
  ASSERT_TRUE(loop.RunUntil([&] { return accepted.counts.receive == 1; }, kBoundMs));
  // Closing the peer and running on gives a stale read or close event for the old handle time to
  // appear.
  client.Close();
  loop.RunFor(30);
  EXPECT_EQ(accepted.counts.receive, 1);
  EXPECT_EQ(accepted.counts.close, 0);
}

TEST_F(AsyncSockets, NotificationsWithoutTheirEventBitAreNotDelivered) {
  TestSocket listener, accepted, client;
  Listen(listener, accepted);
  ASSERT_TRUE(client.Create(SOCK_STREAM, FD_READ | FD_CLOSE));
  ASSERT_TRUE(client.Connect("127.0.0.1", listener.Port()));
  // The client cannot wait for OnConnect, as it did not ask for FD_CONNECT, so the accepting side
  // shows that the connection exists.
  ASSERT_TRUE(loop.RunUntil([&] { return accepted.GetSocketHandle() >= 0; }, kBoundMs));
  ASSERT_EQ(accepted.Send("ok", 2), 2);
  std::string got;
  client.onReceive = [&] { client.Drain(got); };
  ASSERT_TRUE(loop.RunUntil([&] { return got == "ok"; }, kBoundMs));
  EXPECT_EQ(client.counts.connect, 0);
}

// A UDP socket that reads datagrams with recvfrom on its raw handle, as the
// LAN sockets do.
struct DatagramSocket : TestSocket {
  // Grows in step with senders: the port at an index belongs to the datagram at the same index.
  std::vector<std::string> datagrams;
  std::vector<unsigned int> senders;
  DatagramSocket() {
    // Captures this, so a copied object would go on reading from the original one.
    onReceive = [this] {
      char buffer[2048];
      sockaddr_in from{};
      socklen_t length = sizeof(from);
      // Takes one datagram per notification. The read bypasses Receive, so the socket class has to
      // notify again for the next datagram without having seen this one being read.
      const ssize_t n =
          ::recvfrom(GetSocketHandle(), buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 0) return;
      datagrams.emplace_back(buffer, static_cast<size_t>(n));
      // Converted from network byte order so that it can be compared with Port().
      senders.push_back(ntohs(from.sin_port));
    };
  }
  void Open() {
    ASSERT_TRUE(Create(SOCK_DGRAM, FD_ALL_EVENTS));
    ASSERT_TRUE(Bind(0, "127.0.0.1"));
  }
  void SendTo(unsigned int port, const std::string& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::sendto(GetSocketHandle(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
              static_cast<ssize_t>(bytes.size()));
  }
};

TEST_F(AsyncSockets, UdpPairExchangesDatagramsThroughTheRawHandle) {
  DatagramSocket a, b;
  a.Open();
  b.Open();
  for (int i = 0; i < 5; ++i) a.SendTo(b.Port(), "ping" + std::to_string(i));
  ASSERT_TRUE(loop.RunUntil([&] { return b.datagrams.size() == 5; }, kBoundMs));
  EXPECT_EQ(b.datagrams.front(), "ping0");
  EXPECT_EQ(b.datagrams.back(), "ping4");
  EXPECT_EQ(b.senders.front(), a.Port());
  b.SendTo(b.senders.front(), "pong");
  ASSERT_TRUE(loop.RunUntil([&] { return a.datagrams.size() == 1; }, kBoundMs));
  EXPECT_EQ(a.datagrams[0], "pong");
  EXPECT_FALSE(a.offLoop || b.offLoop);
}

TEST_F(AsyncSockets, UdpBroadcastOptionTakesAWinsockOneByteValue) {
  DatagramSocket a;
  a.Open();
  // A single char, where POSIX expects an int for this option; SetSockOpt has to accept the short
  // form.
  const char on = 1;
  ASSERT_TRUE(a.SetSockOpt(SO_BROADCAST, &on, 1));
  int value = 0;
  socklen_t length = sizeof(value);
  ASSERT_EQ(::getsockopt(a.GetSocketHandle(), SOL_SOCKET, SO_BROADCAST, &value, &length), 0);
  EXPECT_EQ(value, 1);
}

TEST_F(AsyncSockets, ConnectedUdpSocketsUseSendAndReceive) {
  DatagramSocket b;
  b.Open();
  TestSocket a;
  ASSERT_TRUE(a.Create(SOCK_DGRAM, FD_ALL_EVENTS));
  // For UDP this only fixes the peer address, without a handshake, yet OnConnect is still
  // reported.
  ASSERT_TRUE(a.Connect("127.0.0.1", b.Port()));
  ASSERT_TRUE(loop.RunUntil([&] { return a.counts.connect == 1; }, kBoundMs));
  EXPECT_EQ(a.connectError, 0);
  ASSERT_EQ(a.Send("datagram", 8), 8);
  ASSERT_TRUE(loop.RunUntil([&] { return b.datagrams.size() == 1; }, kBoundMs));
  EXPECT_EQ(b.datagrams[0], "datagram");
  std::string got;
  a.onReceive = [&] {
    char buffer[64];
    const int n = a.Receive(buffer, sizeof(buffer));
    if (n > 0) got.assign(buffer, static_cast<size_t>(n));
  };
  // The client was never bound, so its port is known only from the datagram it sent.
  b.SendTo(b.senders[0], "reply");
  ASSERT_TRUE(loop.RunUntil([&] { return got == "reply"; }, kBoundMs));
}

}  // namespace
