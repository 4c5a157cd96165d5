/*
 * Builds chains from narrow and wide arrays and compares them, node by node, with expected values.
 * Most checks go through the public constructors and GetList, while the peer class calls the
 * append and free steps directly to test a lone node and a refused append. Nodes made through the
 * peer have no owning object, so those tests free them by hand. The last test makes every
 * allocation of a build fail in turn and checks the error, the reports and that nothing leaks.
 */
#include "src/params/SmartParasSeq.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "src/foundations/ExceptionImpl.h"
#include "src/params/params_test_util.h"
#include "tamlib/refcount.h"
#include "tamlib/trace.h"
#include "testing/alloc/alloc_injector.h"

namespace QuonlibsecurityLite103 {

// Reaches the private chain operations.
class SmartParasSeqTestPeer {
 public:
  static linkedParasList* Append(linkedParasList* tail, const char16_t* name,
                                 const char16_t* value, uint8_t attribute) {
    return SmartParasSeq::AppendParameter(tail, name, value, attribute);
  }
  static void Free(linkedParasList* head) { SmartParasSeq::FreeList(head); }
};

namespace {

using quon_testing::AllocRun;
using quon_testing::AllocSource;
using quon_testing::Ansi;
using quon_testing::FailureMode;
using quon_testing::Wide;
using TamLib201::CapturingTraceSink;
using TamLib201::CSmartRefCountPtr;

// A copy of one chain node that owns its texts, so whole chains can be compared as vectors.
struct Node {
  std::u16string name;
  std::u16string value;
  int32_t attribute;
  bool operator==(const Node&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print readable nodes when a
// comparison fails.
void PrintTo(const Node& node, std::ostream* os) {
  *os << "{" << ::testing::PrintToString(node.name) << ", "
      << ::testing::PrintToString(node.value) << ", " << node.attribute << "}";
}

// The chain as values; fails the test on a null text.
std::vector<Node> Nodes(const linkedParasList* head) {
  std::vector<Node> nodes;
  for (const linkedParasList* node = head; node; node = node->next) {
    EXPECT_NE(node->name, nullptr);
    EXPECT_NE(node->value, nullptr);
    // EXPECT_NE does not stop the function, and building a u16string from a null pointer is
    // undefined, so the walk ends here.
    if (!node->name || !node->value) break;
    nodes.push_back({node->name, node->value, node->attribute});
  }
  return nodes;
}

TEST(SmartParasSeq, AnEmptyArrayGivesANullChain) {
  EXPECT_EQ(SmartParasSeq(AnsiParasArray()).GetList(), nullptr);
  EXPECT_EQ(SmartParasSeq(WCharParasArray(0)).GetList(), nullptr);
}

TEST(SmartParasSeq, KeepsEntryOrderAndDuplicateNames) {
  // One expectation serves both widths. "user" appears twice with different values, so merging or
  // reordering by name would show.
  const std::vector<Node> expected = {
      {u"user", u"alice", 1}, {u"domain", u"corp", 2}, {u"user", u"bob", 3}};
  const SmartParasSeq narrow(
      Ansi({{"user", "alice", 1}, {"domain", "corp", 2}, {"user", "bob", 3}}));
  const SmartParasSeq wide(Wide(
      {{u"user", u"alice", 1}, {u"domain", u"corp", 2}, {u"user", u"bob", 3}}));
  for (const SmartParasSeq* seq : {&narrow, &wide}) {
    EXPECT_EQ(Nodes(seq->GetList()), expected);
    EXPECT_EQ(seq->GetList()->next->next->next, nullptr);
  }
}

TEST(SmartParasSeq, EmptyTextsBecomeEmptyStringsNeverNull) {
  const SmartParasSeq narrow(Ansi({{"", "", 0}, {"name", "", 0}}));
  const SmartParasSeq wide(Wide({{u"", u"value", 0}}));
  // Nodes fails on a null text, so these comparisons also show that an empty text is stored as a
  // real, empty string.
  EXPECT_EQ(Nodes(narrow.GetList()),
            (std::vector<Node>{{u"", u"", 0}, {u"name", u"", 0}}));
  EXPECT_EQ(Nodes(wide.GetList()), (std::vector<Node>{{u"", u"value", 0}}));
}

TEST(SmartParasSeq, KeepsOnlyTheLowEightBitsOfTheAttribute) {
  struct Case {
    int32_t given;
    int32_t carried;
  };
  // 256 is 0x100 and leaves 0, while 511 is 0x1FF and leaves 0xFF, or 255. Negative values follow
  // their two's complement bits: -1 ends in FF and gives 255, -256 ends in 00 and gives 0.
  const Case kCases[] = {
      {0, 0},    {1, 1},    {255, 255},         {256, 0},     {511, 255},
      {-1, 255}, {-256, 0}, {0x1234567F, 0x7F}, {INT_MIN, 0}, {INT_MAX, 255}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.given);
    const SmartParasSeq narrow(Ansi({{"n", "v", c.given}}));
    const SmartParasSeq wide(Wide({{u"n", u"v", c.given}}));
    EXPECT_EQ(narrow.GetList()->attribute, c.carried);
    EXPECT_EQ(wide.GetList()->attribute, c.carried);
  }
}

TEST(SmartParasSeq, NarrowTextThatCannotBeWidenedArrivesAsQuestionMark) {
  // One bad byte replaces the whole text: "caf\xC3" ends inside a UTF-8 sequence and arrives as
  // "?", not "caf?". The third name completes that sequence and is widened normally.
  const SmartParasSeq seq(Ansi(
      {{"\xFF", "ok", 0}, {"name", "caf\xC3", 0}, {"caf\xC3\xA9", "", 0}}));
  EXPECT_EQ(Nodes(seq.GetList()),
            (std::vector<Node>{
                {u"?", u"ok", 0}, {u"name", u"?", 0}, {u"caf\u00E9", u"", 0}}));
}

TEST(SmartParasSeq, TracesEachNodeWithItsValueMasked) {
  // The traces are written during construction, so the sink has to be in place before the list is
  // built.
  CapturingTraceSink sink;
  const SmartParasSeq seq(
      Wide({{u"user", u"alice", 0}, {u"password", u"s3cret!", 0}}));
  EXPECT_EQ(sink.traces(),
            (std::vector<std::string>{
                "quonlibsecurity: SmartParasSeq::AppendParameter() -- New "
                "Param: (user, ****)",
                "quonlibsecurity: SmartParasSeq::AppendParameter() -- New "
                "Param: (password, ****)"}));
}

TEST(SmartParasSeq, AppendWithANullTailMakesALoneNode) {
  // 200 lies above 127, so reading it back unchanged shows that the attribute is not treated as a
  // signed byte.
  linkedParasList* node =
      SmartParasSeqTestPeer::Append(nullptr, u"name", u"value", 200);
  EXPECT_EQ(Nodes(node), (std::vector<Node>{{u"name", u"value", 200}}));
  EXPECT_EQ(node->next, nullptr);
  SmartParasSeqTestPeer::Free(node);
}

TEST(SmartParasSeq, AppendRefusesATailThatHasASuccessor) {
  linkedParasList* head = SmartParasSeqTestPeer::Append(nullptr, u"a", u"1", 0);
  linkedParasList* second = SmartParasSeqTestPeer::Append(head, u"b", u"2", 0);
  ASSERT_EQ(head->next, second);

  int32_t code = 0;
  // Starts at 1 so that the 0 expected below can only come from the counter.
  uint64_t allocations = 1;
  {
    // Counts without failing.
    quon_testing::ScopedAllocFailure counting(0, FailureMode::kFailOnce);
    try {
      SmartParasSeqTestPeer::Append(head, u"c", u"3", 0);
    } catch (const SessionManagerException& e) {
      // Read through SessionManagerException here; the second call below checks that the type is
      // InternalException.
      code = e.GetErrorCode();
    }
    allocations = counting.allocations();
  }
  EXPECT_EQ(code, 61218);
  EXPECT_EQ(allocations, 0u);

  // Created only after the counting, so anything the sink allocates stays out of that count.
  CapturingTraceSink sink;
  EXPECT_THROW(SmartParasSeqTestPeer::Append(head, u"c", u"3", 0),
               InternalException);
  const std::string message =
      "quonlibsecurity: SmartParasSeq::AppendParameter() -- i_pListTail->next "
      "is not NULL.  Refusing to overwrite!";
  EXPECT_TRUE(sink.HasAssert("0", &message));
  // The refused append must leave the old link in place, and both nodes are then freed from the
  // head.
  EXPECT_EQ(head->next, second);
  EXPECT_EQ(Nodes(head), (std::vector<Node>{{u"a", u"1", 0}, {u"b", u"2", 0}}));
  SmartParasSeqTestPeer::Free(head);
}

// Fails every allocation of building a three-entry list in turn. A failure
// in the runtime heap (node or text) must give the out-of-memory
// InternalException with its assertion report; one in operator new (copying
// or converting an entry) std::bad_alloc; one inside a trace only loses that
// trace. Nothing built may stay behind, and a run that completes has the
// whole list.
template <typename ParasArray>
void ExpectEveryAllocationFailureFreesWhatWasBuilt(const ParasArray& params,
                                                   FailureMode mode,
                                                   bool tracing) {
  const std::string outOfMemory =
      "quonlibsecurity: SmartParasSeq::AppendParameter() -- Out of memory!";
  const std::vector<Node> expected = {
      {u"user", u"alice", 1}, {u"domain", u"corp", 2}, {u"realm", u"r", 3}};
  std::unique_ptr<CapturingTraceSink> sink;
  if (tracing) sink = std::make_unique<CapturingTraceSink>();
  CSmartRefCountPtr<SmartParasSeq> seq;
  int heapFailures = 0;
  quon_testing::ForEachAllocationFailure(
      mode,
      [&] {
        // The previous list goes first, so a failed run leaves `seq` empty and the leak check sees
        // only what this run built.
        seq.reset();
        seq = new SmartParasSeq(params);
      },
      [&](const AllocRun& run) {
        SCOPED_TRACE(::testing::Message() << "allocation " << run.failAt);
        EXPECT_FALSE(quon_testing::LeaksFound());
        if (!run.error) {
          // A run without an error either had fewer allocations than the one chosen to fail, or
          // lost only a trace, which needs tracing to be on.
          EXPECT_TRUE(!run.reached || tracing);
          ASSERT_TRUE(seq);
          EXPECT_EQ(Nodes(seq->GetList()), expected);
          return;
        }
        // The assignment happens only after the constructor has finished, so a throw leaves the
        // pointer null.
        EXPECT_FALSE(seq);
        const auto* xn = quon_testing::ErrorAs<InternalException>(run.error);
        const auto* badAlloc = quon_testing::ErrorAs<std::bad_alloc>(run.error);
        // The source of the failed allocation decides which exception is due: the runtime heap is
        // checked for null and reported by the chain code, while operator new throws by itself.
        if (run.failedSource == AllocSource::kRuntimeHeap) {
          ++heapFailures;
          ASSERT_NE(xn, nullptr);
          EXPECT_EQ(xn->GetErrorCode(), 42502);
          // With every later allocation failing, the report itself is lost.
          if (sink && mode == FailureMode::kFailOnce) {
            EXPECT_TRUE(sink->HasAssert("0", &outOfMemory));
          }
        } else if (mode == FailureMode::kFailOnce) {
          EXPECT_NE(badAlloc, nullptr);
        } else {
          // A later heap allocation may be the one that stops it.
          EXPECT_TRUE(badAlloc || (xn && xn->GetErrorCode() == 42502));
        }
        // Otherwise the assertion of this run could satisfy the check in the next one.
        if (sink) sink->Clear();
      });
  // A node and two texts per entry.
  if (mode == FailureMode::kFailOnce) {
    // Three entries at three allocations each. A different number would mean that a node or text
    // is allocated elsewhere or more than once.
    EXPECT_EQ(heapFailures, 9);
  }
}

TEST(SmartParasSeq, FailureAtEachAllocationFreesEverythingBuiltSoFar) {
  const AnsiParasArray narrow =
      Ansi({{"user", "alice", 1}, {"domain", "corp", 2}, {"realm", "r", 3}});
  const WCharParasArray wide = Wide(
      {{u"user", u"alice", 1}, {u"domain", u"corp", 2}, {u"realm", u"r", 3}});
  // Two modes, tracing on or off and two array widths make eight sweeps. Tracing adds allocations
  // of its own, whose failure must not stop the build in fail-once mode.
  for (FailureMode mode : {FailureMode::kFailOnce, FailureMode::kKeepFailing}) {
    for (bool tracing : {false, true}) {
      SCOPED_TRACE(
          ::testing::Message()
          << (mode == FailureMode::kFailOnce ? "fail once" : "keep failing")
          << (tracing ? ", tracing" : ""));
      ExpectEveryAllocationFailureFreesWhatWasBuilt(narrow, mode, tracing);
      ExpectEveryAllocationFailureFreesWhatWasBuilt(wide, mode, tracing);
    }
  }
}

}  // namespace
}  // namespace QuonlibsecurityLite103
