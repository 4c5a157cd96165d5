// The foundations when memory runs out: every copy of a text holder or
// array, every conversion, every operation of InternalException and
// CSSOException, with each allocation failed in turn, once and from then on.
// The allocator's std::bad_alloc is the only failure they report, and a
// failed operation leaves its target and out-arguments as they were.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "QUONSecurityLite/InterfaceTypes.h"
#include "QUONSecurityLite/SSOException.h"
#include "src/foundations/ExceptionImpl.h"
#include "src/foundations/TextConversion.h"
#include "tamlib/containers.h"
#include "tamlib/strings.h"
#include "tamlib/trace.h"
#include "testing/support/alloc_table.h"

namespace QuonlibsecurityLite103 {
namespace {

using quon_testing::AllocRow;
using quon_testing::AllocRun;
using TamLib201::SIArray;
using TamLib201::SWCharString;

constexpr char kBadAlloc[] = "std::bad_alloc";

// The two overloads copy a C string of either width into a std string, so that expectations
// compare contents; comparing the pointers themselves would test addresses.
std::u16string Text(const char16_t* text) { return text; }
std::string Text(const char* text) { return text; }

// Reads an array of either width into a vector that EXPECT_EQ can compare and print. GetAt(0)
// inside decltype is never evaluated, so an empty array is fine and gives an empty vector.
template <typename Array>
auto Texts(const Array& array) {
  std::vector<decltype(Text(array.GetAt(0).c_str()))> texts;
  for (uint64_t i = 0; i < array.GetSize(); ++i) {
    texts.push_back(Text(array.GetAt(i).c_str()));
  }
  return texts;
}

// Sizes the array first and then fills each slot with SetAt. Callers name Char explicitly: a list
// holding only nullptr, as the count row below uses, gives nothing to deduce it from.
template <typename Array, typename Char>
Array Make(std::initializer_list<const Char*> texts) {
  Array array(texts.size());
  uint64_t i = 0;
  for (const Char* text : texts) array.SetAt(i++, text);
  return array;
}

// Rows for one holder type and its array: `a` and `b` are two texts, `c` a
// third, of that width.
template <typename Holder, typename Array, typename Char>
std::vector<AllocRow> HolderRows(const std::string& holderName,
                                 const std::string& arrayName, const Char* a,
                                 const Char* b, const Char* c) {
  // The state the rows share. A row's call writes to it and its checks read from it; the optionals
  // start empty, so whether an object came to exist is visible.
  struct Shared {
    std::optional<Holder> holder;
    std::optional<Array> array;
    Holder target;
    const Char* targetText = nullptr;
    Array targetArray;
  };
  // The rows outlive this function, so their closures hold the state by shared_ptr instead of by
  // reference to a local.
  auto s = std::make_shared<Shared>();
  // Built while the table is put together, outside any row's call, so that a call contains only
  // the operation under test.
  const Holder source(a);
  const Array sourceArray = Make<Array, Char>({a, b, c});
  // ASSERT_TRUE returns from the lambda when there is no holder, which keeps the next line from
  // dereferencing an empty optional.
  const auto holderIs = [s](const Char* text) {
    return [s, text](const AllocRun&) {
      ASSERT_TRUE(s->holder);
      EXPECT_EQ(Text(s->holder->c_str()), Text(text));
    };
  };
  // std::optional::emplace destroys the old value first and stays empty when the constructor
  // throws, so a failed construction must leave nothing here.
  const auto noHolder = [s](const AllocRun&) { EXPECT_FALSE(s->holder); };
  const auto noArray = [s](const AllocRun&) { EXPECT_FALSE(s->array); };
  const auto tidy = [s] {
    s->holder.reset();
    s->array.reset();
  };
  // Stricter than equal text: the first expectation compares addresses, so an assignment that
  // failed after swapping in another buffer with the same text would be caught too.
  const auto targetUnchanged = [s, b](const AllocRun&) {
    EXPECT_EQ(s->target.c_str(), s->targetText);
    EXPECT_EQ(Text(s->target.c_str()), Text(b));
  };
  const auto arrangeTarget = [s, b] {
    s->target = Holder(b);
    s->targetText = s->target.c_str();
  };
  // The target {c, b} differs from the source {a, b, c} in size and order, so a copy that was only
  // partly made shows.
  const auto arrangeTargetArray = [s, b, c] {
    s->targetArray = Make<Array, Char>({c, b});
  };

  std::vector<AllocRow> rows;
  // Even an empty holder may allocate, which is why this row lists a failure. A completed one must
  // still point to a terminator, so callers can read c_str() without a null check.
  rows.push_back({.name = holderName + " default",
                  .call = [s] { s->holder.emplace(); },
                  .fails_with = {kBadAlloc},
                  .check_completed =
                      [s](const AllocRun&) {
                        ASSERT_TRUE(s->holder);
                        EXPECT_EQ(s->holder->c_str()[0], Char{0});
                      },
                  .check_failed = noHolder,
                  .tidy = tidy});
  rows.push_back({.name = holderName + " from text",
                  .call = [s, a] { s->holder.emplace(a); },
                  .fails_with = {kBadAlloc},
                  .check_completed = holderIs(a),
                  .check_failed = noHolder,
                  .tidy = tidy});
  rows.push_back({.name = holderName + " copy",
                  .call = [s, source] { s->holder.emplace(source); },
                  .fails_with = {kBadAlloc},
                  .check_completed = holderIs(a),
                  .check_failed = noHolder,
                  .tidy = tidy});
  rows.push_back({.name = holderName + " copy assignment",
                  .arrange = arrangeTarget,
                  .call = [s, source] { s->target = source; },
                  .fails_with = {kBadAlloc},
                  .check_completed =
                      [s, a](const AllocRun&) {
                        EXPECT_EQ(Text(s->target.c_str()), Text(a));
                      },
                  .check_failed = targetUnchanged});
  // An array made from a count must read like one whose entries were set from null pointers, so
  // the two are compared without stating here what text that is.
  rows.push_back(
      {.name = arrayName + " of a count",
       .call = [s] { s->array.emplace(3); },
       .fails_with = {kBadAlloc},
       .check_completed =
           [s](const AllocRun&) {
             ASSERT_TRUE(s->array);
             EXPECT_EQ(Texts(*s->array),
                       Texts(Make<Array, Char>({nullptr, nullptr, nullptr})));
           },
       .check_failed = noArray,
       .tidy = tidy});
  rows.push_back({.name = arrayName + " copy",
                  .call = [s, sourceArray] { s->array.emplace(sourceArray); },
                  .fails_with = {kBadAlloc},
                  .check_completed =
                      [s, sourceArray](const AllocRun&) {
                        ASSERT_TRUE(s->array);
                        EXPECT_EQ(Texts(*s->array), Texts(sourceArray));
                      },
                  .check_failed = noArray,
                  .tidy = tidy});
  rows.push_back(
      {.name = arrayName + " copy assignment",
       .arrange = arrangeTargetArray,
       .call = [s, sourceArray] { s->targetArray = sourceArray; },
       .fails_with = {kBadAlloc},
       .check_completed =
           [s, sourceArray](const AllocRun&) {
             EXPECT_EQ(Texts(s->targetArray), Texts(sourceArray));
           },
       .check_failed =
           [s, b, c](const AllocRun&) {
             EXPECT_EQ(Texts(s->targetArray), Texts(Make<Array, Char>({c, b})));
           }});
  // The target starts as {c, b}; putting `source`, whose text is a, at index 1 gives {c, a}, and a
  // failure must leave b in that slot.
  rows.push_back(
      {.name = arrayName + " SetAt",
       .arrange = arrangeTargetArray,
       .call = [s, source] { s->targetArray.SetAt(1, source); },
       .fails_with = {kBadAlloc},
       .check_completed =
           [s, a, c](const AllocRun&) {
             EXPECT_EQ(Texts(s->targetArray), Texts(Make<Array, Char>({c, a})));
           },
       .check_failed =
           [s, b, c](const AllocRun&) {
             EXPECT_EQ(Texts(s->targetArray), Texts(Make<Array, Char>({c, b})));
           }});
  rows.push_back(
      {.name = arrayName + " GetAt",
       .call = [s, sourceArray] { s->holder.emplace(sourceArray.GetAt(2)); },
       .fails_with = {kBadAlloc},
       .check_completed = holderIs(c),
       .check_failed = noHolder,
       .tidy = tidy});
  return rows;
}

// The check reads the second of two equal entries, so a copy that stopped after the first would
// show. Both slots hold `entry`, so the expected values come straight from it.
template <typename ParasArray, typename Parameter>
AllocRow ParasArrayCopyRow(const std::string& name, const Parameter& entry) {
  struct Shared {
    std::optional<ParasArray> copy;
  };
  auto s = std::make_shared<Shared>();
  ParasArray source(2);
  source.SetAt(0, entry);
  source.SetAt(1, entry);
  return {.name = name + " copy",
          .call = [s, source] { s->copy.emplace(source); },
          .fails_with = {kBadAlloc},
          .check_completed =
              [s, entry](const AllocRun&) {
                ASSERT_TRUE(s->copy);
                ASSERT_EQ(s->copy->GetSize(), 2u);
                EXPECT_EQ(Text(s->copy->GetAt(1).value.c_str()),
                          Text(entry.value.c_str()));
                EXPECT_EQ(s->copy->GetAt(1).attribute, entry.attribute);
              },
          .check_failed = [s](const AllocRun&) { EXPECT_FALSE(s->copy); },
          .tidy = [s] { s->copy.reset(); }};
}

// Rows for the conversions between the widths: each yields a new holder, or
// "?" for a text that does not convert, and throws only std::bad_alloc.
std::vector<AllocRow> ConversionRows() {
  struct Shared {
    std::optional<SmartWCharString> wide;
    std::optional<SmartAnsiString> narrow;
    std::optional<AnsiStringArray> narrowArray;
  };
  auto s = std::make_shared<Shared>();
  const auto tidy = [s] {
    s->wide.reset();
    s->narrow.reset();
    s->narrowArray.reset();
  };
  const auto wideIs = [s](const char16_t* text) {
    return [s, text](const AllocRun&) {
      ASSERT_TRUE(s->wide);
      EXPECT_EQ(Text(s->wide->c_str()), Text(text));
    };
  };
  const auto narrowIs = [s](const char* text) {
    return [s, text](const AllocRun&) {
      ASSERT_TRUE(s->narrow);
      EXPECT_EQ(Text(s->narrow->c_str()), Text(text));
    };
  };
  // One check serves all rows, which works only because tidy clears all three optionals: a result
  // left by an earlier row would fail a later one.
  const auto nothing = [s](const AllocRun&) {
    EXPECT_FALSE(s->wide || s->narrow || s->narrowArray);
  };
  // 0xD800 is a high surrogate and the u'b' after it is no low surrogate, so the text is not valid
  // UTF-16. C++ allows no universal character name for a surrogate, hence the array with its own
  // terminating 0; the row that uses it captures a copy.
  const char16_t kUnpaired[] = {u'a', 0xD800, u'b', 0};
  const WCharStringArray wideArray = Make<WCharStringArray, char16_t>(
      {u"caf\u00E9", kUnpaired, u"", u"\U0001F600"});
  // The bytes C3 A9 are U+00E9 in UTF-8, so C3 alone at the end of the text is a sequence cut
  // short. One bad sequence turns the whole text into "?": the "caf" before it is not kept. The
  // same holds the other way for the unpaired surrogate. U+1F600 is a surrogate pair in UTF-16 and
  // the four bytes F0 9F 98 80 in UTF-8.
  return {
      {.name = "NarrowToWide",
       .call = [s] { s->wide.emplace(NarrowToWide("caf\xC3\xA9")); },
       .fails_with = {kBadAlloc},
       .check_completed = wideIs(u"caf\u00E9"),
       .check_failed = nothing,
       .tidy = tidy},
      {.name = "NarrowToWide of malformed UTF-8",
       .call = [s] { s->wide.emplace(NarrowToWide("caf\xC3")); },
       .fails_with = {kBadAlloc},
       .check_completed = wideIs(u"?"),
       .check_failed = nothing,
       .tidy = tidy},
      {.name = "WideToNarrow",
       .call = [s] { s->narrow.emplace(WideToNarrow(u"\U0001F600 x")); },
       .fails_with = {kBadAlloc},
       .check_completed = narrowIs("\xF0\x9F\x98\x80 x"),
       .check_failed = nothing,
       .tidy = tidy},
      {.name = "WideToNarrow of an unpaired surrogate",
       .call = [s, kUnpaired] { s->narrow.emplace(WideToNarrow(kUnpaired)); },
       .fails_with = {kBadAlloc},
       .check_completed = narrowIs("?"),
       .check_failed = nothing,
       .tidy = tidy},
      {.name = "WideToNarrow of a string array",
       .call = [s,
                wideArray] { s->narrowArray.emplace(WideToNarrow(wideArray)); },
       .fails_with = {kBadAlloc},
       .check_completed =
           [s](const AllocRun&) {
             ASSERT_TRUE(s->narrowArray);
             // Each entry converts by itself: the second becomes "?" for its unpaired surrogate
             // while its neighbours come through whole, and the empty text stays empty.
             EXPECT_EQ(Texts(*s->narrowArray),
                       (std::vector<std::string>{"caf\xC3\xA9", "?", "",
                                                 "\xF0\x9F\x98\x80"}));
           },
       .check_failed = nothing,
       .tidy = tidy},
  };
}

// Grows the array from empty with Add. Where a row uses this inside its call, these allocations
// are among those that can fail.
SIArray<SWCharString> Args(std::initializer_list<const char16_t*> texts) {
  SIArray<SWCharString> args;
  for (const char16_t* text : texts) args.Add(SWCharString(text));
  return args;
}

// What a caller reads of a SessionManagerException.
struct Fields {
  int32_t code;
  uint32_t category;
  std::vector<std::u16string> args;
  std::u16string details;
  bool operator==(const Fields&) const = default;
};

// googletest finds this by argument-dependent lookup and prints it in a failed expectation in
// place of the raw bytes. Arguments appear only as a count.
void PrintTo(const Fields& f, std::ostream* os) {
  *os << "{code " << f.code << ", category " << f.category << ", "
      << f.args.size() << " args, details "
      << ::testing::PrintToString(f.details) << "}";
}

// Goes through the virtual getters, as a catcher of the base class does. It allocates for itself,
// so the rows use it in checks and not inside a call.
Fields FieldsOf(const SessionManagerException& e) {
  WCharStringArray args;
  e.GetErrorArgs(args);
  SmartWCharString details;
  e.GetErrorDetails(details);
  return {e.GetErrorCode(), e.GetErrorCategory(), Texts(args), details.c_str()};
}

// Spelled out again instead of taken from the implementation, so that a changed default text fails
// these rows.
constexpr char16_t kDefault[] = u"libQUONSecurity: Internal error.";

std::vector<AllocRow> InternalExceptionRows() {
  // `source` differs from what a plain exception holds: category 3 instead of the default 4, three
  // arguments instead of none, and its own details instead of the stock text. The four
  // out-arguments cover arrays and texts of both widths.
  struct Shared {
    std::optional<InternalException> built;
    std::optional<InternalException> target;
    const InternalException source{61217, Args({u"s1", u"s2", u"s3"}),
                                   SWCharString(u"source details")};
    WCharStringArray wideOut;
    AnsiStringArray narrowOut;
    SmartWCharString wideText;
    SmartAnsiString narrowText;
  };
  auto s = std::make_shared<Shared>();
  // The result code 150 appears in none of the expected Fields, because InternalException drops
  // it; 42500 is in no case of CategoryOf and so gives category 4.
  const CSSOException wrapperXn(150u, 42500, Args({u"a", u"b"}),
                                SWCharString(u"wrapper details"));
  const Fields sourceFields{61217, 3, {u"s1", u"s2", u"s3"}, u"source details"};
  const auto built = [s](Fields expected) {
    return [s, expected](const AllocRun&) {
      ASSERT_TRUE(s->built);
      EXPECT_EQ(FieldsOf(*s->built), expected);
    };
  };
  const auto notBuilt = [s](const AllocRun&) { EXPECT_FALSE(s->built); };
  const auto tidy = [s] { s->built.reset(); };
  // Out-arguments start as "old" and must stay so when the call fails.
  const auto arrangeOuts = [s] {
    s->wideOut = Make<WCharStringArray, char16_t>({u"old"});
    s->narrowOut = Make<AnsiStringArray, char>({"old"});
    s->wideText = u"old";
    s->narrowText = "old";
  };
  // Checks all four out-arguments although a call writes one, so a failing call that touched a
  // wrong one would show as well.
  const auto outsUnchanged = [s](const AllocRun&) {
    EXPECT_EQ(Texts(s->wideOut), (std::vector<std::u16string>{u"old"}));
    EXPECT_EQ(Texts(s->narrowOut), (std::vector<std::string>{"old"}));
    EXPECT_EQ(Text(s->wideText.c_str()), u"old");
    EXPECT_EQ(Text(s->narrowText.c_str()), "old");
  };
  const auto wideTextIs = [s](const char16_t* text) {
    return [s, text](const AllocRun&) {
      EXPECT_EQ(Text(s->wideText.c_str()), Text(text));
    };
  };
  const auto narrowTextIs = [s](const char* text) {
    return [s, text](const AllocRun&) {
      EXPECT_EQ(Text(s->narrowText.c_str()), Text(text));
    };
  };
  const WCharStringArray wideArgs = Make<WCharStringArray, char16_t>({u"x"});
  const AnsiStringArray narrowArgs = Make<AnsiStringArray, char>({"x"});

  // The first row can promise no allocation because the default message exists by then:
  // s_xn_OutOfMemXn, built at load, uses the same one. ThrowOutOfMemoryXn can promise it too,
  // since the instance it copies has no arguments. That call never returns, so its row completes
  // with the exception 42502.
  return {
      {.name = "InternalException from a code",
       .call = [s] { s->built.emplace(61218); },
       .allocates_nothing = true,
       .check_completed = built({61218, 4, {}, kDefault}),
       .tidy = tidy},
      {.name = "InternalException from a CSSOException",
       .call = [s, wrapperXn] { s->built.emplace(wrapperXn); },
       .fails_with = {kBadAlloc},
       .check_completed = built({42500, 4, {u"a", u"b"}, u"wrapper details"}),
       .check_failed = notBuilt,
       .tidy = tidy},
      {.name = "InternalException from a code and arguments",
       .call = [s] { s->built.emplace(50052, Args({u"p"})); },
       .fails_with = {kBadAlloc},
       .check_completed = built({50052, 1, {u"p"}, kDefault}),
       .check_failed = notBuilt,
       .tidy = tidy},
      {.name = "InternalException from a code, arguments and details",
       .call =
           [s] {
             // The arguments and details are built inside the call, so their allocations can fail
             // too. -5 is stored as 61218, and its category, taken from -5 itself, is the default
             // 4.
             s->built.emplace(-5, Args({u"p", u"q"}), SWCharString(u"d"));
           },
       .fails_with = {kBadAlloc},
       .check_completed = built({61218, 4, {u"p", u"q"}, u"d"}),
       .check_failed = notBuilt,
       .tidy = tidy},
      {.name = "InternalException from a category, code, arguments, details",
       .call =
           [s] { s->built.emplace(2u, 7, Args({u"p"}), SWCharString(u"d")); },
       .fails_with = {kBadAlloc},
       .check_completed = built({7, 2, {u"p"}, u"d"}),
       .check_failed = notBuilt,
       .tidy = tidy},
      {.name = "InternalException copy",
       .call = [s] { s->built.emplace(s->source); },
       .fails_with = {kBadAlloc},
       .check_completed = built(sourceFields),
       .check_failed = notBuilt,
       .tidy = tidy},
      {.name = "InternalException copy assignment",
       .arrange =
           [s] {
             // A fresh target: code 61219, category 4, no arguments, default message. All four
             // fields differ from those of `source`, so an assignment that changed only some of
             // them matches neither check.
             s->target.reset();
             s->target.emplace(61219);
           },
       .call = [s] { *s->target = s->source; },
       .fails_with = {kBadAlloc},
       .check_completed =
           [s, sourceFields](const AllocRun&) {
             EXPECT_EQ(FieldsOf(*s->target), sourceFields);
           },
       .check_failed =
           [s](const AllocRun&) {
             // operator= copies the arguments before it writes a field, so a failure there must
             // leave all of the arranged fields.
             EXPECT_EQ(FieldsOf(*s->target), (Fields{61219, 4, {}, kDefault}));
           }},
      {.name = "InternalException::ThrowOutOfMemoryXn",
       .call = [] { InternalException::ThrowOutOfMemoryXn(); },
       .completes_with = "SessionManagerException 42502",
       .allocates_nothing = true},
      {.name = "InternalException::GetErrorArgs, wide",
       .arrange = arrangeOuts,
       .call = [s] { s->source.GetErrorArgs(s->wideOut); },
       .fails_with = {kBadAlloc},
       .check_completed =
           [s](const AllocRun&) {
             EXPECT_EQ(Texts(s->wideOut),
                       (std::vector<std::u16string>{u"s1", u"s2", u"s3"}));
           },
       .check_failed = outsUnchanged},
      {.name = "InternalException::GetErrorArgs, narrow",
       .arrange = arrangeOuts,
       .call = [s] { s->source.GetErrorArgs(s->narrowOut); },
       .fails_with = {kBadAlloc},
       .check_completed =
           [s](const AllocRun&) {
             // The narrow overload makes a wide array first and then a narrow one, so there are
             // allocations to fail in both steps.
             EXPECT_EQ(Texts(s->narrowOut),
                       (std::vector<std::string>{"s1", "s2", "s3"}));
           },
       .check_failed = outsUnchanged},
      {.name = "InternalException::GetErrorString of given arguments, wide",
       .arrange = arrangeOuts,
       .call =
           [s, wideArgs] {
             // The library has no message table, so code 1 and the argument give an empty text.
             // Starting from "old" shows that the call did write its result.
             s->source.GetErrorString(1, wideArgs, 0, s->wideText);
           },
       .fails_with = {kBadAlloc},
       .check_completed = wideTextIs(u""),
       .check_failed = outsUnchanged},
      {.name = "InternalException::GetErrorString of given arguments, narrow",
       .arrange = arrangeOuts,
       .call =
           [s, narrowArgs] {
             // Here the narrow argument is widened before the lookup and the empty answer narrowed
             // after it, so a failure on either side must leave "old".
             s->source.GetErrorString(1, narrowArgs, 0, s->narrowText);
           },
       .fails_with = {kBadAlloc},
       .check_completed = narrowTextIs(""),
       .check_failed = outsUnchanged},
      {.name = "InternalException::GetErrorString, wide",
       .arrange = arrangeOuts,
       .call = [s] { s->source.GetErrorString(s->wideText, 0); },
       .fails_with = {kBadAlloc},
       .check_completed = wideTextIs(u""),
       .check_failed = outsUnchanged},
      {.name = "InternalException::GetErrorString, narrow",
       .arrange = arrangeOuts,
       .call = [s] { s->source.GetErrorString(s->narrowText, 0); },
       .fails_with = {kBadAlloc},
       .check_completed = narrowTextIs(""),
       .check_failed = outsUnchanged},
      {.name = "InternalException::GetErrorDetails, wide",
       .arrange = arrangeOuts,
       .call = [s] { s->source.GetErrorDetails(s->wideText); },
       .fails_with = {kBadAlloc},
       .check_completed = wideTextIs(u"source details"),
       .check_failed = outsUnchanged},
      {.name = "InternalException::GetErrorDetails, narrow",
       .arrange = arrangeOuts,
       .call = [s] { s->source.GetErrorDetails(s->narrowText); },
       .fails_with = {kBadAlloc},
       .check_completed = narrowTextIs("source details"),
       .check_failed = outsUnchanged},
  };
}

struct SSOFields {
  uint32_t result;
  int32_t code;
  size_t args;
  std::u16string details;
  bool operator==(const SSOFields&) const = default;
};

void PrintTo(const SSOFields& f, std::ostream* os) {
  *os << "{result " << f.result << ", code " << f.code << ", " << f.args
      << " args, details " << ::testing::PrintToString(f.details) << "}";
}

SSOFields FieldsOf(const CSSOException& e) {
  return {e.m_ulResult, e.m_lErrorCode, e.m_args.GetSize(),
          e.m_ssDetails.c_str()};
}

std::vector<AllocRow> CSSOExceptionRows() {
  // The result 150 is not the 100 that the shorter constructors give, so a copy that fell back to
  // it would show.
  struct Shared {
    std::optional<CSSOException> built;
    std::optional<CSSOException> target;
    const CSSOException source{150u, 7001, Args({u"a", u"b", u"c"}),
                               SWCharString(u"d")};
  };
  auto s = std::make_shared<Shared>();
  const SSOFields sourceFields{150, 7001, 3, u"d"};
  // In the ThrowException row the text is made in the capture, when the table is built, so the
  // call itself only passes it on and can promise to allocate nothing. Both throwing rows are
  // meant to end in an exception, which completes_with names.
  return {
      {.name = "CSSOException from a code and a text",
       .call = [s] { s->built.emplace(42500, SWCharString(u"text")); },
       .fails_with = {kBadAlloc},
       .check_completed =
           [s](const AllocRun&) {
             ASSERT_TRUE(s->built);
             EXPECT_EQ(FieldsOf(*s->built),
                       (SSOFields{100, 42500, 0, u"text"}));
           },
       .check_failed = [s](const AllocRun&) { EXPECT_FALSE(s->built); },
       .tidy = [s] { s->built.reset(); }},
      {.name = "CSSOException copy",
       .call = [s] { s->built.emplace(s->source); },
       .fails_with = {kBadAlloc},
       .check_completed =
           [s, sourceFields](const AllocRun&) {
             ASSERT_TRUE(s->built);
             EXPECT_EQ(FieldsOf(*s->built), sourceFields);
           },
       .check_failed = [s](const AllocRun&) { EXPECT_FALSE(s->built); },
       .tidy = [s] { s->built.reset(); }},
      {.name = "CSSOException copy assignment",
       .arrange =
           [s] {
             s->target.reset();
             // A default CSSOException holds result 100, code 49709, no arguments and empty
             // details, so it differs from `source` in all four fields.
             s->target.emplace();
           },
       .call = [s] { *s->target = s->source; },
       .fails_with = {kBadAlloc},
       .check_completed =
           [s, sourceFields](const AllocRun&) {
             EXPECT_EQ(FieldsOf(*s->target), sourceFields);
           },
       .check_failed =
           [s](const AllocRun&) {
             EXPECT_EQ(FieldsOf(*s->target), (SSOFields{100, 49709, 0, u""}));
           }},
      {.name = "CSSOException::ThrowException with a text",
       .call =
           [why = SWCharString(u"why")] { CSSOException::ThrowException(why); },
       .completes_with = "CSSOException 42500: why",
       .allocates_nothing = true},
      {.name = "CSSOException::ThrowOutOfMemoryXn",
       .call = [] { CSSOException::ThrowOutOfMemoryXn(); },
       .completes_with = "CSSOException 42502",
       .allocates_nothing = true},
  };
}

// Builds new rows with new shared state on each call, so the two tests below do not see each
// other's objects.
std::vector<AllocRow> AllRows() {
  std::vector<AllocRow> rows;
  const auto append = [&rows](std::vector<AllocRow> more) {
    for (AllocRow& row : more) rows.push_back(std::move(row));
  };
  append(HolderRows<SmartAnsiString, AnsiStringArray, char>(
      "SmartAnsiString", "AnsiStringArray", "alpha", "bravo", "charlie"));
  append(HolderRows<SmartWCharString, WCharStringArray, char16_t>(
      "SmartWCharString", "WCharStringArray", u"alpha", u"bravo", u"charlie"));
  // 300 does not fit in one byte and -1 is negative, so a copy that narrowed the attribute or lost
  // its sign would be seen.
  rows.push_back(ParasArrayCopyRow<AnsiParasArray>(
      "AnsiParasArray", AnsiParameter{"name", "value", 300}));
  rows.push_back(ParasArrayCopyRow<WCharParasArray>(
      "WCharParasArray", WCharParameter{u"name", u"value", -1}));
  append(ConversionRows());
  append(InternalExceptionRows());
  append(CSSOExceptionRows());
  return rows;
}

TEST(FoundationsAlloc, EveryOperationSucceedsOrThrowsBadAllocLeavingItsTarget) {
  quon_testing::RunAllocTable("foundations", AllRows());
}

TEST(FoundationsAlloc, TracesLostForLackOfMemoryChangeNoResult) {
  // With someone listening, QUON_TRACE formats its text, which adds allocations inside
  // GetErrorString and GetErrorDetails. When one of those fails the trace is dropped and the call
  // goes on, so the rows must keep their results. The sink is declared first so that it lives
  // through the whole run.
  const TamLib201::CapturingTraceSink sink;
  quon_testing::RunAllocTable("foundations, traced",
                              quon_testing::Traced(AllRows()));
}

}  // namespace
}  // namespace QuonlibsecurityLite103
