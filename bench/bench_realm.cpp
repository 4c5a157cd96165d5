/*
 * Holds one realm in file-level state and takes it through start, lookup and stop. The start
 * builds the realm, its ticket and the environment in a local holder and publishes that only once
 * all of it stands. Otherwise the reason is kept as text for the lookup to answer.
 */
#include "bench/bench_realm.h"

#include <exception>
#include <memory>
#include <optional>

#include "testing/kdc/test_realm.h"

namespace quon_bench {
namespace {

using quon_testing::RealmOptions;
using quon_testing::ScopedEnvironment;
using quon_testing::TestRealm;

constexpr char kUser[] = "alice";
constexpr char kServicePrincipal[] = "svc/localhost";
constexpr char kService[] = "svc@localhost";

struct RunningRealm {
  std::unique_ptr<TestRealm> realm;
  // Declared after the realm: the environment goes back first.
  std::optional<ScopedEnvironment> environment;
  RealmForLogins logins;
};

// Set before the attempt, so a failed start is not tried again by the next Setup and its reason
// stays in g_why.
bool g_started = false;
std::unique_ptr<RunningRealm> g_realm;
std::string g_why;

}  // namespace

void StartBenchRealm(const benchmark::State&) {
  if (g_started) return;
  g_started = true;
  if (std::optional<std::string> missing = TestRealm::MissingPrograms()) {
    g_why = *missing;
    return;
  }
  try {
    auto running = std::make_unique<RunningRealm>();
    running->realm = TestRealm::Start(RealmOptions(
        {{kUser, TestRealm::RandomPassword()}}, {kServicePrincipal}));
    running->realm->Kinit(kUser, running->realm->DefaultCache());
    running->environment.emplace(running->realm->Environment());
    running->logins = {running->realm->DefaultCache(),
                       running->realm->ServiceKeytab(kServicePrincipal),
                       kService, running->realm->directory()};
    // Published last: if an earlier step throws, the holder's destructor undoes what was done and
    // g_realm stays null.
    g_realm = std::move(running);
  } catch (const std::exception& failure) {
    g_why = std::string("the test realm did not start: ") + failure.what();
  }
}

const RealmForLogins* BenchRealm(std::string& why) {
  if (g_realm) return &g_realm->logins;
  why = g_started ? g_why : "the test realm was not started";
  return nullptr;
}

void StopBenchRealm() { g_realm.reset(); }

}  // namespace quon_bench
