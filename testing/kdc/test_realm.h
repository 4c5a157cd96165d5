// test_realm.h: a Kerberos realm of a test's own, with a real KDC, that
// lives in a temporary directory and is gone with the object.
//
// TestRealm::Start makes a directory, writes a krb5.conf and a kdc.conf of
// its own there, creates the database (kdb5_util create -s, with a random
// master password that is never shown), adds the principals and keytabs of
// the options through one kadmin.local, and starts krb5kdc on a random
// loopback address (127.x.y.z) and a port the kernel picks. It is ready when
// that port answers and when the KDC is the only listener on it: krb5kdc
// sets SO_REUSEPORT, so two KDCs on one address and port would silently
// share connections. The realm's name is random as well.
//
// Nothing outside the directory is read for configuration or written:
// Environment() names the krb5.conf, the kdc.conf, the replay cache
// directory, the default credential cache and the default keytabs, all
// inside it. The realm's own programs get exactly that environment; the test
// process sees it only through ScopedEnvironment (or by passing it on).
//
// Thread safety: none; use a realm from one thread at a time. The KDC is the
// child of the thread that started it and dies when that thread ends, so
// start a realm on a thread that lives as long as the realm.
// Lifetime: the destructor stops the KDC (SIGTERM, waitpid) and removes the
// directory, also when a test fails.
// Failure: every operation throws std::runtime_error with the failing
// program's output; a realm that failed to start leaves nothing behind.
#ifndef QUON_TESTING_KDC_TEST_REALM_H_
#define QUON_TESTING_KDC_TEST_REALM_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/kdc/child_process.h"

namespace quon_testing {

// A principal and the password it gets. Names and passwords are plain
// printable ASCII without blanks or quotes (they travel in kadmin.local's
// command lines).
struct RealmUser {
  std::string name;
  std::string password;
};

struct RealmOptions {
  RealmOptions(std::vector<RealmUser> users_to_add = {},
               std::vector<std::string> services_to_add = {})
      : users(std::move(users_to_add)), services(std::move(services_to_add)) {}

  std::vector<RealmUser> users;
  // Service principals ("svc/host"), each with random keys and a keytab of
  // its own (ServiceKeytab).
  std::vector<std::string> services;
  // Lines for the realm's own section of krb5.conf ("auth_to_local = ..."),
  // for its [libdefaults] ("permitted_enctypes = ..."), and for the realm's
  // section of kdc.conf ("supported_enctypes = ...").
  std::vector<std::string> realm_settings;
  std::vector<std::string> libdefaults;
  std::vector<std::string> kdc_realm_settings;
  // Where the KDC tries to listen first, for tests of the fixture itself;
  // empty (and 0) picks a random address (and a free port). Start moves to
  // a random address when someone else already listens there.
  std::string address;
  uint16_t port = 0;
};

// How many TCP sockets listen on exactly address:port now.
size_t TcpListeners(const std::string& address, uint16_t port);

// Environment variables, as name and value.
using EnvironmentVariables = std::vector<std::pair<std::string, std::string>>;

class TestRealm {
 public:
  // nullopt when every program a realm needs is installed, otherwise why
  // not (for a test to skip with).
  static std::optional<std::string> MissingPrograms();

  static std::unique_ptr<TestRealm> Start(const RealmOptions& options = {});

  // A random password fit for RealmUser (hex digits from getrandom).
  static std::string RandomPassword();

  ~TestRealm();
  TestRealm(const TestRealm&) = delete;
  TestRealm& operator=(const TestRealm&) = delete;

  const std::string& realm() const { return realm_; }
  const std::string& kdc_address() const { return address_; }
  uint16_t kdc_port() const { return port_; }
  // The KDC's process id, -1 while it is stopped.
  pid_t kdc_pid() const { return kdc_.pid(); }
  const std::string& directory() const { return directory_; }

  // The variables that point the Kerberos library at this realm: KRB5_CONFIG,
  // KRB5_KDC_PROFILE, KRB5RCACHEDIR, KRB5CCNAME, KRB5_KTNAME,
  // KRB5_CLIENT_KTNAME.
  EnvironmentVariables Environment() const;
  // The default credential cache (KRB5CCNAME), "FILE:<directory>/ccache".
  std::string DefaultCache() const;
  // A new credential cache name in the directory: "FILE:<directory>/<name>".
  std::string CachePath(std::string_view name) const;

  // name@REALM.
  std::string Principal(std::string_view name) const;

  // Adds a user with a password.
  void AddUser(const RealmUser& user);
  // Adds a service principal with random keys and writes its keys to a
  // keytab of its own; returns the keytab's path.
  std::string AddService(std::string_view service);
  // The keytab AddService (or the options) wrote for `service`.
  std::string ServiceKeytab(std::string_view service) const;
  // Writes the current keys of `principals` to the keytab `path` (added to
  // what it holds) without changing them.
  void ExportKeytab(const std::vector<std::string>& principals,
                    const std::string& path);
  // Runs kadmin.local commands, one a line; returns its output.
  std::string Kadmin(std::string_view commands);

  // Gets `user`'s initial ticket into `cache` (any krb5 cache name) with
  // its password on kinit's standard input; `lifetime_seconds` 0 takes the
  // realm's default.
  void Kinit(std::string_view user, const std::string& cache,
             int lifetime_seconds = 0);
  // The same with the keys of a keytab instead of a password.
  void KinitWithKeytab(std::string_view principal, const std::string& keytab,
                       const std::string& cache);

  void StopKdc();
  // Starts the KDC again on the same address and port.
  void RestartKdc();

 private:
  TestRealm();

  void WriteConfiguration() const;
  void CreateDatabase();
  void StartKdc();
  void WaitUntilReady();
  std::vector<std::string> ProgramEnvironment() const;
  ToolResult Run(const std::string& program, std::vector<std::string> args,
                 std::string_view input) const;
  const std::string& PasswordOf(std::string_view user) const;

  std::string directory_;
  std::string realm_;
  std::string address_;
  uint16_t port_ = 0;
  std::vector<RealmUser> users_;
  std::vector<std::string> realm_settings_;
  std::vector<std::string> libdefaults_;
  std::vector<std::string> kdc_realm_settings_;
  std::vector<std::pair<std::string, std::string>> keytabs_;
  ChildProcess kdc_;
};

// Sets environment variables in the test process and, on destruction, puts
// each back as it was (set to its old value, or unset).
// Thread safety: none. It changes the process environment: build and destroy
// it while no other thread reads the environment.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const EnvironmentVariables& variables);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace quon_testing

#endif  // QUON_TESTING_KDC_TEST_REALM_H_
