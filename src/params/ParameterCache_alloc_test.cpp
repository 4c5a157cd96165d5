// Parameter lists and the parameter cache when memory runs out: building a
// SmartParasSeq and every operation of ParameterCache, with each allocation
// failed in turn, once and from then on. A list is built whole or not at all;
// a failed store leaves every entry of the cache as it was.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "QUONSecurityLite/InterfaceTypes.h"
#include "src/foundations/TextConversion.h"
#include "src/params/ParameterCache.h"
#include "src/params/SmartParasSeq.h"
#include "src/params/params_test_util.h"
#include "tamlib/refcount.h"
#include "tamlib/strings.h"
#include "tamlib/trace.h"
#include "testing/support/alloc_table.h"

namespace QuonlibsecurityLite103 {
namespace {

using quon_testing::AllocRow;
using quon_testing::AllocRun;
using quon_testing::AllocSource;
using quon_testing::Ansi;
using quon_testing::Wide;
using TamLib201::CSmartRefCountPtr;
using TamLib201::SWCharString;

// The two endings a row may allow, in the form in which DescribeError names them.
constexpr char kBadAlloc[] = "std::bad_alloc";
constexpr char kOutOfMemory[] = "SessionManagerException 42502";

using Values = std::vector<std::u16string>;

// Flattens a chain into one text per node, in chain order, so that whole lists can be compared and
// printed. A null chain gives an empty vector.
Values ValuesOf(const linkedParasList* chain) {
  Values values;
  for (const linkedParasList* node = chain; node; node = node->next) {
    // Only the last decimal digit of the attribute is shown. The expected texts rely on the node
    // keeping the attribute in an unsigned byte: 258 becomes 2 and shows as 2, and -1 becomes 255
    // and shows as 5.
    values.push_back(std::u16string(node->name) + u"=" + node->value + u"/" +
                     static_cast<char16_t>(u'0' + node->attribute % 10));
  }
  return values;
}

// What the cache holds under the keys the rows use; "absent" for none.
std::map<std::u16string, Values> EntriesOf(const ParameterCache& cache) {
  std::map<std::u16string, Values> entries;
  for (const char16_t* key : {u"key", u"other", u"fresh", u"?"}) {
    const ParameterCache::ListPtr list = cache.GetParameters(SWCharString(key));
    // An entry that holds an empty list gives no values, so a missing entry needs the "absent"
    // marker to be told apart from it.
    entries[key] = list ? ValuesOf(list->GetList()) : Values{u"absent"};
  }
  return entries;
}

uint64_t AllocationsOf(const std::function<void()>& operation) {
  quon_testing::ScopedAllocFailure counting(
      0, quon_testing::FailureMode::kFailOnce);
  operation();
  // The count is read while the scope is still open. It serves as an upper bound on the failing
  // positions that can belong to the measured operation.
  return counting.allocations();
}

// A failure in the runtime heap (a node or a text) is reported as the
// out-of-memory copy, never as the allocator's exception. (One in operator
// new, copying or widening an entry, passes as std::bad_alloc, unless it hit
// a trace, which drops it, and a later heap allocation fails too.)
void ExpectEndingFollowsItsSource(const AllocRun& run) {
  if (run.failedSource == AllocSource::kRuntimeHeap) {
    EXPECT_EQ(quon_testing::DescribeError(run.error), kOutOfMemory);
  }
}

// The rows' lambdas run after this function has returned, so they share the list pointer through a
// shared_ptr captured by value.
std::vector<AllocRow> SmartParasSeqRows() {
  struct Shared {
    CSmartRefCountPtr<SmartParasSeq> seq;
  };
  auto s = std::make_shared<Shared>();
  // The narrow and the wide array describe the same list, and one expected value serves both. The
  // byte FF cannot be widened and so matches the wide "?". The name "user" appears twice to show
  // that duplicates are kept, in order.
  const AnsiParasArray narrow =
      Ansi({{"user", "caf\xC3\xA9", 1}, {"\xFF", "x", 258}, {"user", "", -1}});
  const WCharParasArray wide =
      Wide({{u"user", u"caf\u00E9", 1}, {u"?", u"x", 258}, {u"user", u"", -1}});
  const Values expected = {u"user=caf\u00E9/1", u"?=x/2", u"user=/5"};
  const auto built = [s](Values values) {
    return [s, values](const AllocRun&) {
      ASSERT_TRUE(s->seq);
      EXPECT_EQ(ValuesOf(s->seq->GetList()), values);
    };
  };
  // A constructor that throws never reaches the assignment in the row's call, so the pointer must
  // still be empty. This relies on tidy having reset it after the run before.
  const auto nothingBuilt = [s](const AllocRun& run) {
    EXPECT_FALSE(s->seq);
    ExpectEndingFollowsItsSource(run);
  };
  const auto tidy = [s] { s->seq.reset(); };
  // The empty array allows only std::bad_alloc: it has no nodes or texts to take from the runtime
  // heap, whose failures are the ones reported as 42502.
  return {
      {.name = "SmartParasSeq from a narrow array",
       .call = [s, narrow] { s->seq = new SmartParasSeq(narrow); },
       .fails_with = {kBadAlloc, kOutOfMemory},
       .check_completed = built(expected),
       .check_failed = nothingBuilt,
       .tidy = tidy},
      {.name = "SmartParasSeq from a wide array",
       .call = [s, wide] { s->seq = new SmartParasSeq(wide); },
       .fails_with = {kBadAlloc, kOutOfMemory},
       .check_completed = built(expected),
       .check_failed = nothingBuilt,
       .tidy = tidy},
      {.name = "SmartParasSeq from an empty array",
       .call = [s] { s->seq = new SmartParasSeq(AnsiParasArray()); },
       .fails_with = {kBadAlloc},
       .check_completed = built({}),
       .check_failed = nothingBuilt,
       .tidy = tidy},
  };
}

// All the rows work on one shared cache pointer, so each run has to begin with a fresh cache and
// end with tidy.
std::vector<AllocRow> ParameterCacheRows() {
  struct Shared {
    CSmartRefCountPtr<ParameterCache> cache;
    std::map<std::u16string, Values> before;
  };
  auto s = std::make_shared<Shared>();
  // A cache with two entries, remembered so that a failed run can be
  // compared with it.
  const auto arrange = [s] {
    s->cache = new ParameterCache();
    s->cache->SetParameters(SmartWCharString(u"key"),
                            Wide({{u"earlier", u"list", 1}}));
    s->cache->SetParameters(SmartWCharString(u"other"),
                            Wide({{u"kept", u"too", 2}}));
    // Taken last, when both stores are in, so the snapshot holds "key" and "other" and shows
    // "fresh" and "?" as absent.
    s->before = EntriesOf(*s->cache);
  };
  const auto tidy = [s] { s->cache.reset(); };
  // Serves two purposes: the outcome of a failed store, and that of a completed call that should
  // change nothing.
  const auto unchanged = [s](const AllocRun&) {
    ASSERT_TRUE(s->cache);
    EXPECT_EQ(EntriesOf(*s->cache), s->before);
  };
  // After a completed run: the entries as before, but `key` holding `values`.
  const auto entriesWith = [s](const char16_t* key, Values values) {
    return [s, key, values](const AllocRun&) {
      // Starts from the snapshot, so the check also fails if a store or a removal touched a
      // neighbouring entry.
      std::map<std::u16string, Values> expected = s->before;
      expected[key] = values;
      EXPECT_EQ(EntriesOf(*s->cache), expected);
    };
  };
  // A store reports the allocator's own exception only while it makes its
  // key, before anything is built.
  const auto storeFailed = [unchanged](uint64_t keyAllocations) {
    return [unchanged, keyAllocations](const AllocRun& run) {
      unchanged(run);
      if (quon_testing::DescribeError(run.error) == kBadAlloc) {
        // If making the key takes two allocations, std::bad_alloc is accepted with failAt at 1 or
        // 2. From 3 on, the failure belongs to building or storing the list and must arrive as the
        // out-of-memory InternalException.
        EXPECT_LE(run.failAt, keyAllocations);
      }
    };
  };
  const SmartWCharString wideKey(u"fresh");
  // Measured once, for "fresh", and used for each wide store, including the one under "key".
  const uint64_t wideKeyAllocations =
      AllocationsOf([&wideKey] { ToSWChar(wideKey); });
  // The lone byte C3 is a truncated sequence, so the second value widens to "?". The wide array
  // spells that out, and both forms end up as `stored`.
  const AnsiParasArray narrow =
      Ansi({{"n1", "v\xC3\xA9", 3}, {"n2", "\xC3", 4}});
  const WCharParasArray wide = Wide({{u"n1", u"v\u00E9", 3}, {u"n2", u"?", 4}});
  const Values stored = {u"n1=v\u00E9/3", u"n2=?/4"};

  // The lookup, removal and destruction rows list no allowed error: they have to complete
  // whichever allocation fails. Their keys are made in the lambda captures, before the call runs,
  // so making a key is not among the allocations of the call.
  std::vector<AllocRow> rows = {
      {.name = "new ParameterCache",
       .call = [s] { s->cache = new ParameterCache(); },
       .fails_with = {kBadAlloc},
       .check_completed =
           [s](const AllocRun&) {
             ASSERT_TRUE(s->cache);
             // Also shows that a lookup in an empty cache gives an empty pointer and does not
             // throw.
             EXPECT_FALSE(s->cache->GetParameters(SWCharString(u"key")));
           },
       .check_failed = [s](const AllocRun&) { EXPECT_FALSE(s->cache); },
       .tidy = tidy},
      {.name = "ParameterCache::GetParameters of a stored key",
       .arrange = arrange,
       .call = [s,
                key = SWCharString(u"key")] { s->cache->GetParameters(key); },
       .check_completed = unchanged,
       .tidy = tidy},
      {.name = "ParameterCache::GetParameters of an absent key",
       .arrange = arrange,
       .call = [s,
                key = SWCharString(u"fresh")] { s->cache->GetParameters(key); },
       .check_completed = unchanged,
       .tidy = tidy},
      {.name = "ParameterCache::ClearParameters",
       .arrange = arrange,
       .call = [s,
                key = SWCharString(u"key")] { s->cache->ClearParameters(key); },
       .check_completed = entriesWith(u"key", {u"absent"}),
       .tidy = tidy},
      {.name = "ParameterCache::ClearParameters of an absent key",
       .arrange = arrange,
       .call = [s, key = SWCharString(
                       u"fresh")] { s->cache->ClearParameters(key); },
       .check_completed = unchanged,
       .tidy = tidy},
      {.name = "ParameterCache::ClearAllParameters",
       .arrange = arrange,
       .call = [s] { s->cache->ClearAllParameters(); },
       .check_completed =
           [s](const AllocRun&) {
             // Goes through the four keys that EntriesOf probes, so the keys that were never
             // stored must read as absent too.
             for (const auto& [key, values] : EntriesOf(*s->cache)) {
               EXPECT_EQ(values, Values{u"absent"}) << "under a key";
             }
           },
       .tidy = tidy},
      {.name = "destroying a ParameterCache with entries",
       .arrange = arrange,
       .call = [s] { s->cache.reset(); },
       .check_completed = [s](const AllocRun&) { EXPECT_FALSE(s->cache); },
       .tidy = tidy},
  };
  // `key` is the wide key under which the entry is expected afterwards, which need not be the text
  // handed to the cache. `empty` is read only for the wide form.
  struct Store {
    const char* name;
    const char16_t* key;
    bool narrowForm;
    bool empty;
  };
  // Stores under "fresh" add an entry, while those under "key" replace the list that arrange put
  // there. The last row expects its entry under "?", the key that results when widening fails.
  const Store kStores[] = {
      {"a new key, narrow", u"fresh", true, false},
      {"a new key, wide", u"fresh", false, false},
      {"replacing an entry, narrow", u"key", true, false},
      {"replacing an entry, wide", u"key", false, false},
      {"an empty array, wide", u"fresh", false, true},
      {"an unwidenable narrow key", u"?", true, false},
  };
  for (const Store& store : kStores) {
    std::function<void()> call;
    uint64_t keyAllocations = wideKeyAllocations;
    if (store.narrowForm) {
      // Compared as strings, because comparing the pointers would not compare the texts. For "?"
      // the key passed in is FF FE, which is not UTF-8 and has to reach "?" through the failed
      // conversion.
      const SmartAnsiString key = std::u16string(store.key) == u"?"
                                      ? SmartAnsiString("\xFF\xFE")
                                      : WideToNarrow(store.key);
      // Measured for each narrow key, because a key that fails to widen takes another path than
      // one that converts.
      keyAllocations = AllocationsOf([&key] { NarrowToSWChar(key.c_str()); });
      // Captured by value: `key` goes out of scope with this branch, long before the table calls
      // the lambda.
      call = [s, key, narrow] { s->cache->SetParameters(key, narrow); };
    } else {
      const SmartWCharString key(store.key);
      const WCharParasArray params = store.empty ? WCharParasArray() : wide;
      call = [s, key, params] { s->cache->SetParameters(key, params); };
    }
    // An empty array still creates an entry, so a completed store of one is expected to give an
    // empty list and not "absent".
    rows.push_back(
        {.name = std::string("ParameterCache::SetParameters, ") + store.name,
         .arrange = arrange,
         .call = call,
         .fails_with = {kBadAlloc, kOutOfMemory},
         .check_completed =
             entriesWith(store.key, store.empty ? Values{} : stored),
         .check_failed = storeFailed(keyAllocations),
         .tidy = tidy});
  }
  return rows;
}

std::vector<AllocRow> AllRows() {
  std::vector<AllocRow> rows = SmartParasSeqRows();
  // The temporary vector lives until the loop ends, so its rows can be moved out one by one.
  for (AllocRow& row : ParameterCacheRows()) rows.push_back(std::move(row));
  return rows;
}

// Each test asks for its own rows, so no cache or list is carried over from one test to the other.
TEST(ParamsAlloc, ListsAreBuiltWholeAndFailedStoresLeaveTheCacheAsItWas) {
  quon_testing::RunAllocTable("params", AllRows());
}

TEST(ParamsAlloc, TracesLostForLackOfMemoryChangeNoResult) {
  // Declared before the run so that it is alive throughout. Its contents are not examined: what
  // counts is that the same checks hold with tracing on, when a trace may be the allocation that
  // fails.
  const TamLib201::CapturingTraceSink sink;
  quon_testing::RunAllocTable("params, traced",
                              quon_testing::Traced(AllRows()));
}

}  // namespace
}  // namespace QuonlibsecurityLite103
