#pragma once

// uTP version 0 with the classic free-function API.
//
// Ownership: a UTPContext holds every socket of one UDP endpoint. It is given
// the endpoint's send function at creation; every datagram of every socket of
// the context leaves through it. There is no process-wide state: two contexts
// (two endpoints) can live in one process, which the simulated-network tests
// rely on. A context and its sockets are confined to one thread.
//
// Time comes from the platform clock (GetMonotonicMicros), randomness from the
// context's random source; the layer owns no socket, thread or timer.
//
// Socket lifetime: a socket stays valid until it reports UTP_STATE_DESTROY
// through on_state; after that callback returns it must not be touched.
// Sockets still alive when the context is destroyed are freed with it,
// without callbacks.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

struct UTPContext;
struct UTPSocket;

// States reported through on_state.
enum UTPState : int {
  UTP_STATE_CONNECT = 1,   // the connection is established (connecting side)
  UTP_STATE_WRITABLE = 2,  // the window opened again after UTP_Write could not take everything
  UTP_STATE_EOF = 3,       // the peer closed; everything it sent has been delivered
  UTP_STATE_DESTROY = 4,   // the socket is finished and is freed after this callback
};

// Datagram send function of an endpoint: called once per datagram.
using SendToProc = void (*)(void* userdata, const uint8_t* bytes, size_t count, const sockaddr* to,
                            socklen_t tolen);
// Called when an incoming SYN created a new socket (already connected).
using UTPGotIncomingConnection = void (*)(void* userdata, UTPSocket* socket);
// Random source: returns 32 random bits.
using UTPRandomProc = uint32_t (*)(void* userdata);

struct UTPFunctionTable {
  void (*on_read)(void* userdata, const uint8_t* bytes, size_t count);
  void (*on_write)(void* userdata, uint8_t* bytes, size_t count);
  size_t (*get_rb_size)(void* userdata);
  void (*on_state)(void* userdata, int state);
  void (*on_error)(void* userdata, int errcode);
  void (*on_overhead)(void* userdata, bool send, size_t count, int type);
};

// Kinds reported through on_overhead (bytes on the wire that are not payload).
enum UTPOverheadType : int {
  UTP_OVERHEAD_HEADER = 0,   // header and extensions of a data packet
  UTP_OVERHEAD_ACK = 1,      // STATE packets
  UTP_OVERHEAD_CONTROL = 2,  // SYN, FIN, RESET
  UTP_OVERHEAD_RETRANSMIT = 3,
};

// Counters of one context: every path that drops a datagram counts it.
struct UTPContextStats {
  uint64_t received = 0;            // datagrams handed to UTP_IsIncomingUTP
  uint64_t not_utp = 0;             // rejected as not uTP version 0
  uint64_t delivered = 0;           // routed to a live socket
  uint64_t syn_accepted = 0;        // new incoming sockets
  uint64_t syn_duplicate = 0;       // repeated SYNs answered again
  uint64_t syn_dropped_full = 0;    // SYNs refused: too many half-open sockets
  uint64_t reset_sent = 0;          // RESETs answered for unknown connections
  uint64_t reset_suppressed = 0;    // unknown-connection packets not answered (remembered or memory full)
  uint64_t dropped_out_of_window = 0;  // data too far ahead or beyond the receive buffer
  uint64_t dropped_bad_ack = 0;     // acknowledgement of packets never sent
  uint64_t duplicates = 0;          // data received more than once
  uint64_t sent = 0;                // datagrams sent
  uint64_t retransmits = 0;         // DATA/FIN/SYN sent again
  uint64_t fast_retransmits = 0;
  uint64_t timeouts = 0;
};

// Context ------------------------------------------------------------------
UTPContext* UTP_CreateContext(SendToProc send, void* userdata);
void UTP_DestroyContext(UTPContext* context);
// Replaces the default random source (seeded from the system).
void UTP_SetRandomSource(UTPContext* context, UTPRandomProc random, void* userdata);
// Largest datagram the context sends, header included (default 1400, range 150..65000).
void UTP_SetPacketSize(UTPContext* context, size_t bytes);
const UTPContextStats& UTP_GetContextStats(const UTPContext* context);
size_t UTP_GetSocketCount(const UTPContext* context);

// Sockets ------------------------------------------------------------------
// Creates an outgoing socket for an IPv4 peer with the caller's seed: receive
// id = seed, send id = seed + 1; the SYN carries the seed. Null for a seed of
// 0 or 0xFFFFFFFF (an id would be 0) or for an address that is not IPv4.
UTPSocket* UTP_Create(UTPContext* context, uint32_t seed, const sockaddr* to, socklen_t tolen);
void UTP_SetCallbacks(UTPSocket* socket, const UTPFunctionTable* functions, void* userdata);
// SO_SNDBUF bounds the bytes in flight, SO_RCVBUF the advertised window.
bool UTP_SetSockopt(UTPSocket* socket, int option, int value);
void UTP_Connect(UTPSocket* socket);

// Hands one received datagram to the context. True when it was a uTP version 0
// packet (whatever became of it), false when it is not uTP. A SYN for a new
// connection creates a socket whose seed is the SYN's connection id and hands
// it to `incoming(incoming_userdata, socket)`; the socket then belongs to the
// caller, who sets its callbacks (or closes it).
bool UTP_IsIncomingUTP(UTPContext* context, UTPGotIncomingConnection incoming, void* incoming_userdata,
                       const uint8_t* bytes, size_t count, const sockaddr* from, socklen_t fromlen);
// Sends the acknowledgements that were held back. A caller that reads many
// datagrams in one batch calls this after the batch; otherwise they go out
// by UTP_CheckTimeouts within 100 ms or once 2400 bytes are unacknowledged.
void UTP_IssueDeferredAcks(UTPContext* context);
// A caller that always calls UTP_IssueDeferredAcks after each batch of
// datagrams may let every acknowledgement wait for it: one ACK per socket
// and batch instead of one per 2400 bytes. Off by default.
void UTP_SetAckAtBatchEnd(UTPContext* context, bool enabled);

// Pull model: `bytes` are waiting; the layer asks for them through on_write
// as the window allows. True when all were taken; otherwise WRITABLE follows.
bool UTP_Write(UTPSocket* socket, size_t bytes);
// Timers of every socket of the context; call it every 50 ms or so.
void UTP_CheckTimeouts(UTPContext* context);
// Graceful close: data already taken is still delivered, then FIN.
void UTP_Close(UTPSocket* socket);

// Read-only accessors ---------------------------------------------------------
bool UTP_GetPeerName(const UTPSocket* socket, sockaddr* address, socklen_t* length);
uint32_t UTP_GetSeed(const UTPSocket* socket);  // the caller's seed, or the accepted SYN's id
uint32_t UTP_GetRecvId(const UTPSocket* socket);
uint32_t UTP_GetSendId(const UTPSocket* socket);
int UTP_GetState(const UTPSocket* socket);       // 0 before CONNECT, then the last state reported
size_t UTP_GetBytesInFlight(const UTPSocket* socket);
size_t UTP_GetSendWindow(const UTPSocket* socket);  // min(congestion, peer, SO_SNDBUF) in bytes
uint32_t UTP_GetRttMs(const UTPSocket* socket);
UTPContext* UTP_GetContext(const UTPSocket* socket);
