// InterfaceTypes.h: the text holders and arrays that the session manager's
// interface passes, and the caller's parameter arrays.
//
// Callers build, pass and read these objects themselves, so their layouts are
// part of the library's interface (checked below):
//   SmartAnsiString / SmartWCharString: one pointer to an owned zero-terminated
//     array (array new / array delete); never null once built.
//   AnsiStringArray / WCharStringArray: a block of holders (one array new) and
//     its count; an empty array has a null block and count 0.
//   AnsiParasArray / WCharParasArray: the same shape over parameter entries.
// A holder overwrites its text with zeros before it releases the array, since
// the texts carry credentials (parameter values, session keys).
//
// Thread safety: no locks. An object belongs to one thread at a time; several
// threads may read it at once while nobody assigns or destroys it.
// Failure: only the allocator's std::bad_alloc, which passes out unchanged. A
// failed copy assignment leaves its target as it was.
#ifndef QUONSECURITYLITE_INTERFACETYPES_H_
#define QUONSECURITYLITE_INTERFACETYPES_H_

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "QUONSecurityLite/Export.h"

namespace QuonlibsecurityLite103 {

// An owned narrow (UTF-8) text.
class QUONSECURITY_EXPORT SmartAnsiString {
 public:
  SmartAnsiString();
  // Null gives the empty text.
  SmartAnsiString(const char* i_psz);  // NOLINT: implicit by design
  // A copy of the other's text.
  SmartAnsiString(const SmartAnsiString& other);
  // Takes a copy of the other's text.
  SmartAnsiString& operator=(const SmartAnsiString& other);
  ~SmartAnsiString();

  // The zero-terminated text; valid until the holder is assigned or destroyed.
  const char* c_str() const { return m_psz; }
  // The same as c_str().
  operator const char*() const { return m_psz; }  // NOLINT

 private:
  char* m_psz;
};

// An owned wide (UTF-16) text.
class QUONSECURITY_EXPORT SmartWCharString {
 public:
  SmartWCharString();
  // Null gives the empty text.
  SmartWCharString(const char16_t* i_psz);  // NOLINT: implicit by design
  // A copy of the other's text.
  SmartWCharString(const SmartWCharString& other);
  // Takes a copy of the other's text.
  SmartWCharString& operator=(const SmartWCharString& other);
  ~SmartWCharString();

  // The zero-terminated text; valid until the holder is assigned or destroyed.
  const char16_t* c_str() const { return m_psz; }
  // The same as c_str().
  operator const char16_t*() const { return m_psz; }  // NOLINT

 private:
  char16_t* m_psz;
};

// A fixed-size array of T, the shape shared by the string and parameter
// arrays. T must be copy-assignable.
template <typename T>
class QUONSECURITY_EXPORT InterfaceArray {
 public:
  InterfaceArray();
  // `count` default-built elements; 0 gives the empty array.
  explicit InterfaceArray(uint64_t count);
  // A copy of every element.
  InterfaceArray(const InterfaceArray& other);
  // Assigning an array to itself leaves it unchanged.
  InterfaceArray& operator=(const InterfaceArray& other);
  ~InterfaceArray();

  // The number of elements.
  uint64_t GetSize() const { return m_nCount; }
  // Answers false, changing nothing, when `index` is not below the count.
  bool SetAt(uint64_t index, const T& element);
  // REQUIRES: index < GetSize().
  T GetAt(uint64_t index) const;
  // The element itself, for reading it without a copy; valid until the array
  // is assigned or destroyed. REQUIRES: index < GetSize().
  const T& ElementAt(uint64_t index) const { return m_pElements[index]; }

 private:
  T* m_pElements;
  uint64_t m_nCount;
};

// An array of narrow texts.
using AnsiStringArray = InterfaceArray<SmartAnsiString>;
// An array of wide texts.
using WCharStringArray = InterfaceArray<SmartWCharString>;

// One parameter for the SSO provider. Only the low 8 bits of the attribute
// reach the provider.
struct QUONSECURITY_EXPORT AnsiParameter {
  // The parameter's name.
  SmartAnsiString name;
  // Its value, which may be a credential: every copy is wiped when freed.
  SmartAnsiString value;
  // Its attribute bits (TesmoPlugin.h: 0x02 marks a secret).
  int32_t attribute = 0;
};

// One parameter for the SSO provider, in wide texts; as AnsiParameter.
struct QUONSECURITY_EXPORT WCharParameter {
  // The parameter's name.
  SmartWCharString name;
  // Its value, which may be a credential: every copy is wiped when freed.
  SmartWCharString value;
  // Its attribute bits (TesmoPlugin.h: 0x02 marks a secret).
  int32_t attribute = 0;
};

// A parameter list in narrow texts.
using AnsiParasArray = InterfaceArray<AnsiParameter>;
// A parameter list in wide texts.
using WCharParasArray = InterfaceArray<WCharParameter>;

extern template class InterfaceArray<SmartAnsiString>;
extern template class InterfaceArray<SmartWCharString>;
extern template class InterfaceArray<AnsiParameter>;
extern template class InterfaceArray<WCharParameter>;

static_assert(sizeof(SmartAnsiString) == sizeof(char*));
static_assert(sizeof(SmartWCharString) == sizeof(char16_t*));
static_assert(std::is_standard_layout_v<SmartAnsiString>);
static_assert(sizeof(AnsiStringArray) == 16);
static_assert(sizeof(WCharStringArray) == 16);
static_assert(sizeof(AnsiParameter) == 24);
static_assert(offsetof(AnsiParameter, name) == 0);
static_assert(offsetof(AnsiParameter, value) == 8);
static_assert(offsetof(AnsiParameter, attribute) == 16);
static_assert(sizeof(WCharParameter) == 24);
static_assert(sizeof(AnsiParasArray) == 16);

}  // namespace QuonlibsecurityLite103

#endif  // QUONSECURITYLITE_INTERFACETYPES_H_
