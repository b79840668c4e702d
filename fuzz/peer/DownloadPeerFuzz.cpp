// Plays an arbitrary sender against a P2P download peer: the input is a
// block and a sequence of pieces (offset relative to where the block stands,
// length, last flag, a broken CRC, or a new block on the same peer). After
// every piece the target file must hold the sender's bytes exactly where the
// block says they were written, its old bytes everywhere else, and a block
// must end at most once.
//
//   input: [u16 block start][u16 block length] then per piece
//          [i8 offset shift][u16 length][u8 flags: 1 last, 2 bad CRC, 4 new block]

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "../../tests/Peer/PeerTestSupport.h"
#include "DAEvents.h"
#include "Peer/RXDownloadPeer.h"
#include "Protocol/Crc32.h"
#include "platform/lumen/CodeConversion.h"

namespace {

constexpr size_t kFileSize = 1 << 16;

std::string Bytes(unsigned seed) {
  std::string bytes(kFileSize, '\0');
  uint32_t x = seed;
  for (char& c : bytes) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  return bytes;
}

const std::string& Original() {
  static const std::string bytes = Bytes(1);
  return bytes;
}
const std::string& Source() {
  static const std::string bytes = Bytes(2);
  return bytes;
}
// One target file per process, removed when the process exits.
const std::string& TargetPath() {
  static const struct TargetFile {
    std::string path = "/tmp/vdd-download-peer-fuzz-" + std::to_string(getpid()) + ".bin";
    ~TargetFile() { unlink(path.c_str()); }
  } file;
  return file.path;
}

std::string ReadTarget() {
  std::string bytes(kFileSize + 1, '\0');
  std::ifstream in(TargetPath(), std::ios::binary);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

struct Reader {
  const uint8_t* data;
  size_t size;
  bool Take(size_t n) { return size >= n; }
  uint8_t u8() {
    --size;
    return *data++;
  }
  uint16_t u16() {
    const uint16_t high = u8();
    return static_cast<uint16_t>(high << 8 | u8());
  }
};

void NewBlock(Requested_Block_Struct& block, uint16_t start, uint16_t length) {
  block.start = start;
  block.end = std::min<uint64_t>(kFileSize - 1, block.start + length % 20000);
  block.transferred = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  if (!in.Take(4)) return 0;
  std::ofstream(TargetPath(), std::ios::binary | std::ios::trunc).write(Original().data(), kFileSize);

  peer_test::FakeController controller;
  CRXDownloadPeer peer(7, L"10.0.0.1", 5000, false, CodeConversion::utf82t(TargetPath()), 0);
  Requested_Block_Struct block;
  NewBlock(block, in.u16(), in.u16());
  if (!peer.DownloadPartFile(&block)) __builtin_trap();
  peer.OnPeerConnect();
  peer.OnPeerReady(0);

  // Bytes written so far, by earlier blocks and this one: [start, start + transferred) each.
  std::string expected = Original();
  size_t endsBefore = 0;
  while (in.Take(4)) {
    const auto shift = static_cast<int8_t>(in.u8());
    const uint16_t length = in.u16();
    const uint8_t flags = in.u8();
    if (flags & 4) {
      NewBlock(block, length, static_cast<uint16_t>(static_cast<uint8_t>(shift) * 97u));  // start, length
      peer.DownloadPartFile(&block);
      endsBefore = controller.Codes(DAEVT_PEER_STATE).size();
      continue;
    }
    const uint64_t offset = block.start + block.transferred + static_cast<int64_t>(shift);
    const size_t count = length % 9000;
    if (offset > kFileSize || offset + count > kFileSize) continue;
    const std::string bytes = Source().substr(offset, count);
    peer.OnPartFileData(offset, bytes, Crc32(bytes.data(), bytes.size()) ^ ((flags & 2) ? 1u : 0u), flags & 1);

    expected.replace(block.start, block.transferred, Source().substr(block.start, block.transferred));
    if (ReadTarget() != expected) __builtin_trap();
    if (controller.Codes(DAEVT_PEER_STATE).size() > endsBefore + 1) __builtin_trap();
  }
  peer.CancelPartFile();
  return 0;
}
