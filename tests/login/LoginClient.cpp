// vdd-login-client: the controller in a process of its own, for the
// end-to-end tests. It logs in with the given login-service URLs and prints
// one line per DA event; commands on stdin share and search.
//
//   vdd-login-client --ls URLS [--ca FILE] [--user-info N]
//
// Output lines (stdout):
//   ready client_id=<id>
//   event <id> <a> <b> <value as JSON>
//   status logged_in=<0|1> state=<n> client_id=<id> max_uploads=<n> max_peers=<n>
//          level=<n> in_game=<n> min_share=<bytes> udp=<0|1> nat=<n> udp_port=<port>
//   addpeer <0|1>   removepeer <0|1>   sent <result>   uninit vdd_udp_threads=<n>
// Commands (stdin, one per line):
//   share <url> <sha1> <size>   search <sha1> <count>   status   quit
//   addpeer <id> <ip> <port> <connect back 0|1>   removepeer <id>
//   send <id> <command in hex> (a P2P packet of that command without fields)
//   uninit (DoUnInit, then count the network worker threads left)
// Log records go to stderr.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "DAMain.h"
#include "ManagerWrap.h"
#include "Protocol/RXPeerSession.h"
#include "platform/fulcrum/ProtoValueJsonConvertor.h"
#include "platform/lumen/CodeConversion.h"
#include "platform/win/MessageLoop.h"
#include "TestClientRun.h"
#include "../support/ThreadsNamed.h"

namespace {

class EventPrinter final : public DAEventListener {
 public:
  void OnDAEvent(unsigned long id, unsigned int a, long b, const ProtoValue& value) override {
    std::printf("event %lu %u %ld %s\n", id, a, b, ProtoValueJsonConvertor::ProtoValue2JsonStr(value).c_str());
    std::fflush(stdout);
  }
};

void PrintStatus(const CDAMain& c) {
  host_wrap* worker = CRXPeerSession::Instance().worker();
  std::printf(
      "status logged_in=%d state=%d client_id=%u max_uploads=%d max_peers=%d level=%d in_game=%d min_share=%u"
      " udp=%d nat=%d udp_port=%u\n",
      c.IsPsConnected() ? 1 : 0, c.m_nLoginState, c.m_uClientId, c.m_nMaxUploads, c.m_nMaxPeersPerTask,
      c.m_nUploadLimitLevel, c.m_nUploadInGame, c.m_uMinShareFileSize, c.m_bUdpLoggedIn ? 1 : 0, c.m_nNatType,
      worker ? static_cast<unsigned>(worker->local_port()) : 0u);
  std::fflush(stdout);
}

using test_client::PrintLine;

void Execute(const std::string& line, CDAMain& c, MessageLoop& loop) {
  std::istringstream words(line);
  std::string command;
  words >> command;
  if (command == "share") {
    std::string url, sha1, size;
    words >> url >> sha1 >> size;
    ProtoValue file;
    file[L"strUrl"] = CodeConversion::utf82t(url);
    file[L"strSha1"] = CodeConversion::utf82t(sha1);
    file[L"strFileSize"] = CodeConversion::utf82t(size);
    ProtoValue files(arrayValue);
    files.append(file);
    c.C2PSShareFile(files);
  } else if (command == "search") {
    std::string sha1;
    int count = 0;
    words >> sha1 >> count;
    ProtoValue query;
    query[L"strSha1"] = CodeConversion::utf82t(sha1);
    query[L"strExpectedNum"] = count;
    c.C2PSSearchSource(query);
  } else if (command == "addpeer") {
    unsigned peerId = 0;
    std::string ip;
    int port = 0, connectBack = 0;
    words >> peerId >> ip >> port >> connectBack;
    PrintLine("addpeer " + std::to_string(c.AddPeer(peerId, CodeConversion::utf82t(ip), port, connectBack != 0)));
  } else if (command == "removepeer") {
    unsigned peerId = 0;
    words >> peerId;
    PrintLine("removepeer " + std::to_string(c.RemovePeer(peerId)));
  } else if (command == "send") {
    unsigned peerId = 0, code = 0;
    words >> peerId >> std::hex >> code;
    // The head's command is what goes on the wire.
    L2R_HEADER head(static_cast<uint16_t>(code));
    L2R_Message<NoFields<0>> packet(&head);
    PrintLine("sent " + std::to_string(CRXPeerSession::Instance().SendPacket(packet, peerId)));
  } else if (command == "uninit") {
    c.DoUnInit();
    PrintLine("uninit vdd_udp_threads=" + std::to_string(test_support::ThreadsNamed("vdd-udp")));
  } else if (command == "status") {
    PrintStatus(c);
  } else if (command == "quit") {
    loop.Quit();
  }
}

}  // namespace

int main(int argc, char** argv) {
  test_client::Options options;
  if (!test_client::ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: vdd-login-client --ls URLS [--ca FILE] [--user-info N]\n");
    return 2;
  }
  EventPrinter printer;
  CDAMain& controller = CDAMain::Instance();
  return test_client::Run(options, printer,
                          [&controller](const std::string& line, MessageLoop& loop) { Execute(line, controller, loop); });
}
