#pragma once

#include <cstdint>
#include <memory>

// What the UDP side reports to the UI thread. The value is a peer id for the
// peer events, the NAT type for EVT_NAT_TYPE and 0 otherwise.
enum eEventType : int {
  EVT_PEER_CONNECTING = 0,   // an outgoing uTP connection record was made after a pong
  EVT_PEER_ACCEPTED = 1,     // an incoming uTP connection was accepted
  EVT_PEER_CLOSED = 2,       // a connection went without being asked, or a punch attempt failed
  EVT_SERVER_CONNECTED = 3,  // the rendezvous login is up
  EVT_SERVER_LOST = 4,       // the rendezvous login was lost or refused
  EVT_PEER_PACKET = 5,       // one packet from a peer; the payload holds its body
  // 6 is never raised.
  EVT_NAT_TYPE = 7,          // NAT detection finished: 1 failed, 2 symmetric, 3 cone, 4 dynamic
};

// The payload of an event: for EVT_PEER_PACKET the packet body (the bytes
// after the length field, command first); no other event has one.
struct utp_callback_data {
  std::unique_ptr<uint8_t[]> data;
  uint32_t length = 0;
};

// The reference-counted holder that carries a payload from the worker to the
// UI thread. Its count is thread-safe: the worker makes it, the UI thread
// drops the last reference once the event has run, which frees the block. A
// receiver that keeps the bytes copies them.
using utp_callback_data_ref = std::shared_ptr<const utp_callback_data>;

// The receiver of the events, run on the UI thread; payload is null except
// for EVT_PEER_PACKET.
using EventCallback = void (*)(unsigned value, eEventType type, utp_callback_data_ref payload);
