/*
 * Works out the login answer from the request target alone, without touching the network. The path
 * is checked first, then the client id is taken from the query and parsed, then compared with the
 * refused ids; only a client that passes gets the peer server list. Refusals use the same JSON
 * shape as a success, with status 200 and the reason in ret and desc.
 */
#include "LoginAnswer.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include <json/json.h>

namespace {

// Decodes '+' to a space and %XX to one byte; a broken escape makes the whole text invalid rather
// than being copied through.
std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] != '%') {
      out += text[i];
    } else {
      unsigned value = 0;
      // Both digits must exist: "%41" has its last digit at i + 2 and passes, "%4" ends too early.
      if (i + 2 >= text.size()) return std::nullopt;
      const auto [end, problem] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
      // The end check demands two hex digits, since from_chars would stop after the 4 of "%4g"
      // without an error.
      if (problem != std::errc() || end != text.data() + i + 3) return std::nullopt;
      out += static_cast<char>(value);
      i += 2;
    }
  }
  return out;
}

// The value of `key` in a query string "a=1&b=2"; the first occurrence wins.
std::optional<std::string> QueryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const size_t equals = pair.find('=');
    // Without '=' the position is npos and the whole pair is compared as the key. The key is
    // compared as sent, not decoded.
    if (pair.substr(0, equals) == key) {
      if (equals == std::string_view::npos) return std::string();
      // A value that cannot be decoded yields nullopt, so the caller treats it like an absent key.
      return PercentDecode(pair.substr(equals + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// The client writes its unsigned id through a signed 32-bit conversion, so
// ids of 2^31 and more arrive negative; both spellings name the same id.
std::optional<uint32_t> ParseClientId(const std::string& text) {
  int64_t value = 0;
  const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || problem != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // The accepted range spans both spellings: -1 becomes 4294967295 and -2147483648 becomes
  // 2147483648 through the modulo-2^32 cast below.
  if (value < INT32_MIN || value > static_cast<int64_t>(UINT32_MAX)) return std::nullopt;
  return static_cast<uint32_t>(value);
}

std::string JsonText(const Json::Value& root) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, root);
}

LoginHttpAnswer Refusal(int ret, const std::string& desc, std::string log) {
  Json::Value root(Json::objectValue);
  root["ret"] = ret;
  root["desc"] = desc;
  // An explicit empty array is written as [], where an unset value would be written as null.
  root["PS_ser"] = Json::Value(Json::arrayValue);
  return {200, JsonText(root), std::move(log)};
}

}  // namespace

LoginHttpAnswer AnswerLoginRequest(const LoginRoleConfig& config, const PeerServerList& peer_servers,
                                   bool method_is_get, std::string_view target) {
  const size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  if (!method_is_get || path != "/check_p2p") return {404, "not found\n", "not found"};
  const std::string_view query = question == std::string_view::npos ? "" : target.substr(question + 1);

  const auto id_text = QueryValue(query, "client_id");
  // A missing, malformed or out-of-range id all end up empty here and share one refusal.
  const auto client_id = id_text ? ParseClientId(*id_text) : std::nullopt;
  if (!client_id) return Refusal(kLoginRetBadClientId, "bad client_id", "refused: bad client_id");
  const std::string version = QueryValue(query, "version").value_or("");
  // The version comes from the client and only goes into the log, so its length is limited to 16
  // characters.
  const std::string who = "client " + std::to_string(*client_id) + " version " + version.substr(0, 16);
  if (config.refused_client_ids.count(*client_id) != 0)
    return Refusal(config.refusal_code, config.refusal_message, "refused " + who);

  Json::Value root(Json::objectValue);
  root["ret"] = 0;
  root["desc"] = "";
  // The reference points into root, so the entries appended below land in the answer; with no peer
  // servers it stays an empty array.
  Json::Value& servers = root["PS_ser"] = Json::Value(Json::arrayValue);
  for (const auto& [id, address] : peer_servers) {
    Json::Value entry(Json::arrayValue);
    entry.append(id);
    entry.append(address);
    servers.append(entry);
  }
  return {200, JsonText(root), "answered " + who};
}
