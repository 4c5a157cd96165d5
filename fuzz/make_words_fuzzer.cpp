// SStringHelper::makeWords on texts and delimiter sets made from the input.
// With both flags false, n delimiter characters in the text give n + 1
// pieces, no piece holds a delimiter, and the pieces joined with the
// delimiters found between them give back the text. Dropping empty pieces
// and trimming blanks give exactly those pieces, filtered and trimmed.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tamlib/containers.h"
#include "tamlib/strings.h"

using TamLib201::SIArray;
using TamLib201::SStringHelper;
using TamLib201::SWCharString;

namespace {

constexpr size_t kMaxDelimiters = 4;
constexpr size_t kMaxTextUnits = 256;

// A unit drawn mostly from a small alphabet, so that delimiters and blanks
// turn up often, and sometimes any unit at all (U+0000 included).
char16_t ConsumeUnit(FuzzedDataProvider& input, const std::u16string& pool) {
  const uint8_t pick = input.ConsumeIntegral<uint8_t>();
  if (pick < 192 && !pool.empty()) return pool[pick % pool.size()];
  return static_cast<char16_t>(input.ConsumeIntegral<uint16_t>());
}

std::u16string Text(const SWCharString& text) {
  return std::u16string(text.c_str(), text.length());
}

std::vector<std::u16string> Words(const SWCharString& text,
                                  const SWCharString& delimiters,
                                  bool skipEmpty, bool trim) {
  SIArray<SWCharString> words;
  words.Add(SWCharString(u"left over"));  // makeWords empties it first
  const size_t count =
      SStringHelper::makeWords(text, words, delimiters, skipEmpty, trim);
  FUZZ_CHECK(count == words.GetSize());
  std::vector<std::u16string> pieces;
  for (size_t i = 0; i < words.GetSize(); ++i) pieces.push_back(Text(words[i]));
  return pieces;
}

bool IsBlank(char16_t unit) { return unit == u' ' || unit == u'\t'; }

std::u16string Trimmed(const std::u16string& piece) {
  size_t first = 0;
  size_t last = piece.size();
  while (first < last && IsBlank(piece[first])) ++first;
  while (last > first && IsBlank(piece[last - 1])) --last;
  return piece.substr(first, last - first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  std::u16string delimiters;
  const size_t delimiterCount =
      input.ConsumeIntegralInRange<size_t>(0, kMaxDelimiters);
  for (size_t i = 0; i < delimiterCount; ++i) {
    delimiters += ConsumeUnit(input, u"\n,; \t");
  }
  const std::u16string pool = delimiters + u"ab \t.";
  std::u16string text;
  const size_t length = input.ConsumeIntegralInRange<size_t>(0, kMaxTextUnits);
  for (size_t i = 0; i < length && input.remaining_bytes() > 0; ++i) {
    text += ConsumeUnit(input, pool);
  }
  const SWCharString ssText(text.data(), text.size());
  const SWCharString ssDelimiters(delimiters.data(), delimiters.size());

  const std::vector<std::u16string> pieces =
      Words(ssText, ssDelimiters, false, false);
  std::u16string joined;
  size_t found = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    FUZZ_CHECK(pieces[i].find_first_of(delimiters) == std::u16string::npos);
    joined += pieces[i];
    if (i + 1 < pieces.size()) {
      // The delimiter that ended this piece is the text's next unit.
      FUZZ_CHECK(joined.size() < text.size());
      const char16_t delimiter = text[joined.size()];
      FUZZ_CHECK(delimiters.find(delimiter) != std::u16string::npos);
      joined += delimiter;
      ++found;
    }
  }
  FUZZ_CHECK(joined == text);
  size_t delimitersInText = 0;
  for (char16_t unit : text) {
    if (delimiters.find(unit) != std::u16string::npos) ++delimitersInText;
  }
  FUZZ_CHECK(found == delimitersInText);
  FUZZ_CHECK(pieces.size() == delimitersInText + 1);

  std::vector<std::u16string> nonEmpty;
  std::vector<std::u16string> trimmed;
  std::vector<std::u16string> both;
  for (const std::u16string& piece : pieces) {
    if (!piece.empty()) nonEmpty.push_back(piece);
    trimmed.push_back(Trimmed(piece));
    if (!Trimmed(piece).empty()) both.push_back(Trimmed(piece));
  }
  FUZZ_CHECK(Words(ssText, ssDelimiters, true, false) == nonEmpty);
  FUZZ_CHECK(Words(ssText, ssDelimiters, false, true) == trimmed);
  FUZZ_CHECK(Words(ssText, ssDelimiters, true, true) == both);
  return 0;
}
