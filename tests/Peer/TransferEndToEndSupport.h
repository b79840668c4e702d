/*
 * Sets up the server side of a transfer test and offers helpers to read what clients print and
 * log. StartServer has to run first, as it fills urls_, the address clients log in to; WaitUdpPort
 * then polls a client until another one can reach it.
 */
#pragma once

// Two vdd-transfer-client processes on a real vdd-server, up on UDP against
// this process's scripted rendezvous and NAT-check servers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "../server/ServerProcess.h"
#include "LoginClientProcess.h"
#include "ScriptedRendezvous.h"

namespace transfer_e2e {

// Returns the text between key and the next space, or the rest of the line: "udp_port=" in "nat=3
// udp_port=5000 " gives "5000". A missing key gives an empty string.
inline std::string ValueAfter(const std::string& line, const std::string& key) {
  const size_t at = line.find(key);
  if (at == std::string::npos) return {};
  const size_t start = at + key.size();
  return line.substr(start, line.find(' ', start) - start);
}

// A file that can't be opened reads as an empty string.
inline std::string ReadFile(const std::string& path) {
  std::ostringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

class TransferFixture {
 protected:
  // A failed ASSERT leaves only this function, not the calling test.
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
                   "ticket_secret = transfer-e2e-secret-0123456789\n");
    ASSERT_TRUE(server_.Start(dir_.File("server.ini"), dir_.File("server.log"), 2));
    // The server listens on port 0, so the real port is known only after Start.
    urls_ = "https://127.0.0.1:" + std::to_string(server_.Port("login")) + "/check_p2p";
  }

  // The client's UDP port once it is up on UDP with its NAT type known.
  static std::string WaitUdpPort(ClientProcess& client) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      client.Command("status");
      const std::string status = client.WaitLine("status ", std::chrono::milliseconds(1000));
      // The space after "nat=3" keeps a longer number from matching.
      if (status.find("udp=1 nat=3 ") != std::string::npos) return ValueAfter(status, "udp_port=");
      usleep(100000);
    }
    return {};
  }

  ScriptedRendezvous rendezvous_{"127.0.0.1"};
  ScriptedRendezvous natCheck_{"127.0.0.2"};
  server_test::TempDir dir_;
  server_test::ServerProcess server_;
  std::string urls_;
};

}  // namespace transfer_e2e
