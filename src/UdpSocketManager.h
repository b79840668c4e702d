#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Protocol/StreamReassembler.h"
#include "UdpSocketManagerClassify.h"
#include "UdpSocketManagerEvents.h"
#include "UdpSocketManagerUploadBudget.h"
#include "platform/win/Asio.h"
#include "utp/utp.h"

class L2R_Base;
class R2L_HEADER;

// The library's single UDP socket and everything on it: rendezvous login and
// keep-alive, NAT detection, hole punching, and the uTP connections to other
// clients. Confined to the network worker thread (ManagerWrap.h): nothing
// touches it from elsewhere while the worker runs, so nothing here is locked
// except the completion signal of the synchronous calls.
//
// The public operations below the worker section are what the synchronous
// calls reach; the "driven by the worker" section is public so that tests can
// run the ticks and feed datagrams on a test clock without the thread.
class UDPSocketManager {
 public:
  using udp = boost::asio::ip::udp;

  // Entries kept per table of punching work; beyond this new entries are refused.
  static constexpr size_t kMaxPunchEntries = 1024;
  // One receive slot: the largest UDP datagram, or one coalesced run of them.
  static constexpr size_t kReceiveBufferSize = 65536;
  // Slots read by one recvmmsg; messages written by one sendmmsg.
  static constexpr size_t kReceiveBatch = 16;
  static constexpr size_t kIoBatch = 32;
  // Bounds of one segmented send: datagrams and bytes.
  static constexpr size_t kMaxSegments = 64;
  static constexpr size_t kMaxSegmentedBytes = 65000;
  // Receive batches per wake-up before the loop lets other handlers run.
  static constexpr size_t kReceiveBatchesPerWake = 8;
  // Datagrams waiting for the socket to become writable; beyond this a
  // datagram is dropped (and logged) rather than held without bound.
  static constexpr size_t kMaxQueuedDatagrams = 4096;
  static constexpr int kSocketBufferBytes = 2 * 1024 * 1024;
  static constexpr int kUtpSendBufferBytes = 30000;
  static constexpr uint32_t kDefaultKeepAliveIntervalMs = 30000;
  static constexpr uint32_t kServerTimeoutMs = 105000;
  static constexpr uint32_t kNatTimeoutMs = 31000;
  static constexpr uint32_t kNatQueryIntervalMs = 5000;
  static constexpr uint32_t kPunchTimeoutMs = 4080;
  static constexpr uint32_t kPunchIntervalMs = 800;
  static constexpr uint32_t kUtpTimerMs = 50;
  static constexpr uint32_t kUploadTimerMs = 100;

  explicit UDPSocketManager(uint32_t own_peer_id);
  ~UDPSocketManager();
  UDPSocketManager(const UDPSocketManager&) = delete;
  UDPSocketManager& operator=(const UDPSocketManager&) = delete;

  // Worker plumbing ---------------------------------------------------------
  boost::asio::io_context& io() { return io_; }
  // Set before the worker thread exists; never changed afterwards.
  void set_event_callback(EventCallback callback) { event_callback_ = callback; }
  // The worker thread's body: marks the manager running, starts the two
  // timers and runs the loop until stop(). Returns at once when already running.
  void run();

  // The shared completion signal of the synchronous calls: each call has its
  // own done flag; one condition wakes every waiter, who checks its own flag.
  std::mutex& completion_mutex() { return completion_mutex_; }
  std::condition_variable& completion() { return completion_; }

  // Reached through the synchronous calls ----------------------------------
  // 0 success, 1 failure.
  int bind_address(const std::string& local_address, int local_port, const std::string& server_address,
                   int server_port);
  bool add_connect_out(uint32_t peer_id, const std::string& address, int port);
  // Takes the block in every case.
  bool send_data(uint32_t peer_id, std::unique_ptr<uint8_t[]> data, uint32_t length);
  bool add_deliver_peer(uint32_t peer_id, const std::string& address, int port);
  bool remove_connect_out(uint32_t peer_id);
  void set_upload_limit(uint32_t bytes_per_second) { budget_.set_limit(bytes_per_second); }
  void set_keep_alive_interval(uint32_t milliseconds) { keep_alive_interval_ = milliseconds; }
  void set_login_ticket(const std::string& ticket) { login_ticket_ = ticket; }
  void set_nat_server(const std::string& address, uint16_t port) { nat_server_ = {address, port}; }
  // Closes every connection quietly and stops the loop.
  void stop();

  // Driven by the worker (public for tests) ---------------------------------
  // One received datagram, classified and handled (a batch of one).
  void on_datagram(const uint8_t* bytes, size_t length, const udp::endpoint& source);
  // Timer 1 (50 ms): uTP time-outs, then the rendezvous tick.
  void on_utp_timer();
  void rendezvous_tick();
  // Timer 2 (100 ms): next upload slot, then push queued data into the connections.
  void on_upload_timer();
  // Adopts a uTP socket as the connection of own id XOR its seed.
  bool add_connect(UTPSocket* socket, bool connected);
  bool connect_peer(uint32_t peer_id, const std::string& address, int port);
  bool remove_connect(uint32_t peer_id);

  // Read-only views for tests -------------------------------------------------
  uint32_t own_peer_id() const { return own_peer_id_; }
  uint16_t local_port() const;
  bool server_connected() const { return server_connected_; }
  bool logging_in() const { return logging_in_; }
  bool nat_detecting() const { return nat_detecting_; }
  bool has_connection(uint32_t peer_id) const { return connections_.count(peer_id) != 0; }
  size_t connection_count() const { return connections_.size(); }
  bool has_connect_out(uint32_t peer_id) const { return connect_out_.count(peer_id) != 0; }
  bool has_deliver_peer(uint32_t peer_id) const { return deliver_.count(peer_id) != 0; }
  const UploadBudget& upload_budget() const { return budget_; }
  UTPContext* utp_context() const { return utp_; }

 private:
  // A block waiting to be taken by the uTP layer.
  struct SendChunk {
    std::unique_ptr<uint8_t[]> data;
    uint32_t length = 0;
    uint32_t taken = 0;
  };

  // One peer's uTP connection. The record lives exactly as long as its uTP
  // socket (it goes when the socket reports DESTROY, after which the layer
  // makes no more callbacks; sockets still open when the manager goes are
  // freed with the uTP context, without callbacks), so it is the callbacks'
  // user data.
  struct ConnectionRecord {
    UDPSocketManager* manager = nullptr;
    UTPSocket* socket = nullptr;
    std::deque<SendChunk> send_queue;
    StreamReassembler reassembler;
    uint64_t pending = 0;  // bytes still in the send queue
    uint32_t peer_id = 0;
    int state = 0;         // last uTP state: 0 none, 1 connect, 2 writable, 3 eof, 4 destroying
    bool closing = false;  // UTP_Close has been called
    bool quiet = false;    // no EVT_PEER_CLOSED when the record goes
  };

  // A punching attempt (connect-out table) or a deliver target (deliver table).
  struct PunchEntry {
    uint32_t peer_id = 0;
    uint32_t start = 0;
    uint32_t last_sent = 0;  // 0 = nothing sent yet
    std::string address;
    int port = 0;
    int state = 0;  // connect-out only: 0 pinging, 1 pong received, 2 failed
  };
  enum PunchState : int { PUNCH_PINGING = 0, PUNCH_PONG_RECEIVED = 1, PUNCH_FAILED = 2 };

  // A datagram waiting in the outgoing batch. Control datagrams count
  // against the upload budget whatever becomes of them, uTP ones once sent.
  struct OutgoingDatagram {
    std::vector<uint8_t> bytes;
    sockaddr_storage target{};
    socklen_t target_length = 0;
    bool control = false;
  };

  // Everything done while one is alive is one batch: uTP datagrams queue up
  // and go out with sendmmsg, and deferred acknowledgements are issued, when
  // the outermost scope ends.
  class BatchScope {
   public:
    explicit BatchScope(UDPSocketManager& manager) : manager_(manager) { ++manager_.batch_depth_; }
    ~BatchScope();
    BatchScope(const BatchScope&) = delete;
    BatchScope& operator=(const BatchScope&) = delete;

   private:
    UDPSocketManager& manager_;
  };

  // UdpSocketManager.cpp: socket, events, timers.
  bool open_socket(const std::string& local_address, int local_port, const std::string& server_address,
                   int server_port);
  void arm_utp_timer();
  void arm_upload_timer();
  void send_to(const udp::endpoint& target, const uint8_t* bytes, size_t length);

  // UdpSocketManagerIo.cpp: batched receive loop and outgoing batch.
  void start_receive();
  void on_readable(const boost::system::error_code& error);
  // Reads and handles one batch; false once the socket has nothing more (or failed).
  bool receive_batch();
  // Counts a receive error; false once reception ends.
  bool receive_error(const boost::system::error_code& error);
  void queue_datagram(const uint8_t* bytes, size_t length, const udp::endpoint& target, bool control);
  void flush_sends();
  // Sends what sendmmsg can take of the first messages; false on would-block.
  bool send_messages();
  // Datagrams from `first` that can go as one segmented send.
  size_t segment_run_length(size_t first) const;
  void enable_segmentation();
  // Logs a datagram that could not go out; a control one still counts.
  void send_failed(bool control, size_t length, const boost::system::error_code& error);
  void wait_writable();
  // Sends a control packet to a peer: four zero bytes, then the packet.
  void send_peer_control(const udp::endpoint& target, L2R_Base& message);
  // Numeric IPv4 text and a port; false when the text does not parse.
  static bool ipv4_endpoint(const std::string& address, int port, udp::endpoint& out);
  void call_event_callback_func(eEventType type, uint32_t value,
                                std::unique_ptr<utp_callback_data> payload = nullptr);
  udp::endpoint to_socket_family(const udp::endpoint& v4_endpoint) const;

  // UdpSocketManagerConnections.cpp: connection table and uTP glue.
  ConnectionRecord* find_connection(uint32_t peer_id);
  void update_state(ConnectionRecord& record, int state);
  bool can_pump(const ConnectionRecord& record) const;
  void pump(ConnectionRecord& record, uint64_t limit);
  void take_send_bytes(ConnectionRecord& record, uint8_t* out, size_t count);
  void deliver_stream(ConnectionRecord& record, const uint8_t* bytes, size_t count);
  void close_connection(ConnectionRecord& record);
  void send_utp_datagram(const uint8_t* bytes, size_t count, const sockaddr* to, socklen_t length);
  // The uTP layer's entry points into the manager. The send and incoming
  // functions get the manager as user data; the per-connection callbacks
  // get the connection record.
  static void utp_send_to(void* manager, const uint8_t* bytes, size_t count, const sockaddr* to, socklen_t length);
  static void utp_incoming(void* manager, UTPSocket* socket);
  static void utp_on_read(void* record, const uint8_t* bytes, size_t count);
  static void utp_on_write(void* record, uint8_t* bytes, size_t count);
  static size_t utp_get_rb_size(void* record);
  static void utp_on_state(void* record, int state);
  static void utp_on_error(void* record, int error_code);
  static void utp_on_overhead(void* record, bool send, size_t count, int type);
  static const UTPFunctionTable kConnectionCallbacks;

  // UdpSocketManagerRendezvous.cpp: login, keep-alive, server packets.
  void start_login(const std::string& server_address, int server_port);
  void dispatch_server_packet(R2L_HEADER& header, const std::string& source_address, uint16_t source_port);
  void send_server_packet(const udp::endpoint& server, uint16_t command, const wchar_t* log_format);
  void server_lost();

  // UdpSocketManagerNat.cpp: NAT type detection.
  void start_nat_detection();
  void nat_detection_step(uint32_t now);
  void report_nat_type(int nat_type);

  // UdpSocketManagerPunch.cpp: punching tables and peer control packets.
  void deliver_step(uint32_t now);
  void ping_step(uint32_t now);
  void dispatch_peer_packet(R2L_HEADER& header, const std::string& source_address, uint16_t source_port);

  // Declared first so that it outlives the socket and timers that use it.
  boost::asio::io_context io_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
  udp::socket socket_{io_};
  boost::asio::steady_timer utp_timer_{io_};
  boost::asio::steady_timer upload_timer_{io_};

  std::mutex completion_mutex_;
  std::condition_variable completion_;

  // Receive pool: kReceiveBatch slots of kReceiveBufferSize bytes each.
  std::vector<uint8_t> receive_pool_ = std::vector<uint8_t>(kReceiveBatch * kReceiveBufferSize);
  std::vector<uint8_t> segment_run_;  // one segmented send gathered
  std::deque<OutgoingDatagram> outgoing_;
  std::vector<std::vector<uint8_t>> spare_buffers_;  // reused datagram storage
  int batch_depth_ = 0;
  bool write_wait_pending_ = false;
  bool socket_is_v6_ = false;
  // The kernel coalesces received runs (UDP_GRO) and splits sent ones (UDP_SEGMENT).
  bool segmentation_ = false;
  bool running_ = false;
  bool receive_pending_ = false;
  bool timers_started_ = false;
  bool socket_bound_ = false;
  uint32_t consecutive_receive_errors_ = 0;
  const uint32_t own_peer_id_;
  EventCallback event_callback_ = nullptr;

  UTPContext* utp_ = nullptr;
  std::unordered_map<uint32_t, std::unique_ptr<ConnectionRecord>> connections_;
  UploadBudget budget_;

  // Rendezvous.
  UdpServerEndpoint server_;
  bool logging_in_ = false;
  bool server_connected_ = false;
  uint32_t login_start_ = 0;
  uint32_t last_send_ = 0;  // last login or keep-alive; 0 = never
  uint32_t last_keep_alive_received_ = 0;
  uint32_t keep_alive_interval_ = kDefaultKeepAliveIntervalMs;
  std::string login_ticket_;
  std::string public_address_rendezvous_;

  // NAT detection.
  UdpServerEndpoint nat_server_;
  bool nat_detecting_ = false;
  uint32_t nat_start_ = 0;
  uint32_t last_address_query_ = 0;  // 0 = never
  std::string public_address_nat_;

  // Punching, in ascending peer id order.
  std::map<uint32_t, PunchEntry> connect_out_;
  std::map<uint32_t, PunchEntry> deliver_;
};
