/*
 * Checks the round trip of each kind of handed-out memory: copy out, read back, release, and
 * refusal of anything not registered. Two things are observed, the contents of the copies and the
 * registry, the latter through OutstandingHandOuts and the KitError that a refused release throws.
 */
#include "plugins/kit/hand_outs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>

namespace tesmo_kit {
namespace {

// What a Release... call was refused for, or nothing when it was not.
std::optional<std::u16string> RefusalOf(const std::function<void()>& release) {
  // Only KitError is caught; any other exception escapes and fails the test. The first argument
  // names what the pointer was handed back as.
  try {
    release();
  } catch (const KitError& error) {
    EXPECT_EQ(error.kind(), KitError::Kind::kNotHandedOut);
    return error.args().at(0);
  }
  return std::nullopt;
}

TEST(KitHandOuts, TextsAndBuffersAreCopiesThatComeBack) {
  // The counts cover the whole process, so the test compares against a starting value instead of
  // assuming 0.
  const size_t texts = OutstandingHandOuts(HandOutKind::kText);
  const size_t buffers = OutstandingHandOuts(HandOutKind::kBuffer);
  char16_t* text = HandOutText(u"abc");
  EXPECT_EQ(std::u16string_view(text), u"abc");
  const uint8_t bytes[] = {1, 2, 3};
  unsigned char* buffer = HandOutBuffer(bytes);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 3),
            std::vector<uint8_t>(bytes, bytes + 3));
  // A size of 0 still allocates one byte and is registered, which is why the buffer count rises by
  // 2 below.
  unsigned char* empty = HandOutBuffer({});
  EXPECT_NE(empty, nullptr);
  EXPECT_EQ(OutstandingHandOuts(HandOutKind::kText), texts + 1);
  EXPECT_EQ(OutstandingHandOuts(HandOutKind::kBuffer), buffers + 2);
  ReleaseText(text);
  ReleaseBuffer(buffer);
  ReleaseBuffer(empty);
  EXPECT_EQ(OutstandingHandOuts(HandOutKind::kText), texts);
  EXPECT_EQ(OutstandingHandOuts(HandOutKind::kBuffer), buffers);
}

TEST(KitHandOuts, ChainHoldsEveryEntryInOrder) {
  // No entries means no node and no registration, so there is nothing to release.
  EXPECT_EQ(HandOutChain({}), nullptr);
  linkedParasList* chain =
      HandOutChain({{u"a", u"1", 7}, {u"b", u"", 0}, {u"a", u"3", 255}});
  std::vector<std::u16string> seen;
  // The attribute is shown by its last digit: 255 % 10 is 5, giving "a=3/5". The name "a" appears
  // twice to show that duplicates are kept.
  for (const linkedParasList* node = chain; node != nullptr; node = node->next)
    seen.push_back(std::u16string(node->name) + u"=" + node->value + u"/" +
                   char16_t(u'0' + node->attribute % 10));
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"a=1/7", u"b=/0", u"a=3/5"}));
  ReleaseChain(chain);
}

TEST(KitHandOuts, ErrorRecordHoldsTheDescription) {
  ErrorDescription description =
      ProviderError(105, 7105, {u"x", u"y", u"z"}, u"why").description();
  // Added straight to the description, so it is the loop in HandOutErrorRecord that has to stop at
  // kMaxErrorArgs and leave this fourth argument out.
  description.args.push_back(u"dropped");
  SSOErrorRecord* record = HandOutErrorRecord(105, description);
  EXPECT_EQ(record->errCode, 105u);
  EXPECT_EQ(record->msgCode, 7105);
  std::vector<std::u16string> args;
  for (const SSOErrorArg* arg = record->pArgs; arg != nullptr; arg = arg->pNext)
    args.emplace_back(arg->pszText);
  EXPECT_EQ(args, (std::vector<std::u16string>{u"x", u"y", u"z"}));
  EXPECT_EQ(std::u16string_view(record->pszDetails), u"why");
  ReleaseErrorRecord(record);
}

TEST(KitHandOuts, RefusesWhatIsNotOutAndAcceptsNull) {
  ReleaseText(nullptr);
  ReleaseBuffer(nullptr);
  ReleaseChain(nullptr);
  ReleaseErrorRecord(nullptr);

  // These live on the stack, where std::free would be undefined behaviour, so each release has to
  // fail at the registry lookup first.
  char16_t foreign_text[] = u"mine";
  unsigned char foreign_bytes[4] = {};
  linkedParasList foreign_chain{};
  SSOErrorRecord foreign_record{};
  EXPECT_EQ(RefusalOf([&] { ReleaseText(foreign_text); }), u"string");
  EXPECT_EQ(RefusalOf([&] { ReleaseBuffer(foreign_bytes); }), u"buffer");
  EXPECT_EQ(RefusalOf([&] { ReleaseChain(&foreign_chain); }),
            u"parameter chain");
  EXPECT_EQ(RefusalOf([&] { ReleaseErrorRecord(&foreign_record); }),
            u"error record");

  // Remove compares the kind before it erases, so the release as a buffer leaves the entry in
  // place and the ReleaseText after it succeeds.
  char16_t* text = HandOutText(u"once");
  // Handed back as the wrong kind: refused, and still out.
  EXPECT_EQ(
      RefusalOf([&] { ReleaseBuffer(reinterpret_cast<unsigned char*>(text)); }),
      u"buffer");
  ReleaseText(text);
  // The memory is already freed; the pointer serves only as a lookup key here.
  EXPECT_EQ(RefusalOf([&] { ReleaseText(text); }), u"string");
}

}  // namespace
}  // namespace tesmo_kit
