#include "tamlib/strings.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>

#include "tamlib/heap.h"
#include "tamlib/src/secure_wipe.h"
#include "tamlib/src/utf.h"

namespace TamLib201 {

// The shared, immutable text block: a header followed by length + 1 code
// units, the last one the terminator. It comes from operator new so that
// tests which make operator new fail see every string built.
struct SWCharString::Rep {
  std::atomic<size_t> refs;
  size_t length;

  char16_t* text() { return reinterpret_cast<char16_t*>(this + 1); }

  // A block for `length` units whose text the caller fills in.
  static Rep* Allocate(size_t length) {
    constexpr size_t kMaxLength =
        (static_cast<size_t>(-1) - sizeof(Rep)) / sizeof(char16_t) - 1;
    if (length > kMaxLength) throw std::bad_alloc();
    void* memory =
        ::operator new(sizeof(Rep) + (length + 1) * sizeof(char16_t));
    Rep* rep = new (memory) Rep{{1}, length};
    rep->text()[length] = 0;
    return rep;
  }

  void AddRef() { refs.fetch_add(1, std::memory_order_relaxed); }

  void Release() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      this->~Rep();
      ::operator delete(this);
    }
  }
};

namespace {

constexpr char16_t kEmpty[] = u"";

size_t TextLength(const char16_t* text) {
  return text ? std::char_traits<char16_t>::length(text) : 0;
}

}  // namespace

SWCharString::SWCharString(const char16_t* text) {
  Assign(text, TextLength(text));
}

SWCharString::SWCharString(const char16_t* text, size_t length) {
  Assign(text, text ? length : 0);
}

SWCharString::SWCharString(const SWCharString& other) noexcept
    : m_rep(other.m_rep) {
  if (m_rep) m_rep->AddRef();
}

SWCharString::SWCharString(SWCharString&& other) noexcept
    : m_rep(std::exchange(other.m_rep, nullptr)) {}

SWCharString& SWCharString::operator=(const SWCharString& other) noexcept {
  if (other.m_rep) other.m_rep->AddRef();
  Rep* old = std::exchange(m_rep, other.m_rep);
  if (old) old->Release();
  return *this;
}

SWCharString& SWCharString::operator=(SWCharString&& other) noexcept {
  if (this != &other) {
    Rep* old = std::exchange(m_rep, std::exchange(other.m_rep, nullptr));
    if (old) old->Release();
  }
  return *this;
}

SWCharString& SWCharString::operator=(const char16_t* text) {
  Assign(text, TextLength(text));
  return *this;
}

SWCharString::~SWCharString() {
  if (m_rep) m_rep->Release();
}

// Builds the new block before letting go of the old one, so that `text` may
// point into this string's own text.
void SWCharString::Assign(const char16_t* text, size_t length) {
  Rep* rep = nullptr;
  if (length > 0) {
    rep = Rep::Allocate(length);
    std::memcpy(rep->text(), text, length * sizeof(char16_t));
  }
  Rep* old = std::exchange(m_rep, rep);
  if (old) old->Release();
}

SWCharString& SWCharString::operator+=(const SWCharString& other) {
  if (other.isEmpty()) return *this;
  if (isEmpty()) return *this = other;
  const size_t length = this->length();
  Rep* rep = Rep::Allocate(length + other.length());
  std::memcpy(rep->text(), c_str(), length * sizeof(char16_t));
  std::memcpy(rep->text() + length, other.c_str(),
              other.length() * sizeof(char16_t));
  Rep* old = std::exchange(m_rep, rep);
  if (old) old->Release();
  return *this;
}

SWCharString& SWCharString::operator+=(const char16_t* text) {
  const size_t added = TextLength(text);
  if (added == 0) return *this;
  const size_t length = this->length();
  Rep* rep = Rep::Allocate(length + added);
  std::memcpy(rep->text(), c_str(), length * sizeof(char16_t));
  std::memcpy(rep->text() + length, text, added * sizeof(char16_t));
  Rep* old = std::exchange(m_rep, rep);
  if (old) old->Release();
  return *this;
}

SWCharString& SWCharString::operator+=(char16_t c) {
  return *this += SWCharString(&c, 1);
}

size_t SWCharString::length() const { return m_rep ? m_rep->length : 0; }

bool SWCharString::operator==(const char16_t* text) const {
  return std::u16string_view(c_str(), length()) ==
         std::u16string_view(text ? text : kEmpty);
}

bool SWCharString::operator==(const SWCharString& other) const {
  if (m_rep == other.m_rep) return true;
  return std::u16string_view(c_str(), length()) ==
         std::u16string_view(other.c_str(), other.length());
}

// char_traits<char16_t> compares code units as unsigned values, which is the
// plain code-unit order the maps rely on.
bool SWCharString::operator<(const SWCharString& other) const {
  return std::u16string_view(c_str(), length()) <
         std::u16string_view(other.c_str(), other.length());
}

const char16_t* SWCharString::c_str() const {
  return m_rep ? m_rep->text() : kEmpty;
}

bool SWCharString::copyFrom(const char16_t* text) {
  Assign(text, TextLength(text));
  return true;
}

bool SWCharString::copyFrom(const char* text) {
  return copyFrom(text, text != nullptr ? std::strlen(text) : 0);
}

bool SWCharString::copyFrom(const char* text, size_t bytes) {
  if (bytes == 0) {
    Assign(nullptr, 0);
    return true;
  }
  // Decode straight into a block sized for the worst case (one unit per
  // byte); the block's length records what was actually written.
  Rep* rep = Rep::Allocate(bytes);
  const size_t units = utf::DecodeUtf8(
      reinterpret_cast<const unsigned char*>(text), bytes, rep->text());
  if (units == utf::kMalformed) {
    rep->Release();
    return false;
  }
  rep->length = units;
  rep->text()[units] = 0;
  Rep* old = std::exchange(m_rep, rep);
  if (old) old->Release();
  return true;
}

void SWCharString::fromWChar(const char16_t* text) {
  Assign(text, TextLength(text));
}

SStringPos SWCharString::find(const SWCharString& needle) const {
  const size_t pos =
      std::u16string_view(c_str(), length())
          .find(std::u16string_view(needle.c_str(), needle.length()));
  return SStringPos(pos == std::u16string_view::npos ? SStringPos::npos : pos);
}

SWCharString operator+(const SWCharString& a, const SWCharString& b) {
  SWCharString result(a);
  result += b;
  return result;
}

SAnsiString::SAnsiString(const char* text) : m_text(text ? text : "") {}

bool SAnsiString::copyFrom(const char16_t* text) {
  std::string narrowed;
  if (!Utf16ToUtf8(text ? text : kEmpty, TextLength(text), narrowed)) {
    return false;
  }
  m_text.swap(narrowed);
  return true;
}

bool Utf8ToUtf16(const char* text, size_t length, std::u16string& out) {
  if (text == nullptr) length = 0;
  std::u16string result(length, u'\0');
  const size_t units = utf::DecodeUtf8(
      reinterpret_cast<const unsigned char*>(text), length, result.data());
  if (units == utf::kMalformed) {
    // What was decoded up to the fault may be part of a secret: on success
    // the caller holds the text and decides, on failure nobody would.
    SecureWipe(result.data(), result.size() * sizeof(char16_t));
    return false;
  }
  result.resize(units);
  out.swap(result);
  return true;
}

bool Utf16ToUtf8(const char16_t* text, size_t length, std::string& out) {
  if (text == nullptr) length = 0;
  if (length > static_cast<size_t>(-1) / 3) throw std::bad_alloc();
  std::string result(3 * length, '\0');
  const size_t bytes = utf::EncodeUtf8(
      text, length, reinterpret_cast<unsigned char*>(result.data()),
      result.size());
  if (bytes == utf::kMalformed) {
    SecureWipe(result.data(), result.size());
    return false;
  }
  result.resize(bytes);
  out.swap(result);
  return true;
}

namespace {

// Digits of `magnitude` in `radix`, behind an optional minus sign. A radix
// outside 2 to 36 gives decimal, since there is no way to report it.
SWCharString MagnitudeToString(unsigned long long magnitude, bool negative,
                               int radix) {
  if (radix < 2 || radix > 36) radix = 10;
  char16_t buffer[66];  // 64 binary digits, a sign and the terminator
  char16_t* end = buffer + sizeof(buffer) / sizeof(buffer[0]);
  char16_t* begin = end;
  do {
    const unsigned digit = static_cast<unsigned>(magnitude % radix);
    *--begin =
        static_cast<char16_t>(digit < 10 ? u'0' + digit : u'a' + (digit - 10));
    magnitude /= radix;
  } while (magnitude != 0);
  if (negative) *--begin = u'-';
  return SWCharString(begin, static_cast<size_t>(end - begin));
}

}  // namespace

SWCharString SWCharStringConv::SignedToString(long long value, int radix) {
  // Negating in unsigned arithmetic keeps the most negative value exact.
  const bool negative = value < 0;
  const unsigned long long magnitude =
      negative ? 0ULL - static_cast<unsigned long long>(value)
               : static_cast<unsigned long long>(value);
  return MagnitudeToString(magnitude, negative, radix);
}

SWCharString SWCharStringConv::UnsignedToString(unsigned long long value,
                                                int radix) {
  return MagnitudeToString(value, false, radix);
}

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

size_t SStringHelper::makeWords(const SWCharString& text,
                                SIArray<SWCharString>& words,
                                const SWCharString& delimiters, bool skipEmpty,
                                bool trim) {
  words.RemoveAll();
  const std::u16string_view all(text.c_str(), text.length());
  const std::u16string_view delims(delimiters.c_str(), delimiters.length());
  size_t start = 0;
  while (true) {
    const size_t end = all.find_first_of(delims, start);
    const size_t stop = end == std::u16string_view::npos ? all.size() : end;
    size_t first = start;
    size_t last = stop;
    if (trim) {
      while (first < last && IsBlank(all[first])) ++first;
      while (last > first && IsBlank(all[last - 1])) --last;
    }
    if (!(skipEmpty && first == last)) {
      words.Add(SWCharString(all.data() + first, last - first));
    }
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  return words.GetSize();
}

SWCharString MakePath(const char16_t* /*drive*/, const SWCharString& directory,
                      const SWCharString& fileName, const char16_t* extension) {
  // An empty directory names the current one: the result still holds a slash,
  // so the loader never goes searching its library path for the file.
  SWCharString path = directory.isEmpty() ? SWCharString(u".") : directory;
  const bool dirEndsInSlash = path.c_str()[path.length() - 1] == u'/';
  const char16_t* name = fileName.c_str();
  if (dirEndsInSlash) {
    while (*name == u'/') ++name;
  } else if (*name != u'/') {
    path += u'/';
  }
  path += name;
  if (extension && *extension) {
    if (*extension != u'.') path += u'.';
    path += extension;
  }
  return path;
}

size_t wcslen(const char16_t* text) { return TextLength(text); }

int wcscpy_s(char16_t* dst, size_t dstCount, const char16_t* src) {
  if (dst == nullptr || dstCount == 0) return EINVAL;
  if (src == nullptr) {
    dst[0] = 0;
    return EINVAL;
  }
  const size_t length = TextLength(src);
  if (length >= dstCount) {
    dst[0] = 0;
    return ERANGE;
  }
  std::memmove(dst, src, (length + 1) * sizeof(char16_t));
  return 0;
}

char16_t* _wcsdup(const char16_t* text) {
  if (text == nullptr) return nullptr;
  const size_t bytes = (TextLength(text) + 1) * sizeof(char16_t);
  auto* copy = static_cast<char16_t*>(RtMalloc(bytes));
  if (copy) std::memcpy(copy, text, bytes);
  return copy;
}

}  // namespace TamLib201
