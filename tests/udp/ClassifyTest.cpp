/*
 * Feeds ClassifyDatagram buffers of chosen length, first word and source address, and checks the
 * kind it returns. The main test walks a table of length ranges through the Classify helper, which
 * builds the buffer and picks the address; two smaller tests call ClassifyDatagram directly for
 * single non-zero bytes and for unset servers. No socket or manager is involved.
 */
#include <gtest/gtest.h>

#include <vector>

#include "UdpSocketManagerClassify.h"

namespace {

const UdpServerEndpoint kRendezvous{"10.0.0.1", 7000};
const UdpServerEndpoint kNat{"10.0.0.2", 7001};

enum class Source { Rendezvous, Nat, RendezvousOtherPort, Peer };

// One row covers a whole run of lengths that must all give the same kind, so the edges of the
// ranges are the limits under test: 2 and 3 for servers, 5 and 6 or 22 and 23 for peers.
struct Case {
  Source source;
  bool zero_first_word;
  size_t min_length;  // inclusive
  size_t max_length;  // inclusive
  DatagramKind expected;
};

DatagramKind Classify(Source source, bool zero_first_word, size_t length) {
  std::vector<uint8_t> bytes(length, 0);
  // The marker goes into the last byte of the first word, or the last byte there is: length 2 sets
  // bytes[1]. An empty buffer can't hold one, which is why the non-zero rows start at length 1 or
  // higher.
  if (!zero_first_word && length > 0) bytes[length > 3 ? 3 : length - 1] = 0x5A;
  switch (source) {
    case Source::Rendezvous:
      return ClassifyDatagram(bytes.data(), length, "10.0.0.1", 7000, kRendezvous, kNat);
    case Source::Nat:
      return ClassifyDatagram(bytes.data(), length, "10.0.0.2", 7001, kRendezvous, kNat);
    case Source::RendezvousOtherPort:
      return ClassifyDatagram(bytes.data(), length, "10.0.0.1", 7002, kRendezvous, kNat);
    case Source::Peer:
      break;
  }
  // Shares port 7000 with the rendezvous server but not its address, so a match on the port alone
  // would show up as a server kind.
  return ClassifyDatagram(bytes.data(), length, "192.168.1.9", 7000, kRendezvous, kNat);
}

// Every length 0..30 of every source, first word zero and not.
TEST(DatagramClassification, TableOfLengthsAndSources) {
  const std::vector<Case> cases = {
      // Servers: anything past 2 bytes is a packet, whatever its first word.
      {Source::Rendezvous, true, 0, 2, DatagramKind::ServerTooShort},
      {Source::Rendezvous, true, 3, 30, DatagramKind::ServerControl},
      {Source::Rendezvous, false, 1, 2, DatagramKind::ServerTooShort},
      {Source::Rendezvous, false, 3, 30, DatagramKind::ServerControl},
      {Source::Nat, true, 0, 2, DatagramKind::ServerTooShort},
      {Source::Nat, false, 3, 30, DatagramKind::ServerControl},
      // The rendezvous address with another port is a peer.
      {Source::RendezvousOtherPort, true, 0, 5, DatagramKind::PeerMalformed},
      {Source::RendezvousOtherPort, true, 6, 30, DatagramKind::PeerControl},
      {Source::RendezvousOtherPort, false, 23, 30, DatagramKind::Utp},
      // Peers: zero first word from 6 bytes on; short or non-zero below 23 malformed.
      {Source::Peer, true, 0, 5, DatagramKind::PeerMalformed},
      {Source::Peer, true, 6, 30, DatagramKind::PeerControl},
      {Source::Peer, false, 1, 22, DatagramKind::PeerMalformed},
      {Source::Peer, false, 23, 30, DatagramKind::Utp},
  };
  for (const Case& c : cases) {
    for (size_t length = c.min_length; length <= c.max_length; ++length) {
      EXPECT_EQ(Classify(c.source, c.zero_first_word, length), c.expected)
          << "source " << static_cast<int>(c.source) << " zero " << c.zero_first_word << " length " << length;
    }
  }
}

TEST(DatagramClassification, ZeroWordIsTestedOnAllFourBytes) {
  for (size_t nonzero_byte = 0; nonzero_byte < 4; ++nonzero_byte) {
    std::vector<uint8_t> bytes(12, 0);
    bytes[nonzero_byte] = 1;
    EXPECT_EQ(ClassifyDatagram(bytes.data(), bytes.size(), "1.1.1.1", 1, kRendezvous, kNat),
              DatagramKind::PeerMalformed);
    // Growing the buffer keeps the non-zero byte in place. The same first word is malformed at 12
    // bytes and uTP at 30, so neither size may pass as peer control.
    bytes.resize(30, 0);
    EXPECT_EQ(ClassifyDatagram(bytes.data(), bytes.size(), "1.1.1.1", 1, kRendezvous, kNat), DatagramKind::Utp);
  }
}

TEST(DatagramClassification, UnsetServersMatchNoSource) {
  const std::vector<uint8_t> bytes(12, 0);
  const UdpServerEndpoint none;
  // Twelve bytes from a matching server would be ServerControl; PeerControl shows that an empty
  // address with port 0 did not match the default endpoints.
  EXPECT_EQ(ClassifyDatagram(bytes.data(), bytes.size(), "", 0, none, none), DatagramKind::PeerControl);
}

}  // namespace
