/*
 * Converts between JSON text and ProtoValue by way of a jsoncpp tree. Reading parses the text into
 * a Json::Value and then copies it node by node into a ProtoValue; writing builds the tree first
 * and lets jsoncpp print it. Text is UTF-8 on the JSON side and wide on the ProtoValue side. A
 * round trip is not exact, since a fraction becomes an integer on reading.
 */
#include "platform/fulcrum/ProtoValueJsonConvertor.h"

#include <json/json.h>

#include <cmath>
#include <exception>
#include <memory>
#include <utility>

#include "platform/lumen/CodeConversion.h"

namespace ProtoValueJsonConvertor {

namespace {

// Saturates before casting, because converting a double outside the int64 range is undefined
// behaviour in C++. For example 1e19 gives INT64_MAX, while -1.9 is in range and gives -1.
int64_t TruncateDouble(double d) {
  // 2^63 is exact as a double; anything at or past it saturates.
  constexpr double kLimit = 9223372036854775808.0;
  if (d >= kLimit) return INT64_MAX;
  if (d <= -kLimit) return INT64_MIN;
  return static_cast<int64_t>(std::trunc(d));
}

// False when arrays and objects nest deeper than ProtoValue::kMaxDepth.
bool FromJson(const Json::Value& json, ProtoValue& out, int depth) {
  switch (json.type()) {
    case Json::nullValue: out = ProtoValue(); return true;
    case Json::intValue: out = ProtoValue(static_cast<long long>(json.asInt64())); return true;
    case Json::uintValue: out = ProtoValue(static_cast<unsigned long long>(json.asUInt64())); return true;
    case Json::realValue: out = ProtoValue(static_cast<long long>(TruncateDouble(json.asDouble()))); return true;
    case Json::stringValue: out = ProtoValue(CodeConversion::utf82t(json.asString())); return true;
    case Json::booleanValue: out = ProtoValue(json.asBool()); return true;
    case Json::arrayValue:
      // The root has depth 1, so kMaxDepth nested containers pass and one more fails. Scalars are
      // not checked, so the deepest container may still hold them.
      if (depth > ProtoValue::kMaxDepth) return false;
      // The empty container comes first; each child is then converted in place, in the slot that
      // append returns.
      out = ProtoValue(arrayValue);
      for (const auto& element : json)
        if (!FromJson(element, out.append(ProtoValue()), depth + 1)) return false;
      return true;
    case Json::objectValue:
      if (depth > ProtoValue::kMaxDepth) return false;
      out = ProtoValue(objectValue);
      for (auto it = json.begin(); it != json.end(); ++it)
        if (!FromJson(*it, out[CodeConversion::utf82t(it.name())], depth + 1)) return false;
      return true;
  }
  return false;
}

Json::Value ToJson(const ProtoValue& value) {
  switch (value.type()) {
    case nullValue: return Json::Value();
    case integerValue: return Json::Value(static_cast<Json::Int64>(value.integer64()));
    case stringValue: return Json::Value(CodeConversion::t2utf8(value.string()));
    case booleanValue: return Json::Value(value.boolean());
    case arrayValue: {
      Json::Value array(Json::arrayValue);
      for (const auto& element : value.elements()) array.append(ToJson(element));
      return array;
    }
    case objectValue: {
      Json::Value object(Json::objectValue);
      for (const auto& [key, member] : value.members()) object[CodeConversion::t2utf8(key)] = ToJson(member);
      return object;
    }
  }
  return Json::Value();
}

std::unique_ptr<Json::CharReader> MakeReader() {
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  builder["collectComments"] = false;
  builder["failIfExtra"] = true;
  builder["allowTrailingCommas"] = false;
  // jsoncpp counts scalars as a level too; FromJson applies the exact limit.
  builder["stackLimit"] = ProtoValue::kMaxDepth + 1;
  return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

}  // namespace

bool JsonStr2ProtoValue(const std::string& text, ProtoValue& value) {
  Json::Value root;
  std::string errors;
  try {
    if (!MakeReader()->parse(text.data(), text.data() + text.size(), &root, &errors)) return false;
  } catch (const std::exception&) {
    return false;  // jsoncpp throws when the nesting passes its stack limit
  }
  // Converting into a local keeps the caller's value unchanged when FromJson gives up half way
  // through the tree.
  ProtoValue converted;
  if (!FromJson(root, converted, 1)) return false;
  value = std::move(converted);
  return true;
}

bool JsonStr2ProtoValue(const std::wstring& text, ProtoValue& value) {
  return JsonStr2ProtoValue(CodeConversion::t2utf8(text), value);
}

std::string ProtoValue2JsonStr(const ProtoValue& value) {
  Json::StreamWriterBuilder builder;
  // An empty indentation makes jsoncpp write the whole document on one line.
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, ToJson(value));
}

}  // namespace ProtoValueJsonConvertor
