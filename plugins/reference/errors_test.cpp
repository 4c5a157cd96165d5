/*
 * Checks that result codes, message codes and texts fit together. The list of results is kept by
 * hand, so a new failure is covered only once it is added there.
 */
#include "plugins/reference/errors.h"

#include <gtest/gtest.h>

#include <set>

#include "plugins/reference/reference_provider.h"

namespace tesmo_reference {
namespace {

// Every failure kind the provider reports.
constexpr uint32_t kResults[] = {
    kTesmoRefInvalidArgument,      kTesmoRefNotInitialized,
    kTesmoRefUnknownKey,           kTesmoRefUnknownProvider,
    kTesmoRefBadParameter,         kTesmoRefUnknownUser,
    kTesmoRefMalformedMessage,     kTesmoRefUnexpectedMessage,
    kTesmoRefAuthenticationFailed, kTesmoRefUnknownExchange,
    kTesmoRefUnbalancedRevert,     kTesmoRefKeyInUse,
    kTesmoRefOutOfMemory,          kTesmoRefRandomSourceFailed,
    kTesmoRefUserLookupFailed,     kTesmoRefInternalError,
    kTesmoRefUnknownMessageCode,   kTesmoRefNotHandedOut,
    kTesmoRefWrongServer,          kTesmoRefTooManyExchanges,
    kTesmoRefCryptoFailure,
};

TEST(ReferenceMessages, EveryFailureHasItsOwnCodeAndAText) {
  std::set<int32_t> codes;
  for (uint32_t result : kResults) {
    SCOPED_TRACE(result);
    EXPECT_GE(result, 100u);
    const int32_t code = MessageCodeFor(result);
    EXPECT_GE(code, kTesmoRefMsgFirst);
    EXPECT_LE(code, kTesmoRefMsgLast);
    codes.insert(code);
    std::optional<std::u16string_view> text = MessageText(code);
    // Stops the test here when there is no text, because the lines below dereference it.
    ASSERT_TRUE(text);
    EXPECT_FALSE(text->empty());
    // Arguments only fill %1 to %3.
    EXPECT_EQ(text->find(u"%4"), std::u16string_view::npos);
  }
  // The set drops duplicates, so equal sizes mean that no two results share a message code.
  EXPECT_EQ(codes.size(), std::size(kResults));
}

TEST(ReferenceMessages, UnknownCodesHaveNoText) {
  // 7100 and 7122 sit right beside 7101 and 7121, which do have texts, so a range that is off by
  // one shows up here.
  for (int32_t code : {0, -1, 101, 7000, 7100, 7122, kTesmoRefMsgLast + 1}) {
    SCOPED_TRACE(code);
    EXPECT_FALSE(MessageText(code));
  }
}

// The codes are written as numbers, not as constants, so renumbering a failure breaks this test.
TEST(ReferenceMessages, TextsAreTheDocumentedOnes) {
  EXPECT_EQ(MessageText(7101), u"Invalid argument %1: %2.");
  EXPECT_EQ(MessageText(7103), u"Unknown security context key.");
  EXPECT_EQ(MessageText(7109), u"Authentication failed for user %1.");
  EXPECT_EQ(MessageText(7121), u"Cryptographic operation failed: %1.");
}

}  // namespace
}  // namespace tesmo_reference
