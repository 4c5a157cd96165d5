// The buffer commands: pack, unpack, token pack, token unpack and inspect,
// all through CSSOBufferHelper. Every command checks all its options first,
// then reads and packs or unpacks, and only then opens its outputs and
// streams into them, so that wrong usage is found before any input is read
// and a refusal leaves no output file behind.

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "QUONSecurityLite/SSOBufferHelper.h"
#include "QUONSecurityLite/SSOException.h"
#include "tamlib/exception.h"
#include "tools/ssotool/buffers/buffer_view.h"
#include "tools/ssotool/buffers/codec.h"
#include "tools/ssotool/buffers/packed_buffer.h"
#include "tools/ssotool/cli/command_line.h"
#include "tools/ssotool/cli/commands.h"
#include "tools/ssotool/cli/io.h"
#include "tools/ssotool/cli/text.h"
#include "tools/ssotool/cli/tool_errors.h"
#include "tools/ssotool/cli/trace_sinks.h"

namespace ssotool {
namespace {

using QuonlibsecurityLite103::CSSOBufferHelper;
using QuonlibsecurityLite103::CSSOException;
using TamLib201::SWCharString;

// Runs one CSSOBufferHelper operation. A refusal becomes one ToolFailure
// line, "the library refused <what>: ", then the library's own trace of it
// where there is one, else what the exception carries.
template <typename Operation>
void CallHelper(const std::string& what, Operation operation) {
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

// --- the options the commands share -----------------------------------------

constexpr char kRaw[] = "raw";

void AddFormatOption(CLI::App& command, const std::string& name,
                     std::string& format, const std::string& help) {
  command.add_option(name, format, help)
      ->option_text(std::string(kFormatValues) + " (default raw)");
}

// How much input a command reads at most, unless told otherwise: far more
// than any real buffer, little enough that a runaway input fails quickly.
constexpr char kDefaultMaxInput[] = "256M";

void AddMaxInputOption(CLI::App& command, std::string& max_input) {
  command
      .add_option("--max-input", max_input,
                  "Refuse input of more than this many bytes; K, M and G "
                  "multiply by 1024, 1024^2 and 1024^3")
      ->option_text(std::string("SIZE (default ") + kDefaultMaxInput + ")");
}

struct InputOptions {
  std::string path = kStdStream;
  std::string format = kRaw;
  std::string max_input = kDefaultMaxInput;
};

// An input as the options name it, checked.
struct Input {
  std::string path;
  Format format;
  uint64_t limit;
};

Input Checked(const InputOptions& options, const char* path_option) {
  return {FileName(options.path, path_option, "standard input"),
          ParseFormat(options.format, "--in-format"),
          ParseSize(options.max_input, "--max-input")};
}

// An input that a command line may name: its format and limit are checked
// either way.
std::optional<Input> CheckedIfNamed(const std::optional<std::string>& path,
                                    InputOptions options,
                                    const char* path_option) {
  if (path) options.path = *path;
  const Input input = Checked(options, path_option);
  if (!path) return std::nullopt;
  return input;
}

// The bytes that `input` holds, decoded.
std::string ReadDecoded(const Input& input) {
  return Decode(ReadAll(input.path, input.limit), input.format,
                InputName(input.path));
}

void AddBufferInputOptions(CLI::App& command, InputOptions& input) {
  command
      .add_option("input", input.path,
                  "The buffer's file; - (the default) reads standard input")
      ->option_text("FILE");
  AddFormatOption(command, "--in-format", input.format,
                  "How the input holds the buffer");
  AddMaxInputOption(command, input.max_input);
}

std::string ReadBuffer(const Input& input) {
  std::string bytes = ReadDecoded(input);
  if (bytes.empty()) {
    throw ToolFailure(InputName(input.path) + " holds no buffer (0 bytes)");
  }
  return bytes;
}

void AddOutputOption(CLI::App& command, std::string& path) {
  command
      .add_option("-o,--output", path,
                  "Where the output goes; - (the default) is standard "
                  "output. A file is written whole or not at all")
      ->option_text("FILE");
}

const std::string& CheckedOutput(const std::string& path,
                                 const char* option = "--output") {
  return FileName(path, option, "standard output");
}

// A command whose options live in an `Options` of its own: when the command
// line names it, parsing sets `action` to `run` them.
template <typename Options>
struct Command {
  CLI::App* app;
  std::shared_ptr<Options> options;
};

template <typename Options, typename Run>
Command<Options> AddCommand(CLI::App& parent, Action& action, const char* name,
                            const char* description, Run run) {
  auto options = std::make_shared<Options>();
  CLI::App* command = parent.add_subcommand(name, description);
  command->footer(kExitCodesFooter);
  command->callback([&action, options, run] {
    action = [options, run] { return run(*options); };
  });
  return {command, options};
}

// Writes `bytes` in `format` to `path`, whole or not at all.
void WriteBuffer(const std::string& path, std::span<const uint8_t> bytes,
                 Format format) {
  Output out(path);
  WriteEncoded(out, bytes, format);
  out.Commit();
}

// --- pack -------------------------------------------------------------------

struct PackOptions {
  std::string kind;
  std::string ids[4];
  std::optional<std::string> message_file;
  std::optional<std::string> message_hex;
  InputOptions message;
  std::string output = kStdStream;
  std::string out_format = kRaw;
};

int RunPack(const PackOptions& options) {
  const unsigned kind =
      ParseNumber(options.kind, "--kind", sso_buffer::kFirstSSOKind,
                  sso_buffer::kLastSSOKind, "an SSO kind");
  SWCharString ids[4];
  for (int i = 0; i < 4; ++i) {
    ids[i] = WideArgument(options.ids[i], "--id" + std::to_string(i + 1));
  }
  const std::optional<Input> messageFile =
      CheckedIfNamed(options.message_file, options.message, "--message-file");
  const std::string& output = CheckedOutput(options.output);
  const Format outFormat = ParseFormat(options.out_format, "--out-format");

  std::string message;
  if (options.message_hex) {
    message = Decode(*options.message_hex, Format::kHex, "--message-hex");
  } else if (messageFile) {
    message = ReadDecoded(*messageFile);
  }
  if (message.size() > std::numeric_limits<uint32_t>::max()) {
    throw ToolFailure("the message is longer than 4294967295 bytes");
  }
  PackedBuffer packed;
  CallHelper("to pack the buffer", [&] {
    CSSOBufferHelper::PackBuffer(
        static_cast<unsigned char>(kind), ids[0], ids[1], ids[2], ids[3],
        message.empty() ? nullptr : AsBytes(message).data(),
        static_cast<uint32_t>(message.size()), packed.out(), packed.length());
  });
  WriteBuffer(output, packed.bytes(), outFormat);
  return kExitOk;
}

void AddPackCommand(CLI::App& app, Action& action) {
  const auto [command, options] = AddCommand<PackOptions>(
      app, action, "pack",
      "Pack an SSO buffer from a kind, four ID texts and a message", RunPack);
  command
      ->add_option("--kind", options->kind,
                   "The SSO kind, the buffer's first byte: 1 to 99")
      ->option_text("KIND")
      ->required();
  command->add_option("--id1", options->ids[0], "First ID text (not empty)")
      ->required();
  command->add_option("--id2", options->ids[1], "Second ID text");
  command->add_option("--id3", options->ids[2], "Third ID text");
  command->add_option("--id4", options->ids[3],
                      "Fourth ID text (an empty one travels as \".\")");
  CLI::Option* file = command->add_option(
      "--message-file", options->message_file,
      "Read the message from this file; - reads standard input");
  file->option_text("FILE");
  CLI::Option* hex = command->add_option("--message-hex", options->message_hex,
                                         "The message as hex digits");
  file->excludes(hex);
  AddFormatOption(*command, "--in-format", options->message.format,
                  "How --message-file holds the message");
  AddMaxInputOption(*command, options->message.max_input);
  AddFormatOption(*command, "--out-format", options->out_format,
                  "How to write the buffer");
  AddOutputOption(*command, options->output);
}

// --- unpack, token unpack, inspect ------------------------------------------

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
  if (message != nullptr) fields.message = {message, messageLength};
  return fields;
}

LogonTokenFields UnpackLogonToken(std::span<const uint8_t> bytes) {
  SWCharString token;
  SWCharString serverId;
  CallHelper("the buffer", [&] {
    CSSOBufferHelper::UnPackBuffer(bytes.data(), bytes.size(), token, serverId);
  });
  LogonTokenFields fields;
  fields.length = bytes.size();
  fields.logon_token = Utf8(token);
  fields.server_id = Utf8(serverId);
  return fields;
}

struct ViewOptions {
  InputOptions input;
  bool json = false;
  std::string output = kStdStream;
};

// A view's options, checked.
struct View {
  Input input;
  bool json;
  std::string output;
};

View Checked(const ViewOptions& options) {
  return {Checked(options.input, "the input"), options.json,
          CheckedOutput(options.output)};
}

void AddViewOptions(CLI::App& command, ViewOptions& options) {
  AddBufferInputOptions(command, options.input);
  command.add_flag("--json", options.json,
                   "Print the fields as one JSON object on one line");
  AddOutputOption(command, options.output);
}

// Shows `fields` at the view's output, the readable form after `heading`.
template <typename Fields>
void Show(const View& view, const Fields& fields,
          const std::string& heading = "") {
  Output out(view.output);
  if (view.json) {
    WriteJson(out, fields);
  } else {
    out.Write(heading);
    WriteReadable(out, fields);
  }
  out.Commit();
}

struct UnpackOptions {
  ViewOptions view;
  std::optional<std::string> message_out;
  std::string message_format = kRaw;
};

int RunUnpack(const UnpackOptions& options) {
  const View view = Checked(options.view);
  const Format messageFormat =
      ParseFormat(options.message_format, "--out-format");
  std::optional<std::string> messageOut;
  if (options.message_out) {
    messageOut = CheckedOutput(*options.message_out, "--message-out");
    if (view.json && *messageOut == kStdStream && view.output == kStdStream) {
      throw UsageError(
          "--json and --message-out - cannot both write standard output "
          "(the message's bytes would break the JSON)");
    }
  }
  const std::string bytes = ReadBuffer(view.input);
  const SsoBufferFields fields = UnpackSso(AsBytes(bytes));
  if (messageOut) WriteBuffer(*messageOut, fields.message, messageFormat);
  Show(view, fields);
  return kExitOk;
}

void AddUnpackCommand(CLI::App& app, Action& action) {
  const auto [command, options] = AddCommand<UnpackOptions>(
      app, action, "unpack",
      "Unpack an SSO buffer and show its kind, ID texts and message",
      RunUnpack);
  AddViewOptions(*command, options->view);
  command
      ->add_option("--message-out", options->message_out,
                   "Also write the message bytes to this file (- is "
                   "standard output, not with --json)")
      ->option_text("FILE");
  AddFormatOption(*command, "--out-format", options->message_format,
                  "How --message-out writes the message");
}

int RunTokenUnpack(const ViewOptions& options) {
  const View view = Checked(options);
  const std::string bytes = ReadBuffer(view.input);
  Show(view, UnpackLogonToken(AsBytes(bytes)));
  return kExitOk;
}

int RunInspect(const ViewOptions& options) {
  const View view = Checked(options);
  const std::string text = ReadBuffer(view.input);
  const std::span<const uint8_t> bytes = AsBytes(text);
  const unsigned type =
      CSSOBufferHelper::GetBufferType(bytes.data(), bytes.size());
  if (CSSOBufferHelper::IsSSOBuffer(bytes.data(), bytes.size())) {
    Show(view, UnpackSso(bytes), TypeLine(type));
  } else if (type == sso_buffer::kLogonTokenBufferType) {
    Show(view, UnpackLogonToken(bytes), TypeLine(type));
  } else {
    throw ToolFailure("not an SSO buffer or logon token buffer: first byte " +
                      std::to_string(type));
  }
  return kExitOk;
}

void AddInspectCommand(CLI::App& app, Action& action) {
  const auto [command, options] = AddCommand<ViewOptions>(
      app, action, "inspect",
      "Tell a buffer's type from its first byte, then show it", RunInspect);
  AddViewOptions(*command, *options);
}

// --- token pack -------------------------------------------------------------

struct TokenPackOptions {
  std::string token;
  std::optional<std::string> token_file;
  InputOptions token_input;
  std::string server_id;
  std::string output = kStdStream;
  std::string out_format = kRaw;
};

// The logon token in a file. A text file ends in a line feed that is no
// part of the token, so one line feed (or CR LF) at the end is dropped.
SWCharString TokenFromFile(const Input& input) {
  std::string text = ReadAll(input.path, input.limit);
  if (text.ends_with('\n')) text.pop_back();
  if (text.ends_with('\r')) text.pop_back();
  std::string problem;
  const std::optional<SWCharString> token = WideText(text, problem);
  if (!token) {
    throw ToolFailure("the logon token in " + InputName(input.path) + " " +
                      problem);
  }
  return *token;
}

int RunTokenPack(const TokenPackOptions& options) {
  const std::optional<Input> tokenFile =
      CheckedIfNamed(options.token_file, options.token_input, "--token-file");
  const SWCharString serverId = WideArgument(options.server_id, "--server-id");
  const std::string& output = CheckedOutput(options.output);
  const Format outFormat = ParseFormat(options.out_format, "--out-format");
  const SWCharString token = tokenFile ? TokenFromFile(*tokenFile)
                                       : WideArgument(options.token, "--token");
  PackedBuffer packed;
  CallHelper("to pack the buffer", [&] {
    CSSOBufferHelper::PackBuffer(token, serverId, packed.out(),
                                 packed.length());
  });
  WriteBuffer(output, packed.bytes(), outFormat);
  return kExitOk;
}

void AddTokenCommands(CLI::App& app, Action& action) {
  CLI::App* token =
      app.add_subcommand("token", "Pack and unpack logon token buffers");
  token->footer(kExitCodesFooter);
  token->require_subcommand(1);

  const auto [pack, options] = AddCommand<TokenPackOptions>(
      *token, action, "pack",
      "Pack a logon token buffer from a logon token and a server ID",
      RunTokenPack);
  CLI::Option* inlineToken = pack->add_option(
      "--token", options->token,
      "The logon token (may be empty). Every local user can read a "
      "process's command line: give a real token with --token-file");
  CLI::Option* file = pack->add_option(
      "--token-file", options->token_file,
      "Read the logon token from this file (- reads standard input), which "
      "keeps it off the command line; one line feed at its end is dropped");
  file->option_text("FILE");
  inlineToken->excludes(file);
  pack->add_option("--server-id", options->server_id,
                   "The server ID (may be empty)");
  AddMaxInputOption(*pack, options->token_input.max_input);
  AddFormatOption(*pack, "--out-format", options->out_format,
                  "How to write the buffer");
  AddOutputOption(*pack, options->output);

  const auto [unpack, view] = AddCommand<ViewOptions>(
      *token, action, "unpack",
      "Unpack a logon token buffer and show its logon token and server ID",
      RunTokenUnpack);
  AddViewOptions(*unpack, *view);
}

}  // namespace

void AddBufferCommands(CLI::App& app, Action& action) {
  AddPackCommand(app, action);
  AddUnpackCommand(app, action);
  AddTokenCommands(app, action);
  AddInspectCommand(app, action);
}

}  // namespace ssotool
