// The load test of ssotool serve: many logins from concurrent clients
// (ssotool login processes) against one server with the reference provider,
// every login accounted for; then the same while a quarter of the clients
// misbehave. Bounded in count (SSOTOOL_LOAD_LOGINS logins from
// SSOTOOL_LOAD_CLIENTS clients, set per build type) and in time (every wait
// has its deadline); loopback only.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/random.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tamlib/locks.h"
#include "tamlib/thread_annotations.h"
#include "tools/ssotool/login/login_fixture.h"

namespace quon_testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLogins = SSOTOOL_LOAD_LOGINS;
constexpr int kClients = SSOTOOL_LOAD_CLIENTS;

// How the logins of a run ended: each failure with its stated reason.
class Tally {
 public:
  void Add(const ToolRun& run) {
    TamLib201::CSLocker lock(m_lock);
    if (run.exit_code == 0) {
      ++m_succeeded;
    } else {
      ++m_failures[std::to_string(run.exit_code) + ": " + run.err];
    }
  }
  int succeeded() const {
    TamLib201::CSLocker lock(m_lock);
    return m_succeeded;
  }
  std::map<std::string, int> failures() const {
    TamLib201::CSLocker lock(m_lock);
    return m_failures;
  }

 private:
  mutable TamLib201::CS_Wrapper m_lock;
  int m_succeeded GUARDED_BY(m_lock) = 0;
  std::map<std::string, int> m_failures GUARDED_BY(m_lock);
};

class LoadTest : public LoginTest {
 protected:
  // Runs `logins` logins from `clients` threads, each a login process after
  // the other; answers the seconds it took.
  double RunLogins(ServerProcess& server, int logins, int clients,
                   Tally& tally) {
    std::atomic<int> next{0};
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
      threads.emplace_back([&] {
        while (next++ < logins) tally.Add(Login(server));
      });
    }
    for (std::thread& thread : threads) thread.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  static void ExpectAllSucceeded(const Tally& tally, int logins) {
    EXPECT_EQ(tally.succeeded(), logins);
    for (const auto& [reason, count] : tally.failures()) {
      ADD_FAILURE() << count << " logins failed with " << reason;
    }
  }
};

TEST_F(LoadTest, EveryLoginFromManyClientsIsAccountedFor) {
  auto server = StartServer();
  Tally tally;
  const double seconds = RunLogins(*server, kLogins, kClients, tally);
  std::printf("%d logins from %d clients in %.1f s: %.0f logins/s\n", kLogins,
              kClients, seconds, kLogins / seconds);
  ExpectAllSucceeded(tally, kLogins);
  EXPECT_TRUE(server->WaitForLines(": ok: ", kLogins, kPatience));
  EXPECT_EQ(server->CountLines("login from "), static_cast<size_t>(kLogins));
  EXPECT_EQ(server->Stop(SIGTERM, kPatience), 0);
}

// What one misbehaving client does, and how it knows the server dealt with
// it: the server closes the connection within the deadline.
using Misbehaviour = std::function<bool(RawClient& client)>;

TEST_F(LoadTest, WellBehavedLoginsSucceedWhileAQuarterMisbehave) {
  auto server = StartServer({"--io-timeout", "1"});
  const Bytes hello = RecordLogin(*server).client[0];
  const std::vector<std::pair<const char*, Misbehaviour>> kMisbehaviours = {
      {"stalls before its first frame",
       [](RawClient& client) { return client.WaitForClose(kPatience); }},
      {"stalls half-way through a frame",
       [&](RawClient& client) {
         return client.Send(Bytes(hello.begin(), hello.begin() + 9)) &&
                client.WaitForClose(kPatience);
       }},
      {"sends garbage",
       [](RawClient& client) {
         Bytes garbage(64);
         if (getrandom(garbage.data(), garbage.size(), 0) < 0) return false;
         return client.Send(garbage) && client.WaitForClose(kPatience);
       }},
      {"leaves mid-exchange",
       [&](RawClient& client) {
         return client.Send(hello) && client.ReadFrame(kPatience).has_value();
       }},
  };

  const int misbehaving = kClients / 4;
  std::atomic<bool> done{false};
  std::atomic<int> attempts{0};
  std::atomic<int> unanswered{0};
  std::vector<std::thread> misbehavers;
  for (int i = 0; i < misbehaving; ++i) {
    misbehavers.emplace_back([&, i] {
      for (size_t turn = i; !done; ++turn) {
        const auto& [what, misbehave] =
            kMisbehaviours[turn % kMisbehaviours.size()];
        RawClient client(server->port());
        ++attempts;
        if (!misbehave(client)) {
          ++unanswered;
          ADD_FAILURE() << "a client that " << what << " was not dealt with";
        }
      }
    });
  }
  Tally tally;
  const double seconds =
      RunLogins(*server, kLogins, kClients - misbehaving, tally);
  done = true;
  for (std::thread& thread : misbehavers) thread.join();
  std::printf(
      "%d logins from %d clients in %.1f s while %d clients misbehaved %d "
      "times\n",
      kLogins, kClients - misbehaving, seconds, misbehaving, attempts.load());

  ExpectAllSucceeded(tally, kLogins);
  EXPECT_EQ(unanswered, 0);
  // One line for each connection: the recorded login, the logins, and every
  // misbehaving client.
  const size_t connections = 1 + kLogins + attempts;
  EXPECT_TRUE(server->WaitForLines("login from ", connections, kPatience));
  EXPECT_EQ(server->CountLines(": ok: "), static_cast<size_t>(kLogins) + 1);
  EXPECT_EQ(server->Stop(SIGTERM, kPatience), 0);
}

}  // namespace
}  // namespace quon_testing
