// tool_docs.h: what ssotool says about itself for its man page and its bash
// completion, made from its own command line (the same commands, options
// and help texts as --help), so that neither can drift from the tool.
//
// The build runs the tool with the hidden flags below: --help-man's text is
// the COMMANDS section that help2man adds to the page it makes from --help
// and --version, --bash-completion's the completion script that is
// installed.
//
// Thread safety: none needed; main() calls these on one thread.
#ifndef SSOTOOL_TOOL_DOCS_H_
#define SSOTOOL_TOOL_DOCS_H_

#include <CLI/CLI.hpp>
#include <string>

namespace ssotool {

// Adds the hidden flags --help-man and --bash-completion to `app`, whose
// commands must all be registered already: each writes its text to
// standard output and ends parsing as --help does.
void AddDocumentationFlags(CLI::App& app);

// Every command that runs (not "token" itself), as help2man include
// material: a COMMANDS section of roff with a subsection per command.
std::string ManPageCommands(const CLI::App& app);

// A bash completion script for `app`: commands, their options, and the
// values of options whose text lists them (raw|hex|base64), file names for
// FILE and directories for DIR.
std::string BashCompletion(const CLI::App& app);
// The zsh completion script: the bash one, through zsh's bash emulation.
std::string ZshCompletion(const CLI::App& app);

}  // namespace ssotool

#endif  // SSOTOOL_TOOL_DOCS_H_
