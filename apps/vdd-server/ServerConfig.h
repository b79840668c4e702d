#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "HostPort.h"

// The configuration file of vdd-server (ini; format in docs/architecture.md
// and apps/vdd-server/example.ini). A role runs when its section is present
// and its `enabled` is not false.

// A peer server the login service names. `local` stands for this process's
// own peer role, whose real address is known only once it is bound.
struct AdvertisedPeerServer {
  int id = 0;
  std::string address;  // host:port; empty when local
  bool local = false;
};

struct LoginRoleConfig {
  bool enabled = false;
  HostPort listen;
  std::string certificate_file;
  std::string private_key_file;
  std::vector<AdvertisedPeerServer> peer_servers;
  std::set<uint32_t> refused_client_ids;
  int refusal_code = 1;
  std::string refusal_message = "client refused";
  size_t max_connections = 1024;
  uint32_t timeout_seconds = 15;  // TLS handshake, then each request
};

// The system configuration pushed after every login; an unset value is left
// out of the JSON, so the client keeps its own.
struct SysConfigSettings {
  std::optional<uint64_t> speed_in_game;        // KB/s
  std::optional<uint64_t> speed_out_game;       // KB/s
  std::optional<int64_t> max_provide;           // concurrent uploads
  std::optional<int64_t> max_receive;           // peers per task
  std::optional<int64_t> upload_limit_level;
  std::optional<int64_t> upload_in_game;
  std::optional<uint64_t> min_share_file_size;  // MiB
};

struct PeerRoleConfig {
  bool enabled = false;
  HostPort listen;
  std::string public_host;  // what `local` peer servers advertise; default the listen host
  std::vector<std::string> udp_servers;  // host:port each
  std::vector<std::string> nat_servers;
  std::string ticket_secret;
  uint32_t ticket_lifetime_seconds = 86400;
  std::set<uint32_t> refused_client_ids;
  uint16_t refusal_code = 1;
  std::string refusal_message = "client refused";
  size_t max_connections = 10000;
  size_t max_output_bytes = 4 * 1024 * 1024;
  uint32_t handshake_timeout_seconds = 30;
  uint32_t idle_timeout_seconds = 180;
  uint16_t max_search_results = 50;
  size_t max_shared_files_per_client = 10000;
  SysConfigSettings sysconfig;
};

// The UDP rendezvous server: the client's UDP login (ticket checked with
// the peer role's secret) and keep-alive; it records each logged-in client's
// public UDP endpoint for the peer role's searches and connect-back relays.
struct RendezvousRoleConfig {
  bool enabled = false;
  HostPort listen;
  std::string ticket_secret;  // default [peer] ticket_secret
  // A login lapses after this long without a login or keep-alive; the
  // client gives up on a silent server after 105 s, the same span.
  uint32_t login_lapse_seconds = 105;
  size_t max_clients = 100000;  // logged-in clients tracked at once
};

// The NAT-check server: answers L2PS_UDP_GetSelfAddr on every listen
// address. The client compares this view with the rendezvous server's, and
// it only uses a NAT-check server whose host and port both differ from the
// rendezvous server's; so at least one listen address of another IP and
// port than [rendezvous] listen is what its detection needs.
struct NatCheckRoleConfig {
  bool enabled = false;
  std::vector<HostPort> listen;
};

struct ServerConfig {
  LoginRoleConfig login;
  PeerRoleConfig peer;
  RendezvousRoleConfig rendezvous;
  NatCheckRoleConfig natcheck;
};

// At most this many NAT-check listen addresses.
inline constexpr size_t kMaxNatCheckListen = 16;

// The shortest ticket secret accepted.
inline constexpr size_t kMinTicketSecretBytes = 16;

// Reads and checks the file. On failure returns nullopt and sets `error` to
// a message naming the section, key and problem (never a secret's value).
std::optional<ServerConfig> LoadServerConfig(const std::string& path, std::string& error);
std::optional<ServerConfig> ParseServerConfig(const std::string& text, std::string& error);

// The JSON text of PS2C_SysConfig for these settings.
std::string SysConfigJson(const SysConfigSettings& settings);
