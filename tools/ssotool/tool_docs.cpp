#include "tools/ssotool/tool_docs.h"

#include <string_view>
#include <vector>

#include "tools/ssotool/io.h"

namespace ssotool {
namespace {

// The options that every command has; the man page names them once.
bool IsCommonOption(const CLI::Option& option) {
  // Compares long names alone, so an option with just a short name is not common, even if that
  // name is -h or -v.
  for (const std::string& name : option.get_lnames()) {
    if (name == "help" || name == "verbose") return true;
  }
  return false;
}

// A flag expects no items, so its maximum is 0; an option that can hold a value has a larger
// maximum, even where the value may be left out.
bool TakesValue(const CLI::Option& option) {
  return option.get_items_expected_max() > 0;
}

// What an option's value is called in the help: its option text up to a
// blank ("SIZE (default 256M)" is SIZE), else CLI11's type name.
std::string ValueName(const CLI::Option& option) {
  const std::string& text = option.get_option_text();
  const std::string name = text.empty() ? option.get_type_name() : text;
  // Without a blank, find answers npos and substr keeps the whole text.
  return name.substr(0, name.find(' '));
}

// Without a filter, CLI11 answers with the subcommands parsed from the current command line. The
// filter that accepts everything asks for the registered ones instead, which is what the
// documentation needs.
std::vector<const CLI::App*> Subcommands(const CLI::App& app) {
  return app.get_subcommands([](const CLI::App*) { return true; });
}

// Every command under `app` that runs, with the words that name it.
void CollectLeaves(const CLI::App& app, const std::string& path,
                   std::vector<std::pair<std::string, const CLI::App*>>& out) {
  for (const CLI::App* command : Subcommands(app)) {
    const std::string words =
        path.empty() ? command->get_name() : path + " " + command->get_name();
    // A command that demands a subcommand cannot run alone, so what lies below it is listed in its
    // place. One whose subcommands are optional counts as a leaf, and the walk stops there.
    if (command->get_require_subcommand_min() > 0) {
      CollectLeaves(*command, words, out);
    } else {
      out.emplace_back(words, command);
    }
  }
}

// --- the man page -----------------------------------------------------------

// Text for roff: backslashes escaped, and no line that starts with a
// control character.
std::string Roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    // In roff, \e prints a backslash, and \- prints a minus sign where a bare hyphen may be
    // typeset as a typographic one that no shell accepts.
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  // \& has no width and prints nothing, but it moves the dot or quote off the start of the line,
  // where roff would take it for a request: .profile becomes \&.profile.
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) {
    out.insert(0, "\\&");
  }
  return out;
}

// Names o and out give \fB\-o\fR, \fB\-\-out\fR. The font changes are added after Roff has run,
// because it would escape their backslashes too.
std::string OptionNames(const CLI::Option& option) {
  std::string names;
  for (const std::string& name : option.get_snames()) {
    names += (names.empty() ? "" : ", ") + ("\\fB" + Roff("-" + name) + "\\fR");
  }
  for (const std::string& name : option.get_lnames()) {
    names +=
        (names.empty() ? "" : ", ") + ("\\fB" + Roff("--" + name) + "\\fR");
  }
  return names;
}

// Builds one subsection: a .SS heading with the synopsis, the description, then a .TP entry for
// each option that is not common. Positionals show up twice, as words in the synopsis and as
// entries in italics.
std::string ManCommand(const std::string& words, const CLI::App& command) {
  std::string synopsis = "ssotool " + words + " [OPTIONS]";
  for (const CLI::Option* option : command.get_options()) {
    if (!option->get_positional()) continue;
    // TEXT is CLI11's type name for a plain string and says nothing about the argument, so the
    // option's own name is used then; a telling name such as FILE is kept.
    const std::string name =
        ValueName(*option) == "TEXT" ? option->get_name() : ValueName(*option);
    synopsis += option->get_required() ? " " + name : " [" + name + "]";
  }
  std::string out = ".SS \"" + Roff(synopsis) + "\"\n" +
                    Roff(command.get_description()) + "\n";
  for (const CLI::Option* option : command.get_options()) {
    if (IsCommonOption(*option)) continue;
    std::string item = option->get_positional()
                           ? "\\fI" + Roff(option->get_name()) + "\\fR"
                           : OptionNames(*option);
    if (!option->get_positional() && TakesValue(*option)) {
      // The option text goes in whole, unlike ValueName's first word, so that a default such as
      // the one in SIZE (default 256M) reaches the page.
      const std::string& text = option->get_option_text();
      item += " \\fI" + Roff(text.empty() ? option->get_type_name() : text) +
              "\\fR";
    }
    std::string description = option->get_description();
    // For a positional, the brackets in the synopsis already tell whether it is required.
    if (option->get_required() && !option->get_positional()) {
      description += " (required)";
    }
    out += ".TP\n" + item + "\n" + Roff(description) + "\n";
  }
  return out;
}

// --- the completion script --------------------------------------------------

// `words` as one shell word in single quotes.
std::string ShellQuoted(const std::string& words) {
  // Nothing can be escaped inside single quotes, so each quote in the text closes the string, adds
  // an escaped quote and opens the string again: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : words)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string Join(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) out += (out.empty() ? "" : " ") + word;
  return out;
}

// How bash completes an option's value: "words <w>...", "files", "dirs" or
// "none".
std::string ValueCompletion(const CLI::Option& option) {
  // The script skips the word after an option when this answer is not empty, so a value without a
  // known completion must answer "none" rather than nothing.
  const std::string name = ValueName(option);
  if (name == "FILE") return "files";
  if (name == "DIR") return "dirs";
  // raw|hex|base64 becomes "words raw hex base64"; the script cuts off the first word and hands
  // the rest to compgen -W.
  if (name.find('|') != std::string::npos) {
    std::string words = name;
    for (char& c : words) c = c == '|' ? ' ' : c;
    return "words " + words;
  }
  return "none";
}

// The key of the script's table for `word` after the command `path`.
std::string Key(const std::string& path, const std::string& word) {
  // The script asks with path, blank and word, which begins with a blank while the path is empty.
  // It strips that blank, so the key for an empty path has to be the word alone.
  return ShellQuoted(path.empty() ? word : path + " " + word);
}

// One case of the script's table: the command path, what follows it (its
// commands, or its options), and how each value-taking option completes.
void CompletionCases(const CLI::App& app, const std::string& path,
                     std::string& commands, std::string& options,
                     std::string& values) {
  std::vector<std::string> subcommands;
  for (const CLI::App* command : Subcommands(app)) {
    subcommands.push_back(command->get_name());
  }
  std::vector<std::string> names;
  std::string positional = "none";
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_group().empty()) continue;  // hidden
    if (option->get_positional()) {
      positional = ValueCompletion(*option);
      continue;
    }
    for (const std::string& name : option->get_snames()) {
      names.push_back("-" + name);
    }
    for (const std::string& name : option->get_lnames()) {
      names.push_back("--" + name);
      // Flags get no case: the lookup then prints nothing, which tells the script that the next
      // word is not this option's value.
      if (TakesValue(*option)) {
        // For --out of the command "a b" with the option text FILE, the line is 'a b --out') echo
        // 'files' ;;
        values += "    " + Key(path, "--" + name) + ") echo " +
                  ShellQuoted(ValueCompletion(*option)) + " ;;\n";
      }
    }
    for (const std::string& name : option->get_snames()) {
      if (TakesValue(*option)) {
        values += "    " + Key(path, "-" + name) + ") echo " +
                  ShellQuoted(ValueCompletion(*option)) + " ;;\n";
      }
    }
  }
  // Written even for a command without subcommands: the empty answer makes the script complete the
  // command's argument instead.
  commands += "    " + ShellQuoted(path) + ") echo " +
              ShellQuoted(Join(subcommands)) + " ;;\n";
  options += "    " + ShellQuoted(path) + ") echo " + ShellQuoted(Join(names)) +
             " ;;\n";
  // ARG cannot clash with an option's key, whose last word begins with a dash. A command without a
  // positional answers "none", for which the script offers nothing.
  values +=
      "    " + Key(path, "ARG") + ") echo " + ShellQuoted(positional) + " ;;\n";
  // The children append to the same three strings, so the tree ends up as flat case lists keyed by
  // the full path.
  for (const CLI::App* command : Subcommands(app)) {
    CompletionCases(
        *command,
        path.empty() ? command->get_name() : path + " " + command->get_name(),
        commands, options, values);
  }
}

// The script around the table: it walks the words before the cursor to find
// the command path and skips the values of options that take one.
constexpr char kCompletionScript[] = R"sh(
_ssotool() {
  local cur=${COMP_WORDS[COMP_CWORD]} path="" i word how
  COMPREPLY=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
      --*=*) ;;
      -*)
        how=$(_ssotool_values "$path $word")
        [ -n "$how" ] && ((i++))
        ;;
      *)
        case " $(_ssotool_commands "$path") " in
          *" $word "*) path=${path:+$path }$word ;;
        esac
        ;;
    esac
  done
  if ((COMP_CWORD > 1)); then
    word=${COMP_WORDS[COMP_CWORD - 1]}
    case $word in
      -*) how=$(_ssotool_values "$path $word") ;;
      *) how="" ;;
    esac
    if [ -n "$how" ]; then
      _ssotool_complete_value "$how"
      return
    fi
  fi
  case $cur in
    -*) COMPREPLY=($(compgen -W "$(_ssotool_options "$path")" -- "$cur")) ;;
    *)
      local commands
      commands=$(_ssotool_commands "$path")
      if [ -n "$commands" ]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
      else
        _ssotool_complete_value "$(_ssotool_values "$path ARG")"
      fi
      ;;
  esac
}

_ssotool_complete_value() {
  case $1 in
    files) COMPREPLY=($(compgen -f -- "$cur")) ;;
    dirs) COMPREPLY=($(compgen -d -- "$cur")) ;;
    "words "*) COMPREPLY=($(compgen -W "${1#words }" -- "$cur")) ;;
  esac
}

complete -o filenames -F _ssotool ssotool
)sh";

}  // namespace

std::string ManPageCommands(const CLI::App& app) {
  std::vector<std::pair<std::string, const CLI::App*>> leaves;
  CollectLeaves(app, "", leaves);
  // The square brackets are help2man's syntax for a section heading in an include file. The common
  // options are named here because ManCommand leaves them out of each entry.
  std::string out =
      "[COMMANDS]\n"
      "Every command takes \\fB\\-h\\fR, \\fB\\-\\-help\\fR and "
      "\\fB\\-v\\fR, \\fB\\-\\-verbose\\fR as above.\n";
  for (const auto& [words, command] : leaves) {
    out += ManCommand(words, *command);
  }
  return out;
}

// The strings that CompletionCases fills become the bodies of three case statements. The functions
// may stand in any order, since bash looks them up when they are called.
std::string BashCompletion(const CLI::App& app) {
  std::string commands, options, values;
  CompletionCases(app, "", commands, options, values);
  return "# bash completion for ssotool, made by `ssotool --bash-completion`\n"
         "# from the tool's own command line.\n\n"
         "_ssotool_commands() {\n  case $1 in\n" +
         commands +
         "  esac\n}\n\n"
         "_ssotool_options() {\n  case $1 in\n" +
         options +
         "  esac\n}\n\n"
         "# How the value of an option (\"<path> --name\") or the command's\n"
         "# argument (\"<path> ARG\") completes; nothing for a flag.\n"
         "_ssotool_values() {\n  case ${1# } in\n" +
         values + "  esac\n}\n" + kCompletionScript;
}

std::string ZshCompletion(const CLI::App& app) {
  // zsh runs the bash completion's tables and walk through its bash
  // emulation (bashcompinit); with ksh_arrays the walk indexes its words
  // from 0, as bash does. The file is autoloaded as _ssotool, so it ends by
  // completing the words at hand.
  std::string script = BashCompletion(app);
  const std::string bashFunction = "\n_ssotool() {\n";
  const size_t at = script.find(bashFunction);
  script.replace(at, bashFunction.size(),
                 "\n_ssotool_bash() {\n  setopt local_options ksh_arrays\n");
  const std::string registration =
      "complete -o filenames -F _ssotool ssotool\n";
  script.erase(script.find(registration), registration.size());
  return "#compdef ssotool\n"
         "# zsh completion for ssotool, made by `ssotool --zsh-completion`\n"
         "# from the tool's own command line: the bash completion below, run\n"
         "# through zsh's bashcompinit.\n\n"
         "autoload -Uz bashcompinit && bashcompinit\n\n" +
         script + "\n_bash_complete -o filenames -F _ssotool_bash\n";
}

void AddDocumentationFlags(CLI::App& app) {
  // Hidden: they serve the build, not the user.
  app.add_flag_callback(
         "--help-man",
         [&app] {
           StandardOutput().Write(ManPageCommands(app));
           throw CLI::Success();
         },
         "Print the man page's COMMANDS section for help2man")
      ->group("");
  app.add_flag_callback(
         "--bash-completion",
         [&app] {
           StandardOutput().Write(BashCompletion(app));
           throw CLI::Success();
         },
         "Print the bash completion script")
      ->group("");
  app.add_flag_callback(
         "--zsh-completion",
         [&app] {
           StandardOutput().Write(ZshCompletion(app));
           throw CLI::Success();
         },
         "Print the zsh completion script")
      ->group("");
}

}  // namespace ssotool
