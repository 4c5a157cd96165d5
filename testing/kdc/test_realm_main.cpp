// quon_test_realm: a test realm for scripts. Starts a realm with the users
// and services asked for, prints what a shell needs to use it as NAME=value
// lines, and stops the KDC and removes the realm's directory when its
// standard input closes or on SIGTERM, SIGINT or SIGHUP.
//
//   coproc REALM {
//     quon_test_realm --user alice --service svc/localhost --kinit alice
//   }
//   while read -r line <&"${REALM[0]}"; do
//     export "$line"; [ "$line" = QUON_REALM_READY=1 ] && break
//   done
//   ...                        # kinit, klist, a login against the realm
//   exec {REALM[1]}>&-; wait   # closing its input ends the realm
//
// Users get random passwords that are never shown; --kinit puts a user's
// initial ticket into the realm's default credential cache (KRB5CCNAME).
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "testing/kdc/test_realm.h"

namespace {

void Print(const std::string& name, const std::string& value) {
  std::printf("%s=%s\n", name.c_str(), value.c_str());
}

// Waits for the end of standard input or one of the blocked signals on
// `signals`.
void WaitForTheEnd(int signals) {
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents != 0) {
      char buffer[256];
      const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
      if (got <= 0 && !(got < 0 && errno == EINTR)) return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Starts a Kerberos test realm in a temporary directory"};
  std::vector<std::string> users;
  std::vector<std::string> services;
  std::vector<std::string> kinits;
  int lifetime = 0;
  app.add_option("--user", users, "a user principal to create");
  app.add_option("--service", services,
                 "a service principal (svc/host) with a keytab of its own");
  app.add_option("--kinit", kinits,
                 "a user whose ticket goes into the default cache");
  app.add_option("--lifetime", lifetime, "seconds the --kinit tickets live")
      ->check(CLI::NonNegativeNumber);
  CLI11_PARSE(app, argc, argv);

  // Blocked before the realm starts, so that a signal between now and the
  // wait still ends the realm cleanly (the KDC gets its own mask back).
  sigset_t ending;
  sigemptyset(&ending);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, sig);
  sigprocmask(SIG_BLOCK, &ending, nullptr);
  const int signals = signalfd(-1, &ending, SFD_CLOEXEC);
  if (signals < 0) {
    std::perror("quon_test_realm: signalfd");
    return 1;
  }

  try {
    if (std::optional<std::string> missing =
            quon_testing::TestRealm::MissingPrograms())
      throw std::runtime_error(*missing);
    quon_testing::RealmOptions options;
    for (const std::string& user : users)
      options.users.push_back(
          {user, quon_testing::TestRealm::RandomPassword()});
    options.services = services;
    std::unique_ptr<quon_testing::TestRealm> realm =
        quon_testing::TestRealm::Start(options);
    for (const std::string& user : kinits)
      realm->Kinit(user, realm->DefaultCache(), lifetime);

    Print("QUON_REALM", realm->realm());
    Print("QUON_KDC",
          realm->kdc_address() + ":" + std::to_string(realm->kdc_port()));
    Print("QUON_REALM_DIR", realm->directory());
    for (const auto& [name, value] : realm->Environment()) Print(name, value);
    for (size_t i = 0; i < services.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      Print("QUON_SERVICE_" + n, realm->Principal(services[i]));
      Print("QUON_KEYTAB_" + n, realm->ServiceKeytab(services[i]));
    }
    Print("QUON_REALM_READY", "1");
    std::fflush(stdout);
    WaitForTheEnd(signals);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quon_test_realm: %s\n", error.what());
    return 1;
  }
  return 0;
}
