#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

// Cuts the packets out of a received TCP byte stream (after unscrambling):
//
//   ...][u16 len][len - 2 bytes][u16 len][len - 2 bytes][...
//
// Reads may end anywhere, also between the two length bytes. Each complete
// packet is queued as the bytes after its length field (the command first),
// ready for R2L_HEADER::parse. Lengths 2 and 3 are framed correctly and
// queue a packet that parse then rejects as command 0.
//
// A length of 65535 or below 2 means the framing is lost; a stream cannot be
// resynchronised after that, so the owner closes the connection and handles
// it as lost.
class StreamReassembler {
 public:
  static constexpr size_t kMinPacketLength = 2;
  static constexpr size_t kMalformedPacketLength = 0xFFFF;

  // Adds the bytes of one read. False when the framing is lost: the bytes
  // after the bad length are dropped, and every later Feed is refused too
  // until Reset. Packets completed before the bad length stay queued; the
  // owner, which closes the connection, discards them with Reset.
  bool Feed(const uint8_t* bytes, size_t length);

  // Moves the oldest complete packet into `packet`; false when none is queued.
  bool PopPacket(std::vector<uint8_t>& packet);
  size_t queued() const { return packets_.size(); }
  bool framing_lost() const { return framing_lost_; }

  // Back to an empty stream: queued packets, a partial packet and a lost
  // framing are forgotten. Called when the connection closes, also from a
  // handler in the middle of dispatching a read, whose remaining packets are
  // then discarded because the owner's dispatch loop finds the queue empty.
  void Reset();

 private:
  uint8_t length_bytes_[2] = {};
  size_t length_bytes_seen_ = 0;  // 0-2
  size_t body_length_ = 0;        // valid once both length bytes are in
  std::vector<uint8_t> body_;
  std::deque<std::vector<uint8_t>> packets_;
  bool framing_lost_ = false;
};
