// ssotool conform: the conformance cases of every SSO provider plug-in
// (plugins/conformance) against the Tesmo.dll of a directory. With a client
// and a server provider config (the files of `serve` and `login`), whole
// logins run between the two sides of the one plug-in as well.
//
// The plug-in is loaded directly, not through the library: the cases must
// see its raw results, error records and out-arguments, and give back every
// hand-out themselves. Each case runs in a child process of its own, so that
// a plug-in that crashes or hangs (kCaseDeadline) fails that case only. Exit
// status 0 when every case that ran passed, 1 with one line per failed case, 2
// for wrong usage.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QUONSecurityLite/TesmoPlugin.h"
#include "plugins/conformance/conformance_cases.h"
#include "tools/ssotool/command_line.h"
#include "tools/ssotool/commands.h"
#include "tools/ssotool/io.h"
#include "tools/ssotool/json_line.h"
#include "tools/ssotool/provider_config_file.h"
#include "tools/ssotool/text.h"
#include "tools/ssotool/tool_errors.h"

namespace ssotool {
namespace {

using tesmo_conformance::Outcome;
using tesmo_conformance::Verdict;
using tesmo_conformance::VerdictName;
using Json = nlohmann::ordered_json;

// How long one case may take, whole logins included.
constexpr std::chrono::seconds kCaseDeadline{60};

struct ConformOptions {
  std::string pluginDir;
  CLI::Option* pluginDirOption = nullptr;
  std::string provider = "conformance";
  std::string clientConfig;
  CLI::Option* clientConfigOption = nullptr;
  std::string serverConfig;
  CLI::Option* serverConfigOption = nullptr;
  std::string user;
  CLI::Option* userOption = nullptr;
  std::string target;
  CLI::Option* targetOption = nullptr;
  bool json = false;
};

// A side of the login from its provider config: [Parameters] as they
// stand, [Secrets] with the secret bit. The config's Directory is not read:
// --plugin-dir names the plug-in under test.
tesmo_conformance::LoginSide SideOf(const std::string& path) {
  const ProviderConfig config = LoadProviderConfig(path);
  tesmo_conformance::LoginSide side{config.name, {}};
  for (const ProviderSetting& setting : config.parameters)
    side.parameters.push_back({setting.name, setting.value, 0});
  for (const ProviderSetting& setting : config.secrets)
    side.parameters.push_back(
        {setting.name, setting.value, TESMO_PARAM_SECRET});
  return side;
}

// Overwrites the secrets' copies once the run is over.
void Wipe(tesmo_conformance::Options& options) {
  if (!options.login) return;
  for (auto* side : {&options.login->client, &options.login->server})
    for (tesmo_conformance::Setting& setting : side->parameters)
      std::fill(setting.value.begin(), setting.value.end(), u'\0');
}

// A config file option that was given, refused when empty.
bool ConfigGiven(const CLI::Option& option, const std::string& value) {
  if (option.count() == 0) return false;
  if (value.empty()) throw UsageError(option.get_name() + " needs a file name");
  return true;
}

tesmo_conformance::Options OptionsOf(const ConformOptions& given) {
  const bool client =
      ConfigGiven(*given.clientConfigOption, given.clientConfig);
  const bool server =
      ConfigGiven(*given.serverConfigOption, given.serverConfig);
  if (client != server)
    throw UsageError("--client-config and --server-config go together");
  if (!client &&
      (given.userOption->count() > 0 || given.targetOption->count() > 0))
    throw UsageError(
        "--user and --target need --client-config and --server-config");
  tesmo_conformance::Options options;
  options.provider = Utf16(given.provider);
  if (!client) return options;
  tesmo_conformance::LoginSetup login;
  login.client = SideOf(given.clientConfig);
  login.server = SideOf(given.serverConfig);
  login.user = Utf16(given.user);
  login.target = given.targetOption->count() == 0 ? login.server.provider
                                                  : Utf16(given.target);
  options.login = std::move(login);
  return options;
}

int Report(const std::string& dir, const std::vector<Outcome>& outcomes,
           bool json) {
  size_t passed = 0, failed = 0, skipped = 0;
  for (const Outcome& outcome : outcomes) {
    passed += outcome.verdict == Verdict::kPassed;
    failed += outcome.verdict == Verdict::kFailed;
    skipped += outcome.verdict == Verdict::kSkipped;
  }
  if (json) {
    Json cases = Json::array();
    for (const Outcome& outcome : outcomes) {
      Json entry = {{"name", outcome.name},
                    {"verdict", std::string(VerdictName(outcome.verdict))}};
      if (!outcome.reason.empty()) entry["reason"] = outcome.reason;
      cases.push_back(std::move(entry));
    }
    WriteJsonLine({{"plugin_dir", dir},
                   {"passed", failed == 0},
                   {"cases", std::move(cases)}});
  } else {
    for (const Outcome& outcome : outcomes) {
      // Every failure; with -v every case.
      if (outcome.verdict != Verdict::kFailed && Verbosity() == 0) continue;
      std::string line =
          std::string(VerdictName(outcome.verdict)) + " " + outcome.name;
      if (!outcome.reason.empty()) line += ": " + outcome.reason;
      StandardOutput().Write(Printable(line) + "\n");
    }
    std::string summary = failed == 0 ? "conform passed: " : "conform failed: ";
    summary += std::to_string(passed) + " passed, " + std::to_string(failed) +
               " failed, " + std::to_string(skipped) + " skipped";
    if (skipped > 0 && failed == 0)
      summary += " (the logins need --client-config and --server-config)";
    StandardOutput().Write(Printable(summary) + "\n");
  }
  return failed == 0 ? kExitOk : kExitFailure;
}

// Writes all of `bytes` to `fd`; false when it cannot.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// Reads `fd` to its end or until the deadline; false at the deadline.
bool ReadUntil(int fd, std::chrono::steady_clock::time_point deadline,
               std::string& out) {
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd poll_fd{fd, POLLIN, 0};
    const int ready = poll(&poll_fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return false;
    if (ready < 0) return true;  // Nothing more can be read.
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return true;
    out.append(buffer, static_cast<size_t>(got));
  }
}

// Runs the case `name` in a child process of its own, so that a plug-in
// that crashes or hangs fails that case only, and none of its code runs in
// this process. The child answers with the verdict's digit and the reason.
Outcome RunIsolated(std::string_view name, const std::string& dir,
                    const tesmo_conformance::Options& options) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    throw ToolFailure(std::string("cannot make a pipe: ") +
                      std::strerror(errno));
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    throw ToolFailure(std::string("cannot fork: ") + std::strerror(errno));
  }
  if (pid == 0) {
    close(fds[0]);
    const Outcome outcome = tesmo_conformance::RunCase(name, dir, options);
    const std::string answer =
        static_cast<char>('0' + static_cast<int>(outcome.verdict)) +
        outcome.name + '\n' + outcome.reason;
    _exit(WriteAll(fds[1], answer) ? 0 : 1);
  }
  close(fds[1]);
  std::string answer;
  const bool in_time = ReadUntil(
      fds[0], std::chrono::steady_clock::now() + kCaseDeadline, answer);
  close(fds[0]);
  if (!in_time) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Outcome outcome{std::string(name), Verdict::kFailed, {}};
  const size_t line_end = answer.find('\n');
  if (!in_time) {
    outcome.reason =
        "no answer within " + std::to_string(kCaseDeadline.count()) + " s";
  } else if (WIFSIGNALED(status)) {
    outcome.reason = "the plug-in crashed: signal " +
                     std::to_string(WTERMSIG(status)) + " (" +
                     strsignal(WTERMSIG(status)) + ")";
  } else if (answer.empty() || line_end == std::string::npos ||
             answer[0] < '0' || answer[0] > '2') {
    outcome.reason = "the case ended without a verdict (exit status " +
                     std::to_string(WEXITSTATUS(status)) + ")";
  } else {
    outcome.verdict = static_cast<Verdict>(answer[0] - '0');
    outcome.name = answer.substr(1, line_end - 1);
    outcome.reason = answer.substr(line_end + 1);
  }
  return outcome;
}

// Every case, each in a process of its own; a plug-in that cannot be
// loaded is the one failed case "load".
std::vector<Outcome> RunAll(const std::string& dir,
                            const tesmo_conformance::Options& options) {
  std::vector<Outcome> outcomes;
  for (const tesmo_conformance::CaseInfo& info : tesmo_conformance::Cases()) {
    Outcome outcome = RunIsolated(info.name, dir, options);
    if (outcome.name == "load") return {std::move(outcome)};
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

int RunConform(const ConformOptions& given) {
  const std::optional<std::string> dir =
      PluginDirectory(*given.pluginDirOption, given.pluginDir);
  if (!dir) throw UsageError("--plugin-dir is required");
  tesmo_conformance::Options options = OptionsOf(given);
  const std::vector<Outcome> outcomes = RunAll(*dir, options);
  Wipe(options);
  return Report(*dir, outcomes, given.json);
}

std::string CaseList() {
  std::string list = "Cases:";
  for (const tesmo_conformance::CaseInfo& info : tesmo_conformance::Cases()) {
    list += "\n  " + std::string(info.name) + ": " + std::string(info.what);
    if (info.needs_login) list += " (with the two configs)";
  }
  return list;
}

}  // namespace

void AddConformCommand(CLI::App& app, Action& action) {
  auto options = std::make_shared<ConformOptions>();
  CLI::App* command = app.add_subcommand(
      "conform",
      "Run the conformance cases of SSO provider plug-ins against the "
      "Tesmo.dll of --plugin-dir: one line per failed case and why. It loads "
      "the plug-in directly, not through the library, and runs its code: use "
      "it on a plug-in you would install. With --client-config and "
      "--server-config (the provider configs of serve and login; their "
      "Directory is not read) it also runs whole logins between the two "
      "sides");
  command->footer(CaseList() + "\n\n" + kExitCodesFooter);
  options->pluginDirOption = AddPluginDirOption(*command, options->pluginDir);
  command
      ->add_option("--provider", options->provider,
                   "The name the contexts are acquired and released under")
      ->option_text("NAME (default conformance)");
  options->clientConfigOption =
      command
          ->add_option("--client-config", options->clientConfig,
                       "The client's provider config, for the logins")
          ->option_text("FILE");
  options->serverConfigOption =
      command
          ->add_option("--server-config", options->serverConfig,
                       "The server's provider config, for the logins")
          ->option_text("FILE");
  options->userOption =
      command
          ->add_option("--user", options->user,
                       "The user the client logs in as (default: none, as the "
                       "provider takes it)")
          ->option_text("NAME");
  options->targetOption =
      command
          ->add_option("--target", options->target,
                       "The server the client logs in to, also the name the "
                       "server answers to (default: the server config's Name)")
          ->option_text("NAME");
  command->add_flag("--json", options->json,
                    "Print the outcome as one JSON object, a member per case");
  command->callback([&action, options] {
    action = [options] { return RunConform(*options); };
  });
}

}  // namespace ssotool
