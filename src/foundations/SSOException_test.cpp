/*
 * Checks the four fields of CSSOException after each way of making one: construction, copying,
 * assignment and the static throwers. ExpectFields does the comparing for all the tests, and Args
 * builds the argument arrays.
 */
#include "QUONSecurityLite/SSOException.h"

#include <gtest/gtest.h>

#include <string>

namespace QuonlibsecurityLite103 {
namespace {

using TamLib201::SIArray;
using TamLib201::SWCharString;

SIArray<SWCharString> Args(std::initializer_list<const char16_t*> texts) {
  SIArray<SWCharString> args;
  for (const char16_t* text : texts) args.Add(SWCharString(text));
  return args;
}

// The arguments are compared as whole arrays, so a changed order or count fails as well as a
// changed text.
void ExpectFields(const CSSOException& e, uint32_t result, int32_t code,
                  const SIArray<SWCharString>& args, const char16_t* details) {
  EXPECT_EQ(e.m_ulResult, result);
  EXPECT_EQ(e.m_lErrorCode, code);
  EXPECT_TRUE(e.m_args == args);
  EXPECT_TRUE(e.getDetails() == details);
}

// The explicit uint32_t and int32_t casts choose the overload. Without a result the field reads
// 100, and without a code it reads 49709.
TEST(CSSOException, ConstructorsFillTheFourFields) {
  const SIArray<SWCharString> two = Args({u"a", u"b"});
  ExpectFields(CSSOException(), 100, 49709, {}, u"");
  ExpectFields(CSSOException(uint32_t{150}), 150, 49709, {}, u"");
  ExpectFields(CSSOException(int32_t{42500}), 100, 42500, {}, u"");
  ExpectFields(CSSOException(7, SWCharString(u"d")), 100, 7, {}, u"d");
  ExpectFields(CSSOException(7, two, SWCharString(u"d")), 100, 7, two, u"d");
  ExpectFields(CSSOException(uint32_t{101}, -3, two, SWCharString(u"x")), 101,
               -3, two, u"x");
}

TEST(CSSOException, CopiesKeepFieldsAndArgumentOrder) {
  const CSSOException source(uint32_t{120}, 9, Args({u"1", u"2", u"3"}),
                             SWCharString(u"details"));
  const CSSOException copy(source);
  CSSOException assigned;
  assigned = source;
  // A braced list needs one element type, hence the cast of the non-const `assigned` to a const
  // pointer.
  for (const CSSOException* e : {&copy, static_cast<const CSSOException*>(&assigned)}) {
    ExpectFields(*e, 120, 9, Args({u"1", u"2", u"3"}), u"details");
  }
}

TEST(CSSOException, TextThrowerUsesCode42500) {
  try {
    CSSOException::ThrowException(SWCharString(u"why"));
    // Reached only if nothing was thrown, so a thrower that returns cannot pass unnoticed.
    FAIL();
  } catch (const CSSOException& e) {
    ExpectFields(e, 100, 42500, {}, u"why");
  }
  try {
    CSSOException::ThrowException(61, SWCharString(u"coded"));
    FAIL();
  } catch (const CSSOException& e) {
    ExpectFields(e, 100, 61, {}, u"coded");
  }
}

// The second round shows that the first throw did not use up the shared instance. The address
// check proves that the handler received a copy.
TEST(CSSOException, OutOfMemoryThrowsEqualCopiesAndKeepsTheInstance) {
  for (int i = 0; i < 2; ++i) {
    try {
      CSSOException::ThrowOutOfMemoryXn();
      FAIL();
    } catch (const CSSOException& e) {
      EXPECT_NE(&e, &CSSOException::m_xn_OutOfMemXn);
      ExpectFields(e, 100, 42502, {}, u"Out of memory in CSSOWrapper.");
    }
  }
  ExpectFields(CSSOException::m_xn_OutOfMemXn, 100, 42502, {},
               u"Out of memory in CSSOWrapper.");
}

}  // namespace
}  // namespace QuonlibsecurityLite103
