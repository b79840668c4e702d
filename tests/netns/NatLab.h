#pragma once

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace netns_test {

// The network of the real-NAT tests, all in namespaces this object creates
// and deletes (deleting a namespace removes the links inside it):
//
//                  "pub": bridge br0, 10.200.0.1 and 10.200.0.2 (vdd-server)
//          +---------------+----------------+
//     wan0 10.200.0.11  wan0 10.200.0.12  wan0 10.200.0.13       routers "rN":
//        r1              r2               r3                     nftables NAT
//     lan0 10.201.1.1   lan0 10.201.2.1   lan0 10.201.3.1
//        c1              c2               c3                     clients "cN":
//     eth0 10.201.1.2   eth0 10.201.2.2   eth0 10.201.3.2
//
// A client routes only 10.200.0.0/24 through its router; nothing routes
// out of the namespaces.
class NatLab {
 public:
  enum class Nat {
    kMasquerade,             // Linux masquerade: keeps the source port when it can
    kMasqueradeWithForward,  // the same, plus the client's UDP port forwarded to it (a port mapping)
    kFullCone,               // masquerade, and whatever comes to a public port the client
                             // has sent from goes to the client (endpoint-independent filtering)
    kPerDestination,         // a different public port for each server: symmetric
  };
  static constexpr int kRouters = 3;

  explicit NatLab(std::string scratch_dir) : dir_(std::move(scratch_dir)), prefix_("vddnat" + std::to_string(getpid())) {}
  ~NatLab() { TearDown(); }
  NatLab(const NatLab&) = delete;
  NatLab& operator=(const NatLab&) = delete;

  // Empty when the test can run here, else why not.
  static std::string WhyNot() {
    if (geteuid() != 0) return "needs root (network namespaces and nftables)";
    if (std::system("ip netns list >/dev/null 2>&1") != 0) return "`ip netns` is not available";
    if (std::system("nft --version >/dev/null 2>&1") != 0) return "nftables (`nft`) is not installed";
    return "";
  }

  // Builds the network; router N uses nats[N-1] for client N, whose UDP
  // port is udp_ports[N-1]. False with `error` set on the first failed step.
  bool Build(const std::vector<Nat>& nats, const std::vector<int>& udp_ports, std::string& error) {
    RemoveLeftovers();
    const std::string pub = Ns("pub");
    if (!Add(pub) || !Run("ip -n " + pub + " link add br0 type bridge") ||
        !Run("ip -n " + pub + " addr add 10.200.0.1/24 dev br0") ||
        !Run("ip -n " + pub + " addr add 10.200.0.2/24 dev br0") || !Run("ip -n " + pub + " link set br0 up"))
      return Failed(error);
    for (int n = 1; n <= kRouters; ++n) {
      const std::string r = Ns("r" + std::to_string(n)), c = Ns("c" + std::to_string(n));
      const std::string wan = "10.200.0.1" + std::to_string(n), lan = "10.201." + std::to_string(n);
      const std::string port_name = "r" + std::to_string(n);
      if (!Add(r) || !Add(c) ||
          !Run("ip -n " + r + " link add wan0 type veth peer name " + port_name + " netns " + pub) ||
          !Run("ip -n " + pub + " link set " + port_name + " master br0") ||
          !Run("ip -n " + pub + " link set " + port_name + " up") ||
          !Run("ip -n " + r + " addr add " + wan + "/24 dev wan0") || !Run("ip -n " + r + " link set wan0 up") ||
          !Run("ip -n " + r + " link add lan0 type veth peer name eth0 netns " + c) ||
          !Run("ip -n " + r + " addr add " + lan + ".1/24 dev lan0") || !Run("ip -n " + r + " link set lan0 up") ||
          !Run("ip -n " + c + " addr add " + lan + ".2/24 dev eth0") || !Run("ip -n " + c + " link set eth0 up") ||
          !Run("ip -n " + c + " route add 10.200.0.0/24 via " + lan + ".1") ||
          !Run("ip netns exec " + r + " sysctl -qw net.ipv4.ip_forward=1"))
        return Failed(error);
      const std::string rules = dir_ + "/" + port_name + ".nft";
      std::ofstream(rules) << Ruleset(nats[n - 1], n, udp_ports[n - 1]);
      if (!Run("ip netns exec " + r + " nft -f " + rules)) return Failed(error);
    }
    return true;
  }

  // The command prefix that runs a program in namespace `name` ("pub", "c1", ...).
  std::vector<std::string> In(const std::string& name) const { return {"ip", "netns", "exec", Ns(name)}; }

  void TearDown() {
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) Run("ip netns del " + *it);
    created_.clear();
  }

 private:
  // Router n's rules: source NAT of everything the client sends out of wan0.
  static std::string Ruleset(Nat nat, int n, int udp_port) {
    const std::string wan = "10.200.0.1" + std::to_string(n), client = "10.201." + std::to_string(n) + ".2";
    const std::string port = std::to_string(udp_port);
    std::string text = "table ip vddnat {\n";
    if (nat == Nat::kMasqueradeWithForward)
      text += "  chain prerouting {\n    type nat hook prerouting priority dstnat; policy accept;\n"
              "    iifname \"wan0\" udp dport " + port + " dnat to " + client + ":" + port + "\n  }\n";
    // The NAT chains see the first packet of each flow: a flow out records
    // its source port (kept by masquerade), a new flow in to that port goes
    // to the client that sent from it.
    if (nat == Nat::kFullCone)
      text += "  map cone { type inet_service : ipv4_addr; flags dynamic,timeout; timeout 120s; }\n"
              "  chain prerouting {\n    type nat hook prerouting priority dstnat; policy accept;\n"
              "    iifname \"lan0\" update @cone { udp sport : ip saddr }\n"
              "    iifname \"wan0\" dnat to udp dport map @cone\n  }\n";
    text += "  chain postrouting {\n    type nat hook postrouting priority srcnat; policy accept;\n";
    if (nat == Nat::kPerDestination)
      text += "    oifname \"wan0\" udp sport " + port + " ip daddr 10.200.0.1 snat to " + wan + ":50001\n"
              "    oifname \"wan0\" udp sport " + port + " ip daddr 10.200.0.2 snat to " + wan + ":50002\n";
    text += "    oifname \"wan0\" masquerade\n  }\n}\n";
    return text;
  }

  std::string Ns(const std::string& name) const { return prefix_ + "-" + name; }

  // Namespaces of an earlier run of this test that was killed before its
  // clean-up: named after a process id that no longer exists.
  void RemoveLeftovers() {
    FILE* list = popen("ip netns list 2>/dev/null", "r");
    if (list == nullptr) return;
    std::vector<std::string> stale;
    char line[256];
    while (std::fgets(line, sizeof line, list) != nullptr) {
      unsigned long pid = 0;
      char rest[64] = {};
      if (std::sscanf(line, "vddnat%lu-%63s", &pid, rest) == 2 && pid != 0 && kill(static_cast<pid_t>(pid), 0) != 0 &&
          errno == ESRCH)
        stale.push_back("vddnat" + std::to_string(pid) + "-" + rest);
    }
    pclose(list);
    for (const std::string& ns : stale) Run("ip netns del " + ns);
  }

  bool Add(const std::string& ns) {
    if (!Run("ip netns add " + ns)) return false;
    created_.push_back(ns);
    return Run("ip -n " + ns + " link set lo up");
  }

  bool Run(const std::string& command) {
    last_command_ = command;
    return std::system((command + " >>" + dir_ + "/lab.log 2>&1").c_str()) == 0;
  }

  bool Failed(std::string& error) const {
    error = "failed: " + last_command_ + " (see " + dir_ + "/lab.log)";
    return false;
  }

  std::string dir_;
  std::string prefix_;
  std::vector<std::string> created_;
  std::string last_command_;
};

}  // namespace netns_test
