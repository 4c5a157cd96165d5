// provider_config_file.h: the --provider-config file of `ssotool serve` and
// `ssotool login`: which plug-in, which provider, and the provider's
// parameters and secrets.
//
//   [Provider]
//   Directory=/opt/provider/bin
//   Name=demo-server
//   [Parameters]
//   ExchangeLifetime=60
//   [Secrets]
//   Secret.demo-user=...
//
// [Provider] holds Name (required: the provider name for InitSSOProvider and
// the login calls) and Directory (optional: the plug-in's directory; without
// it the library finds the plug-in through its registry as always).
// [Parameters] go to the provider as they stand, [Secrets] with the SECRET
// attribute bit; both keep the file's order, repeated names included.
//
// Lines may end in CRLF. Lines whose first non-blank character is ';' or '#'
// are comments; blank lines are skipped. A setting is "name=value": the name
// is what stands before the first '=', without surrounding blanks; the value
// is everything after it, exactly (blanks included). Names and values are
// UTF-8. Anything else is refused: a line that is neither a section, a
// setting nor a comment, a setting before the first section, an unknown
// section or [Provider] key, a repeated [Provider] key, a Directory with
// surrounding blanks or control characters (the registry could not carry it
// unchanged), and a file over kMaxProviderConfigBytes. A refusal names the
// file and line, never a value.
//
// A file that has a [Secrets] section must be private: LoadProviderConfig
// refuses it when any of the mode bits 077 is set, as checked on the opened
// file.
//
// Thread safety: a ProviderConfig is a plain value for one thread at a time.
// Ownership: secret values are wiped from memory when the config goes, and
// so is the file's text once it is parsed.
// Failure: ToolFailure, whose text is the one line to print.
#ifndef SSOTOOL_PROVIDER_CONFIG_FILE_H_
#define SSOTOOL_PROVIDER_CONFIG_FILE_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ssotool {

inline constexpr size_t kMaxProviderConfigBytes = 64 * 1024;

struct ProviderSetting {
  std::u16string name;
  std::u16string value;
};

struct ProviderConfig {
  ProviderConfig() = default;
  ~ProviderConfig();
  ProviderConfig(ProviderConfig&&) = default;
  ProviderConfig& operator=(ProviderConfig&&) = default;
  ProviderConfig(const ProviderConfig&) = delete;
  ProviderConfig& operator=(const ProviderConfig&) = delete;

  std::optional<std::string> directory;  // UTF-8
  std::u16string name;
  std::vector<ProviderSetting> parameters;
  std::vector<ProviderSetting> secrets;
  bool has_secrets_section = false;
};

// Parses `text`; `source` names it in refusals.
ProviderConfig ParseProviderConfig(std::string_view text,
                                   std::string_view source);

// Opens, checks and parses the file at `path`.
ProviderConfig LoadProviderConfig(const std::string& path);

}  // namespace ssotool

#endif  // SSOTOOL_PROVIDER_CONFIG_FILE_H_
