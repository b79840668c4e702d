// NAT type detection: once per successful login, ask the NAT-check server
// (every 5 s) how it sees this client and compare with the rendezvous
// server's view; give up after 31 s with type 1.

#include "UdpSocketManagerNat.h"

#include "Protocol/CommandCodes.h"
#include "UdpSocketManager.h"
#include "platform/lumen/Logger.h"
#include "platform/win/Clock.h"

static constexpr const wchar_t* kLogTag = L"UdpSocketManager";

namespace {

// Without a colon, find returns npos, so substr copies the whole view as the address and the port
// stays empty. "A:5000" splits into "A" and "5000".
void SplitAddressPort(const std::string& view, std::string& address, std::string& port) {
  const size_t colon = view.find(':');
  address = view.substr(0, colon);
  port = colon == std::string::npos ? std::string() : view.substr(colon + 1);
}

}  // namespace

NatType NatTypeFromViews(const std::string& rendezvous_view, const std::string& nat_view) {
  std::string rendezvous_address, rendezvous_port, nat_address, nat_port;
  SplitAddressPort(rendezvous_view, rendezvous_address, rendezvous_port);
  SplitAddressPort(nat_view, nat_address, nat_port);
  // The address decides before the port is looked at, so a matching port cannot turn two different
  // addresses into a cone.
  if (rendezvous_address != nat_address) return NAT_TYPE_DYNAMIC;
  return rendezvous_port == nat_port ? NAT_TYPE_CONE : NAT_TYPE_SYMMETRIC;
}

void UDPSocketManager::start_nat_detection() {
  // A run already under way is left alone, so a second call cannot push back its deadline.
  if (!server_connected_ || nat_detecting_ || nat_server_.address.empty()) return;
  public_address_nat_.clear();
  nat_detecting_ = true;
  // Zero marks that nothing has been asked yet, which makes the first step query at once.
  last_address_query_ = 0;
  nat_start_ = GetTickCount();
}

// Called from each connected rendezvous_tick while detection runs. The deadline is tested before
// the answers, so a pair of views first seen after the timeout still reports failure.
void UDPSocketManager::nat_detection_step(uint32_t now) {
  if (nat_server_.address.empty()) {
    VDD_LOG(0, L"未获得NAT，类型检测的服务器IP");
    nat_detecting_ = false;
  } else if (now - nat_start_ > kNatTimeoutMs) {
    report_nat_type(NAT_TYPE_FAILED);
    VDD_LOG(0, L"NAT 类型检测失败");
  } else if (!public_address_rendezvous_.empty() && !public_address_nat_.empty()) {
    report_nat_type(NatTypeFromViews(public_address_rendezvous_, public_address_nat_));
  } else if (last_address_query_ == 0 || now - last_address_query_ > kNatQueryIntervalMs) {
    udp::endpoint nat_server;
    if (ipv4_endpoint(nat_server_.address, nat_server_.port, nat_server)) {
      send_server_packet(nat_server, ProtocolCommand::UdpGetSelfAddr, nullptr);
    } else {
      VDD_LOG(2, L"send error");
    }
    // Drops an earlier answer, so the comparison uses one that arrives after this query. The time
    // below is set even when the address did not parse, which spaces out retries too.
    public_address_nat_.clear();
    last_address_query_ = now;
  }
}

// Ends the run: clearing nat_detecting_ stops further steps, so each run reports one type at most.
void UDPSocketManager::report_nat_type(int nat_type) {
  call_event_callback_func(EVT_NAT_TYPE, static_cast<uint32_t>(nat_type));
  public_address_nat_.clear();
  nat_start_ = 0;
  last_address_query_ = 0;
  nat_detecting_ = false;
}
