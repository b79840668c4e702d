/*
 * Turns INI text into a ServerConfig, or into nullopt with an error text, and writes the client
 * settings back out as JSON. LoadServerConfig reads the file and passes its text to
 * ParseServerConfig, which wraps each section in a SectionReader and hands it to the Read function
 * for that section. The reader removes keys as they are read and remembers the first failure, so
 * the Read functions can mostly run on with defaults and leave the verdict to Finish. Rules that
 * span sections, such as the shared ticket secret and `local` peer servers, are checked after the
 * loop, when the order of the sections no longer matters.
 */
#include "ServerConfig.h"

#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>

#include <json/json.h>

#include "IniFile.h"

namespace {

// Everything the configuration puts into one packet stays far below its
// 65535 bytes: at most 64 addresses of at most 259 bytes per list, and short
// refusal messages.
constexpr size_t kMaxListEntries = 64;
constexpr size_t kMaxMessageBytes = 1024;

// Reads the keys of one section; what is left unread at the end is an
// unknown key, reported as an error so that a typo is never ignored.
class SectionReader {
 public:
  // Takes its own copy of the keys because reading erases them. `error` is kept by reference and
  // must outlive the reader; only Fail writes to it.
  SectionReader(std::string name, IniSection keys, std::string& error)
      : name_(std::move(name)), keys_(std::move(keys)), error_(error) {}

  bool ok() const { return ok_; }

  // Takes the key out of the section, which is how Finish later knows what was left unread. A
  // second read of the same key therefore finds nothing. The value is copied before the erase
  // destroys it.
  std::optional<std::string> Text(const std::string& key) {
    const auto found = keys_.find(key);
    if (found == keys_.end()) return std::nullopt;
    std::string value = found->second;
    keys_.erase(found);
    return value;
  }

  // Returns nullopt both for an absent key and for a bad value; only the bad value also makes ok()
  // false.
  template <class Int>
  std::optional<Int> Number(const std::string& key, Int min, Int max) {
    const auto text = Text(key);
    if (!text) return std::nullopt;
    Int value{};
    const auto [end, problem] = std::from_chars(text->data(), text->data() + text->size(), value);
    // from_chars stops at the first character that does not fit, so "12x" parses as 12 and is
    // caught by the comparison of `end`. An empty text or a number too large for Int is reported
    // through `problem`.
    if (problem != std::errc() || end != text->data() + text->size() || value < min || value > max) {
      Fail(key, "must be a whole number in " + std::to_string(min) + "-" + std::to_string(max));
      return std::nullopt;
    }
    return value;
  }

  // Leaves `out` at its default when the key is absent or bad. Int is deduced from all three
  // arguments, so callers must write the limits in the field's exact type, such as 1u or
  // uint16_t{1}.
  template <class Int>
  void Number(const std::string& key, Int& out, Int min, Int max) {
    if (const auto value = Number<Int>(key, min, max)) out = *value;
  }

  // The words are compared exactly, so "True" is an error and not a true.
  bool Flag(const std::string& key, bool fallback) {
    const auto text = Text(key);
    if (!text) return fallback;
    if (*text == "true" || *text == "yes" || *text == "1") return true;
    if (*text == "false" || *text == "no" || *text == "0") return false;
    Fail(key, "must be true or false");
    return fallback;
  }

  // An absent key gives nullopt without a failure, a malformed one nullopt with a failure. Callers
  // that require the key look at ok() to tell the two apart.
  std::optional<HostPort> Address(const std::string& key) {
    const auto text = Text(key);
    if (!text) return std::nullopt;
    const auto address = ParseHostPort(*text);
    if (!address) Fail(key, "must be host:port");
    return address;
  }

  // Duplicates collapse in the set: "7; 7;9" gives 7 and 9. An id above 4294967295 overflows
  // uint32_t and fails like any other bad item.
  std::set<uint32_t> ClientIds(const std::string& key) {
    std::set<uint32_t> ids;
    // Refused ids are looked up in a set, so their list may be long.
    for (const std::string& item : List(key, std::numeric_limits<size_t>::max())) {
      uint32_t id = 0;
      const auto [end, problem] = std::from_chars(item.data(), item.data() + item.size(), id);
      if (problem != std::errc() || end != item.data() + item.size()) {
        Fail(key, "must list client ids (decimal, 0-4294967295) separated by ';'");
        break;
      }
      ids.insert(id);
    }
    return ids;
  }

  std::string Message(const std::string& key, const std::string& fallback) {
    std::string text = Text(key).value_or(fallback);
    // Counts bytes, not characters. The long text is still returned, but the failure makes Finish
    // reject the whole configuration.
    if (text.size() > kMaxMessageBytes) Fail(key, "is longer than " + std::to_string(kMaxMessageBytes) + " bytes");
    return text;
  }

  // A ';'-separated list; empty items (a trailing ';') are skipped.
  std::vector<std::string> List(const std::string& key, size_t max_entries = kMaxListEntries) {
    std::vector<std::string> items;
    const auto text = Text(key);
    if (!text) return items;
    std::stringstream parts(*text);
    std::string item;
    while (std::getline(parts, item, ';')) {
      // Trims blanks around each item: for " a " both searches find position 1, so the length is 1
      // - 1 + 1 = 1 and "a" is kept. The npos test must come before substr, which throws for a
      // start beyond the end of the string.
      const size_t first = item.find_first_not_of(" \t");
      if (first == std::string::npos) continue;
      items.push_back(item.substr(first, item.find_last_not_of(" \t") - first + 1));
    }
    // Checked after blank items are skipped, so stray separators do not count towards the limit.
    if (items.size() > max_entries) Fail(key, "lists more than " + std::to_string(max_entries) + " entries");
    return items;
  }

  // The caller works out `present`, which lets it waive the requirement, for example when the role
  // is disabled.
  void Require(const std::string& key, bool present) {
    if (!present) Fail(key, "is required");
  }

  void Fail(const std::string& key, const std::string& problem) {
    // Only the first problem is kept, since later ones may merely follow from it; the text reads
    // like "[peer] listen must be host:port".
    if (ok_) error_ = "[" + name_ + "] " + key + " " + problem;
    ok_ = false;
  }

  // Call last: any key not read is unknown.
  bool Finish() {
    // Reports one leftover key, and only if nothing failed before, because a Read function that
    // returned early leaves valid keys unread. For the same reason the Read functions read their
    // keys even when the role is disabled: a skipped key would be called unknown.
    if (ok_ && !keys_.empty()) Fail(keys_.begin()->first, "is not a known key");
    return ok_;
  }

 private:
  std::string name_;
  IniSection keys_;
  std::string& error_;
  bool ok_ = true;
};

void ReadLogin(SectionReader& in, LoginRoleConfig& login) {
  // This runs only when the section exists, so the fallback of true means that writing the section
  // is enough to switch the role on.
  login.enabled = in.Flag("enabled", true);
  const auto listen = in.Address("listen");
  in.Require("listen", listen.has_value() || !in.ok());
  if (listen) login.listen = *listen;
  login.certificate_file = in.Text("certificate").value_or("");
  login.private_key_file = in.Text("private_key").value_or("");
  in.Require("certificate", !login.certificate_file.empty());
  in.Require("private_key", !login.private_key_file.empty());
  for (const std::string& item : in.List("peer_servers")) {
    // Splits at the first '='. "3=local" gives id 3 with `local` set, and "3=h:7000" gives id 3
    // with address "h:7000". Without a '=' both parts stay empty and the entry is refused below.
    const size_t equals = item.find('=');
    AdvertisedPeerServer server;
    const std::string id = equals == std::string::npos ? "" : item.substr(0, equals);
    const auto [end, problem] = std::from_chars(id.data(), id.data() + id.size(), server.id);
    const std::string address = equals == std::string::npos ? "" : item.substr(equals + 1);
    // A local entry keeps its address empty here; ServerApp fills in the peer role's address when
    // the login role starts.
    server.local = address == "local";
    if (!server.local && ParseHostPort(address)) server.address = address;
    // The comparison of `end` refuses an id with anything after its digits, even a blank, as in "3
    // =local".
    if (id.empty() || problem != std::errc() || end != id.data() + id.size() ||
        (!server.local && server.address.empty())) {
      in.Fail("peer_servers", "must list id=host:port or id=local entries separated by ';'");
      break;
    }
    login.peer_servers.push_back(server);
  }
  login.refused_client_ids = in.ClientIds("refused_client_ids");
  in.Number("refusal_code", login.refusal_code, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  // The allowed range is all of int and cannot leave out 0, so that value needs its own test.
  if (in.ok() && login.refusal_code == 0) in.Fail("refusal_code", "must not be 0 (0 means accepted)");
  login.refusal_message = in.Message("refusal_message", login.refusal_message);
  in.Number("max_connections", login.max_connections, size_t{1}, size_t{1000000});
  in.Number("timeout_seconds", login.timeout_seconds, 1u, 3600u);
}

void ReadAddressList(SectionReader& in, const std::string& key, std::vector<std::string>& out) {
  for (const std::string& item : in.List(key)) {
    // The parse serves only as a check: the text is kept as written, because it is later sent to
    // clients in a JSON list.
    if (!ParseHostPort(item)) {
      in.Fail(key, "must list host:port entries separated by ';'");
      return;
    }
    out.push_back(item);
  }
}

void ReadPeer(SectionReader& in, PeerRoleConfig& peer) {
  peer.enabled = in.Flag("enabled", true);
  const auto listen = in.Address("listen");
  in.Require("listen", listen.has_value() || !in.ok());
  if (listen) peer.listen = *listen;
  // Falls back to the listen host, so it has to follow the assignment of peer.listen above.
  peer.public_host = in.Text("public_host").value_or(peer.listen.host);
  ReadAddressList(in, "udp_servers", peer.udp_servers);
  ReadAddressList(in, "nat_servers", peer.nat_servers);
  peer.ticket_secret = in.Text("ticket_secret").value_or("");
  // A disabled peer role may go without a secret. The length is tested only while nothing else has
  // failed.
  if (peer.enabled && in.ok() && peer.ticket_secret.size() < kMinTicketSecretBytes)
    in.Fail("ticket_secret", "is required, at least " + std::to_string(kMinTicketSecretBytes) + " bytes");
  // The upper limit is 365 * 86400 = 31536000 seconds, which fits in 32 bits.
  in.Number("ticket_lifetime_seconds", peer.ticket_lifetime_seconds, 60u, 365u * 86400u);
  peer.refused_client_ids = in.ClientIds("refused_client_ids");
  in.Number("refusal_code", peer.refusal_code, uint16_t{1}, uint16_t{65535});
  peer.refusal_message = in.Message("refusal_message", peer.refusal_message);
  in.Number("max_connections", peer.max_connections, size_t{1}, size_t{1000000});
  in.Number("max_output_bytes", peer.max_output_bytes, size_t{65536}, size_t{1} << 30);
  in.Number("handshake_timeout_seconds", peer.handshake_timeout_seconds, 1u, 3600u);
  in.Number("idle_timeout_seconds", peer.idle_timeout_seconds, 31u, 86400u);
  in.Number("max_search_results", peer.max_search_results, uint16_t{1}, uint16_t{400});
  in.Number("max_shared_files_per_client", peer.max_shared_files_per_client, size_t{1}, size_t{1000000});
}

// Each setting stays empty when its key is absent, and SysConfigJson then leaves it out instead of
// sending a default.
void ReadSysConfig(SectionReader& in, SysConfigSettings& sys) {
  constexpr uint64_t kU32 = std::numeric_limits<uint32_t>::max();
  constexpr int64_t kI32Max = std::numeric_limits<int32_t>::max();
  constexpr int64_t kI32Min = std::numeric_limits<int32_t>::min();
  sys.speed_in_game = in.Number<uint64_t>("speed_in_game", 0, kU32);
  sys.speed_out_game = in.Number<uint64_t>("speed_out_game", 0, kU32);
  sys.max_provide = in.Number<int64_t>("max_provide", kI32Min, kI32Max);
  sys.max_receive = in.Number<int64_t>("max_receive", kI32Min, kI32Max);
  sys.upload_limit_level = in.Number<int64_t>("upload_limit_level", kI32Min, kI32Max);
  sys.upload_in_game = in.Number<int64_t>("upload_in_game", kI32Min, kI32Max);
  // The client shifts the value left by 20 bits into its own 64-bit size.
  sys.min_share_file_size = in.Number<uint64_t>("min_share_file_size", 0, kU32);
}

void ReadRendezvous(SectionReader& in, RendezvousRoleConfig& rendezvous) {
  rendezvous.enabled = in.Flag("enabled", true);
  const auto listen = in.Address("listen");
  in.Require("listen", listen.has_value() || !in.ok() || !rendezvous.enabled);
  if (listen) rendezvous.listen = *listen;
  // Neither required nor measured here: [peer], which may supply the secret, can come later in the
  // file. ResolveRendezvousSecret decides once all sections are read.
  rendezvous.ticket_secret = in.Text("ticket_secret").value_or("");
  in.Number("login_lapse_seconds", rendezvous.login_lapse_seconds, 2u, 86400u);
  in.Number("max_clients", rendezvous.max_clients, size_t{1}, size_t{10000000});
}

void ReadNatCheck(SectionReader& in, NatCheckRoleConfig& natcheck) {
  natcheck.enabled = in.Flag("enabled", true);
  // Takes its own limit in place of the default of 64, as every address listed here becomes a
  // socket.
  for (const std::string& item : in.List("listen", kMaxNatCheckListen)) {
    const auto address = ParseHostPort(item);
    if (!address) {
      in.Fail("listen", "must list host:port entries separated by ';'");
      return;
    }
    natcheck.listen.push_back(*address);
  }
  // A malformed entry has already returned above, so this concerns a missing or blank list, which
  // is accepted when the role is disabled.
  in.Require("listen", !natcheck.listen.empty() || !in.ok() || !natcheck.enabled);
}

// The rendezvous role checks the tickets the peer role issues, so it takes
// the peer role's secret unless it has its own (a separate process).
bool ResolveRendezvousSecret(ServerConfig& config, std::string& error) {
  RendezvousRoleConfig& rendezvous = config.rendezvous;
  if (!rendezvous.enabled) return true;
  // A secret of its own wins, even if [peer] has a different one. The peer role's is copied only
  // when it is enabled, and ReadPeer has then already checked its length.
  if (rendezvous.ticket_secret.empty() && config.peer.enabled) rendezvous.ticket_secret = config.peer.ticket_secret;
  if (rendezvous.ticket_secret.size() >= kMinTicketSecretBytes) return true;
  error = "[rendezvous] ticket_secret is required without a [peer] role, at least " +
          std::to_string(kMinTicketSecretBytes) + " bytes";
  return false;
}

}  // namespace

std::optional<ServerConfig> ParseServerConfig(const std::string& text, std::string& error) {
  auto document = ParseIni(text, error);
  if (!document) return std::nullopt;
  ServerConfig config;
  for (auto& [name, keys] : *document) {
    // The keys are moved into the reader, but the name is copied because the comparisons below
    // still need it.
    SectionReader in(name, std::move(keys), error);
    if (name == "login") {
      ReadLogin(in, config.login);
    } else if (name == "peer") {
      ReadPeer(in, config.peer);
    } else if (name == "sysconfig") {
      // Stored inside the peer role's settings, but it does not enable that role: a file with only
      // [sysconfig] does not get past the role check below on its account.
      ReadSysConfig(in, config.peer.sysconfig);
    } else if (name == "rendezvous") {
      ReadRendezvous(in, config.rendezvous);
    } else if (name == "natcheck") {
      ReadNatCheck(in, config.natcheck);
    } else {
      error = "unknown section [" + name + "]";
      return std::nullopt;
    }
    // Failures inside the Read functions surface here. Values stored before the failure are
    // discarded together with `config`.
    if (!in.Finish()) return std::nullopt;
  }
  if (!config.login.enabled && !config.peer.enabled && !config.rendezvous.enabled && !config.natcheck.enabled) {
    error = "no role is enabled: add a [login], [peer], [rendezvous] or [natcheck] section";
    return std::nullopt;
  }
  if (!ResolveRendezvousSecret(config, error)) return std::nullopt;
  for (const AdvertisedPeerServer& server : config.login.peer_servers) {
    // The checks below matter only if the login role will really hand out a local entry.
    if (!config.login.enabled || !server.local) continue;
    if (!config.peer.enabled) {
      error = "[login] peer_servers names local, but the [peer] role is not enabled";
      return std::nullopt;
    }
    // That wildcard means "every interface" when listening and is no destination for a client. It
    // gets here through the fallback of public_host to the listen host.
    if (config.peer.public_host == "0.0.0.0") {
      error = "[peer] public_host is required when listen is 0.0.0.0 and [login] names local";
      return std::nullopt;
    }
  }
  return config;
}

std::optional<ServerConfig> LoadServerConfig(const std::string& path, std::string& error) {
  // Binary mode passes the bytes on unchanged, so line endings reach ParseIni as they are in the
  // file.
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  std::ostringstream text;
  // For an empty file this inserts nothing and sets the fail bit of `text`; str() still returns an
  // empty string.
  text << file.rdbuf();
  return ParseServerConfig(text.str(), error);
}

// Only what was configured appears. With speed_in_game 100 alone the result is
// {"upload_limit":{"speed_in_game":100}}, and with nothing set it is {}.
std::string SysConfigJson(const SysConfigSettings& settings) {
  Json::Value root(Json::objectValue);
  auto set = [](Json::Value& object, const char* key, const auto& value) {
    // Tests whether a value is present, not whether it is zero: a configured 0 is written.
    if (!value) return;
    // The signedness of the optional's type picks the JSON integer type, so negative limits keep
    // their sign and large unsigned ones their value.
    if constexpr (std::is_unsigned_v<typename std::decay_t<decltype(value)>::value_type>)
      object[key] = Json::UInt64(*value);
    else
      object[key] = Json::Int64(*value);
  };
  // The group object is created only if it will hold something, so clients never get an empty
  // upload_limit.
  if (settings.speed_in_game || settings.speed_out_game) {
    // The assignment returns a reference to the element stored in `root`, so the calls below fill
    // the tree itself and not a copy.
    Json::Value& upload = root["upload_limit"] = Json::Value(Json::objectValue);
    set(upload, "speed_in_game", settings.speed_in_game);
    set(upload, "speed_out_game", settings.speed_out_game);
  }
  if (settings.max_provide || settings.max_receive) {
    Json::Value& sources = root["source_limit"] = Json::Value(Json::objectValue);
    set(sources, "max_provide", settings.max_provide);
    set(sources, "max_receive", settings.max_receive);
  }
  set(root, "upload_limit_level", settings.upload_limit_level);
  set(root, "upload_in_game", settings.upload_in_game);
  set(root, "min_share_file_size", settings.min_share_file_size);
  Json::StreamWriterBuilder writer;
  // An empty indentation makes the writer put everything on one line.
  writer["indentation"] = "";
  return Json::writeString(writer, root);
}
