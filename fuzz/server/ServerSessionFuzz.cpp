// Feeds arbitrary bytes to one peer-server connection. The first input byte
// chooses the stage: even values feed the rest as the raw stream from the
// first byte on (handshake); odd values first log the connection in, then
// scramble the rest as the client would and feed it in chunks whose sizes
// come from the input. A second logged-in client shares a file, so that
// searches and connect-back requests reach another session.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "PeerSession.h"
#include "PsTestClient.h"
#include "ServerLog.h"

namespace {

class CappedTransport final : public IPeerTransport {
 public:
  bool Write(std::vector<uint8_t> bytes) override {
    if (queued + bytes.size() > 64 * 1024) return false;
    queued += bytes.size();
    last = std::move(bytes);
    return true;
  }
  void Close(bool) override { closed = true; }
  size_t queued = 0;
  std::vector<uint8_t> last;
  bool closed = false;
};

struct Fixture {
  Fixture() : context{config, registry, endpoints, nullptr, [] { return uint64_t{1800000000}; }, "[]", "[]", "{}"} {
    ServerLog::SetEnabled(false);
    config.ticket_secret = "fuzz-ticket-secret-0123";
    config.refused_client_ids = {13};
    config.max_search_results = 10;
    config.max_shared_files_per_client = 8;
    context.make_stream_key = [](StreamKey& key) {
      key = {1, 2, 3, 4, 5, 6, 7, 8};
      return true;
    };
  }
  PeerRoleConfig config;
  PeerRegistry registry{3};
  EndpointTable endpoints;
  PeerRoleContext context;
};

// Connects and logs `session` in as `id` through `client`.
void LogIn(PeerSession& session, server_test::PsTestClient& client, CappedTransport& transport, uint32_t id) {
  auto feed = [&](const std::vector<uint8_t>& bytes) {
    session.OnBytes(bytes.data(), bytes.size());
    client.Receive(transport.last.data(), transport.last.size());
  };
  feed(client.Bytes(C2PS_ConnectFields{}));
  feed(client.Bytes(server_test::LoginOf(id)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Fixture fixture;
  CappedTransport other_transport;
  server_test::PsTestClient other_client;
  PeerSession other(fixture.context, other_transport, "192.0.2.2", "other");
  LogIn(other, other_client, other_transport, 2);
  C2PS_ShareFileFields share;
  share.files.push_back({"http://cdn/f", "ab", "10"});
  const std::vector<uint8_t> share_bytes = other_client.Bytes(share);
  other.OnBytes(share_bytes.data(), share_bytes.size());
  fixture.endpoints.Set(2, {"198.51.100.2", 4000});

  CappedTransport transport;
  server_test::PsTestClient client;
  auto session = std::make_unique<PeerSession>(fixture.context, transport, "192.0.2.1", "fuzz");
  const uint8_t mode = data[0];
  ++data;
  --size;
  if (mode % 2 == 0) {
    session->OnBytes(data, size);
  } else {
    LogIn(*session, client, transport, 1 + (mode & 0x10 ? 1 : 0) * 12);  // 1, or the refused 13
    while (size > 0) {
      const size_t chunk = std::min<size_t>(size, 1 + data[0] % 64);
      std::vector<uint8_t> bytes = client.Scramble(std::vector<uint8_t>(data, data + chunk));
      session->OnBytes(bytes.data(), bytes.size());
      data += chunk;
      size -= chunk;
    }
  }
  // A closed session is never left in the registry.
  if (session->closed()) {
    const PeerRegistry::OnlineClient* entry = fixture.registry.Find(session->client_id());
    if (entry != nullptr && entry->session == session.get()) std::abort();
  }
  session.reset();
  if (fixture.registry.Find(1) != nullptr || fixture.registry.Find(13) != nullptr) std::abort();
  return 0;
}
