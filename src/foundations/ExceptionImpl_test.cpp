/*
 * Checks InternalException from outside: which code, category, arguments and message each way of
 * building one stores, and what its getters hand back in wide and narrow form. Small helpers build
 * argument lists and read an exception through its base type into standard strings and vectors, so
 * that the tests can compare whole values. Further tests capture trace output while getters run,
 * or make operator new fail while an exception is built, copied or thrown. Those last tests need a
 * build that counts allocations and are skipped elsewhere. Trace sinks and allocation failures are
 * scoped objects, so each must exist before the calls it is meant to observe.
 */
#include "src/foundations/ExceptionImpl.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "tamlib/trace.h"
#include "testing/alloc/alloc_injector.h"

namespace QuonlibsecurityLite103 {
namespace {

using TamLib201::CapturingTraceSink;
using TamLib201::SIArray;
using TamLib201::SWCharString;

// Read back whenever an exception has no details or empty ones. Both spellings must stay the same
// text, since the tests compare the wide and the narrow getter with one each.
constexpr char kDefaultMessage[] = "libQUONSecurity: Internal error.";
constexpr char16_t kDefaultMessageWide[] = u"libQUONSecurity: Internal error.";

SIArray<SWCharString> Args(std::initializer_list<const char16_t*> texts) {
  SIArray<SWCharString> args;
  for (const char16_t* text : texts) args.Add(SWCharString(text));
  return args;
}

std::vector<std::u16string> WideArgs(const SessionManagerException& e) {
  // Seven elements to begin with, so a getter that left the array alone would give seven empty
  // texts instead of the expected list. That matters most where no arguments are expected.
  WCharStringArray args(7);  // overwritten
  e.GetErrorArgs(args);
  std::vector<std::u16string> texts;
  for (uint64_t i = 0; i < args.GetSize(); ++i) {
    texts.emplace_back(args.GetAt(i).c_str());
  }
  return texts;
}

std::vector<std::string> NarrowArgs(const SessionManagerException& e) {
  AnsiStringArray args(7);
  e.GetErrorArgs(args);
  std::vector<std::string> texts;
  for (uint64_t i = 0; i < args.GetSize(); ++i) {
    texts.emplace_back(args.GetAt(i).c_str());
  }
  return texts;
}

std::u16string WideDetails(const SessionManagerException& e) {
  // The seeded text would show up in the comparison if GetErrorDetails returned without writing
  // its output.
  SmartWCharString details(u"overwritten");
  e.GetErrorDetails(details);
  return details.c_str();
}

std::string NarrowDetails(const SessionManagerException& e) {
  SmartAnsiString details("overwritten");
  e.GetErrorDetails(details);
  return details.c_str();
}

TEST(InternalException, CategoryFollowsTheTableOfCodes) {
  struct Case {
    int32_t code;
    uint32_t category;
  };
  // Neighbouring codes are listed on purpose: 42031 gives 0 while 42030 and 42032 give 4, so a
  // range check in place of exact codes would fail. The negative rows show that the sign counts:
  // 42031 gives 0, but -42031 gives 4.
  const Case kCases[] = {
      {42031, 0},  {42030, 4},   {42032, 4},   {61216, 0}, {61221, 0},
      {50052, 1},  {50053, 1},   {50051, 4},   {50054, 4}, {61212, 1},
      {61214, 1},  {61215, 1},   {61213, 4},   {61211, 4}, {61210, 4},
      {61220, 2},  {61217, 3},   {61218, 4},   {61219, 4}, {61222, 4},
      {42500, 4},  {42502, 4},   {49709, 4},   {0, 4},     {-5, 4},
      {-42031, 4}, {INT_MIN, 4}, {INT_MAX, 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(InternalException::CategoryOf(c.code), c.category);
    const InternalException e(c.code);
    EXPECT_EQ(e.GetErrorCategory(), c.category);
    // Zero and negative codes are replaced on construction: 0, -5 and INT_MIN all read back as
    // 61218, whose own row gives category 4, the same as theirs. INT_MAX is positive and stays as
    // it is.
    EXPECT_EQ(e.GetErrorCode(), c.code <= 0 ? 61218 : c.code);
  }
}

TEST(InternalException, EachConstructorStoresCodeCategoryArgumentsAndMessage) {
  // The leading 150 must not come through: the row built from this object expects category 4,
  // which is what CategoryOf gives for 42500.
  CSSOException withoutDetails(uint32_t{150}, 42500, Args({u"a", u"b"}),
                               SWCharString());
  CSSOException withDetails(61217, SWCharString(u"provider said no"));
  CSSOException negative(-1, Args({u"x"}), SWCharString(u"d"));
  // One row per way of building the exception; `why` names the row in a failure message. An empty
  // `args` means that the getter must return an array of size zero.
  struct Case {
    const char* why;
    InternalException e;
    int32_t code;
    uint32_t category;
    std::vector<std::u16string> args;
    std::u16string message;
  };
  // The rows with an explicit category show that it wins over the table: 42031 would give 0 but is
  // stored with 2. With code -3 the code still turns into 61218, yet the category stays at the
  // given 0 instead of becoming 4.
  const Case kCases[] = {
      {"code", InternalException(61219), 61219, 4, {}, kDefaultMessageWide},
      {"code 0", InternalException(0), 61218, 4, {}, kDefaultMessageWide},
      {"CSSOException without details",
       InternalException(withoutDetails),
       42500,
       4,
       {u"a", u"b"},
       kDefaultMessageWide},
      {"CSSOException with details",
       InternalException(withDetails),
       61217,
       3,
       {},
       u"provider said no"},
      {"CSSOException with a negative code",
       InternalException(negative),
       61218,
       4,
       {u"x"},
       u"d"},
      {"code and arguments",
       InternalException(61212, Args({u"p", u"q"})),
       61212,
       1,
       {u"p", u"q"},
       kDefaultMessageWide},
      {"code, arguments, details",
       InternalException(61220, Args({u"p"}), SWCharString(u"why")),
       61220,
       2,
       {u"p"},
       u"why"},
      {"code, arguments, empty details",
       InternalException(61220, Args({}), SWCharString()),
       61220,
       2,
       {},
       kDefaultMessageWide},
      {"explicit category",
       InternalException(uint32_t{2}, 42031, Args({u"z"}), SWCharString(u"m")),
       42031,
       2,
       {u"z"},
       u"m"},
      {"explicit category, code -3",
       InternalException(uint32_t{0}, -3, Args({}), SWCharString()),
       61218,
       0,
       {},
       kDefaultMessageWide},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    const SessionManagerException& e = c.e;
    EXPECT_EQ(e.GetErrorCode(), c.code);
    EXPECT_EQ(e.GetErrorCategory(), c.category);
    EXPECT_EQ(WideArgs(e), c.args);
    EXPECT_EQ(WideDetails(e), c.message);
  }
}

TEST(InternalException, CopiesCarryEveryField) {
  const InternalException source(uint32_t{1}, 61214, Args({u"1", u"2"}),
                                 SWCharString(u"details"));
  const InternalException copy(source);
  // Starts with another code, no arguments and the default message, so the assignment has to
  // replace these rather than happen to match.
  InternalException assigned(5);
  assigned = source;
  // Gives the assigned object a const type, so that both pointers in the braced list below have
  // one type, which the list needs for its element type to be deduced.
  const InternalException& assignedRef = assigned;
  for (const InternalException* e : {&copy, &assignedRef}) {
    EXPECT_EQ(e->GetErrorCode(), 61214);
    EXPECT_EQ(e->GetErrorCategory(), 1u);
    EXPECT_EQ(WideArgs(*e), (std::vector<std::u16string>{u"1", u"2"}));
    EXPECT_EQ(WideDetails(*e), u"details");
  }
}

TEST(InternalException, ArgumentsInBothFormsWithQuestionMarkForUnnarrowable) {
  // The second text is a lone high surrogate, which has no UTF-8 form. The wide getter must return
  // it untouched, while the narrow one puts a single "?" in its place and still converts its
  // neighbours: U+00E9 becomes the two bytes C3 A9.
  const InternalException e(61213, Args({u"first", u"\xD800", u"caf\u00E9"}));
  EXPECT_EQ(WideArgs(e),
            (std::vector<std::u16string>{u"first", u"\xD800", u"caf\u00E9"}));
  EXPECT_EQ(NarrowArgs(e),
            (std::vector<std::string>{"first", "?", "caf\xC3\xA9"}));

  const InternalException none(61213);
  EXPECT_TRUE(WideArgs(none).empty());
  EXPECT_TRUE(NarrowArgs(none).empty());
}

TEST(InternalException, DetailsInBothForms) {
  const InternalException given(7, Args({}), SWCharString(u"plug-in: \u00E9"));
  EXPECT_EQ(WideDetails(given), u"plug-in: \u00E9");
  EXPECT_EQ(NarrowDetails(given), "plug-in: \xC3\xA9");

  const InternalException none(7);
  EXPECT_EQ(WideDetails(none), kDefaultMessageWide);
  EXPECT_EQ(NarrowDetails(none), kDefaultMessage);

  // A lone low surrogate this time, covering the other half of the pair: kept in the wide details,
  // "?" in the narrow ones.
  const InternalException unnarrowable(7, Args({}), SWCharString(u"\xDC00"));
  EXPECT_EQ(WideDetails(unnarrowable), u"\xDC00");
  EXPECT_EQ(NarrowDetails(unnarrowable), "?");
}

TEST(InternalException, DetailsAreTracedAsCached) {
  // Must be in place before the getters run, because it is their output that is compared. Each
  // call adds one trace, with the same text for the wide and the narrow form, and the default
  // message is traced in the same way as given details.
  CapturingTraceSink sink;
  const InternalException e(7, Args({}), SWCharString(u"cached text"));
  WideDetails(e);
  NarrowDetails(e);
  NarrowDetails(InternalException(7));
  EXPECT_EQ(sink.traces(),
            (std::vector<std::string>{
                "quonlibsecurity: InternalException::GetErrorDetails() -- "
                "Message (cached): cached text",
                "quonlibsecurity: InternalException::GetErrorDetails() -- "
                "Message (cached): cached text",
                "quonlibsecurity: InternalException::GetErrorDetails() -- "
                "Message (cached): libQUONSecurity: Internal error."}));
}

TEST(InternalException, EveryMessageLookupIsEmptyAndTraced) {
  CapturingTraceSink sink;
  // Has arguments and details of its own, and neither may leak into the looked-up messages or
  // their traces.
  const InternalException e(61219, Args({u"arg"}), SWCharString(u"details"));
  const SessionManagerException& base = e;
  WCharStringArray wideArgs(1);
  ASSERT_TRUE(wideArgs.SetAt(0, u"a"));
  AnsiStringArray narrowArgs(1);
  // A lone 0xFF byte is not valid UTF-8, so the narrow lookup is also tried with an argument that
  // cannot be widened.
  ASSERT_TRUE(narrowArgs.SetAt(0, "\xFF"));

  SmartWCharString wide(u"overwritten");
  SmartAnsiString narrow("overwritten");
  base.GetErrorString(42500, wideArgs, 1, wide);
  EXPECT_EQ(wide.c_str()[0], u'\0');
  base.GetErrorString(42500, narrowArgs, 1, narrow);
  EXPECT_STREQ(narrow.c_str(), "");
  // The outputs are filled again because the first two lookups emptied them; otherwise the next
  // two could pass without writing anything.
  wide = u"again";
  narrow = "again";
  base.GetErrorString(wide, 0);
  EXPECT_EQ(wide.c_str()[0], u'\0');
  base.GetErrorString(narrow, 0);
  EXPECT_STREQ(narrow.c_str(), "");

  EXPECT_EQ(sink.traces(),
            std::vector<std::string>(
                4,
                "quonlibsecurity: InternalException::GetErrorString() -- "
                "Message (stringres): "));
}

TEST(InternalException, OutOfMemoryInstanceIsBuiltAtLoad) {
  EXPECT_EQ(s_xn_OutOfMemXn.GetErrorCode(), 42502);
  EXPECT_EQ(s_xn_OutOfMemXn.GetErrorCategory(), 4u);
  EXPECT_TRUE(WideArgs(s_xn_OutOfMemXn).empty());
  EXPECT_EQ(NarrowDetails(s_xn_OutOfMemXn), kDefaultMessage);
}

TEST(InternalException, ThrowingTheOutOfMemoryCopyNeedsNoAllocation) {
  // Without counting, the allocation count would say nothing about the throw, so the test is
  // skipped rather than passed.
  if (!quon_testing::CountsOperatorNew()) {
    GTEST_SKIP() << "operator new is not counted in this build";
  }
  int32_t code = 0;
  const SessionManagerException* caught = nullptr;
  // Starts at 1 so that the check for 0 holds only if the counter was really read.
  uint64_t allocations = 1;
  {
    // Every allocation from here on fails.
    quon_testing::ScopedAllocFailure armed(
        1, quon_testing::FailureMode::kKeepFailing);
    try {
      InternalException::ThrowOutOfMemoryXn();
    } catch (const SessionManagerException& e) {
      code = e.GetErrorCode();
      // Only the address is kept: the exception object ends with its handler, so the pointer may
      // be compared later but not followed. It must differ from the shared instance, because what
      // is thrown is a copy.
      caught = &e;
    }
    // Read while the failure is still armed, with the checks left until after the block, since a
    // failing check allocates to build its message.
    allocations = armed.allocations();
  }
  EXPECT_EQ(code, 42502);
  EXPECT_NE(caught, &s_xn_OutOfMemXn);
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(NarrowDetails(s_xn_OutOfMemXn), kDefaultMessage);
}

TEST(InternalException, BuildingFromACodeNeedsNoAllocation) {
  if (!quon_testing::CountsOperatorNew()) {
    GTEST_SKIP() << "operator new is not counted in this build";
  }
  uint64_t allocations = 1;
  {
    quon_testing::ScopedAllocFailure armed(
        1, quon_testing::FailureMode::kKeepFailing);
    // The arguments and the message are left at their defaults here; both this constructor and the
    // copy after it must manage without the heap, where every request would fail.
    const InternalException e(61218);
    const InternalException copy(e);
    allocations = armed.allocations();
  }
  EXPECT_EQ(allocations, 0u);
}

}  // namespace
}  // namespace QuonlibsecurityLite103
