#pragma once

#include "platform/lumen/ProtoValue.h"
#include "platform/win/Export.h"

// The numbered notifications ("DA events") the library posts to its listeners.
// Each carries two integers and a value whose meaning depends on the event.
enum DAEventId : unsigned int {
  DAEVT_LOGIN_RESULT = 1,
  DAEVT_SEARCH_SOURCE_RESULT = 3,
  DAEVT_PEER_STATE = 5,
  DAEVT_PEER_CONNECTED = 6,
  DAEVT_HTTP_PEER_HEADER = 7,
  DAEVT_HTTP_PEER_REDIRECT = 8,
  DAEVT_HTTP_PEER_RETRY = 10,
  DAEVT_UDP_SERVER_CONNECTED = 11,
  DAEVT_UDP_SERVER_LOST = 12,
  DAEVT_UDP_PEER_CONNECT = 13,
  DAEVT_UDP_PEER_ACCEPTED = 14,
  DAEVT_UDP_PEER_CLOSED = 15,
  DAEVT_PS_DISCONNECTED = 16,
  DAEVT_PEER_REQUEST_FILE = 19,
  DAEVT_LAN_SEARCH_REQUEST = 20,
  DAEVT_HTTP_TRANSFER = 21,
};

// A receiver of DA events, called synchronously on the UI thread. Listeners
// are not owned by the controller, so the interface has no virtual destructor.
class VDD_API DAEventListener {
 public:
  virtual void OnDAEvent(unsigned long id, unsigned int a, long b, const ProtoValue& value) = 0;

 protected:
  ~DAEventListener() = default;
};
