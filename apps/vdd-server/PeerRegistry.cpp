/*
 * Keeps the online clients and the files they share, and picks sources for searches. Shares are
 * stored in both directions: index_ finds the holders of a hash, and shares_of_client_ lists one
 * client's hashes, so that Unregister need not scan the whole index. AddShares and Unregister must
 * change both together. Search joins the holders with the client table and the endpoint table
 * passed in.
 */
#include "PeerRegistry.h"

#include <algorithm>

#include <json/json.h>

namespace {

// An empty URL is allowed, but an empty size is not and needs its own test, since all_of is true
// for an empty text. "1024" passes; "-1" and "12a" do not.
bool IsValidShare(const ShareFileItem& item) {
  if (item.strSha1.empty() || item.strSha1.size() > PeerRegistry::kMaxSha1Bytes) return false;
  if (item.strUrl.size() > PeerRegistry::kMaxUrlBytes) return false;
  if (item.strFileSize.empty() || item.strFileSize.size() > PeerRegistry::kMaxFileSizeDigits) return false;
  return std::all_of(item.strFileSize.begin(), item.strFileSize.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void PeerRegistry::Register(uint32_t client_id, PeerSession* session, std::string tcp_ip) {
  OnlineClient& client = clients_[client_id];
  // Starts from a blank record, so the NAT type and uid of an earlier session do not carry over.
  client = OnlineClient{};
  client.session = session;
  client.tcp_ip = std::move(tcp_ip);
}

void PeerRegistry::Unregister(uint32_t client_id, const PeerSession* session) {
  const auto found = clients_.find(client_id);
  // When a newer session has taken over the id, a late call from the old one stops here and leaves
  // the new entry and its shares intact.
  if (found == clients_.end() || found->second.session != session) return;
  clients_.erase(found);
  const auto shares = shares_of_client_.find(client_id);
  if (shares == shares_of_client_.end()) return;
  for (const std::string& sha1 : shares->second) {
    const auto holders = index_.find(sha1);
    if (holders == index_.end()) continue;
    holders->second.erase(client_id);
    // Hashes without holders are removed, or the index would grow with every file ever shared.
    if (holders->second.empty()) index_.erase(holders);
  }
  shares_of_client_.erase(shares);
}

PeerRegistry::OnlineClient* PeerRegistry::Find(uint32_t client_id) {
  const auto found = clients_.find(client_id);
  return found == clients_.end() ? nullptr : &found->second;
}

PeerRegistry::ShareOutcome PeerRegistry::AddShares(uint32_t client_id, const std::vector<ShareFileItem>& files,
                                                   size_t max_files_per_client) {
  ShareOutcome outcome;
  std::unordered_set<std::string>& mine = shares_of_client_[client_id];
  for (const ShareFileItem& item : files) {
    const bool known = mine.count(item.strSha1) != 0;
    // Only new hashes count against the limit. With a limit of 2 and a and b already shared,
    // sending a again updates its URL and size, while c is refused.
    if (!IsValidShare(item) || (!known && mine.size() >= max_files_per_client)) {
      ++outcome.refused;
      continue;
    }
    mine.insert(item.strSha1);
    index_[item.strSha1][client_id] = SharedFile{item.strUrl, item.strFileSize};
    ++outcome.accepted;
  }
  // The lookup at the top created a set even if nothing was accepted; the empty one is removed,
  // after which mine must not be used.
  if (mine.empty()) shares_of_client_.erase(client_id);
  return outcome;
}

size_t PeerRegistry::shared_files(uint32_t client_id) const {
  const auto found = shares_of_client_.find(client_id);
  return found == shares_of_client_.end() ? 0 : found->second.size();
}

std::string PeerRegistry::PeerInfoJson(const OnlineClient& client) {
  Json::Value info(Json::objectValue);
  info["nat_type"] = client.nat_type;
  info["uid"] = client.uid;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, info);
}

PS2C_SearchSourceFields PeerRegistry::Search(uint32_t searcher, const std::string& sha1, size_t wanted,
                                             const EndpointTable& endpoints) {
  PS2C_SearchSourceFields answer;
  answer.ui16Code = 0;
  answer.strSha1 = sha1;
  const auto holders = index_.find(sha1);
  if (holders == index_.end() || wanted == 0) return answer;

  std::vector<SearchSourceItem> reachable;
  std::vector<SearchSourceItem> unknown_endpoint;
  const SharedFile* file = nullptr;
  for (const auto& [client_id, shared] : holders->second) {
    if (client_id == searcher) continue;
    const OnlineClient* client = Find(client_id);
    if (client == nullptr) continue;
    file = &shared;
    SearchSourceItem item;
    item.ui32ClientId = client_id;
    item.strPeerInfo = PeerInfoJson(*client);
    if (const auto endpoint = endpoints.Find(client_id)) {
      item.strIp = endpoint->host;
      item.ui16Port = endpoint->port;
      reachable.push_back(std::move(item));
    } else {
      item.strIp = client->tcp_ip;
      unknown_endpoint.push_back(std::move(item));
    }
  }
  // The last eligible holder in id order supplies the URL and size. Without one, for instance when
  // the searcher is the sole holder, the answer has no sources.
  if (file == nullptr) return answer;
  answer.strUrl = file->url;
  answer.strFileSize = file->file_size;

  // Rotate each group by a random offset, then take from the front.
  for (auto* group : {&reachable, &unknown_endpoint}) {
    // The size check also avoids a modulo by zero. With [a, b, c, d] and a random value of 6, the
    // offset is 2 and the order becomes [c, d, a, b]; three wanted sources are then c, d and a.
    if (group->size() > 1)
      std::rotate(group->begin(), group->begin() + static_cast<long>(shuffle_() % group->size()), group->end());
    for (auto& item : *group) {
      // Leaves only the inner loop; if the first group filled the answer, the second stops here at
      // once.
      if (answer.sources.size() >= wanted) break;
      answer.sources.push_back(std::move(item));
    }
  }
  answer.ui16SourceCount = static_cast<uint16_t>(answer.sources.size());
  return answer;
}
