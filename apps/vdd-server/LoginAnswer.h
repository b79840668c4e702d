#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ServerConfig.h"

// The login service's answer to one request, independent of the transport:
// GET /check_p2p?client_id=<decimal>&version=<decimal> gets the JSON
//   {"ret":0,"desc":"","PS_ser":[[id,"host:port"],...]}
// or a refusal {"ret":<code>,"desc":<text>,"PS_ser":[]}; anything else is 404.
struct LoginHttpAnswer {
  int status = 404;
  std::string body;  // JSON for 200, a short text otherwise
  std::string log;   // what happened, for the log line
};

// The peer servers in the answer's order, `local` entries already replaced
// by the peer role's real address.
using PeerServerList = std::vector<std::pair<int, std::string>>;

// `method_is_get` false (HEAD, POST, ...) is a 404 as well. `target` is the
// request target as received, path and query.
LoginHttpAnswer AnswerLoginRequest(const LoginRoleConfig& config, const PeerServerList& peer_servers,
                                   bool method_is_get, std::string_view target);

// Ret codes of this service's own refusals, next to the configured one.
inline constexpr int kLoginRetBadClientId = 2;
