// bench_realm.h: the one Kerberos realm of a benchmark run: a KDC of its
// own in a temporary directory (testing/kdc), with a user whose ticket is in
// the realm's default cache and a service with a keytab, the process's
// Kerberos environment pointed at it.
//
// Thread safety: StartBenchRealm and StopBenchRealm change the process
// environment and own the KDC, which dies with the thread that started it:
// call them on the main thread while no other thread runs (a benchmark's
// Setup, and main). BenchRealm may be called from any thread between them.
// Lifetime: StopBenchRealm stops the KDC and removes the directory; if the
// process dies first, the KDC is killed with it.
#ifndef QUON_BENCH_BENCH_REALM_H_
#define QUON_BENCH_BENCH_REALM_H_

#include <benchmark/benchmark.h>

#include <string>

namespace quon_bench {

// What the Kerberos benchmarks need of the realm.
struct RealmForLogins {
  // The user's initial ticket: "FILE:<directory>/ccache".
  std::string client_cache;
  // The service's keytab.
  std::string keytab;
  // The service, host-based, as a client names it ("svc@localhost").
  std::string service;
  // A replay cache of its own for `user` ("wrapper", "direct"): a replay
  // cache grows with the logins it has seen, so two rows that shared one
  // would each pay for the other's.
  std::string ReplayCache(const std::string& user) const {
    return "file2:" + directory + "/" + user + ".rcache2";
  }
  std::string directory;
};

// Starts the realm the first time; later calls do nothing. For Setup.
void StartBenchRealm(const benchmark::State&);

// The realm, or null with the reason it could not start in `why` (the
// Kerberos programs are not installed, or the KDC did not come up).
const RealmForLogins* BenchRealm(std::string& why);

void StopBenchRealm();

}  // namespace quon_bench

#endif  // QUON_BENCH_BENCH_REALM_H_
