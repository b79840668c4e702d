#pragma once

#include "Protocol/P2PMessages.h"
#include "Protocol/PsMessages.h"
#include "UdpPacket.h"

// Every message body of the peer-server and UDP control protocols, for code
// that treats them all alike: round-trip tests, fuzzers, packet dumps.
template <class... Fields>
struct MessageList {};

using AllPsMessages =
    MessageList<C2PS_ConnectFields, PS2C_ConnectFields, C2PS_LoginFields, PS2C_LoginFields, C2PS_HeartBitFields,
                C2PS_ShareFileFields, PS2C_ShareFileFields, C2PS_SearchSourceFields, PS2C_SearchSourceFields,
                C2PS_ConnectBackRequestFields, PS2C_ConnectBackRequestFields, PS2C_ConnectBackResponseFields,
                PS2C_SysConfigFields, C2PS_UserInfoFields, PS2C_UserInfoFields, C2PS_NatCheckResultFields>;

using AllUdpMessages =
    MessageList<L2PS_UDP_LoginFields, PS2L_UDP_LoginFields, L2PS_UDP_KeepAliveFields, PS2L_UDP_KeepAliveFields,
                L2PS_UDP_GetSelfAddrFields, PS2L_UDP_GetSelfAddrFields, L2P_UDP_PingFields, L2P_UDP_PongFields,
                L2P_UDP_DeliverPingFields>;

using AllP2PMessages =
    MessageList<L2P_P2P_HelloFields, L2P_P2P_HelloReplyFields, L2P_P2P_RequestFileFields,
                L2P_P2P_RequestFileReplyFields, L2P_P2P_SendPartFileFields, L2P_P2P_SendPartFileReplyFields,
                L2P_P2P_CancelPartFileFields>;

// Calls visit.template operator()<Fields>() for every message of the list.
template <class... Fields, class Visit>
void ForEachMessage(MessageList<Fields...>, Visit&& visit) {
  (visit.template operator()<Fields>(), ...);
}
