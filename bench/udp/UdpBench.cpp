// Figures of the UDP side: classifier rate, synchronous call round trip,
// uTP throughput between two workers on loopback (in one process, and
// between two: the bench starts itself again as the receiving side),
// effective socket buffers. Every run prints "figure: NAME VALUE UNIT".

#include <chrono>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ManagerWrap.h"
#include "Protocol/ProtocolPacket.h"
#include "UdpPacket.h"
#include "UdpSocketManagerClassify.h"
#include "UdpTestSupport.h"
#include "platform/win/MessageLoop.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// These three counters serve every worker in the process and are never reset, so later waits build
// on the totals of earlier steps.
size_t g_bytes_received = 0;
size_t g_connected = 0;
size_t g_peers_connecting = 0;
void CountEvent(unsigned, eEventType type, utp_callback_data_ref payload) {
  // The two bytes added stand for the length prefix, so the total can reach the block sizes that
  // SendAll sends.
  if (type == EVT_PEER_PACKET && payload) g_bytes_received += payload->length + 2;
  if (type == EVT_PEER_CONNECTING) ++g_peers_connecting;
  if (type == EVT_PEER_CONNECTING || type == EVT_PEER_ACCEPTED || type == EVT_SERVER_CONNECTED) ++g_connected;
}

void Classifier() {
  const UdpServerEndpoint server{"10.0.0.1", 7000}, nat{"10.0.0.2", 7001};
  std::vector<uint8_t> utp(1400, 0x11), control(12, 0);
  constexpr int kRounds = 10'000'000;
  size_t kinds = 0;
  const auto start = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    // Three of four rounds take the 1400-byte datagram and every fourth the 12-byte one.
    const auto& d = (i & 3) ? utp : control;
    // The results are summed and the sum's parity printed, so the compiler cannot drop the calls.
    kinds += static_cast<size_t>(ClassifyDatagram(d.data(), d.size(), "192.168.7.9", 7000, server, nat));
  }
  std::printf("figure: udp_classify %.1f Mdatagrams/s (%zu)\n", kRounds / SecondsSince(start) / 1e6, kinds % 2);
}

void SyncCalls() {
  host_wrap worker;
  worker.start(1000, &CountEvent);
  constexpr int kCalls = 20000;
  const auto start = Clock::now();
  // The calls run one after another, so the elapsed time divided by kCalls is the mean time of one
  // call.
  for (int i = 0; i < kCalls; ++i) worker.set_upload_limit(static_cast<uint32_t>(i));
  std::printf("figure: udp_sync_call_round_trip %.2f us\n", SecondsSince(start) * 1e6 / kCalls);
  worker.stop();
}

// Plays the rendezvous server for one login: waits for a datagram, answers the port it came from
// and returns that port, or 0 if none came in time.
uint16_t AcceptLogin(PlainUdpSocket& rendezvous) {
  auto login = rendezvous.Receive(2000);
  if (!login) return 0;
  rendezvous.SendTo(BuildMessage(PS2L_UDP_LoginFields{0, "127.0.0.1:1"}), login->from_port());
  return login->from_port();
}

class BufferSizes : public ILogSink {
 public:
  void Write(const LogEntry& entry) override {
    // Matches only entries that begin with these words; a later match replaces an earlier one.
    if (entry.text.rfind(L"socket buffers", 0) == 0) text = entry.text;
  }
  std::wstring text;
};

constexpr size_t kPacket = 32768;  // the largest piece the P2P layer sends
constexpr size_t kBytes = size_t{64} << 20;

void SendAll(host_wrap& sender, uint32_t peer_id) {
  // 64 MiB in blocks of 32768 bytes makes 2048 sends.
  for (size_t sent = 0; sent < kBytes; sent += kPacket) {
    // A new block for each send, since send_data is given ownership of it. make_unique zeroes it,
    // so only the bytes that differ from zero need setting.
    auto block = std::make_unique<uint8_t[]>(kPacket);
    // The length goes high byte first: 32768 becomes 0x80, 0x00.
    block[0] = static_cast<uint8_t>(kPacket >> 8);
    block[1] = static_cast<uint8_t>(kPacket);
    block[3] = 0x07;
    sender.send_data(peer_id, std::move(block), kPacket);
  }
}

void Throughput(MessageLoop& ui) {
  PlainUdpSocket rendezvous;
  BufferSizes sizes;
  // Added before the workers start, so their socket buffer lines are caught.
  AddLogSink(&sizes);
  host_wrap a, b;
  a.start(1000, &CountEvent);
  b.start(2000, &CountEvent);
  a.bind_address("127.0.0.1", 0, "127.0.0.1", rendezvous.port());
  b.bind_address("127.0.0.1", 0, "127.0.0.1", rendezvous.port());
  // One call for each worker. Their order does not matter, because the answer goes to whichever
  // port sent the login.
  AcceptLogin(rendezvous);
  AcceptLogin(rendezvous);
  ui.RunUntil([] { return g_connected >= 2; }, 5000);
  // The sink is a local object, so it must be off the list before this function returns.
  RemoveLogSink(&sizes);
  a.add_connect_out(2000, "127.0.0.1", b.local_port());
  // Two server logins were counted before; the link between the workers brings the count to four.
  // Only then does the clock start, which keeps the handshake out of the figure.
  ui.RunUntil([] { return g_connected >= 4; }, 5000);

  const auto start = Clock::now();
  SendAll(a, 2000);
  ui.RunUntil([] { return g_bytes_received >= kBytes; }, 60000);
  std::printf("figure: udp_worker_utp_loopback %.0f MB/s\n", g_bytes_received / SecondsSince(start) / 1e6);
  std::printf("figure: udp_socket_buffers %ls (2 MiB requested)\n", sizes.text.c_str());
  a.stop();
  b.stop();
}

// The receiving process: logs in at `rendezvous_port`, says its own port
// on stdout, then "done" once every byte came.
int Receiver(MessageLoop& ui, int rendezvous_port) {
  host_wrap b;
  b.start(2000, &CountEvent);
  b.bind_address("127.0.0.1", 0, "127.0.0.1", rendezvous_port);
  if (!ui.RunUntil([] { return g_connected >= 1; }, 5000)) return 1;
  std::printf("port %u\n", b.local_port());
  // Standard output is a pipe here and therefore block-buffered. Without the flush the parent
  // would keep waiting in fgets for the port.
  std::fflush(stdout);
  const bool all = ui.RunUntil([] { return g_bytes_received >= kBytes; }, 60000);
  std::printf(all ? "done\n" : "short\n");
  // Flushed before the worker stops, so the parent can take its end time without waiting for the
  // shutdown.
  std::fflush(stdout);
  b.stop();
  return all ? 0 : 1;
}

void TwoProcessThroughput(MessageLoop& ui) {
  char self[4096] = {};
  // readlink adds no terminator; the zeroed array and the byte held back provide it.
  if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0) return;
  PlainUdpSocket rendezvous;
  host_wrap a;
  a.start(1000, &CountEvent);
  a.bind_address("127.0.0.1", 0, "127.0.0.1", rendezvous.port());
  AcceptLogin(rendezvous);
  // Three arguments in all, the form that main recognises as the receiver role.
  const std::string command = std::string(self) + " receiver " + std::to_string(rendezvous.port());
  FILE* receiver = popen(command.c_str(), "r");
  if (receiver == nullptr) return;
  // Answers the login of the child process, which prints its port only after it is logged in.
  AcceptLogin(rendezvous);
  char line[64] = {};
  unsigned port = 0;
  if (std::fgets(line, sizeof(line), receiver) != nullptr && std::sscanf(line, "port %u", &port) == 1) {
    a.add_connect_out(2000, "127.0.0.1", static_cast<int>(port));
    ui.RunUntil([] { return g_peers_connecting >= 2; }, 5000);  // the first was the one-process run's
    const auto start = Clock::now();
    SendAll(a, 2000);
    // Blocks until the child reports, so its last line ends the timing. Since the bytes are
    // counted in the other process, the rate uses kBytes.
    if (std::fgets(line, sizeof(line), receiver) != nullptr && std::strncmp(line, "done", 4) == 0) {
      std::printf("figure: udp_worker_utp_two_processes %.0f MB/s\n", kBytes / SecondsSince(start) / 1e6);
    }
  }
  pclose(receiver);
  a.stop();
}

}  // namespace

int main(int argc, char** argv) {
  MessageLoop& ui = MessageLoop::ForCurrentThread();
  // Checked first, so the child only receives and does not run the benchmarks or start a child of
  // its own.
  if (argc == 3 && std::strcmp(argv[1], "receiver") == 0) return Receiver(ui, std::atoi(argv[2]));
  Classifier();
  SyncCalls();
  // Has to run before the two-process bench, whose wait for a second connecting peer counts the
  // one made here.
  Throughput(ui);
  TwoProcessThroughput(ui);
  return 0;
}
