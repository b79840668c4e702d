#pragma once

// A uTP endpoint on a real UDP socket bound to 127.0.0.1, driven by one
// thread: it reads datagrams in batches (recvmmsg, coalesced by UDP_GRO),
// hands them to the context one by one, issues the held-back acknowledgements
// after each batch, and sends what the context produced in batches too
// (sendmmsg, runs of equal datagrams segmented by UDP_SEGMENT). UTP_CheckTimeouts runs
// every 50 ms, as on the network worker. The batching is the caller's side
// of the layer: the core only ever sees one datagram at a time.

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "utp/utp.h"

namespace utp_sim {

class UdpLoopback {
 public:
  struct Options {
    bool batch = true;                  // recvmmsg/sendmmsg, else recvfrom/sendto
    int socket_buffer = 8 * 1024 * 1024;  // SO_RCVBUF and SO_SNDBUF asked for
    size_t packet_size = 1400;
    uint32_t spin_us = 0;               // keep reading this long before sleeping in poll
    bool ack_at_batch_end = true;       // with batch: one ACK per socket and batch
    size_t receive_batch = 64;          // datagrams per recvmmsg (at most 64)
    // With batch: runs of equal-sized datagrams to one address leave as one
    // segmented send (UDP_SEGMENT) and arrive coalesced (UDP_GRO); the wire
    // still carries the same datagrams.
    bool segmentation = true;
  };

  UdpLoopback(UTPGotIncomingConnection incoming, void* incoming_userdata, Options options);
  UdpLoopback(UTPGotIncomingConnection incoming, void* incoming_userdata)
      : UdpLoopback(incoming, incoming_userdata, Options{}) {}
  ~UdpLoopback();
  UdpLoopback(const UdpLoopback&) = delete;
  UdpLoopback& operator=(const UdpLoopback&) = delete;

  bool ok() const { return fd_ >= 0; }
  UTPContext* context() const { return context_; }
  sockaddr_in address() const { return address_; }
  int receive_buffer() const { return receive_buffer_; }  // what the system granted

  // Runs the loop on the calling thread until `done` holds (checked after
  // every batch) or `max_ms` pass; true when done.
  bool Run(const std::function<bool()>& done, uint64_t max_ms);
  void Flush();

 private:
  static void SendProc(void* self, const uint8_t* bytes, size_t count, const sockaddr* to, socklen_t tolen);
  size_t Receive();  // datagrams handled

  static constexpr size_t kBatch = 64;
  static constexpr size_t kSlot = 9216;          // room for packets of up to 9 KB
  static constexpr size_t kCoalesced = 65536;    // one receive slot: a coalesced run of datagrams
  Options options_;
  int fd_ = -1;
  int receive_buffer_ = 0;
  sockaddr_in address_{};
  UTPContext* context_ = nullptr;
  UTPGotIncomingConnection incoming_;
  void* incoming_userdata_;
  std::vector<uint8_t> out_;  // kBatch slots of kSlot bytes
  std::vector<size_t> out_length_;
  std::vector<sockaddr_in> out_to_;
  size_t out_count_ = 0;
  std::vector<uint8_t> run_;  // segmented runs gathered for one send
  std::vector<uint8_t> in_;
  std::vector<sockaddr_in> in_from_;
  std::vector<uint8_t> in_control_;
  bool gro_ = false;
  bool gso_ = false;
};

}  // namespace utp_sim
