/*
 * Turns JSON text into plain values in steps: Parse yields the root, Member descends from it, and
 * Integral or Text reads the leaf, checking its kind first.
 */
#include "DAMainJson.h"

#include <exception>

namespace DAMainJson {

bool Parse(const std::string& text, Json::Value& root, std::string& errors) {
  Json::Reader reader;
  try {
    if (reader.parse(text, root, true)) return true;
    errors = reader.getFormattedErrorMessages();
  } catch (const std::exception& failure) {  // the reader's nesting limit
    errors = failure.what();
  }
  // Drops anything read before the error, so Member on a failed root gives null.
  root = Json::Value();
  return false;
}

std::optional<uint64_t> Integral(const Json::Value& value) {
  if (!value.isIntegral()) return std::nullopt;
  if (value.isUInt64()) return value.asUInt64();
  // Only negative numbers get here: -1 becomes 0xFFFFFFFFFFFFFFFF.
  if (value.isInt64()) return static_cast<uint64_t>(value.asInt64());
  return std::nullopt;  // an integral double beyond 64 bits
}

const Json::Value& Member(const Json::Value& object, const char* key) {
  // Static, so the returned reference outlives the call.
  static const Json::Value null;
  if (!object.isObject()) return null;
  const Json::Value* member = object.find(key, key + std::char_traits<char>::length(key));
  return member != nullptr ? *member : null;
}

std::string Text(const Json::Value& value) {
  return value.isString() ? value.asString() : std::string();
}

}  // namespace DAMainJson
