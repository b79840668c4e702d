#pragma once

#include <json/json.h>

#include <cstdint>
#include <optional>
#include <string>

// Reading the JSON documents of the login service and the peer server
// without exceptions: jsoncpp throws on a type mismatch (a member of a
// non-object, asUInt64 of a negative number) and on very deep nesting, and
// nothing may throw out of the loop's callbacks.
namespace DAMainJson {

// Parses `text` (comments collected); false with the reader's messages in
// `errors` when it is not JSON.
bool Parse(const std::string& text, Json::Value& root, std::string& errors);
// The value's 64 bits when it is an integral number that fits 64 bits
// (negative numbers as their two's complement); nothing otherwise.
std::optional<uint64_t> Integral(const Json::Value& value);
// The member of an object; null for a missing member or a non-object.
const Json::Value& Member(const Json::Value& object, const char* key);
// A string's bytes; empty for every other kind.
std::string Text(const Json::Value& value);

}  // namespace DAMainJson
