/*
 * Checks the ownership rules of the interface's text holders and arrays: copies are separate,
 * empty arrays have no block, assignments either finish or change nothing, and secrets are wiped
 * before their memory is freed. The array tests compare contents through the public getters, but
 * look at the raw object layout to see whether a block was kept, replaced or null. The failure
 * tests arm an allocator that throws inside a narrow scope and then inspect the target. The last
 * test runs small pieces of code while freed blocks are searched for a known text.
 */
#include "QUONSecurityLite/InterfaceTypes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "src/foundations/TextConversion.h"
#include "testing/alloc/alloc_injector.h"

namespace QuonlibsecurityLite103 {
namespace {

using quon_testing::FailureMode;
using quon_testing::ScopedAllocFailure;

// The published layout of every interface array: the block, then the count.
struct ArrayLayout {
  const void* elements;
  uint64_t count;
};

// Copies the object's bytes out, which reaches the block pointer and the count without any
// accessor. The assertion stops the build if a member or a virtual function changes the size; it
// does not notice two members that trade places.
template <typename Array>
ArrayLayout LayoutOf(const Array& array) {
  static_assert(sizeof(Array) == sizeof(ArrayLayout));
  ArrayLayout layout;
  std::memcpy(&layout, &array, sizeof layout);
  return layout;
}

// Overloaded for both array types so that the template further down can call it for either. GetAt
// returns the element by value, so its c_str() is valid only within this one statement, which is
// why the text is copied at once.
std::vector<std::string> Texts(const AnsiStringArray& array) {
  std::vector<std::string> texts;
  for (uint64_t i = 0; i < array.GetSize(); ++i) {
    texts.emplace_back(array.GetAt(i).c_str());
  }
  return texts;
}

std::vector<std::u16string> Texts(const WCharStringArray& array) {
  std::vector<std::u16string> texts;
  for (uint64_t i = 0; i < array.GetSize(); ++i) {
    texts.emplace_back(array.GetAt(i).c_str());
  }
  return texts;
}

AnsiStringArray MakeAnsi(std::initializer_list<const char*> texts) {
  AnsiStringArray array(texts.size());
  uint64_t i = 0;
  // Each raw text becomes a temporary holder, which SetAt then copies into the array. The index
  // moves on once per text, because the macro evaluates its argument a single time.
  for (const char* text : texts) EXPECT_TRUE(array.SetAt(i++, text));
  return array;
}

WCharStringArray MakeWide(std::initializer_list<const char16_t*> texts) {
  WCharStringArray array(texts.size());
  uint64_t i = 0;
  for (const char16_t* text : texts) EXPECT_TRUE(array.SetAt(i++, text));
  return array;
}

// Callers may read c_str() without a null check: NewTextCopy turns null into a one-character array
// that holds just the terminator.
TEST(SmartStrings, NullAndDefaultBuildReadAsTheEmptyText) {
  const SmartAnsiString narrow[] = {SmartAnsiString(),
                                    SmartAnsiString(nullptr)};
  for (const SmartAnsiString& text : narrow) {
    ASSERT_NE(text.c_str(), nullptr);
    EXPECT_EQ(text.c_str()[0], '\0');
  }
  const SmartWCharString wide[] = {SmartWCharString(),
                                   SmartWCharString(nullptr)};
  for (const SmartWCharString& text : wide) {
    ASSERT_NE(text.c_str(), nullptr);
    EXPECT_EQ(text.c_str()[0], u'\0');
  }
}

TEST(SmartStrings, CopiesOwnASeparateArray) {
  const char raw[] = "caller's text";
  const SmartAnsiString fromRaw(raw);
  EXPECT_NE(fromRaw.c_str(), raw);
  const SmartAnsiString copy(fromRaw);
  // Holds a text of its own first, so assignment has to release one array as well as make another.
  SmartAnsiString assigned("old");
  assigned = fromRaw;
  const SmartAnsiString& assignedRef = assigned;
  for (const SmartAnsiString* text : {&copy, &assignedRef}) {
    EXPECT_STREQ(text->c_str(), raw);
    EXPECT_NE(text->c_str(), fromRaw.c_str());
  }

  const SmartWCharString wide(u"wide text");
  SmartWCharString wideAssigned;
  wideAssigned = wide;
  EXPECT_EQ(std::u16string(wideAssigned.c_str()), u"wide text");
  EXPECT_NE(wideAssigned.c_str(), wide.c_str());
}

TEST(SmartStrings, SelfAssignmentKeepsTextAndArray) {
  SmartAnsiString narrow("same");
  const char* narrowArray = narrow.c_str();
  // `*&narrow` is the same object, written so that compilers which warn about plain
  // self-assignment stay quiet. AssignText returns early when both pointers match; without that
  // the text would survive, but in a new array, and the pointer check below would fail.
  narrow = *&narrow;
  EXPECT_EQ(narrow.c_str(), narrowArray);
  EXPECT_STREQ(narrow.c_str(), "same");

  SmartWCharString wide(u"same");
  const char16_t* wideArray = wide.c_str();
  wide = *&wide;
  EXPECT_EQ(wide.c_str(), wideArray);
  EXPECT_EQ(std::u16string(wide.c_str()), u"same");
}

TEST(SmartStrings, FailedAssignmentLeavesTheTargetAsItWas) {
  if (!quon_testing::CountsOperatorNew()) {
    GTEST_SKIP() << "operator new is not counted in this build";
  }
  SmartAnsiString narrow("kept");
  const char* narrowArray = narrow.c_str();
  // Both sources are built before the failure is armed, so that the assignments are the first code
  // to ask for memory.
  const SmartAnsiString narrowSource("replacement");
  SmartWCharString wide(u"kept");
  const char16_t* wideArray = wide.c_str();
  const SmartWCharString wideSource(u"replacement");
  // The handlers only set flags, and the checks wait until the scope has ended, because a failing
  // check would need memory itself.
  bool narrowThrew = false;
  bool wideThrew = false;
  {
    // Failing goes on after the first request, so a single scope covers both assignments: the
    // narrow one uses up the first failure and the wide one must still fail.
    ScopedAllocFailure armed(1, FailureMode::kKeepFailing);
    try {
      narrow = narrowSource;
    } catch (const std::bad_alloc&) {
      narrowThrew = true;
    }
    try {
      wide = wideSource;
    } catch (const std::bad_alloc&) {
      wideThrew = true;
    }
  }
  EXPECT_TRUE(narrowThrew);
  EXPECT_TRUE(wideThrew);
  // Same array, same text: the destructors below free it exactly once.
  EXPECT_EQ(narrow.c_str(), narrowArray);
  EXPECT_STREQ(narrow.c_str(), "kept");
  EXPECT_EQ(wide.c_str(), wideArray);
  EXPECT_EQ(std::u16string(wide.c_str()), u"kept");
}

TEST(StringArrays, AnEmptyArrayHasANullBlock) {
  const AnsiStringArray byDefault;
  const AnsiStringArray countZero(0);
  const WCharStringArray wideCountZero(0);
  const AnsiStringArray copyOfEmpty(countZero);
  // The only one of these arrays that owns a block first. Assigning an array of count 0 must free
  // that block and leave null, not a pointer to a block of no elements.
  AnsiStringArray assignedEmpty = MakeAnsi({"a"});
  assignedEmpty = countZero;
  for (const ArrayLayout& layout :
       {LayoutOf(byDefault), LayoutOf(countZero), LayoutOf(wideCountZero),
        LayoutOf(copyOfEmpty), LayoutOf(assignedEmpty)}) {
    EXPECT_EQ(layout.elements, nullptr);
    EXPECT_EQ(layout.count, 0u);
  }
  EXPECT_EQ(countZero.GetSize(), 0u);
}

TEST(StringArrays, ACountedArrayHoldsEmptyTexts) {
  const AnsiStringArray narrow(3);
  EXPECT_EQ(narrow.GetSize(), 3u);
  // The elements exist as soon as the array is counted: new T[3] runs the default constructor
  // three times, and each holder allocates its own empty text.
  EXPECT_NE(LayoutOf(narrow).elements, nullptr);
  EXPECT_EQ(Texts(narrow), (std::vector<std::string>{"", "", ""}));
  const WCharStringArray wide(2);
  EXPECT_EQ(Texts(wide), (std::vector<std::u16string>{u"", u""}));
}

TEST(StringArrays, SetAtOutsideTheCountAnswersFalseAndChangesNothing) {
  AnsiStringArray narrow = MakeAnsi({"a", "b"});
  // Index 2 is the first one outside a count of 2, so this pins the bound itself. UINT64_MAX shows
  // that a huge index is refused too, not wrapped round to a valid one.
  EXPECT_FALSE(narrow.SetAt(2, "c"));
  EXPECT_FALSE(narrow.SetAt(UINT64_MAX, "c"));
  EXPECT_EQ(Texts(narrow), (std::vector<std::string>{"a", "b"}));

  WCharStringArray empty;
  // With a null block there is nothing to write to, so the count check has to come before the
  // element is touched.
  EXPECT_FALSE(empty.SetAt(0, u"x"));
  EXPECT_EQ(LayoutOf(empty).elements, nullptr);

  EXPECT_TRUE(narrow.SetAt(1, "z"));
  EXPECT_EQ(Texts(narrow), (std::vector<std::string>{"a", "z"}));
}

TEST(StringArrays, CopiesAreDeepAndKeepOrder) {
  const WCharStringArray source = MakeWide({u"one", u"two", u"three"});
  WCharStringArray copy(source);
  // Has one element where the source has three, so the assignment must replace the block and the
  // count together.
  WCharStringArray assigned = MakeWide({u"x"});
  assigned = source;
  for (WCharStringArray* array : {&copy, &assigned}) {
    EXPECT_EQ(Texts(*array),
              (std::vector<std::u16string>{u"one", u"two", u"three"}));
    EXPECT_NE(LayoutOf(*array).elements, LayoutOf(source).elements);
    // Changes each copy so that the check after the loop can tell whether the source shared its
    // elements with either of them.
    array->SetAt(0, u"changed");
  }
  EXPECT_EQ(std::u16string(source.GetAt(0).c_str()), u"one");
}

TEST(StringArrays, SelfAssignmentLeavesTheArrayUnchanged) {
  AnsiStringArray array = MakeAnsi({"a", "b", "c"});
  const ArrayLayout before = LayoutOf(array);
  array = *&array;
  const ArrayLayout after = LayoutOf(array);
  // An unchanged block pointer shows that operator= returned before copying. Had it rebuilt the
  // block, the texts would match all the same, but the address would differ.
  EXPECT_EQ(after.elements, before.elements);
  EXPECT_EQ(after.count, 3u);
  EXPECT_EQ(Texts(array), (std::vector<std::string>{"a", "b", "c"}));
}

// Fails each allocation of `target = source` in turn: every failed run must
// leave `target` with its block and texts, and the last one must complete.
template <typename Array, typename Text>
void ExpectAssignmentIsAllOrNothing(Array target, const Array& source,
                                    const std::vector<Text>& targetTexts,
                                    const std::vector<Text>& sourceTexts) {
  // `target` is a by-value parameter and so has a block of its own; the layout is taken before the
  // first run because all failed runs are compared with that block.
  const ArrayLayout before = LayoutOf(target);
  uint64_t failedRuns = 0;
  // The runs share one target, so a failed run has to leave it fit for the next. For a source of
  // two texts, one assignment makes five allocations: the block, two default texts inside it, then
  // two copied texts. A failure in any of them must discard the new block while the old one is
  // still in place.
  quon_testing::ForEachAllocationFailure(
      FailureMode::kFailOnce, [&] { target = source; },
      [&](const quon_testing::AllocRun& run) {
        SCOPED_TRACE(run.failAt);
        if (run.error) {
          ++failedRuns;
          EXPECT_NE(quon_testing::ErrorAs<std::bad_alloc>(run.error), nullptr);
          EXPECT_EQ(LayoutOf(target).elements, before.elements);
          EXPECT_EQ(Texts(target), targetTexts);
        } else {
          EXPECT_EQ(Texts(target), sourceTexts);
        }
      });
  // A lower bound that does not depend on the exact number of allocations: a source of two texts
  // needs at least two failed runs, though it makes five requests. It also catches a helper that
  // never made anything fail.
  EXPECT_GE(failedRuns, sourceTexts.size());
}

TEST(StringArrays, FailedAssignmentLeavesTheTargetAsItWas) {
  if (!quon_testing::CountsOperatorNew()) {
    GTEST_SKIP() << "operator new is not counted in this build";
  }
  // The target shrinks from three texts to two here and grows from one to three in the wide call
  // below, so a mix of old block and new count would show either way.
  ExpectAssignmentIsAllOrNothing(MakeAnsi({"kept", "as", "is"}),
                                 MakeAnsi({"new", "texts"}),
                                 std::vector<std::string>{"kept", "as", "is"},
                                 std::vector<std::string>{"new", "texts"});
  ExpectAssignmentIsAllOrNothing(MakeWide({u"kept"}),
                                 MakeWide({u"a", u"b", u"c"}),
                                 std::vector<std::u16string>{u"kept"},
                                 std::vector<std::u16string>{u"a", u"b", u"c"});
}

TEST(ParameterArrays, CopiesCarryNamesValuesAndAttributes) {
  AnsiParasArray source(2);
  ASSERT_TRUE(source.SetAt(0, AnsiParameter{"user", "alice", 7}));
  // Repeats the name of entry 0, because entries are told apart by index alone and both must
  // survive. The empty value and the negative attribute must come through unchanged as well.
  ASSERT_TRUE(source.SetAt(1, AnsiParameter{"user", "", -1}));
  // Five entries before the assignment, so the size check below would catch a count left over from
  // the target.
  AnsiParasArray assigned(5);
  assigned = source;
  ASSERT_EQ(assigned.GetSize(), 2u);
  const AnsiParameter second = assigned.GetAt(1);
  EXPECT_STREQ(second.name, "user");
  EXPECT_STREQ(second.value, "");
  EXPECT_EQ(second.attribute, -1);
  EXPECT_STREQ(assigned.GetAt(0).value, "alice");
  EXPECT_EQ(LayoutOf(WCharParasArray(0)).elements, nullptr);
}

// Texts long enough that nothing else in freed memory matches them.
constexpr char kSecret[] = "s3cret-value-long-enough-to-stand-out";
// Must spell the same text as kSecret: the loop below hands only the narrow spelling to
// WatchFrees, for the wide cases too.
constexpr char16_t kWideSecret[] = u"s3cret-value-long-enough-to-stand-out";
// The secret, then a byte that no UTF-8 text holds: widening fails at the end,
// after decoding the whole secret.
constexpr char kSecretNotUtf8[] = "s3cret-value-long-enough-to-stand-out\xFF";

// Parameter values and keys are credentials: every copy of one that a holder
// or an array makes is wiped before its memory goes back to the heap.
TEST(InterfaceTexts, AreWipedBeforeTheirMemoryGoesBack) {
  if (!quon_testing::WatchesOperatorDelete()) {
    GTEST_SKIP() << "operator delete is not the injector's in this build, so "
                    "the holders' frees cannot be looked at";
  }
  struct Case {
    const char* why;
    // Each body creates and destroys its objects before it returns, so the frees happen while they
    // are being watched. An object that outlived the call would be freed unseen.
    std::function<void()> use;
  };
  const Case kCases[] = {
      {"a narrow holder destroyed",
       [] { const SmartAnsiString text(kSecret); }},
      {"a wide holder destroyed",
       [] { const SmartWCharString text(kWideSecret); }},
      {"a narrow holder assigned over",
       [] {
         SmartAnsiString text(kSecret);
         // The old array goes through DeleteText once the new copy exists, so it is the assignment
         // that must wipe the secret. By the time the holder is destroyed it contains only
         // "other".
         text = "other";
       }},
      {"a wide holder assigned over",
       [] {
         SmartWCharString text(kWideSecret);
         text = u"other";
       }},
      {"a string array assigned over",
       [] {
         WCharStringArray texts(1);
         texts.SetAt(0, kWideSecret);
         // Assigning an empty array frees the whole block; delete[] runs the destructor of each
         // element, and that destructor does the wiping.
         texts = WCharStringArray();
       }},
      {"a narrow parameter array, a copy of it and an entry read out",
       [] {
         AnsiParasArray params(1);
         params.SetAt(0, AnsiParameter{"password", kSecret, 0});
         const AnsiParasArray copy = params;
         const AnsiParameter entry = copy.GetAt(0);
       }},
      {"a wide parameter array with its entry replaced",
       [] {
         WCharParasArray params(1);
         params.SetAt(0, WCharParameter{u"password", kWideSecret, 0});
         // The secret leaves the array by being overwritten, not by the array's end, so replacing
         // an entry has to wipe the old value as well.
         params.SetAt(0, WCharParameter{u"password", u"other", 0});
       }},
      {"a narrow text widened",
       [] { const SmartWCharString wide = NarrowToWide(kSecret); }},
      {"a narrow text that is not UTF-8 widened",
       [] { const SmartWCharString wide = NarrowToWide(kSecretNotUtf8); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    const quon_testing::FreedBlocks freed =
        quon_testing::WatchFrees(kSecret, c.use);
    // Guards the next check: finding no secret in freed blocks means something only if some blocks
    // were seen being freed.
    EXPECT_GT(freed.seen, 0u);
    EXPECT_EQ(freed.holdingSecret, 0u);
  }
}

}  // namespace
}  // namespace QuonlibsecurityLite103
