#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "UdpSocketManagerEvents.h"

class UDPSocketManager;
class UdpWorkerThread;

// The UI thread's handle on the network worker: it creates the
// UDPSocketManager and the worker thread that runs the manager's loop, turns
// every call into a handler on that loop and blocks until the handler has
// run (so each call returns the manager's own result), and stops both.
//
// All methods are called on the UI thread, never from the worker itself
// (the worker cannot wait for a handler it would have to run). Events come
// back to the UI thread through the main-thread task queue, to the callback
// given to start().
class host_wrap {
 public:
  // How long stop() waits for the worker thread to end.
  static constexpr uint32_t kStopTimeoutMs = 60000;

  host_wrap();
  // Stops the worker if it still runs.
  ~host_wrap();
  host_wrap(const host_wrap&) = delete;
  host_wrap& operator=(const host_wrap&) = delete;

  // Creates the manager for `own_peer_id`, installs `callback` (before the
  // thread exists; it never changes) and starts the worker thread. Does
  // nothing when a worker is already running.
  void start(uint32_t own_peer_id, EventCallback callback);

  // The synchronous calls. Without a manager (before start, after stop) each
  // returns the default shown at once.
  int bind_address(const std::string& local_address, int local_port, const std::string& server_address,
                   int server_port);                                                 // -1
  bool add_connect_out(uint32_t peer_id, const std::string& address, int port);    // false
  // The block passes to the worker in every case, also when false is returned.
  bool send_data(uint32_t peer_id, std::unique_ptr<uint8_t[]> data, uint32_t length);  // false
  bool add_deliver_peer(uint32_t peer_id, const std::string& address, int port);   // false
  bool remove_connect_out(uint32_t peer_id);                                        // false
  void set_upload_limit(uint32_t bytes_per_second);
  void set_keep_alive_interval(uint32_t milliseconds);
  void set_login_ticket(const std::string& ticket);
  void set_nat_server(const std::string& address, uint16_t port);
  // The local UDP port the socket is bound to; 0 when unbound (or without manager).
  uint16_t local_port();

  // Closes every connection quietly, stops the loop and waits up to
  // kStopTimeoutMs for the thread. Then the manager is destroyed; on a
  // time-out it is left to the still running thread (never freed under it).
  void stop();

  bool running() const { return running_; }
  bool has_manager() const { return manager_ != nullptr; }

 private:
  // Runs `operation(manager)` on the worker and waits for its result.
  template <class Result, class Operation>
  Result call(Result default_result, Operation operation);

  std::unique_ptr<UDPSocketManager> manager_;
  std::unique_ptr<UdpWorkerThread> thread_;
  bool running_ = false;
};
