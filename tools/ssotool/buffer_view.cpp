#include "buffer_view.h"

#include <nlohmann/json.hpp>

#include "codec.h"
#include "text.h"

namespace ssotool {
namespace {

constexpr unsigned kLogonTokenBufferType = 100;

// Labels padded to one column, so the values line up.
std::string Field(const std::string& label, const std::string& value) {
  std::string line = label + ":";
  // "kind:" has 5 characters and gets 9 spaces. resize() also cuts, so a label may have at most 13
  // characters before its colon.
  line.resize(14, ' ');
  return line + value + "\n";
}

std::string Bytes(uint64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

}  // namespace

std::string Readable(const SsoBufferFields& fields) {
  std::string text = "SSO buffer, " + Bytes(fields.length) + "\n";
  text += Field("kind", std::to_string(fields.kind));
  for (size_t i = 0; i < fields.ids.size(); ++i) {
    text += Field("id" + std::to_string(i + 1), Quoted(fields.ids[i]));
  }
  text += Field("message", Bytes(fields.message.size()));
  text += HexDump(fields.message, "  ");
  return text;
}

std::string Readable(const LogonTokenFields& fields) {
  std::string text = "logon token buffer, " + Bytes(fields.length) + "\n";
  text += Field("logon token", Quoted(fields.logon_token));
  text += Field("server ID", Quoted(fields.server_id));
  return text;
}

std::string Json(const SsoBufferFields& fields) {
  nlohmann::ordered_json json;
  json["type"] = "sso";
  json["buffer_type"] = fields.kind;
  json["length"] = fields.length;
  json["kind"] = fields.kind;
  for (size_t i = 0; i < fields.ids.size(); ++i) {
    json["id" + std::to_string(i + 1)] = fields.ids[i];
  }
  json["message_length"] = fields.message.size();
  json["message_hex"] = EncodeHex(fields.message);
  return json.dump() + "\n";
}

std::string Json(const LogonTokenFields& fields) {
  nlohmann::ordered_json json;
  json["type"] = "logon_token";
  json["buffer_type"] = kLogonTokenBufferType;
  json["length"] = fields.length;
  json["logon_token"] = fields.logon_token;
  json["server_id"] = fields.server_id;
  return json.dump() + "\n";
}

std::string TypeLine(unsigned buffer_type) {
  const std::string byte = "first byte " + std::to_string(buffer_type);
  if (buffer_type >= 1 && buffer_type <= 99) {
    return "type: SSO buffer (" + byte + ", the SSO kind)\n";
  }
  if (buffer_type == kLogonTokenBufferType) {
    return "type: logon token buffer (" + byte + ")\n";
  }
  return "type: not a buffer of this format (" + byte + ")\n";
}

}  // namespace ssotool
