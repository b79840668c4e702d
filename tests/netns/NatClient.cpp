// One client for the real-NAT tests: logs in to the peer server over TCP,
// brings the UDP side up the way the controller does (ticket, NAT-check
// server, rendezvous login), reports the NAT type, and then either shares
// a file and answers connect-back relays with deliver pings (--share) or
// searches that file and punches through to its holder (--connect).
// Results go to stdout as lines; the library's records go to stderr.
//
//   nat_client --id N --ps IP:PORT --port UDP_PORT [--share SHA1 | --connect SHA1] [--seconds S]
//
// Lines: "nat_type N", "ready", "source ID IP:PORT", "deliver ID IP:PORT",
// "connecting ID", "accepted ID", "packet ID LENGTH", "closed ID", "lost",
// "error TEXT".

#include <json/json.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ManagerWrap.h"
#include "PsTcpClient.h"
#include "platform/lumen/CodeConversion.h"
#include "platform/lumen/Logger.h"
#include "platform/win/MessageLoop.h"

namespace {

// Zero in id or ps_port means the option was not given; ParseOptions ends the program in that
// case.
struct Options {
  uint32_t id = 0;
  std::string ps_host;
  int ps_port = 0;
  int udp_port = 0;
  std::string share;
  std::string connect;
  uint32_t seconds = 30;
};

struct Event {
  eEventType type;
  unsigned value;
  uint32_t length;
};
// Events wait here from OnEvent until Take removes them in main's loop. There is no lock, so
// OnEvent has to run on the thread that runs main.
std::vector<Event> g_events;

// Keeps only the payload's length, 0 for a null payload, so nothing here refers to the payload
// after the callback returns.
void OnEvent(unsigned value, eEventType type, utp_callback_data_ref payload) {
  g_events.push_back({type, value, payload ? payload->length : 0});
}

class StderrSink final : public ILogSink {
 public:
  void Write(const LogEntry& entry) override {
    std::fprintf(stderr, "%d %s:%d %s\n", entry.level, CodeConversion::t2utf8(entry.tag).c_str(), entry.line,
                 CodeConversion::t2utf8(entry.text).c_str());
  }
};

// The flush matters because stdout is block-buffered when it is a pipe: without it a test waiting
// for a line would not see it until the buffer filled or the program ended.
void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

[[noreturn]] void Fail(const std::string& text) {
  Say("error " + text);
  std::exit(1);
}

bool SplitHostPort(const std::string& text, std::string& host, int& port) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  host = text.substr(0, colon);
  port = std::atoi(text.c_str() + colon + 1);
  return !host.empty() && port > 0;
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  // Arguments are taken in pairs, so a last key without a value is ignored, as is an unknown key
  // together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    // A good --ps value fills host and port inside the condition, which then is false; control
    // runs on through the remaining branches, and none of them matches.
    if (key == "--id") options.id = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    else if (key == "--ps" && !SplitHostPort(value, options.ps_host, options.ps_port)) Fail("bad --ps");
    else if (key == "--port") options.udp_port = std::atoi(value.c_str());
    else if (key == "--share") options.share = value;
    else if (key == "--connect") options.connect = value;
    else if (key == "--seconds") options.seconds = static_cast<uint32_t>(std::atoi(value.c_str()));
  }
  if (options.id == 0 || options.ps_port == 0) Fail("--id and --ps are required");
  return options;
}

// Text that does not parse, or is not an array, gives an empty list, which callers treat like a
// list with no servers.
std::vector<std::string> JsonList(const std::string& text) {
  Json::Value root;
  std::vector<std::string> items;
  if (!Json::Reader().parse(text, root) || !root.isArray()) return items;
  for (const Json::Value& item : root) items.push_back(item.asString());
  return items;
}

// The first event of `type` not yet taken; false when none has come.
bool Take(eEventType type, Event& out) {
  // Events of other types stay queued in their order of arrival. The erase invalidates the
  // iterator, so the function returns straight after it.
  for (auto it = g_events.begin(); it != g_events.end(); ++it) {
    if (it->type != type) continue;
    out = *it;
    g_events.erase(it);
    return true;
  }
  return false;
}

// Builds a 4-byte header, total length and then command, both big-endian 16-bit, followed by the
// body. The length counts the header too: a 15-byte body gives 19, so with command 0x0401 the
// block starts 00 13 04 01. The total must fit in 16 bits.
std::unique_ptr<uint8_t[]> Packet(uint16_t command, const std::string& body, uint32_t& length) {
  length = static_cast<uint32_t>(4 + body.size());
  auto block = std::make_unique<uint8_t[]>(length);
  block[0] = static_cast<uint8_t>(length >> 8);
  block[1] = static_cast<uint8_t>(length);
  block[2] = static_cast<uint8_t>(command >> 8);
  block[3] = static_cast<uint8_t>(command);
  std::memcpy(block.get() + 4, body.data(), body.size());
  return block;
}

// Ownership of the block moves into send_data. A refused send is only reported as a line, so the
// client keeps running.
void SendHello(host_wrap& worker, uint32_t peer) {
  uint32_t length = 0;
  auto block = Packet(0x0401, "hello from " + std::to_string(peer), length);
  if (!worker.send_data(peer, std::move(block), length)) Say("send_failed " + std::to_string(peer));
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  StderrSink sink;
  AddLogSink(&sink);
  MessageLoop& ui = MessageLoop::ForCurrentThread();

  // The TCP login comes first because its answer supplies what the UDP side needs: the ticket, the
  // rendezvous server and the NAT-check candidates.
  server_test::PsTcpClient ps(options.ps_port, options.ps_host);
  if (!ps.LogIn(options.id)) Fail("peer-server login");
  const std::vector<std::string> udp_servers = JsonList(ps.last_login.strUdpServers);
  const std::vector<std::string> nat_servers = JsonList(ps.last_login.strNatServers);
  std::string rendezvous_host;
  int rendezvous_port = 0;
  if (udp_servers.empty() || !SplitHostPort(udp_servers[0], rendezvous_host, rendezvous_port))
    Fail("no UDP server in the login");

  host_wrap worker;
  worker.start(options.id, &OnEvent);
  worker.set_keep_alive_interval(20000);
  worker.set_login_ticket(ps.last_login.strUdpTicket);
  worker.set_upload_limit(0);
  // As the controller chooses: a NAT-check server differing in host and port.
  for (const std::string& entry : nat_servers) {
    std::string host;
    int port = 0;
    if (SplitHostPort(entry, host, port) && host != rendezvous_host && port != rendezvous_port) {
      worker.set_nat_server(host, static_cast<uint16_t>(port));
      break;
    }
  }
  worker.bind_address("", options.udp_port, rendezvous_host, rendezvous_port);

  // The client runs until this deadline whether or not a punch succeeded, and then exits with 0.
  // Success has to be judged from the printed lines, not from the exit status.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
  bool searched = false;
  while (std::chrono::steady_clock::now() < deadline) {
    ui.RunFor(20);
    if (!ps.Poll(0)) Fail("peer server closed the connection");
    Event event{};
    // Each Take below removes at most one event per round, so a second packet from the same slice
    // is printed a round later. Lines that come from one round follow the order of these checks,
    // not the order of arrival.
    if (Take(EVT_SERVER_LOST, event)) Say("lost");
    if (Take(EVT_SERVER_CONNECTED, event)) Say("rendezvous_connected");
    // Sharing and searching both wait for the NAT type, which is passed on to the peer server
    // first.
    if (Take(EVT_NAT_TYPE, event)) {
      Say("nat_type " + std::to_string(event.value));
      ps.Send(C2PS_NatCheckResultFields{static_cast<uint8_t>(event.value)});
      if (!options.share.empty()) {
        C2PS_ShareFileFields share;
        share.ui32Seq = 1;
        share.files.push_back({"http://10.200.0.1/file", options.share, "1"});
        PS2C_ShareFileFields shared;
        if (!ps.Send(share) || !ps.Expect(shared)) Fail("share");
      }
      // Printed only after the server has answered the share, so a test that waits for this line
      // can start a searching client afterwards.
      Say("ready");
      // The flag keeps a further NAT type event from starting a second search.
      if (!options.connect.empty() && !searched) {
        searched = true;
        C2PS_SearchSourceFields search;
        search.ui32Seq = 2;
        search.strSha1 = options.connect;
        search.strExpectedNum = 5;
        PS2C_SearchSourceFields found;
        if (!ps.Send(search) || !ps.Expect(found) || found.sources.empty()) Fail("no source");
        const auto& source = found.sources[0];
        Say("source " + std::to_string(source.ui32ClientId) + " " + source.strIp + ":" +
            std::to_string(source.ui16Port));
        // The outgoing attempt is set up before the holder is asked to ping back, so this side
        // already knows the peer when those pings arrive.
        if (!worker.add_connect_out(source.ui32ClientId, source.strIp, source.ui16Port)) Fail("add_connect_out");
        PS2C_ConnectBackRequestFields answer;
        if (!ps.Send(C2PS_ConnectBackRequestFields{source.ui32ClientId}) || !ps.Expect(answer)) Fail("connect-back");
      }
    }
    PS2C_ConnectBackResponseFields relay;
    // The queue is checked first, so Next is not called with nothing waiting. On the holder, this
    // relay carries the endpoint of the client that asked for the connect-back.
    if (ps.stream.queued() > 0 && ps.stream.Next(relay)) {
      Say("deliver " + std::to_string(relay.ui32ClientId) + " " + relay.strIp + ":" + std::to_string(relay.ui16Port));
      worker.add_deliver_peer(relay.ui32ClientId, relay.strIp, relay.ui16Port);
    }
    if (Take(EVT_PEER_CONNECTING, event)) {
      Say("connecting " + std::to_string(event.value));
      SendHello(worker, event.value);
    }
    if (Take(EVT_PEER_ACCEPTED, event)) Say("accepted " + std::to_string(event.value));
    if (Take(EVT_PEER_PACKET, event)) {
      Say("packet " + std::to_string(event.value) + " " + std::to_string(event.length));
      // Only the sharing side answers a packet. If the searching side did so too, the two would
      // send hellos back and forth until the deadline.
      if (!options.share.empty()) SendHello(worker, event.value);
    }
    if (Take(EVT_PEER_CLOSED, event)) Say("closed " + std::to_string(event.value));
  }
  worker.stop();
  // The sink is removed after the worker has stopped, so records written during the stop still
  // reach stderr, and before it goes out of scope.
  RemoveLogSink(&sink);
  return 0;
}
