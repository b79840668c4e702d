#pragma once

// A real vdd-server (login service and peer server) for client processes
// that come up on UDP against this process's scripted rendezvous and
// NAT-check servers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "../server/ServerProcess.h"
#include "LoginClientProcess.h"
#include "ScriptedRendezvous.h"

namespace two_client_e2e {

inline std::string ValueAfter(const std::string& line, const std::string& key) {
  const size_t at = line.find(key);
  if (at == std::string::npos) return {};
  const size_t start = at + key.size();
  return line.substr(start, line.find(' ', start) - start);
}

inline std::string ReadFile(const std::string& path) {
  std::ostringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

class TwoClientFixture {
 protected:
  void StartServer() {
    ASSERT_TRUE(server_test::MakeThrowAwayCertificates(dir_));
    dir_.Write("server.ini",
               "[login]\n"
               "listen = 127.0.0.1:0\n"
               "certificate = " +
                   dir_.File("server.pem") +
                   "\n"
                   "private_key = " +
                   dir_.File("server.key") +
                   "\n"
                   "peer_servers = 1=local\n"
                   "[peer]\n"
                   "listen = 127.0.0.1:0\n"
                   "udp_servers = " +
                   rendezvous_.address() +
                   "\n"
                   "nat_servers = " +
                   natCheck_.address() +
                   "\n"
                   "ticket_secret = two-client-e2e-secret-0123456789\n");
    ASSERT_TRUE(server_.Start(dir_.File("server.ini"), dir_.File("server.log"), 2));
    urls_ = "https://127.0.0.1:" + std::to_string(server_.Port("login")) + "/check_p2p";
  }

  // The client's status line once it is up on UDP with its NAT type known;
  // empty when that does not happen.
  static std::string WaitUdpUp(ClientProcess& client) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      client.Command("status");
      const std::string status = client.WaitLine("status ", std::chrono::milliseconds(1000));
      if (status.find(" udp=1 nat=3 ") != std::string::npos) return status;
      usleep(100000);
    }
    return {};
  }

  // The client's UDP port once it is up on UDP; empty when it is not.
  static std::string WaitUdpPort(ClientProcess& client) { return ValueAfter(WaitUdpUp(client), "udp_port="); }

  ScriptedRendezvous rendezvous_{"127.0.0.1"};
  ScriptedRendezvous natCheck_{"127.0.0.2"};
  server_test::TempDir dir_;
  server_test::ServerProcess server_;
  std::string urls_;
};

}  // namespace two_client_e2e
