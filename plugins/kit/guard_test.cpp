/*
 * Exercises the guard from outside, with entry point bodies that throw and records fetched through
 * both ThreadErrors and GetErrorRecord. The tests share the calling thread's error store, so each
 * one clears it before it starts. The argument checks and ReleaseBuffer serve as real sources of
 * KitError.
 */
#include "plugins/kit/guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugins/kit/arguments.h"
#include "plugins/kit/hand_outs.h"

namespace tesmo_kit {
namespace {

// Every code differs, so that a failure answered with the wrong one shows.
constexpr ProviderCodes kCodes = {
    .invalid_argument = {201, 7201},
    .not_handed_out = {202, 7202},
    .out_of_memory = {203, 7203},
    .internal_error = {204, 7204},
};

TEST(KitGuard, AnswersEachFailureWithItsCodeAndRecord) {
  struct Case {
    const char* why;
    std::function<void()> body;
    FailureCode code;
    std::vector<std::u16string> args;
    std::u16string details;
  };
  // A local array that was never registered, so ReleaseBuffer must refuse it before reaching
  // std::free.
  unsigned char foreign[1] = {};
  // In the no-memory row the guard passes an empty argument text, which RecordFailure leaves out,
  // so args is {}. The row that throws 42 has no what() to quote and gets a fixed text as its
  // argument instead.
  const Case kCases[] = {
      {"a provider error keeps its own codes",
       [] { throw ProviderError(150, 7150, {u"a"}, u"why"); },
       {150, 7150},
       {u"a"},
       u"SSOTest: why"},
      {"a missing argument",
       [] { RequiredText(nullptr, u"provider"); },
       kCodes.invalid_argument,
       {u"provider", u"null"},
       u"SSOTest: the argument provider is null"},
      {"a missing out-argument",
       [] { RequiredOut<char16_t*>(nullptr, u"o_text"); },
       kCodes.invalid_argument,
       {u"o_text", u"null"},
       u"SSOTest: the argument o_text is null"},
      {"a null buffer with a length",
       [] { RequiredBytes(nullptr, 1, u"message"); },
       kCodes.invalid_argument,
       {u"message", u"null"},
       u"SSOTest: the argument message is null"},
      {"a pointer that is not out",
       [&] { ReleaseBuffer(foreign); },
       kCodes.not_handed_out,
       {u"buffer"},
       u"SSOTest: the buffer is not one that is out"},
      {"no memory",
       [] { throw std::bad_alloc(); },
       kCodes.out_of_memory,
       {},
       u"SSOTest: out of memory"},
      {"a standard exception",
       [] { throw std::runtime_error("boom"); },
       kCodes.internal_error,
       {u"boom"},
       u"SSOTest: an unexpected exception was caught"},
      {"anything else",
       [] { throw 42; },
       kCodes.internal_error,
       {u"an unknown exception"},
       u"SSOTest: an unexpected exception was caught"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    // Several rows share a result code, for example 201 for the three null arguments. Without
    // clearing, a record left by an earlier row could satisfy the lookup for a later one.
    ThreadErrors::Clear();
    EXPECT_EQ(Guarded(kCodes, u"SSOTest", c.body), c.code.result);
    // Records are looked up by result code, so finding one here also shows that it was stored
    // under the code that Guarded answered.
    std::optional<ErrorDescription> record = ThreadErrors::Last(c.code.result);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->msg_code, c.code.msg_code);
    EXPECT_EQ(record->args, c.args);
    EXPECT_EQ(record->details, c.details);
  }
}

TEST(KitGuard, SuccessLeavesNoRecord) {
  ThreadErrors::Clear();
  bool ran = false;
  EXPECT_EQ(Guarded(kCodes, u"SSOTest", [&] { ran = true; }), kSuccess);
  EXPECT_TRUE(ran);
  // Looks under each code in kCodes, because a record is only found by the code it was stored
  // with.
  for (const FailureCode& code :
       {kCodes.invalid_argument, kCodes.not_handed_out, kCodes.out_of_memory,
        kCodes.internal_error}) {
    EXPECT_FALSE(ThreadErrors::Last(code.result));
  }
}

TEST(KitGuard, ErrorRecordsComeAndGoWithoutRecordingAnything) {
  ThreadErrors::Clear();
  EXPECT_EQ(GetErrorRecord(kCodes, 150, nullptr),
            kCodes.invalid_argument.result);

  // Starts as a non-null dummy, so the null check below proves that the call overwrote it.
  SSOErrorRecord* record = reinterpret_cast<SSOErrorRecord*>(1);
  EXPECT_EQ(GetErrorRecord(kCodes, 150, &record), kSuccess);
  EXPECT_EQ(record, nullptr) << "no failure, no record";

  Guarded(kCodes, u"SSOTest",
          [] { throw ProviderError(150, 7150, {}, u"why"); });
  // Fetches the record that Guarded just stored; the copy is separate memory that must be handed
  // back.
  ASSERT_EQ(GetErrorRecord(kCodes, 150, &record), kSuccess);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->errCode, 150u);
  EXPECT_EQ(record->msgCode, 7150);
  EXPECT_EQ(std::u16string_view(record->pszDetails), u"SSOTest: why");
  // The first release takes the pointer out of the registry and frees it. Later calls with the
  // same value only look the address up and never read through it.
  EXPECT_EQ(FreeErrorRecord(kCodes, record), kSuccess);
  EXPECT_EQ(FreeErrorRecord(kCodes, nullptr), kSuccess);

  // Handed back twice: refused, and the refusal replaces no record.
  EXPECT_EQ(FreeErrorRecord(kCodes, record), kCodes.not_handed_out.result);
  // This test has been answered 202 for the second release and 201 for the null o_record, yet
  // neither left a record. Only the 150 stored by Guarded remains.
  EXPECT_FALSE(ThreadErrors::Last(kCodes.not_handed_out.result));
  EXPECT_FALSE(ThreadErrors::Last(kCodes.invalid_argument.result));
  EXPECT_TRUE(ThreadErrors::Last(150));
}

}  // namespace
}  // namespace tesmo_kit
