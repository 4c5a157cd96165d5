#include "tools/ssotool/buffers/buffer_view.h"

#include <nlohmann/json.hpp>

#include "tools/ssotool/buffers/codec.h"
#include "tools/ssotool/cli/text.h"

namespace ssotool {
namespace {

// Labels padded to one column, so the values line up.
std::string Field(const std::string& label, const std::string& value) {
  std::string line = label + ":";
  line.resize(14, ' ');
  return line + value + "\n";
}

std::string Bytes(uint64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// `"name":` and the value as JSON, each member but the first after a comma.
class JsonObject {
 public:
  explicit JsonObject(Sink& sink) : m_sink(sink) { m_sink.Write("{"); }

  template <typename Value>
  void Member(const char* name, const Value& value) {
    Name(name);
    m_sink.Write(nlohmann::json(value).dump());
  }
  // A member whose value is the hex digits of `bytes`, written in pieces.
  void HexMember(const char* name, std::span<const uint8_t> bytes) {
    Name(name);
    m_sink.Write("\"");
    WriteHexDigits(m_sink, bytes);
    m_sink.Write("\"");
  }
  void End() { m_sink.Write("}\n"); }

 private:
  void Name(const char* name) {
    m_sink.Write(m_first ? "\"" : ",\"");
    m_first = false;
    m_sink.Write(name);
    m_sink.Write("\":");
  }

  Sink& m_sink;
  bool m_first = true;
};

const char* const kIdNames[] = {"id1", "id2", "id3", "id4"};

}  // namespace

void WriteReadable(Sink& sink, const SsoBufferFields& fields) {
  std::string text = "SSO buffer, " + Bytes(fields.length) + "\n";
  text += Field("kind", std::to_string(fields.kind));
  for (size_t i = 0; i < fields.ids.size(); ++i) {
    text += Field(kIdNames[i], Quoted(fields.ids[i]));
  }
  text += Field("message", Bytes(fields.message.size()));
  sink.Write(text);
  WriteHexDump(sink, fields.message, "  ");
}

void WriteReadable(Sink& sink, const LogonTokenFields& fields) {
  sink.Write("logon token buffer, " + Bytes(fields.length) + "\n" +
             Field("logon token", Quoted(fields.logon_token)) +
             Field("server ID", Quoted(fields.server_id)));
}

void WriteJson(Sink& sink, const SsoBufferFields& fields) {
  JsonObject json(sink);
  json.Member("type", "sso");
  json.Member("buffer_type", fields.kind);
  json.Member("length", fields.length);
  json.Member("kind", fields.kind);
  for (size_t i = 0; i < fields.ids.size(); ++i) {
    json.Member(kIdNames[i], fields.ids[i]);
  }
  json.Member("message_length", fields.message.size());
  json.HexMember("message_hex", fields.message);
  json.End();
}

void WriteJson(Sink& sink, const LogonTokenFields& fields) {
  JsonObject json(sink);
  json.Member("type", "logon_token");
  json.Member("buffer_type", sso_buffer::kLogonTokenBufferType);
  json.Member("length", fields.length);
  json.Member("logon_token", fields.logon_token);
  json.Member("server_id", fields.server_id);
  json.End();
}

std::string TypeLine(unsigned buffer_type) {
  const std::string byte = "first byte " + std::to_string(buffer_type);
  if (sso_buffer::IsSSOKind(buffer_type)) {
    return "type: SSO buffer (" + byte + ", the SSO kind)\n";
  }
  if (buffer_type == sso_buffer::kLogonTokenBufferType) {
    return "type: logon token buffer (" + byte + ")\n";
  }
  return "type: not a buffer of this format (" + byte + ")\n";
}

}  // namespace ssotool
