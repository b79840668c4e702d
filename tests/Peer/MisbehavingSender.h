#pragma once

// The sending side of a transfer gone wrong on purpose: it answers a file
// request like any client, then sends pieces through the controller's real
// SendPartFile path, with offsets, lengths, CRCs and last flags chosen to
// break one rule of the receiving peer each.
//
// Every case but "silent" and "empty" first sends one good piece of
// kGoodPiece bytes at the range start, so the receiver has something it
// must keep and the bad piece must not overwrite.
//
//   case      after the good piece                              receiver
//   gap       a piece one byte past where the block stands      (3, 107)
//   outside   a piece running one byte past the range end       (3, 108)
//   badcrc    the next piece with its CRC off by one bit        (3, 109)
//   close     the connection closed                             (3, 101)
//   short     the next piece, flagged last, well before the end (0, 0)
//   silent    (no good piece) nothing at all                    (3, 102)
//   empty     (no good piece) an empty piece flagged last       (3, 4)

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "DAMain.h"
#include "Protocol/Crc32.h"

namespace misbehave {

constexpr uint32_t kGoodPiece = 1000;

inline bool IsCase(const std::string& name) {
  for (const char* known : {"gap", "outside", "badcrc", "close", "short", "silent", "empty"})
    if (name == known) return true;
  return false;
}

// Bytes [offset, offset + length) of the served file (shorter at its end).
inline std::vector<uint8_t> ReadRange(const std::string& path, uint64_t offset, uint32_t length) {
  std::vector<uint8_t> bytes(length);
  std::ifstream file(path, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset));
  file.read(reinterpret_cast<char*>(bytes.data()), length);
  bytes.resize(static_cast<size_t>(file.gcount()));
  return bytes;
}

class Sender {
 public:
  Sender(std::string path, unsigned int peerId) : path_(std::move(path)), peerId_(peerId) {}

  // Sends what `name` calls for in answer to a request for [start, start + length).
  void Run(const std::string& name, uint64_t start, uint32_t length) {
    if (name == "silent") return;
    if (name == "empty") {
      Piece(start, {}, true);
      return;
    }
    Piece(start, ReadRange(path_, start, kGoodPiece), false);
    const uint64_t next = start + kGoodPiece;
    if (name == "gap") {
      Piece(next + 1, ReadRange(path_, next + 1, kGoodPiece), false);
    } else if (name == "outside") {
      Piece(next, ReadRange(path_, next, length - kGoodPiece + 1), true);
    } else if (name == "badcrc") {
      const std::vector<uint8_t> data = ReadRange(path_, next, kGoodPiece);
      Send(next, data, Crc32(data.data(), data.size()) ^ 1u, false);
    } else if (name == "close") {
      CDAMain::Instance().RemovePeer(peerId_);
    } else if (name == "short") {
      Piece(next, ReadRange(path_, next, kGoodPiece), true);
    }
  }

 private:
  void Piece(uint64_t offset, const std::vector<uint8_t>& data, bool last) {
    Send(offset, data, Crc32(data.data(), data.size()), last);
  }
  void Send(uint64_t offset, const std::vector<uint8_t>& data, uint32_t crc, bool last) {
    CDAMain::Instance().L2P_P2PSendPartFile(data.data(), data.size(), crc, offset, last, peerId_);
  }

  std::string path_;
  unsigned int peerId_;
};

}  // namespace misbehave
