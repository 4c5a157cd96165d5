#include "tools/ssotool/command_line.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "tools/ssotool/io.h"
#include "tools/ssotool/text.h"
#include "tools/ssotool/tool_errors.h"

namespace ssotool {
namespace {

// --- what each option name is ----------------------------------------------

struct OptionKinds {
  // By name without dashes: true when the option takes a value.
  std::map<std::string, bool, std::less<>> long_names;
  std::map<char, bool> short_names;
};

// A flag expects no items, so its maximum is zero.
bool TakesValue(const CLI::Option& option) {
  return option.get_items_expected_max() > 0;
}

// The filter that accepts everything matters: without one, CLI11 answers only the subcommands met
// while parsing, which ChosenCommand and CommandName rely on.
std::vector<const CLI::App*> CommandsOf(const CLI::App& app) {
  return app.get_subcommands([](const CLI::App*) { return true; });
}

// The options that `command` takes: its own and those of the commands it
// is under. One name may be a flag of one command and take a value in
// another (serve --http, login --http URL); the command's own kind counts.
OptionKinds KindsOf(const CLI::App& command) {
  OptionKinds kinds;
  for (const CLI::App* app = &command; app != nullptr;
       app = app->get_parent()) {
    for (const CLI::Option* option : app->get_options()) {
      for (const std::string& name : option->get_lnames()) {
        kinds.long_names.emplace(name, TakesValue(*option));
      }
      for (const std::string& name : option->get_snames()) {
        kinds.short_names.emplace(name.front(), TakesValue(*option));
      }
    }
  }
  return kinds;
}

// The subcommand of `command` named `word`, or null.
const CLI::App* SubcommandNamed(const CLI::App& command,
                                std::string_view word) {
  for (const CLI::App* sub : CommandsOf(command)) {
    if (sub->get_name() == word) return sub;
  }
  return nullptr;
}

// Whether `arg` names an option that takes a value (true) or a flag
// (false); nothing for anything else.
std::optional<bool> TakesValue(const OptionKinds& kinds, std::string_view arg) {
  if (arg.size() > 2 && arg.starts_with("--")) {
    // Looks up what stands between the dashes and '=': "--id1=x" gives substr(2, 3), "id1".
    // Without '=', npos - 2 is still long enough to reach the end.
    const auto kind = kinds.long_names.find(arg.substr(2, arg.find('=') - 2));
    if (kind != kinds.long_names.end()) return kind->second;
  } else if (arg.size() == 2 && arg[0] == '-' && arg[1] != '-') {
    // Only a lone short option such as "-v" gets here. Bundles such as "-vv" get no answer and are
    // passed on as they stand.
    const auto kind = kinds.short_names.find(arg[1]);
    if (kind != kinds.short_names.end()) return kind->second;
  }
  return std::nullopt;
}

// The arguments as CLI11 is to see them, and the first flag given a value.
struct Arguments {
  // In the order typed; ParseCommandLine reverses a copy and keeps this one for error messages.
  std::vector<std::string> args;
  std::optional<std::string> flag_with_value;
};

// Splits "--name=" into "--name" and an empty argument, so that the option
// gets the empty value it was given, and takes the value off a flag. An
// option's value given apart ("--id1 --json=") is passed on untouched, as
// CLI11 takes it whatever it looks like.
Arguments Normalise(const CLI::App& app, int argc, const char* const* argv) {
  const CLI::App* command = &app;
  OptionKinds kinds = KindsOf(app);
  Arguments normal;
  std::vector<std::string>& args = normal.args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      args.insert(args.end(), argv + i, argv + argc);
      break;
    }
    if (const CLI::App* sub = SubcommandNamed(*command, arg)) {
      command = sub;
      kinds = KindsOf(*command);
    }
    const std::optional<bool> takesValue = TakesValue(kinds, arg);
    const size_t equals = arg.starts_with("--") ? arg.find('=') : arg.npos;
    if (!takesValue || equals == arg.npos) {
      args.emplace_back(arg);
      if (takesValue.value_or(false) && i + 1 < argc) {
        args.emplace_back(argv[++i]);
      }
    } else if (!*takesValue) {
      if (!normal.flag_with_value) {
        normal.flag_with_value =
            std::string(arg.substr(0, equals)) + " takes no value";
      }
      args.emplace_back(arg.substr(0, equals));
    } else if (equals + 1 == arg.size()) {
      args.emplace_back(arg.substr(0, equals));
      args.emplace_back();
    } else {
      args.emplace_back(arg);
    }
  }
  return normal;
}

// --- the words of a usage error --------------------------------------------

// The optimal-string-alignment distance: insertions, deletions,
// substitutions and swaps of neighbours each count one.
size_t EditDistance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i characters of `a` and the first j of `b`. The
  // first row and column stand for inserting or deleting everything.
  std::vector<std::vector<size_t>> d(a.size() + 1,
                                     std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] =
          std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // The last two characters are swapped: "hxe" against "hex" costs d[1][1] + 1 = 1, where two
      // substitutions would cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The known name closest to `word`, when one is close enough to be what
// was meant.
std::optional<std::string> Closest(std::string_view word,
                                   const std::vector<std::string>& names) {
  constexpr size_t kMaxDistance = 2;
  std::optional<std::string> best;
  size_t bestDistance = kMaxDistance + 1;
  for (const std::string& name : names) {
    const size_t distance = EditDistance(word, name);
    // Starting at 3 lets in distances up to 2, and the strict comparison keeps the first of
    // equally close names. The distance must also stay below the word's length, or a two-letter
    // word would match any other two-letter name.
    if (distance < bestDistance && distance < word.size()) {
      best = name;
      bestDistance = distance;
    }
  }
  return best;
}

std::string Join(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) {
    joined += (joined.empty() ? "" : ", ") + name;
  }
  return joined;
}

// Prefers the long name, then the short one; an option with neither is positional and goes by its
// positional name.
std::string OptionName(const CLI::Option& option) {
  if (!option.get_lnames().empty()) return "--" + option.get_lnames().front();
  if (!option.get_snames().empty()) return "-" + option.get_snames().front();
  return option.get_name(true);
}

// The command whose arguments were being read when parsing stopped.
const CLI::App& ChosenCommand(const CLI::App& app) {
  // Follows the subcommands met while parsing down to the deepest; with none, the app itself is
  // the answer.
  const CLI::App* level = &app;
  while (!level->get_subcommands().empty()) {
    level = level->get_subcommands().front();
  }
  return *level;
}

std::string UnknownOption(const CLI::App& command, std::string_view arg) {
  // Drops "=value", which would otherwise count towards the edit distance. The dashes stay, as the
  // candidates carry them too.
  const std::string_view name = arg.substr(0, arg.find('='));
  std::vector<std::string> names;
  for (const CLI::Option* option : command.get_options()) {
    for (const std::string& known : option->get_lnames()) {
      names.push_back("--" + known);
    }
  }
  std::string problem = "unknown option '" + std::string(name) + "'";
  if (const auto closest = Closest(name, names)) {
    problem += " (did you mean '" + *closest + "'?)";
  }
  return problem;
}

bool LooksLikeOption(std::string_view arg) {
  // A lone "-" does not count as an option.
  return arg.size() > 1 && arg.front() == '-';
}

// `command` wants a command word and did not get a known one.
std::string CommandProblem(const CLI::App& command,
                           const std::optional<std::string>& word) {
  std::vector<std::string> names;
  for (const CLI::App* sub : CommandsOf(command)) {
    names.push_back(sub->get_name());
  }
  // The order matters: a missing word first, then an option in the command's place, and only then
  // a misspelt command. The full list of commands appears only when no name is close.
  if (!word) return "a command is required (" + Join(names) + ")";
  if (LooksLikeOption(*word)) return UnknownOption(command, *word);
  std::string problem = "unknown command '" + *word + "'";
  if (const auto closest = Closest(*word, names)) {
    return problem + " (did you mean '" + *closest + "'?)";
  }
  return problem + " (commands: " + Join(names) + ")";
}

std::optional<std::string> FirstLeftOver(const CLI::App& app) {
  const std::vector<std::string> left = app.remaining(true);
  if (left.empty()) return std::nullopt;
  return left.front();
}

std::string ArgumentCountProblem(const CLI::App& command,
                                 const std::vector<std::string>& args) {
  for (const CLI::Option* option : command.get_options()) {
    // A repeated option is looked for first, since CLI11 reports it with the same error type as a
    // missing value. Flags may repeat, as -v does.
    if (TakesValue(*option) && option->count() > 1) {
      return OptionName(*option) + " is given more than once";
    }
  }
  // Otherwise the arguments ran out before an option's value.
  if (!args.empty() && LooksLikeOption(args.back())) {
    return args.back() + " needs a value";
  }
  // An empty answer, here and in the two functions below, makes UsageProblem fall back on its
  // general message.
  return "";
}

std::string ExclusionProblem(const CLI::App& command) {
  for (const CLI::Option* option : command.get_options()) {
    // Both sides must have been given; a declared exclusion alone is no problem.
    if (option->count() == 0) continue;
    for (const CLI::Option* other : option->get_excludes()) {
      if (other->count() > 0) {
        return OptionName(*option) + " and " + OptionName(*other) +
               " cannot be given together";
      }
    }
  }
  return "";
}

std::string RequiredProblem(const CLI::App& command) {
  for (const CLI::Option* option : command.get_options()) {
    if (option->get_required() && option->count() == 0) {
      return OptionName(*option) + " is required";
    }
  }
  return "";
}

// What is wrong, in the tool's words; CLI11's own text is never shown.
std::string UsageProblem(const CLI::App& app, const CLI::ParseError& error,
                         const std::vector<std::string>& args) {
  const CLI::App& command = ChosenCommand(app);
  // Comes before the error type is examined: if the deepest command reached still requires a
  // subcommand, its absence is the problem to report, whatever CLI11 threw.
  if (command.get_require_subcommand_min() > 0) {
    return CommandProblem(command, FirstLeftOver(app));
  }
  std::string problem;
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    const std::optional<std::string> word = FirstLeftOver(app);
    if (word) {
      problem = LooksLikeOption(*word) ? UnknownOption(command, *word)
                                       : "unexpected argument '" + *word + "'";
    }
  } else if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    problem = RequiredProblem(command);
  } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    problem = ArgumentCountProblem(command, args);
  } else if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
    problem = ExclusionProblem(command);
  }
  // Catches the other error types, and the cases above that found nothing to name.
  if (problem.empty()) {
    problem = "invalid command line (see '" + CommandName(app) + " --help')";
  }
  return problem;
}

// Help, or another text with which parsing ends early.
int WriteEarlyText(const CLI::App& app, const CLI::ParseError& done) {
  std::ostringstream out;
  std::ostringstream err;
  // CLI11 writes into these strings, not to the process's streams. Only `out` is passed on,
  // through StandardOutput, so that FinishStandardOutput notices a failed write.
  const int code = app.exit(done, out, err);
  StandardOutput().Write(out.str());
  return FinishStandardOutput(CommandName(app),
                              code == 0 ? kExitOk : kExitFailure);
}

// The -v flags of the whole command line: one count, whichever command's
// flag was given.
int g_verbosity = 0;

// Throws a message of the form "OPTION must be SHOULD, not 'VALUE'", so `should` has to read on
// from "must be".
[[noreturn]] void RefuseValue(std::string_view option, std::string_view should,
                              std::string_view value) {
  throw UsageError(std::string(option) + " must be " + std::string(should) +
                   ", not '" + std::string(value) + "'");
}

}  // namespace

// Answers nothing when the command is to run, otherwise the exit code with which the process
// should end; its text has then been written.
std::optional<int> ParseCommandLine(CLI::App& app, int argc,
                                    const char* const* argv) {
  Arguments normal = Normalise(app, argc, argv);
  // CLI11 takes its arguments last first.
  std::vector<std::string> reversed(normal.args.rbegin(), normal.args.rend());
  // A flag given a value outranks whatever parsing finds, help included. Parsing still runs,
  // because CommandName needs its result.
  std::optional<std::string> problem = normal.flag_with_value;
  try {
    app.parse(reversed);
  } catch (const CLI::Success& done) {
    // Success derives from ParseError, so this handler must stand before the next one, or a
    // request for help would be treated as a usage error.
    if (!problem) return WriteEarlyText(app, done);
  } catch (const CLI::ParseError& error) {
    if (!problem) problem = UsageProblem(app, error, normal.args);
  }
  if (!problem) return std::nullopt;
  PrintUsageError(CommandName(app), *problem);
  return kExitUsage;
}

// Before parsing, or when no subcommand was given, this is the app's name alone.
std::string CommandName(const CLI::App& app) {
  std::string name = app.get_name();
  const CLI::App* level = &app;
  while (!level->get_subcommands().empty()) {
    level = level->get_subcommands().front();
    name += " " + level->get_name();
  }
  return name;
}

void PrintFailure(const std::string& command, std::string_view message) {
  // After what the command wrote so far, as a terminal would show it.
  StandardOutput().Flush();
  // The message goes through Printable, as it may quote arguments just as they were typed.
  const std::string line = command + ": " + Printable(message) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void PrintUsageError(const std::string& command, std::string_view message) {
  // "ssotool: " first, as tools say a usage error, then the subcommand
  // that was given, if any.
  constexpr std::string_view kTool = "ssotool";
  std::string_view subcommand(command);
  // "ssotool verify" becomes " verify" and then "verify", so the line starts "ssotool: verify: ".
  // Plain "ssotool" leaves nothing, and the message follows directly.
  if (subcommand.substr(0, kTool.size()) == kTool) {
    subcommand.remove_prefix(kTool.size());
  }
  if (!subcommand.empty() && subcommand.front() == ' ') {
    subcommand.remove_prefix(1);
  }
  std::string prefixed;
  if (!subcommand.empty()) prefixed = std::string(subcommand) + ": ";
  prefixed += message;
  PrintFailure(std::string(kTool), prefixed);
}

// Call this last, once all output is written: a buffered write may fail only at the flush. A
// failure code already set is kept; only success turns into kExitFailure.
int FinishStandardOutput(const std::string& command, int exit_code) {
  StandardOutput().Flush();
  const int error = StandardOutput().error();
  if (error == 0 || exit_code != kExitOk) return exit_code;
  PrintFailure(command, StandardOutputFailure(error));
  return kExitFailure;
}

void AddVerbosityFlags(CLI::App& app) {
  // The callback adds to the count instead of setting it, so a -v before the subcommand and
  // another after it make 2.
  app.add_flag_function(
      "-v,--verbose", [](int64_t count) { g_verbosity += count; },
      "Say more; give it twice (-vv) for the library's traces on standard "
      "error too");
  for (CLI::App* command :
       app.get_subcommands([](CLI::App*) { return true; })) {
    // Reaches only the subcommands that exist at the time of the call.
    AddVerbosityFlags(*command);
  }
}

int Verbosity() { return g_verbosity; }

Format ParseFormat(std::string_view value, std::string_view option) {
  std::string lower(value);
  // Lowers ASCII letters only, whatever the locale. The error message quotes the value as typed.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  if (lower == "raw") return Format::kRaw;
  if (lower == "hex") return Format::kHex;
  if (lower == "base64") return Format::kBase64;
  RefuseValue(option, "raw, hex or base64", value);
}

// `first` and `last` are both allowed. Leading zeros pass; signs, blanks and an empty value are
// refused.
unsigned ParseNumber(std::string_view value, std::string_view option,
                     unsigned first, unsigned last, std::string_view what) {
  const std::string should = std::string(what) + " from " +
                             std::to_string(first) + " to " +
                             std::to_string(last);
  // Digits only, and few enough that they cannot overflow.
  if (value.empty() || value.size() > 9 ||
      !std::all_of(value.begin(), value.end(),
                   [](char c) { return c >= '0' && c <= '9'; })) {
    RefuseValue(option, should, value);
  }
  // At most nine digits get here, so the largest number is 999999999, which fits a 32-bit
  // unsigned.
  const unsigned number = static_cast<unsigned>(std::stoul(std::string(value)));
  if (number < first || number > last) RefuseValue(option, should, value);
  return number;
}

uint64_t ParseSize(std::string_view value, std::string_view option) {
  constexpr std::string_view kShould =
      "a size in bytes of at least 1, such as 4096, 64K, 256M or 2G";
  std::string_view digits = value;
  uint64_t unit = 1;
  if (!digits.empty()) {
    switch (digits.back()) {
      case 'K':
      case 'k':
        unit = uint64_t{1} << 10;
        break;
      case 'M':
      case 'm':
        unit = uint64_t{1} << 20;
        break;
      case 'G':
      case 'g':
        unit = uint64_t{1} << 30;
        break;
    }
    // A unit of 1 means that no suffix was found. "64K" leaves "64" and gives 65536; "K" alone
    // leaves nothing and is refused below.
    if (unit != 1) digits.remove_suffix(1);
  }
  if (digits.empty() || digits.size() > 15 ||
      !std::all_of(digits.begin(), digits.end(),
                   [](char c) { return c >= '0' && c <= '9'; })) {
    RefuseValue(option, kShould, value);
  }
  const uint64_t count = std::stoull(std::string(digits));
  // Dividing the limit avoids an overflow in the product: with G the largest count is 17179869183,
  // and one more would wrap to 0.
  if (count == 0 || count > std::numeric_limits<uint64_t>::max() / unit) {
    RefuseValue(option, kShould, value);
  }
  return count * unit;
}

std::chrono::milliseconds ParseSeconds(std::string_view value,
                                       std::string_view option) {
  constexpr std::string_view kShould = "seconds from 0.001 to 3600";
  constexpr uint64_t kMaxMilliseconds = 3600 * 1000;
  const auto digits = [](std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
  };
  // Without a point, npos makes `whole` the entire value. With one, both sides need digits, so
  // ".5" and "5." are refused.
  const size_t point = value.find('.');
  const std::string_view whole = value.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? "" : value.substr(point + 1);
  if (whole.empty() || whole.size() > 4 || !digits(whole) ||
      fraction.size() > 3 || !digits(fraction) ||
      (point != std::string_view::npos && fraction.empty())) {
    RefuseValue(option, kShould, value);
  }
  // Whole numbers throughout, so nothing is rounded: "1.25" gives 1000 + 2 * 100 + 5 * 10 = 1250.
  // Three fraction digits at most keep the scale from reaching 0 while digits remain.
  uint64_t milliseconds = std::stoull(std::string(whole)) * 1000;
  uint64_t scale = 100;
  for (char c : fraction) {
    milliseconds += static_cast<uint64_t>(c - '0') * scale;
    scale /= 10;
  }
  // The digit checks above still let through "0.000", "3600.001" and "9999", which are refused
  // here.
  if (milliseconds == 0 || milliseconds > kMaxMilliseconds) {
    RefuseValue(option, kShould, value);
  }
  return std::chrono::milliseconds(milliseconds);
}

// Returns its own argument by reference, so `value` must outlive the result; do not keep it from a
// temporary. Normalise passes "--name=" on as an empty value, which is refused here.
const std::string& FileName(const std::string& value, std::string_view option,
                            std::string_view dash) {
  if (value.empty()) {
    throw UsageError(std::string(option) + " needs a file name (- is " +
                     std::string(dash) + ")");
  }
  return value;
}

// CLI11 keeps a reference to `dir` and fills it while parsing, so the string must live until then.
// Pass the returned option to PluginDirectory afterwards.
CLI::Option* AddPluginDirOption(CLI::App& command, std::string& dir) {
  return command
      .add_option("--plugin-dir", dir,
                  "Use the Tesmo.dll of this directory, as if the registry's "
                  "Path named it (check a plug-in before it is registered)")
      ->option_text("DIR");
}

std::optional<std::string> PluginDirectory(const CLI::Option& option,
                                           const std::string& dir) {
  // The count, not an empty `dir`, tells that the option was left out; given but empty is an
  // error.
  if (option.count() == 0) return std::nullopt;
  if (dir.empty()) throw UsageError("--plugin-dir needs a directory");
  std::error_code error;
  // Resolved against the current directory, without checking that the directory exists. The
  // error_code form lets a failure be reported as ToolFailure in place of a filesystem exception.
  const std::filesystem::path absolute = std::filesystem::absolute(dir, error);
  if (error) {
    throw ToolFailure("cannot make --plugin-dir " + Quoted(dir) +
                      " absolute: " + error.message());
  }
  return absolute.string();
}

}  // namespace ssotool
