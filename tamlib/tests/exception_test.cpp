/*
 * Checks that the library's exceptions carry their error code, keep the wide reason unchanged,
 * give it in UTF-8 through what(), and can be caught by their base classes.
 */
#include "tamlib/exception.h"

#include <gtest/gtest.h>

#include <string>

#include "tamlib/shared_library.h"

namespace TamLib201 {
namespace {

TEST(CTamException, CarriesItsCodeAndGivesItsReasonInUtf8) {
  struct Case {
    const char* why;
    std::u16string reason;
    const char* what;
  };
  // One unpaired surrogate turns the whole of what() into "?", not "bad ?", while m_ssReason still
  // equals the original text.
  const Case kCases[] = {
      {"ASCII", u"cannot open shared object file",
       "cannot open shared object file"},
      {"non-ASCII", u"caf\u00E9 \U0001F600", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"empty", u"", ""},
      {"unpaired surrogate", u"bad \xD800", "?"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    const SWCharString reason(c.reason.c_str());
    const CSharedLibraryException e(CSharedLibrary::kFreeFailed, reason);
    EXPECT_EQ(e.m_lErrorCode, CSharedLibrary::kFreeFailed);
    EXPECT_TRUE(e.m_ssReason == reason);
    EXPECT_STREQ(e.what(), c.what);
  }
}

TEST(CTamException, IsCaughtAsItsBaseAndAsAStandardException) {
  try {
    throw CCodesetException(1, SWCharString(u"malformed"));
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "malformed");
    // Catching by reference keeps the thrown object's own type, which this cast relies on.
    EXPECT_NE(dynamic_cast<const CTamException*>(&e), nullptr);
  }
}

}  // namespace
}  // namespace TamLib201
