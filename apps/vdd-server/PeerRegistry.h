#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "EndpointTable.h"
#include "Protocol/PsMessages.h"

class PeerSession;

// What the peer role knows about each logged-in client, and the shared-file
// index: which client shares which SHA-1, with its URL and size. A client's
// entries live as long as its connection. Single-threaded.
class PeerRegistry {
 public:
  struct OnlineClient {
    PeerSession* session = nullptr;
    std::string tcp_ip;    // the address of its TCP connection
    uint8_t nat_type = 0;  // from C2PS_NatCheckResult; 0 = not detected
    uint32_t uid = 0;      // from C2PS_UserInfo; 0 = not sent
  };

  struct ShareOutcome {
    size_t accepted = 0;
    size_t refused = 0;  // malformed entries, or past the per-client limit
  };

  // Limits of one shared entry; longer texts are refused, which also keeps
  // every search answer well inside one packet.
  static constexpr size_t kMaxSha1Bytes = 128;
  static constexpr size_t kMaxUrlBytes = 8192;
  static constexpr size_t kMaxFileSizeDigits = 20;

  explicit PeerRegistry(uint32_t shuffle_seed) : shuffle_(shuffle_seed) {}

  // The caller ends a previous session of the same id first (Find).
  void Register(uint32_t client_id, PeerSession* session, std::string tcp_ip);
  // Removes the client and its shared files, only while `session` is the
  // one registered (a replaced session leaves its successor alone).
  void Unregister(uint32_t client_id, const PeerSession* session);
  OnlineClient* Find(uint32_t client_id);
  size_t online() const { return clients_.size(); }

  ShareOutcome AddShares(uint32_t client_id, const std::vector<ShareFileItem>& files, size_t max_files_per_client);
  size_t shared_files(uint32_t client_id) const;

  // Up to `wanted` sources of `sha1`, never the searcher itself. Sources whose
  // public UDP endpoint is known come first; the others carry their TCP
  // address and port 0. Which sources are chosen rotates from one search to
  // the next, so that the load spreads over all holders.
  PS2C_SearchSourceFields Search(uint32_t searcher, const std::string& sha1, size_t wanted,
                                 const EndpointTable& endpoints);

  // {"nat_type":n,"uid":u} of a client, as search answers carry it.
  static std::string PeerInfoJson(const OnlineClient& client);

 private:
  struct SharedFile {
    std::string url;
    std::string file_size;
  };

  std::unordered_map<uint32_t, OnlineClient> clients_;
  // sha1 -> (client id -> entry); ordered by id so that a search is repeatable.
  std::unordered_map<std::string, std::map<uint32_t, SharedFile>> index_;
  std::unordered_map<uint32_t, std::unordered_set<std::string>> shares_of_client_;
  std::minstd_rand shuffle_;
};
