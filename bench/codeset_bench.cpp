// UTF-16 to UTF-8 and back through MBCSCodesetConverter against glibc's iconv
// with both conversions opened once. iconv writes into buffers that the run
// keeps, so it pays for no allocation, while the converter returns owned
// results as its callers get them.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tamlib/codeset.h"
#include "tamlib/strings.h"

namespace quon_bench {
namespace {

using TamLib201::MBCSCodesetConverter;
using TamLib201::SSimpleBuffer;
using TamLib201::SWCharString;

// A text of `units` UTF-16 code units. The non-ASCII one mixes two- and
// three-byte characters and surrogate pairs (four bytes), so every path of
// both codecs runs.
std::u16string MakeText(size_t units, bool ascii) {
  static constexpr char16_t kAscii[] =
      u"The quick brown fox jumps over 13 dogs. ";
  static constexpr char16_t kMixed[] =
      u"Gr\u00fc\u00dfe \u6771\u4eac \U0001F600 \u00e9t\u00e9 \u03a9\u2248 ";
  const std::u16string pattern = ascii ? kAscii : kMixed;
  std::u16string text;
  while (text.size() < units) {
    const char16_t unit = pattern[text.size() % pattern.size()];
    // A high surrogate that would be the last unit would stand alone.
    if (unit >= 0xD800 && unit <= 0xDBFF && text.size() + 1 == units) {
      text += u'x';
    } else {
      text += unit;
    }
  }
  // The cut may also have left a low surrogate without its high half.
  if (!text.empty() && text[0] >= 0xDC00 && text[0] <= 0xDFFF) text[0] = u'x';
  return text;
}

void BM_ConverterRoundTrip(benchmark::State& state, size_t units, bool ascii) {
  constexpr int kUtf8 = MBCSCodesetConverter::kUtf8;
  const SWCharString text(MakeText(units, ascii).c_str());
  const SWCharString check = MBCSCodesetConverter::ExplicitCodesetToT(
      MBCSCodesetConverter::TToExplicitCodeset(text, kUtf8).getBytes(), kUtf8);
  if (!(check == text)) {
    state.SkipWithError("the round trip changed the text");
    return;
  }
  for (auto _ : state) {
    const SSimpleBuffer utf8 =
        MBCSCodesetConverter::TToExplicitCodeset(text, kUtf8);
    SWCharString back =
        MBCSCodesetConverter::ExplicitCodesetToT(utf8.getBytes(), kUtf8);
    benchmark::DoNotOptimize(back.c_str());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(units));
}

class IconvPair {
 public:
  IconvPair()
      : m_toUtf8(iconv_open("UTF-8", "UTF-16LE")),
        m_fromUtf8(iconv_open("UTF-16LE", "UTF-8")) {
    if (m_toUtf8 == kFailed || m_fromUtf8 == kFailed) {
      std::perror("iconv_open");
      std::abort();
    }
  }
  ~IconvPair() {
    iconv_close(m_toUtf8);
    iconv_close(m_fromUtf8);
  }
  IconvPair(const IconvPair&) = delete;
  IconvPair& operator=(const IconvPair&) = delete;

  // Converts `bytes` bytes at `in` into `out`; answers the bytes written, or
  // -1 on failure.
  static long Convert(iconv_t cd, const void* in, size_t bytes, void* out,
                      size_t room) {
    char* inPtr = static_cast<char*>(const_cast<void*>(in));
    char* outPtr = static_cast<char*>(out);
    size_t outLeft = room;
    if (iconv(cd, &inPtr, &bytes, &outPtr, &outLeft) ==
        static_cast<size_t>(-1)) {
      return -1;
    }
    return static_cast<long>(room - outLeft);
  }

  iconv_t toUtf8() const { return m_toUtf8; }
  iconv_t fromUtf8() const { return m_fromUtf8; }

 private:
  static inline const iconv_t kFailed = reinterpret_cast<iconv_t>(-1);
  iconv_t m_toUtf8;
  iconv_t m_fromUtf8;
};

void BM_IconvRoundTrip(benchmark::State& state, size_t units, bool ascii) {
  const std::u16string text = MakeText(units, ascii);
  const IconvPair iconv;
  std::vector<char> utf8(3 * units + 1);
  std::vector<char16_t> back(units + 1);
  for (auto _ : state) {
    const long bytes = IconvPair::Convert(iconv.toUtf8(), text.data(),
                                          2 * units, utf8.data(), utf8.size());
    const long backBytes =
        IconvPair::Convert(iconv.fromUtf8(), utf8.data(),
                           static_cast<size_t>(bytes), back.data(), 2 * units);
    if (bytes < 0 || backBytes != static_cast<long>(2 * units)) {
      state.SkipWithError("iconv failed");
      break;
    }
    benchmark::DoNotOptimize(back.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(units));
}

void RegisterConversions() {
  for (size_t units : {size_t{16}, size_t{64}, size_t{4096}}) {
    for (bool ascii : {true, false}) {
      const std::string suffix =
          std::string(ascii ? "ascii/" : "mixed/") + std::to_string(units);
      benchmark::RegisterBenchmark(
          ("Codeset/MBCSCodesetConverter/" + suffix).c_str(),
          BM_ConverterRoundTrip, units, ascii);
      benchmark::RegisterBenchmark(("Codeset/iconv/" + suffix).c_str(),
                                   BM_IconvRoundTrip, units, ascii);
    }
  }
}

[[maybe_unused]] const bool kRegistered = (RegisterConversions(), true);

}  // namespace
}  // namespace quon_bench
