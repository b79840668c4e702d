/*
 * Alternates between collecting two length bytes and filling a body, keeping both states between
 * reads, so one read may finish several packets or none.
 */
#include "Protocol/StreamReassembler.h"

#include <algorithm>
#include <utility>

bool StreamReassembler::Feed(const uint8_t* bytes, size_t length) {
  if (framing_lost_) return false;
  size_t at = 0;
  while (at < length) {
    if (length_bytes_seen_ < 2) {
      length_bytes_[length_bytes_seen_++] = bytes[at++];
      if (length_bytes_seen_ < 2) continue;
      // High byte first, and the length counts its own two bytes: 01 04 gives 260, so 258 body
      // bytes follow.
      const size_t packet_length = size_t{length_bytes_[0]} << 8 | length_bytes_[1];
      if (packet_length < kMinPacketLength || packet_length == kMalformedPacketLength) {
        framing_lost_ = true;
        return false;
      }
      body_length_ = packet_length - 2;
      body_.clear();
      body_.reserve(body_length_);
    }
    // A length of 2 takes nothing and completes below, even when the read ends right here.
    const size_t take = std::min(body_length_ - body_.size(), length - at);
    body_.insert(body_.end(), bytes + at, bytes + at + take);
    at += take;
    if (body_.size() == body_length_) {
      packets_.push_back(std::move(body_));
      body_ = {};
      length_bytes_seen_ = 0;
    }
  }
  return true;
}

bool StreamReassembler::PopPacket(std::vector<uint8_t>& packet) {
  if (packets_.empty()) return false;
  packet = std::move(packets_.front());
  packets_.pop_front();
  return true;
}

void StreamReassembler::Reset() {
  length_bytes_seen_ = 0;
  body_length_ = 0;
  body_.clear();
  packets_.clear();
  framing_lost_ = false;
}
