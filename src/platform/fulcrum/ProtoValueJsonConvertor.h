#pragma once

#include <string>

#include "platform/lumen/ProtoValue.h"
#include "platform/win/Export.h"

// JSON text to and from ProtoValue, on jsoncpp.
//
// JSON      -> ProtoValue
// object    -> object (members sorted by key; of a key given twice the last wins)
// array     -> array
// string    -> wide text (UTF-8 decoded, \u escapes included)
// integer   -> integer; -2^63 .. 2^64-1, the unsigned range above INT64_MAX kept bit for bit
// fraction  -> integer, truncated toward zero and clamped to the int64 range (1.9 -> 1, -1.9 -> -1)
// true/false-> bool
// null      -> null
//
// Any JSON value is accepted as the root; callers that want an object check
// is_object(). Comments are allowed; anything after the root value, and
// nesting deeper than ProtoValue::kMaxDepth, fail.
namespace ProtoValueJsonConvertor {

// text is UTF-8. On failure returns false and leaves value unchanged.
VDD_API bool JsonStr2ProtoValue(const std::string& text, ProtoValue& value);
// The same for wide text (converted to UTF-8 first).
VDD_API bool JsonStr2ProtoValue(const std::wstring& text, ProtoValue& value);

// Compact UTF-8 JSON (non-ASCII characters written as they are, not escaped).
// Integers are written signed, so an unsigned value above INT64_MAX comes out
// negative.
VDD_API std::string ProtoValue2JsonStr(const ProtoValue& value);

}  // namespace ProtoValueJsonConvertor
