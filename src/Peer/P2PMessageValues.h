#pragma once

#include "Protocol/P2PMessages.h"
#include "platform/lumen/ProtoValue.h"

// The host's form of the peer-to-peer messages: a ProtoValue object keyed
// by the field names ("strClientDefVer", "ui8Platform", "ui8Status",
// "strKeyword", "ui64Offset", "ui32Len", "ui16Code", "strMsg"). Texts are
// wide in the value and UTF-8 on the wire; integers are cut to the field's
// width; a missing key gives 0 or an empty text.

L2P_P2P_HelloFields HelloFromValue(const ProtoValue& value);
L2P_P2P_HelloReplyFields HelloReplyFromValue(const ProtoValue& value);
L2P_P2P_RequestFileFields RequestFileFromValue(const ProtoValue& value);
L2P_P2P_RequestFileReplyFields RequestFileReplyFromValue(const ProtoValue& value);
L2P_P2P_SendPartFileReplyFields SendPartFileReplyFromValue(const ProtoValue& value);
L2P_P2P_CancelPartFileFields CancelPartFileFromValue(const ProtoValue& value);

// {"strKeyword", "ui64Offset", "ui32Len"} of a received request.
ProtoValue RequestFileToValue(const L2P_P2P_RequestFileFields& request);

// What this library says about itself in a Hello: {"strClientDefVer":
// "0.2.25", "ui8Platform": 1}; a HelloReply adds "ui8Status": 0.
ProtoValue OwnHelloValue();
ProtoValue OwnHelloReplyValue();
