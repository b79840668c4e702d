// Two login clients (two processes: the controller is a process-wide
// singleton) against a real vdd-server: login over HTTPS with a throw-away
// CA, the peer-server login, the system configuration, sharing and
// searching each other, and a new login after the server dropped the link.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "../server/ServerProcess.h"

namespace {

using server_test::ServerProcess;
using server_test::TempDir;
using Clock = std::chrono::steady_clock;

// vdd-login-client as a child: commands to its stdin, lines from its stdout.
class ClientProcess {
 public:
  ClientProcess(const std::string& urls, const std::string& caFile, const std::string& logFile) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string binary = VDD_LOGIN_CLIENT_BINARY, lsFlag = "--ls", caFlag = "--ca", url = urls, ca = caFile;
    char* argv[] = {binary.data(), lsFlag.data(), url.data(), caFlag.data(), ca.data(), nullptr};
    if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~ClientProcess() {
    Command("quit");
    if (in_ >= 0) close(in_);
    if (pid_ > 0) {
      const auto deadline = Clock::now() + std::chrono::seconds(5);
      while (waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
          kill(pid_, SIGKILL);
          waitpid(pid_, nullptr, 0);
          break;
        }
        usleep(10000);
      }
    }
    if (out_ >= 0) close(out_);
  }

  void Command(const std::string& line) {
    const std::string text = line + "\n";
    if (in_ >= 0 && write(in_, text.data(), text.size()) < 0) {
      close(in_);
      in_ = -1;
    }
  }

  // The next line starting with `prefix` (earlier lines are consumed), or
  // empty when none comes in time.
  std::string WaitLine(const std::string& prefix, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      for (size_t end; (end = buffer_.find('\n')) != std::string::npos;) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (line.rfind(prefix, 0) == 0) return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return {};
      pollfd readable{out_, POLLIN, 0};
      if (poll(&readable, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[4096];
      const ssize_t got = read(out_, chunk, sizeof chunk);
      if (got <= 0) return {};
      buffer_.append(chunk, static_cast<size_t>(got));
    }
  }

  // Asks for the status until `part` appears in it.
  bool WaitStatus(const std::string& part, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      Command("status");
      if (WaitLine("status ", std::chrono::milliseconds(1000)).find(part) != std::string::npos) return true;
      usleep(100000);
    }
    return false;
  }

  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

std::string ClientId(const std::string& readyLine) {
  return readyLine.substr(readyLine.find('=') + 1);
}

class LoginEndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_test::MakeThrowAwayCertificates(dir_));
    ASSERT_TRUE(StartServer(0, 0));
    loginPort_ = server_.Port("login");
    peerPort_ = server_.Port("peer");
    urls_ = "https://127.0.0.1:" + std::to_string(loginPort_) + "/check_p2p";
  }

  bool StartServer(int loginPort, int peerPort) {
    dir_.Write("server.ini",
               "[login]\n"
               "listen = 127.0.0.1:" +
                   std::to_string(loginPort) +
                   "\n"
                   "certificate = " +
                   dir_.File("server.pem") +
                   "\n"
                   "private_key = " +
                   dir_.File("server.key") +
                   "\n"
                   "peer_servers = 1=local\n"
                   "[peer]\n"
                   "listen = 127.0.0.1:" +
                   std::to_string(peerPort) +
                   "\n"
                   "udp_servers = 127.0.0.1:9100\n"
                   "nat_servers = 127.0.0.1:9200\n"
                   "ticket_secret = login-e2e-secret-0123456789\n"
                   "[sysconfig]\n"
                   "max_provide = 8\n"
                   "max_receive = 16\n"
                   "upload_limit_level = 1\n"
                   "upload_in_game = 1\n"
                   "min_share_file_size = 3\n");
    return server_.Start(dir_.File("server.ini"), dir_.File("server.log"), 2);
  }

  // Searches until an event 3 naming `clientId` arrives.
  static bool Finds(ClientProcess& searcher, const std::string& sha1, const std::string& clientId) {
    for (int attempt = 0; attempt < 15; ++attempt) {
      searcher.Command("search " + sha1 + " 5");
      const std::string found = searcher.WaitLine("event 3 ", std::chrono::milliseconds(1000));
      if (found.find("\"ui32ClientId\":" + clientId) != std::string::npos) return true;
    }
    return false;
  }

  TempDir dir_;
  ServerProcess server_;
  int loginPort_ = 0;
  int peerPort_ = 0;
  std::string urls_;
};

TEST_F(LoginEndToEndTest, TwoClientsLogInShareSearchAndLogInAgainAfterTheServerDropsThem) {
  ClientProcess a(urls_, dir_.File("ca.pem"), dir_.File("a.log"));
  ClientProcess b(urls_, dir_.File("ca.pem"), dir_.File("b.log"));
  ASSERT_TRUE(a.started() && b.started());
  const std::string idA = ClientId(a.WaitLine("ready ", std::chrono::seconds(15)));
  const std::string idB = ClientId(b.WaitLine("ready ", std::chrono::seconds(15)));
  ASSERT_FALSE(idA.empty());
  ASSERT_FALSE(idB.empty());

  // Login service over HTTPS, then the peer server.
  EXPECT_EQ(a.WaitLine("event 1 ", std::chrono::seconds(10)), "event 1 0 0 null");
  EXPECT_EQ(b.WaitLine("event 1 ", std::chrono::seconds(10)), "event 1 0 0 null");
  // The system configuration arrives after the login and is applied.
  EXPECT_TRUE(a.WaitStatus(
      "logged_in=1 state=0 client_id=" + idA + " max_uploads=8 max_peers=16 level=1 in_game=1 min_share=3145728",
      std::chrono::seconds(10)));

  a.Command("share http://cdn.example/a.pak 1111aaaa 1048576");
  b.Command("share http://cdn.example/b.pak 2222bbbb 2097152");
  EXPECT_TRUE(Finds(b, "1111aaaa", idA));
  EXPECT_TRUE(Finds(a, "2222bbbb", idB));

  // The server goes away: both links drop (event 16); once it is back, the
  // next status check (at most 10 s later) logs in again.
  server_.Stop();
  EXPECT_EQ(a.WaitLine("event 16 ", std::chrono::seconds(15)), "event 16 0 0 null");
  ASSERT_TRUE(StartServer(loginPort_, peerPort_));
  // One missed status check (the server still starting) costs 10 s more.
  EXPECT_EQ(a.WaitLine("event 1 ", std::chrono::seconds(25)), "event 1 0 0 null");
  EXPECT_TRUE(a.WaitStatus("logged_in=1 state=0", std::chrono::seconds(10)));
}

}  // namespace
