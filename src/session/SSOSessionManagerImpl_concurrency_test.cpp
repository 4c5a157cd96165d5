// The session manager under many threads at once: one singleton however many
// threads ask for it, and no call reaching the plug-in while its package is
// being initialised or terminated, or while it is not loaded at all. Every
// shared-lock operation of the manager, and the parameter cache's lookup and
// removal, race one thread that cycles TermPackage and InitPackage and
// others that race instance(); run under ThreadSanitizer it takes a few
// seconds.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "QUONSecurityLite/SSOSessionManager.h"
#include "QUONSecurityLite/SessionManagerException.h"
#include "src/session/session_test_util.h"
#include "tamlib/trace.h"
#include "testing/plugins/scriptable/tesmo_script.h"
#include "testing/support/plugin_dirs.h"
#include "testing/support/scoped_registry.h"
#include "testing/support/test_checks.h"
#include "testing/support/test_platform.h"

namespace tesmo_script = quon_testing::tesmo_script;

namespace QuonlibsecurityLite103 {
namespace {

using Peer = SSOSessionManagerImplTestPeer;
using quon_testing::ServiceCounts;
using quon_testing::WithinSeconds;
using tesmo_script::Entry;

constexpr int kTimeLimitSeconds = 120;

TEST(SessionManagerInstance, ManyThreadsAtOnceShareOneManager) {
  if (Peer::SingletonExists()) {
    GTEST_SKIP() << "needs a process in which instance() was never called";
  }
  constexpr int kThreads = 16;
  std::vector<SSOSessionManager*> seen(kThreads, nullptr);
  WithinSeconds(kTimeLimitSeconds, [&] {
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        seen[i] = SSOSessionManager::instance();
      });
    }
    go.store(true);
    for (std::thread& t : threads) t.join();
  });
  ASSERT_NE(seen[0], nullptr);
  for (SSOSessionManager* manager : seen) EXPECT_EQ(manager, seen[0]);
  EXPECT_EQ(SSOSessionManager::instance(), seen[0]);
  EXPECT_EQ(seen[0]->GetType(), SSOSessionManager::UNINITIALIZED);
}

// Counts of what the threads saw.
struct Tally {
  std::atomic<long> keys_acquired{0};
  std::atomic<long> rounds_completed{0};
  std::atomic<long> refused{0};
  std::atomic<long> cache_reads{0};
  std::atomic<long> instance_calls{0};
  // Anything but success or 61219; must stay 0.
  std::atomic<long> unexpected{0};
};

// Reads the list that the last SetParameters stored under `key` straight
// from the cache, while other threads replace it: it is always whole. The
// cache outlives a TermPackage for as long as this holds it.
void ReadTheCache(SSOSessionManager& manager, const char16_t* key,
                  const char16_t* value, bool clear, Tally& tally) {
  const TamLib201::CSmartRefCountPtr<ParameterCache> cache =
      Peer::Cache(static_cast<SSOSessionManagerImpl&>(manager));
  if (!cache) return;
  const ParameterCache::ListPtr list =
      cache->GetParameters(TamLib201::SWCharString(key));
  ++tally.cache_reads;
  if (list) {
    const linkedParasList* node = list->GetList();
    if (node == nullptr || node->next != nullptr ||
        std::u16string(node->value) != value) {
      ++tally.unexpected;
    }
  }
  if (clear) cache->ClearParameters(TamLib201::SWCharString(u"absent"));
}

// One round of a caller's work: acquire a context, use its key, release it.
// Every step may find the package terminated in between (61219).
void UseOneContext(SSOSessionManager& manager, bool narrow, Tally& tally) {
  if (narrow) {
    AnsiParasArray params(1);
    params.SetAt(0, AnsiParameter{"user", "alice", 1});
    manager.SetParameters(SmartAnsiString("narrow"), params);
    ReadTheCache(manager, u"narrow", u"alice", false, tally);
    SmartAnsiString key;
    manager.AcquireCurrentSecurityContext("name", params, key);
    ++tally.keys_acquired;
    manager.Impersonate(key);
    manager.Revert(key);
    SmartAnsiString checked;
    manager.AcquireContext(key, checked);
    if (std::string(checked.c_str()) != key.c_str()) ++tally.unexpected;
    manager.ReleaseSecurityContext(key);
  } else {
    WCharParasArray params(1);
    params.SetAt(0, WCharParameter{u"user", u"bob", 2});
    manager.SetParameters(SmartWCharString(u"wide"), params);
    ReadTheCache(manager, u"wide", u"bob", true, tally);
    if (manager.GetType() == SSOSessionManager::MANAGED_SERVER) {
      ++tally.unexpected;
    }
    SmartWCharString key;
    manager.AcquireCurrentSecurityContext(u"name", params, key);
    ++tally.keys_acquired;
    manager.Impersonate(key);
    manager.Revert(key);
    SmartWCharString checked;
    manager.AcquireContext(key, checked);
    if (std::u16string(checked.c_str()) != key.c_str()) ++tally.unexpected;
    manager.ReleaseSecurityContext(key);
    manager.ReleaseAllSecurityContexts();
  }
  ++tally.rounds_completed;
}

TEST(SessionManagerConcurrency, NoCallMeetsThePluginWhileItIsLoadedOrUnloaded) {
  constexpr int kWorkers = 8;
  constexpr int kInstanceRacers = 2;
  // A few seconds under ThreadSanitizer.
  constexpr int kCycles = 600;
  // Bounds the work, and with it the plug-in's call record, when the cycles
  // take long (sanitizer builds).
  constexpr int kMaxRoundsPerWorker = 10000;

  tesmo_script::Reset();
  const quon_testing::ScopedRegistry registry(
      quon_testing::ScriptablePluginDir());
  TamLib201::CapturingTraceSink sink;
  tesmo_script::Behaviour acquire;
  acquire.out_text = u"ctx";
  tesmo_script::SetBehaviour(Entry::kSSOAcquireCurrentSecurityContext, acquire);
  // A slow call keeps the lock shared for a while, so that TermPackage has to
  // wait for callers in flight.
  tesmo_script::Behaviour slow;
  slow.delay = std::chrono::microseconds(50);
  tesmo_script::SetBehaviour(Entry::kSSOImpersonate, slow);

  SSOSessionManager& manager = *SSOSessionManager::instance();
  const ServiceCounts before;
  manager.InitPackage();

  Tally tally;
  std::atomic<int> cycles{0};
  std::atomic<bool> cycling_done{false};
  WithinSeconds(kTimeLimitSeconds, [&] {
    std::vector<std::thread> threads;
    for (int w = 0; w < kWorkers; ++w) {
      threads.emplace_back([&, w] {
        for (int n = 0; n < kMaxRoundsPerWorker && !cycling_done.load(); ++n) {
          try {
            UseOneContext(manager, (n + w) % 2 == 1, tally);
          } catch (const SessionManagerException& e) {
            ++(e.GetErrorCode() == 61219 ? tally.refused : tally.unexpected);
          } catch (...) {
            ++tally.unexpected;
          }
        }
      });
    }
    for (int r = 0; r < kInstanceRacers; ++r) {
      threads.emplace_back([&] {
        while (!cycling_done.load()) {
          SSOSessionManager* instance = SSOSessionManager::instance();
          ++tally.instance_calls;
          const SSOSessionManager::ManagerType type = instance->GetType();
          if (instance != &manager ||
              (type != SSOSessionManager::UNINITIALIZED &&
               type != SSOSessionManager::UNMANAGED_SERVER)) {
            ++tally.unexpected;
          }
        }
      });
    }
    threads.emplace_back([&] {
      try {
        for (int i = 0; i < kCycles; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(3));
          manager.TermPackage();
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          manager.InitPackage();
          ++cycles;
        }
      } catch (...) {
        ++tally.unexpected;
      }
      cycling_done.store(true);
    });
    for (std::thread& t : threads) t.join();
  });
  manager.TermPackage();

  EXPECT_EQ(cycles.load(), kCycles);
  EXPECT_EQ(tally.unexpected.load(), 0);
  EXPECT_GT(tally.rounds_completed.load(), 0);
  const tesmo_script::Life life = tesmo_script::GetLife();
  EXPECT_EQ(life.out_of_state_calls, 0);
  EXPECT_EQ(life.loaded_modules, 0);
  EXPECT_EQ(life.loads, kCycles + 1);
  EXPECT_EQ(tesmo_script::CallCount(Entry::kSSOInitPackage), kCycles + 1u);
  EXPECT_EQ(tesmo_script::CallCount(Entry::kSSOTermPackage), kCycles + 1u);
  // Every key the plug-in handed out came back exactly once.
  const tesmo_script::Handouts strings =
      tesmo_script::HandoutsOf(tesmo_script::Kind::kString);
  EXPECT_EQ(strings.handed_out, tally.keys_acquired.load());
  EXPECT_TRUE(tesmo_script::AllHandedBack());
  const long n = kCycles + 1;
  EXPECT_EQ(ServiceCounts().Since(before), (std::vector<long>{n, n, n, n}));
  // The only reports are SetParameters' own, from calls that found the
  // package terminated.
  for (const auto& report : sink.asserts()) {
    EXPECT_TRUE(report.condition == "m_eType != UNINITIALIZED" ||
                report.condition == "m_pParameterCache")
        << report.condition;
  }
  RecordProperty("rounds_completed", std::to_string(tally.rounds_completed));
  RecordProperty("refused", std::to_string(tally.refused));
  std::printf(
      "[ stress   ] %d TermPackage/InitPackage cycles; %ld rounds completed, "
      "%ld refused (61219), %ld keys acquired, %ld cache reads, %ld "
      "instance() calls\n",
      cycles.load(), tally.rounds_completed.load(), tally.refused.load(),
      tally.keys_acquired.load(), tally.cache_reads.load(),
      tally.instance_calls.load());
}

// A plug-in may call back into the manager from an entry point: the call
// holds the manager's lock shared already, so a TermPackage that waits for it
// must not hold the callback up, or neither would ever finish.
TEST(SessionManagerCallback, APluginCallsBackWhileTermPackageWaits) {
  tesmo_script::Reset();
  const quon_testing::ScopedRegistry registry(
      quon_testing::ScriptablePluginDir());
  SSOSessionManager& manager = *SSOSessionManager::instance();
  manager.InitPackage();
  const SmartWCharString key(u"LIBQUONSECURITYkey");

  std::atomic<bool> in_plugin{false};
  std::atomic<pid_t> terminator{0};
  bool term_was_waiting = false;
  SSOSessionManager::ManagerType type_seen = SSOSessionManager::UNINITIALIZED;
  tesmo_script::Behaviour calls_back;
  calls_back.during_call = [&] {
    in_plugin.store(true);
    while (terminator.load() == 0) std::this_thread::yield();
    term_was_waiting = quon_testing::WaitUntilAsleep(terminator.load());
    type_seen = manager.GetType();
    manager.Revert(key);
  };
  tesmo_script::SetBehaviour(Entry::kSSOImpersonate, calls_back);

  WithinSeconds(30, [&] {
    std::thread caller([&] { manager.Impersonate(key); });
    while (!in_plugin.load()) std::this_thread::yield();
    std::thread term([&] {
      terminator.store(quon_testing::SystemThreadId());
      manager.TermPackage();
    });
    caller.join();
    term.join();
  });
  EXPECT_TRUE(term_was_waiting);
  EXPECT_EQ(type_seen, SSOSessionManager::UNMANAGED_SERVER);
  EXPECT_EQ(manager.GetType(), SSOSessionManager::UNINITIALIZED);
  EXPECT_EQ(tesmo_script::CallCount(Entry::kSSORevert), 1u);
  EXPECT_EQ(tesmo_script::CallCount(Entry::kSSOTermPackage), 1u);
  EXPECT_EQ(tesmo_script::GetLife().out_of_state_calls, 0);
}

}  // namespace
}  // namespace QuonlibsecurityLite103
