/*
 * Stores parameter arrays in a cache under text keys, then checks what lookups, replacements,
 * removals and failed stores leave behind. The helpers build a narrow or wide array, SetParameters
 * turns it into a reference-counted chain, and ValuesUnder looks the chain up and flattens it to
 * values for comparison. A list fetched earlier keeps its own reference, so the tests can tell the
 * cache's entry apart from a list that a reader still holds. The failure and wiping tests run
 * whole stores under the allocation injector, and where they also capture traces, the sink has to
 * exist before the calls it observes.
 */
#include "src/params/ParameterCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "src/foundations/ExceptionImpl.h"
#include "src/params/SmartParasSeq.h"
#include "tamlib/refcount.h"
#include "tamlib/trace.h"
#include "testing/alloc/alloc_injector.h"

namespace QuonlibsecurityLite103 {
namespace {

using quon_testing::AllocRun;
using quon_testing::AllocSource;
using quon_testing::FailureMode;
using TamLib201::CapturingTraceSink;
using TamLib201::CSmartRefCountPtr;
using TamLib201::SWCharString;

using CachePtr = CSmartRefCountPtr<ParameterCache>;

CachePtr NewCache() { return CachePtr(new ParameterCache()); }

// Each entry is named "name" and takes its index as attribute, so {u"first", u"list"} becomes
// ("name", "first", 0) and ("name", "list", 1). The array gets its full size first because SetAt
// then fills the slots from 0 to size - 1.
WCharParasArray Wide(std::initializer_list<const char16_t*> values) {
  WCharParasArray array(values.size());
  uint64_t i = 0;
  for (const char16_t* value : values) {
    array.SetAt(i, WCharParameter{u"name", value, static_cast<int32_t>(i)});
    ++i;
  }
  return array;
}

// Builds the same shape as Wide from narrow texts. The list widens them later, so tests compare
// narrow input with u16string values too.
AnsiParasArray Ansi(std::initializer_list<const char*> values) {
  AnsiParasArray array(values.size());
  uint64_t i = 0;
  for (const char* value : values) {
    array.SetAt(i, AnsiParameter{"name", value, static_cast<int32_t>(i)});
    ++i;
  }
  return array;
}

// The values of a stored list, in chain order.
std::vector<std::u16string> Values(const ParameterCache::ListPtr& list) {
  std::vector<std::u16string> values;
  for (const linkedParasList* node = list->GetList(); node; node = node->next) {
    // Copies the text, so the result does not depend on how long the chain lives.
    values.emplace_back(node->value);
  }
  return values;
}

std::vector<std::u16string> ValuesUnder(const ParameterCache& cache,
                                        const char16_t* key) {
  // This reference keeps the chain alive while Values walks it, even if another thread replaces
  // the entry meanwhile.
  const ParameterCache::ListPtr list = cache.GetParameters(SWCharString(key));
  // A marker instead of an empty vector, since an entry stored from an empty array also yields no
  // values.
  if (!list) return {u"<absent>"};
  return Values(list);
}

TEST(ParameterCache, ReplacingAnEntryLeavesAReaderWithTheOldList) {
  CachePtr cache = NewCache();
  cache->SetParameters(SmartWCharString(u"key"), Wide({u"first", u"list"}));
  const ParameterCache::ListPtr old =
      cache->GetParameters(SWCharString(u"key"));
  ASSERT_TRUE(old);
  // One reference is the cache's and the other is `old`: the lookup hands out the stored list
  // itself, not a copy.
  EXPECT_EQ(old->refCount(), 2);

  cache->SetParameters(SmartWCharString(u"key"), Wide({u"second"}));
  EXPECT_EQ(old->refCount(), 1);  // the cache let go of it
  EXPECT_EQ(Values(old), (std::vector<std::u16string>{u"first", u"list"}));
  EXPECT_EQ(ValuesUnder(*cache, u"key"),
            (std::vector<std::u16string>{u"second"}));
}

TEST(ParameterCache, AnEmptyArrayIsAnEntryUnlikeAnAbsentKey) {
  CachePtr cache = NewCache();
  cache->SetParameters(SmartWCharString(u"empty"), WCharParasArray());
  const ParameterCache::ListPtr empty =
      cache->GetParameters(SWCharString(u"empty"));
  // Tests the pointer to the list object. An empty array still makes an object, and only its head
  // is null.
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->GetList(), nullptr);
  EXPECT_FALSE(cache->GetParameters(SWCharString(u"absent")));
}

TEST(ParameterCache, NarrowAndWideKeysWithTheSameCharactersNameOneEntry) {
  CachePtr cache = NewCache();
  // The bytes C3 A9 are UTF-8 for U+00E9, so this key widens to the same text as the wide key
  // below, and the wide store replaces this entry.
  cache->SetParameters(SmartAnsiString("cl\xC3\xA9"), Ansi({"narrow"}));
  EXPECT_EQ(ValuesUnder(*cache, u"cl\u00E9"),
            (std::vector<std::u16string>{u"narrow"}));
  cache->SetParameters(SmartWCharString(u"cl\u00E9"), Wide({u"wide"}));
  EXPECT_EQ(ValuesUnder(*cache, u"cl\u00E9"),
            (std::vector<std::u16string>{u"wide"}));
}

TEST(ParameterCache, TwoUnwidenableNarrowKeysShareTheQuestionMarkEntry) {
  CachePtr cache = NewCache();
  // FF never occurs in UTF-8 and "bad\xC3" stops in the middle of a sequence. Each key becomes "?"
  // as a whole, without its readable part, so the second store overwrites the first.
  cache->SetParameters(SmartAnsiString("\xFF"), Ansi({"first"}));
  cache->SetParameters(SmartAnsiString("bad\xC3"), Ansi({"second"}));
  EXPECT_EQ(ValuesUnder(*cache, u"?"),
            (std::vector<std::u16string>{u"second"}));
}

// Fails each allocation of replacing the entry under "key" in turn; every
// failed run must leave the earlier entry as it was.
template <typename Key, typename ParasArray>
void ExpectFailedStoresLeaveTheEarlierEntry(const Key& key,
                                            const ParasArray& params) {
  const std::string setOutOfMemory =
      "quonlibsecurity: ParameterCache::SetParameters() -- Out of memory.";
  const std::string failedToSet =
      "quonlibsecurity: ParameterCache::SetParameters() -- Failed to set "
      "params.";
  CachePtr cache = NewCache();
  // The starting entry is stored before the sink exists and before allocations fail, so the first
  // run begins with no captured reports.
  cache->SetParameters(SmartWCharString(u"key"), Wide({u"earlier"}));
  CapturingTraceSink sink;
  int internalFailures = 0;
  // Only one allocation fails per run, which lets the error path still allocate for its own
  // reports.
  quon_testing::ForEachAllocationFailure(
      FailureMode::kFailOnce, [&] { cache->SetParameters(key, params); },
      [&](const AllocRun& run) {
        SCOPED_TRACE(::testing::Message() << "allocation " << run.failAt);
        EXPECT_FALSE(quon_testing::LeaksFound());
        // What the store reported, before the lookups below add their own.
        const std::vector<std::string> traces = sink.traces();
        const bool reportedOutOfMemory = sink.HasAssert("0", &setOutOfMemory);
        const bool reportedAnyAssert = !sink.asserts().empty();
        sink.Clear();
        if (!run.error) {
          // Done, or the failed allocation only cost a trace.
          EXPECT_EQ(ValuesUnder(*cache, u"key"),
                    (std::vector<std::u16string>{u"a", u"b", u"c"}));
          // Puts the earlier entry back, because a run that succeeded has replaced it and the next
          // run must start from the same state.
          cache->SetParameters(SmartWCharString(u"key"), Wide({u"earlier"}));
          sink.Clear();
          return;
        }
        EXPECT_EQ(ValuesUnder(*cache, u"key"),
                  (std::vector<std::u16string>{u"earlier"}));
        // The exception type tells how far the store got: an InternalException comes from building
        // or storing the list, anything else from before that.
        const auto* xn = quon_testing::ErrorAs<InternalException>(run.error);
        if (xn == nullptr) {
          // Only widening the key, before anything is built, passes the
          // allocator's exception on.
          EXPECT_NE(quon_testing::ErrorAs<std::bad_alloc>(run.error), nullptr);
          EXPECT_FALSE(reportedAnyAssert);
          EXPECT_TRUE(traces.empty());
        } else {
          ++internalFailures;
          EXPECT_EQ(xn->GetErrorCode(), 42502);
          if (run.failedSource == AllocSource::kRuntimeHeap) {
            // A runtime heap failure must end with the "Failed to set" trace, while an operator
            // new failure at this stage must raise the out-of-memory assertion. The ASSERT keeps
            // back() off an empty vector and leaves only this lambda, so the sweep goes on.
            ASSERT_FALSE(traces.empty());
            EXPECT_EQ(traces.back(), failedToSet);
          } else {
            EXPECT_TRUE(reportedOutOfMemory);
          }
        }
        sink.Clear();
      });
  // A node and two texts per entry, and with operator new counted every
  // allocation of building the list and storing it.
  if (quon_testing::CountsOperatorNew()) {
    // Three entries at three runtime heap allocations each make 9. Failures in operator new come
    // on top, so here only the lower bound is fixed.
    EXPECT_GT(internalFailures, 9);
  } else {
    EXPECT_EQ(internalFailures, 9);
  }
}

TEST(ParameterCache, AFailedStoreLeavesTheEarlierEntry) {
  {
    SCOPED_TRACE("wide");
    ExpectFailedStoresLeaveTheEarlierEntry(SmartWCharString(u"key"),
                                           Wide({u"a", u"b", u"c"}));
  }
  {
    // The narrow key has to be widened to reach the entry stored under the wide "key", which adds
    // the failure that comes out as std::bad_alloc.
    SCOPED_TRACE("narrow");
    ExpectFailedStoresLeaveTheEarlierEntry(SmartAnsiString("key"),
                                           Ansi({"a", "b", "c"}));
  }
}

TEST(ParameterCache, LookupsAndRemovalsTraceInOrder) {
  CapturingTraceSink sink;
  {
    // The inner scope releases the cache while the sink is still capturing, so the destructor's
    // trace is part of the expected list.
    CachePtr cache = NewCache();
    cache->SetParameters(SmartWCharString(u"present"), Wide({}));
    // Drops what the store traced, leaving only lookups and removals.
    sink.Clear();
    EXPECT_FALSE(cache->GetParameters(SWCharString(u"absent")));
    EXPECT_TRUE(cache->GetParameters(SWCharString(u"present")));
    cache->ClearParameters(SWCharString(u"absent"));
    cache->ClearParameters(SWCharString(u"present"));
    EXPECT_FALSE(cache->GetParameters(SWCharString(u"present")));
    cache->ClearAllParameters();
  }
  const std::string prefix = "quonlibsecurity: ParameterCache::";
  // Comparing the whole vector fixes the order and rules out extra traces. A hit gives one line
  // and a miss two, so the calls add up to 2 + 1 + 2 + 1 + 2 + 1, and the destructor brings the
  // total to ten.
  EXPECT_EQ(
      sink.traces(),
      (std::vector<std::string>{
          prefix + "GetParameters() -- Looking up parameters for absent",
          prefix + "GetParameters() -- No parameters have been cached for "
                   "absent",
          prefix + "GetParameters() -- Looking up parameters for present",
          prefix + "ClearParameters() -- Removing parameters for absent",
          prefix + "ClearParameters() -- No parameters set for absent",
          prefix + "ClearParameters() -- Removing parameters for present",
          prefix + "GetParameters() -- Looking up parameters for present",
          prefix + "GetParameters() -- No parameters have been cached for "
                   "present",
          prefix + "ClearAllParameters() -- Removing all cached parameters.",
          // The destructor clears what is left.
          prefix + "ClearAllParameters() -- Removing all cached parameters.",
      }));
}

TEST(ParameterCache, ClearingAllReleasesEveryListButThoseStillHeld) {
  CachePtr cache = NewCache();
  cache->SetParameters(SmartWCharString(u"a"), Wide({u"1"}));
  cache->SetParameters(SmartWCharString(u"b"), Wide({u"2"}));
  // Taken before the clearing, so list "a" has a second owner while "b" has only the cache.
  const ParameterCache::ListPtr held = cache->GetParameters(SWCharString(u"a"));
  cache->ClearAllParameters();
  EXPECT_FALSE(cache->GetParameters(SWCharString(u"a")));
  EXPECT_FALSE(cache->GetParameters(SWCharString(u"b")));
  // The remaining reference is `held`, so the chain can still be read after the cache has dropped
  // it.
  EXPECT_EQ(held->refCount(), 1);
  EXPECT_EQ(Values(held), (std::vector<std::u16string>{u"1"}));
}

// Gives each pair its own key: KeyOf(2, 17) is "threadC-17". The digits and the minus sign are
// ASCII, so casting each char widens it correctly.
std::u16string KeyOf(int thread, int round) {
  std::u16string key = u"thread";
  key += static_cast<char16_t>(u'A' + thread);
  key += u'-';
  for (char c : std::to_string(round)) key += static_cast<char16_t>(c);
  return key;
}

TEST(ParameterCache, ConcurrentStoresAndReadsLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  CachePtr cache = NewCache();
  std::atomic<int> broken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it. The rest is captured by
    // reference and must outlive the threads, which the joins below ensure.
    threads.emplace_back([&, t] {
      // Round -1 gives "threadA--1" and the like, a text that no stored key uses. It serves as the
      // thread's signature in the shared entry.
      const std::u16string mine = KeyOf(t, -1);
      for (int round = 0; round < kRounds; ++round) {
        const std::u16string key = KeyOf(t, round);
        // The key is also the first value, so the final check would notice a list that ended up
        // under another thread's key.
        cache->SetParameters(SmartWCharString(key.c_str()),
                             Wide({key.c_str(), u"x", u"y"}));
        // A shared key, replaced by every thread: a reader must always see
        // one whole list.
        cache->SetParameters(SmartWCharString(u"shared"),
                             Wide({mine.c_str(), mine.c_str()}));
        const ParameterCache::ListPtr shared =
            cache->GetParameters(SWCharString(u"shared"));
        // `shared` cannot be null: this thread has just stored the key, and no thread removes it.
        const std::vector<std::u16string> values = Values(shared);
        // Each writer stores its signature twice, so two different values would mean a mix of two
        // writers. The size is tested first to keep the indexing in range.
        if (values.size() != 2 || values[0] != values[1]) ++broken;
        // Nothing is ever stored under "none", so this mixes removals in with the other calls
        // without changing any result. It runs in rounds 0, 3, up to 198, which is 67 times per
        // thread.
        if (round % 3 == 0) cache->ClearParameters(SWCharString(u"none"));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(broken.load(), 0);
  // All 8 * 200 = 1600 private keys must still be there, each with its own list.
  for (int t = 0; t < kThreads; ++t) {
    for (int round = 0; round < kRounds; ++round) {
      const std::u16string key = KeyOf(t, round);
      const std::vector<std::u16string> values =
          ValuesUnder(*cache, key.c_str());
      ASSERT_EQ(values, (std::vector<std::u16string>{key, u"x", u"y"}));
    }
  }
}

// Long enough that nothing else in freed memory matches it.
constexpr char kSecret[] = "s3cret-value-long-enough-to-stand-out";
// Has to spell the same text as kSecret, the only form handed to WatchFrees. Change the two
// together.
constexpr char16_t kWideSecret[] = u"s3cret-value-long-enough-to-stand-out";

// Values carry credentials: the chains, the cache and the copies made on the
// way (a narrow value widened) wipe a value before its memory goes back. In
// a build where operator delete is not the injector's, only the chains'
// frees are looked at.
TEST(ParameterValues, AreWipedBeforeTheirMemoryGoesBack) {
  struct Case {
    const char* why;
    // Runs a whole lifetime, from storing to releasing, so that the frees happen while they are
    // being watched.
    std::function<void()> use;
  };
  const Case kCases[] = {
      {"a list built from a narrow array",
       [] { const SmartParasSeq list(Ansi({kSecret})); }},
      {"a list built from a wide array",
       [] { const SmartParasSeq list(Wide({kWideSecret})); }},
      {"an entry replaced",
       [] {
         const CachePtr cache = NewCache();
         cache->SetParameters(SmartAnsiString("key"), Ansi({kSecret}));
         // The cache holds the only reference to the first list, so this store frees the chain
         // with the secret. The new value does not contain it.
         cache->SetParameters(SmartAnsiString("key"), Ansi({"other"}));
       }},
      {"an entry cleared",
       [] {
         const CachePtr cache = NewCache();
         cache->SetParameters(SmartWCharString(u"key"), Wide({kWideSecret}));
         cache->ClearParameters(SWCharString(u"key"));
       }},
      {"the cache released with its entries",
       [] {
         // Nothing is removed explicitly: both entries go when the last reference to the cache
         // does, at the end of the lambda.
         const CachePtr cache = NewCache();
         cache->SetParameters(SmartAnsiString("a"), Ansi({kSecret}));
         cache->SetParameters(SmartWCharString(u"b"), Wide({kWideSecret}));
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    const quon_testing::FreedBlocks freed =
        quon_testing::WatchFrees(kSecret, c.use);
    // Without this, a case in which no free was observed would pass the next check while proving
    // nothing.
    EXPECT_GT(freed.seen, 0u);
    EXPECT_EQ(freed.holdingSecret, 0u);
  }
}

}  // namespace
}  // namespace QuonlibsecurityLite103
