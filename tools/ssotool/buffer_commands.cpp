// The buffer commands: pack, unpack, token pack, token unpack and inspect,
// all through CSSOBufferHelper. Every command builds its whole output first
// and writes it only once nothing can fail any more.

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "QUONSecurityLite/SSOBufferHelper.h"
#include "QUONSecurityLite/SSOException.h"
#include "buffer_view.h"
#include "codec.h"
#include "commands.h"
#include "io.h"
#include "tamlib/exception.h"
#include "text.h"
#include "tool_errors.h"
#include "trace_sinks.h"

namespace ssotool {
namespace {

using QuonlibsecurityLite103::CSSOBufferHelper;
using QuonlibsecurityLite103::CSSOException;
using TamLib201::SWCharString;

constexpr unsigned kLogonTokenBufferType = 100;

// A buffer that CSSOBufferHelper packed, handed back through FreeBuffer.
class PackedBuffer {
 public:
  PackedBuffer() = default;
  ~PackedBuffer() { CSSOBufferHelper::FreeBuffer(&m_pBuffer); }
  PackedBuffer(const PackedBuffer&) = delete;
  PackedBuffer& operator=(const PackedBuffer&) = delete;

  unsigned char** out() { return &m_pBuffer; }
  uint64_t* length() { return &m_length; }
  std::span<const uint8_t> bytes() const { return {m_pBuffer, m_length}; }

 private:
  unsigned char* m_pBuffer = nullptr;
  uint64_t m_length = 0;
};

// Runs one CSSOBufferHelper operation. A refusal becomes one ToolFailure
// line, "the library refused <what>: ", then the library's own trace of it
// where there is one, else what the exception carries.
template <typename Operation>
void CallHelper(const std::string& what, Operation operation) {
  // Made before the operation runs and alive until its exception has been handled, so that
  // LastTrace can tell what was traced in between. Exceptions of other types pass through
  // unchanged.
  RefusalRecorder recorder;
  try {
    operation();
  } catch (const CSSOException& xn) {
    const std::optional<std::string> trace = recorder.LastTrace();
    throw ToolFailure("the library refused " + what + ": " +
                      (trace ? *trace : Describe(xn)));
  } catch (const TamLib201::CTamException& xn) {
    throw ToolFailure("the library refused " + what + ": " + xn.what());
  }
}

// --- the options every command shares ---------------------------------------

void AddFormatOption(CLI::App& command, const std::string& name, Format& format,
                     const std::string& help) {
  command.add_option(name, format, help)
      ->transform(CLI::CheckedTransformer(FormatNames(), CLI::ignore_case))
      ->option_text("raw|hex|base64 (default raw)");
}

struct Input {
  std::string path = kStdStream;
  Format format = Format::kRaw;
};

void AddInputOptions(CLI::App& command, Input& input) {
  command.add_option("input", input.path,
                     "The buffer's file; - (the default) reads standard input");
  AddFormatOption(command, "--in-format", input.format,
                  "How the input holds the buffer: raw, hex or base64");
}

std::vector<uint8_t> ReadBuffer(const Input& input) {
  const std::string name = InputName(input.path);
  std::vector<uint8_t> bytes = Decode(ReadAll(input.path), input.format, name);
  if (bytes.empty()) throw ToolFailure(name + " holds no buffer (0 bytes)");
  return bytes;
}

struct Output {
  std::string path = kStdStream;
  Format format = Format::kRaw;
};

void AddOutputOption(CLI::App& command, Output& output) {
  command.add_option("-o,--output", output.path,
                     "Where the output goes; - (the default) is standard "
                     "output. A file is written whole or not at all");
}

// --- pack -------------------------------------------------------------------

struct PackOptions {
  int kind = 0;
  std::string ids[4];
  std::optional<std::string> message_file;
  std::optional<std::string> message_hex;
  Format message_format = Format::kRaw;
  Output output;
};

std::vector<uint8_t> ReadMessage(const PackOptions& options) {
  std::vector<uint8_t> message;
  if (options.message_hex) {
    message = Decode(*options.message_hex, Format::kHex, "--message-hex");
  } else if (options.message_file) {
    message = Decode(ReadAll(*options.message_file), options.message_format,
                     InputName(*options.message_file));
  }
  if (message.size() > std::numeric_limits<uint32_t>::max()) {
    throw ToolFailure("the message is longer than 4294967295 bytes");
  }
  return message;
}

int RunPack(const PackOptions& options) {
  SWCharString ids[4];
  for (int i = 0; i < 4; ++i) {
    ids[i] = WideArgument(options.ids[i], "--id" + std::to_string(i + 1));
  }
  const std::vector<uint8_t> message = ReadMessage(options);
  PackedBuffer packed;
  CallHelper("to pack the buffer", [&] {
    CSSOBufferHelper::PackBuffer(
        static_cast<unsigned char>(options.kind), ids[0], ids[1], ids[2],
        ids[3], message.empty() ? nullptr : message.data(),
        static_cast<uint32_t>(message.size()), packed.out(), packed.length());
  });
  WriteAll(options.output.path, Encode(packed.bytes(), options.output.format));
  return kExitOk;
}

void AddPackCommand(CLI::App& app, Action& action) {
  auto options = std::make_shared<PackOptions>();
  CLI::App* command = app.add_subcommand(
      "pack", "Pack an SSO buffer from a kind, four ID texts and a message");
  command->footer(kExitCodesFooter);
  command
      ->add_option("--kind", options->kind,
                   "The SSO kind, the buffer's first byte; the library "
                   "accepts 1 to 99")
      ->required()
      ->check(CLI::Range(0, 255));
  command->add_option("--id1", options->ids[0], "First ID text (not empty)")
      ->required();
  command->add_option("--id2", options->ids[1], "Second ID text");
  command->add_option("--id3", options->ids[2], "Third ID text");
  command->add_option("--id4", options->ids[3],
                      "Fourth ID text (an empty one travels as \".\")");
  CLI::Option* file = command->add_option(
      "--message-file", options->message_file,
      "Read the message from this file; - reads standard input");
  CLI::Option* hex = command->add_option("--message-hex", options->message_hex,
                                         "The message as hex digits");
  file->excludes(hex);
  AddFormatOption(*command, "--in-format", options->message_format,
                  "How --message-file holds the message: raw, hex or base64");
  AddFormatOption(*command, "--out-format", options->output.format,
                  "How to write the buffer: raw, hex or base64");
  AddOutputOption(*command, options->output);
  command->callback(
      [&action, options] { action = [options] { return RunPack(*options); }; });
}

// --- unpack -----------------------------------------------------------------

SsoBufferFields UnpackSso(std::span<const uint8_t> bytes) {
  SWCharString ids[4];
  unsigned char kind = 0;
  const unsigned char* message = nullptr;
  uint32_t messageLength = 0;
  CallHelper("the buffer", [&] {
    CSSOBufferHelper::UnPackBuffer(bytes.data(), bytes.size(), ids[0], ids[1],
                                   ids[2], ids[3], kind, &message,
                                   &messageLength);
  });
  SsoBufferFields fields;
  fields.length = bytes.size();
  fields.kind = kind;
  for (int i = 0; i < 4; ++i) fields.ids[i] = Utf8(ids[i]);
  if (message != nullptr)
    fields.message.assign(message, message + messageLength);
  return fields;
}

LogonTokenFields UnpackLogonToken(std::span<const uint8_t> bytes) {
  SWCharString token;
  SWCharString serverId;
  // The overload with two texts reads a logon token buffer. The texts are converted to UTF-8 here
  // because the view prints narrow text.
  CallHelper("the buffer", [&] {
    CSSOBufferHelper::UnPackBuffer(bytes.data(), bytes.size(), token, serverId);
  });
  LogonTokenFields fields;
  fields.length = bytes.size();
  fields.logon_token = Utf8(token);
  fields.server_id = Utf8(serverId);
  return fields;
}

struct UnpackOptions {
  Input input;
  bool json = false;
  Output output;
  std::optional<std::string> message_out;
  Format message_format = Format::kRaw;
};

template <typename Fields>
std::string Shown(const Fields& fields, bool json) {
  return json ? Json(fields) : Readable(fields);
}

int RunUnpack(const UnpackOptions& options) {
  const SsoBufferFields fields = UnpackSso(ReadBuffer(options.input));
  const std::string shown = Shown(fields, options.json);
  if (options.message_out) {
    WriteAll(*options.message_out,
             Encode(fields.message, options.message_format));
  }
  WriteAll(options.output.path, shown);
  return kExitOk;
}

void AddViewOptions(CLI::App& command, Input& input, bool& json,
                    Output& output) {
  AddInputOptions(command, input);
  command.add_flag("--json", json,
                   "Print the fields as one JSON object on one line");
  AddOutputOption(command, output);
}

void AddUnpackCommand(CLI::App& app, Action& action) {
  auto options = std::make_shared<UnpackOptions>();
  CLI::App* command = app.add_subcommand(
      "unpack", "Unpack an SSO buffer and show its kind, ID texts and message");
  command->footer(kExitCodesFooter);
  AddViewOptions(*command, options->input, options->json, options->output);
  command->add_option("--message-out", options->message_out,
                      "Also write the message bytes to this file (- is "
                      "standard output)");
  AddFormatOption(*command, "--out-format", options->message_format,
                  "How --message-out writes the message: raw, hex or base64");
  command->callback([&action, options] {
    action = [options] { return RunUnpack(*options); };
  });
}

// --- token pack, token unpack -----------------------------------------------

struct TokenPackOptions {
  std::string token;
  std::string server_id;
  Output output;
};

int RunTokenPack(const TokenPackOptions& options) {
  const SWCharString token = WideArgument(options.token, "--token");
  const SWCharString serverId = WideArgument(options.server_id, "--server-id");
  PackedBuffer packed;
  CallHelper("to pack the buffer", [&] {
    CSSOBufferHelper::PackBuffer(token, serverId, packed.out(),
                                 packed.length());
  });
  WriteAll(options.output.path, Encode(packed.bytes(), options.output.format));
  return kExitOk;
}

struct ViewOptions {
  Input input;
  bool json = false;
  Output output;
};

int RunTokenUnpack(const ViewOptions& options) {
  const LogonTokenFields fields = UnpackLogonToken(ReadBuffer(options.input));
  WriteAll(options.output.path, Shown(fields, options.json));
  return kExitOk;
}

void AddTokenCommands(CLI::App& app, Action& action) {
  CLI::App* token =
      app.add_subcommand("token", "Pack and unpack logon token buffers");
  token->footer(kExitCodesFooter);
  token->require_subcommand(1);

  auto pack = std::make_shared<TokenPackOptions>();
  CLI::App* packCommand = token->add_subcommand(
      "pack", "Pack a logon token buffer from a logon token and a server ID");
  packCommand->footer(kExitCodesFooter);
  packCommand->add_option("--token", pack->token,
                          "The logon token (may be empty)");
  packCommand->add_option("--server-id", pack->server_id,
                          "The server ID (may be empty)");
  AddFormatOption(*packCommand, "--out-format", pack->output.format,
                  "How to write the buffer: raw, hex or base64");
  AddOutputOption(*packCommand, pack->output);
  packCommand->callback(
      [&action, pack] { action = [pack] { return RunTokenPack(*pack); }; });

  auto unpack = std::make_shared<ViewOptions>();
  CLI::App* unpackCommand = token->add_subcommand(
      "unpack",
      "Unpack a logon token buffer and show its logon token and server ID");
  unpackCommand->footer(kExitCodesFooter);
  AddViewOptions(*unpackCommand, unpack->input, unpack->json, unpack->output);
  unpackCommand->callback([&action, unpack] {
    action = [unpack] { return RunTokenUnpack(*unpack); };
  });
}

// --- inspect ----------------------------------------------------------------

int RunInspect(const ViewOptions& options) {
  const std::vector<uint8_t> bytes = ReadBuffer(options.input);
  const unsigned type =
      CSSOBufferHelper::GetBufferType(bytes.data(), bytes.size());
  std::string shown;
  if (CSSOBufferHelper::IsSSOBuffer(bytes.data(), bytes.size())) {
    shown = Shown(UnpackSso(bytes), options.json);
  } else if (type == kLogonTokenBufferType) {
    shown = Shown(UnpackLogonToken(bytes), options.json);
  } else {
    throw ToolFailure("not an SSO buffer or logon token buffer: first byte " +
                      std::to_string(type));
  }
  if (!options.json) shown = TypeLine(type) + shown;
  WriteAll(options.output.path, shown);
  return kExitOk;
}

void AddInspectCommand(CLI::App& app, Action& action) {
  auto options = std::make_shared<ViewOptions>();
  CLI::App* command = app.add_subcommand(
      "inspect", "Tell a buffer's type from its first byte, then show it");
  command->footer(kExitCodesFooter);
  AddViewOptions(*command, options->input, options->json, options->output);
  command->callback([&action, options] {
    action = [options] { return RunInspect(*options); };
  });
}

}  // namespace

// Every command added here shares the one action, which holds the work of the command that was
// parsed. app and action must both outlive the parse, since the callbacks refer to action.
void AddBufferCommands(CLI::App& app, Action& action) {
  AddPackCommand(app, action);
  AddUnpackCommand(app, action);
  AddTokenCommands(app, action);
  AddInspectCommand(app, action);
}

}  // namespace ssotool
