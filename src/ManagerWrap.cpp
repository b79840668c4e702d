#include "ManagerWrap.h"

#include <utility>

#include "UdpSocketManager.h"
#include "platform/lumen/Logger.h"
#include "platform/lumen/SimpleThread.h"

static constexpr const wchar_t* kLogTag = L"ManagerWrap";
// The start records belong to the P2P session that owns the worker.
static constexpr const wchar_t* kSessionLogTag = L"Protocol\\RXPeerSession";

// The worker thread: its body is the manager's loop.
class UdpWorkerThread : public CSimpleThread {
 public:
  explicit UdpWorkerThread(UDPSocketManager& manager) : CSimpleThread(L"vdd-udp"), manager_(manager) {}
  ~UdpWorkerThread() override = default;

 protected:
  void ThreadCallProc() override { manager_.run(); }

 private:
  UDPSocketManager& manager_;
};

namespace {

// One call's done flag and result. Shared with the handler so that a waiter
// that gives up (only stop() can) never leaves the handler a dead slot.
template <class Result>
struct CallSlot {
  bool done = false;
  Result result{};
};

}  // namespace

host_wrap::host_wrap() = default;

host_wrap::~host_wrap() {
  if (running_) stop();
}

void host_wrap::start(uint32_t own_peer_id, EventCallback callback) {
  LogRecord(0, __LINE__, kSessionLogTag, L"new begin");
  if (manager_ == nullptr) {
    manager_ = std::make_unique<UDPSocketManager>(own_peer_id);
    manager_->set_event_callback(callback);
  }
  LogRecord(0, __LINE__, kSessionLogTag, L"start begin");
  if (thread_ == nullptr) {
    running_ = true;
    thread_ = std::make_unique<UdpWorkerThread>(*manager_);
    thread_->StartThread();
  }
  LogRecord(0, __LINE__, kSessionLogTag, L"start end");
}

template <class Result, class Operation>
Result host_wrap::call(Result default_result, Operation operation) {
  if (manager_ == nullptr) return default_result;
  UDPSocketManager* manager = manager_.get();
  auto slot = std::make_shared<CallSlot<Result>>();
  slot->result = default_result;
  boost::asio::post(manager->io(), [manager, slot, operation = std::move(operation)]() mutable {
    // Whatever happens in the operation, the caller is released.
    try {
      slot->result = operation(*manager);
    } catch (...) {
    }
    std::lock_guard lock(manager->completion_mutex());
    slot->done = true;
    manager->completion().notify_all();
  });
  std::unique_lock lock(manager->completion_mutex());
  manager->completion().wait(lock, [&slot] { return slot->done; });
  return slot->result;
}

int host_wrap::bind_address(const std::string& local_address, int local_port, const std::string& server_address,
                            int server_port) {
  return call(-1, [=](UDPSocketManager& m) {
    return m.bind_address(local_address, local_port, server_address, server_port);
  });
}

bool host_wrap::add_connect_out(uint32_t peer_id, const std::string& address, int port) {
  return call(false, [=](UDPSocketManager& m) { return m.add_connect_out(peer_id, address, port); });
}

bool host_wrap::send_data(uint32_t peer_id, std::unique_ptr<uint8_t[]> data, uint32_t length) {
  // Without a manager the block is released here, with `data`.
  return call(false, [peer_id, length, data = std::move(data)](UDPSocketManager& m) mutable {
    return m.send_data(peer_id, std::move(data), length);
  });
}

bool host_wrap::add_deliver_peer(uint32_t peer_id, const std::string& address, int port) {
  return call(false, [=](UDPSocketManager& m) { return m.add_deliver_peer(peer_id, address, port); });
}

bool host_wrap::remove_connect_out(uint32_t peer_id) {
  return call(false, [=](UDPSocketManager& m) { return m.remove_connect_out(peer_id); });
}

void host_wrap::set_upload_limit(uint32_t bytes_per_second) {
  call(0, [=](UDPSocketManager& m) {
    m.set_upload_limit(bytes_per_second);
    return 0;
  });
}

void host_wrap::set_keep_alive_interval(uint32_t milliseconds) {
  call(0, [=](UDPSocketManager& m) {
    m.set_keep_alive_interval(milliseconds);
    return 0;
  });
}

void host_wrap::set_login_ticket(const std::string& ticket) {
  call(0, [=](UDPSocketManager& m) {
    m.set_login_ticket(ticket);
    return 0;
  });
}

void host_wrap::set_nat_server(const std::string& address, uint16_t port) {
  call(0, [=](UDPSocketManager& m) {
    m.set_nat_server(address, port);
    return 0;
  });
}

uint16_t host_wrap::local_port() {
  return call(uint16_t{0}, [](UDPSocketManager& m) { return m.local_port(); });
}

void host_wrap::stop() {
  if (!running_) return;
  if (manager_ != nullptr) {
    UDPSocketManager* manager = manager_.get();
    // Posted, not waited for on its own: the wait for the thread below bounds both.
    boost::asio::post(manager->io(), [manager] { manager->stop(); });
    if (thread_->StopThread(kStopTimeoutMs)) {
      VDD_LOG(0, L"host_wrap::stop()");
      thread_.reset();
      manager_.reset();
    } else {
      VDD_LOG(2, L"host_wrap::stop() timeout");
      // The thread may still use both: they are left to it rather than freed under it.
      static_cast<void>(thread_.release());
      static_cast<void>(manager_.release());
    }
  }
  manager_.reset();
  thread_.reset();
  running_ = false;
}
