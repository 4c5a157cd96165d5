// The text holders and arrays of the library's interface.
//
// Every copy assignment builds the new storage before it lets go of the old:
// when the allocator throws, the target still owns what it had, so nothing is
// left dangling for the destructor to free a second time.
//
// The texts carry credentials (parameter values, session keys), so a holder
// wipes its text before the memory goes back to the heap.
#include "QUONSecurityLite/InterfaceTypes.h"

#include <memory>
#include <string>

#include "src/foundations/WipeText.h"

namespace QuonlibsecurityLite103 {

namespace {

// A new array holding `text` and its terminator; null gives the empty text.
template <typename Char>
Char* NewTextCopy(const Char* text) {
  const size_t length = text ? std::char_traits<Char>::length(text) : 0;
  Char* copy = new Char[length + 1];
  if (length != 0) std::char_traits<Char>::copy(copy, text, length);
  copy[length] = Char{0};
  return copy;
}

// Wipes a text made by NewTextCopy, then releases it. Null does nothing.
template <typename Char>
void DeleteText(Char* text) {
  WipeText(text);
  delete[] text;
}

// Points `*target` at a fresh copy of `source`, releasing the old array only
// once the copy exists. Holders that share one array are left alone.
template <typename Char>
void AssignText(Char** target, const Char* source) {
  if (*target == source) return;
  Char* copy = NewTextCopy(source);
  DeleteText(*target);
  *target = copy;
}

// A new block of `count` elements copy-assigned from `source`; null for 0.
template <typename T>
T* NewBlockCopy(const T* source, uint64_t count) {
  if (count == 0) return nullptr;
  std::unique_ptr<T[]> block(new T[count]);
  for (uint64_t i = 0; i < count; ++i) block[i] = source[i];
  return block.release();
}

}  // namespace

SmartAnsiString::SmartAnsiString() : m_psz(NewTextCopy<char>(nullptr)) {}
SmartAnsiString::SmartAnsiString(const char* i_psz)
    : m_psz(NewTextCopy(i_psz)) {}
SmartAnsiString::SmartAnsiString(const SmartAnsiString& other)
    : m_psz(NewTextCopy<char>(other.m_psz)) {}
SmartAnsiString& SmartAnsiString::operator=(const SmartAnsiString& other) {
  AssignText(&m_psz, other.m_psz);
  return *this;
}
SmartAnsiString::~SmartAnsiString() {
  DeleteText(m_psz);
  m_psz = nullptr;
}

SmartWCharString::SmartWCharString() : m_psz(NewTextCopy<char16_t>(nullptr)) {}
SmartWCharString::SmartWCharString(const char16_t* i_psz)
    : m_psz(NewTextCopy(i_psz)) {}
SmartWCharString::SmartWCharString(const SmartWCharString& other)
    : m_psz(NewTextCopy<char16_t>(other.m_psz)) {}
SmartWCharString& SmartWCharString::operator=(const SmartWCharString& other) {
  AssignText(&m_psz, other.m_psz);
  return *this;
}
SmartWCharString::~SmartWCharString() {
  DeleteText(m_psz);
  m_psz = nullptr;
}

template <typename T>
InterfaceArray<T>::InterfaceArray() : m_pElements(nullptr), m_nCount(0) {}

template <typename T>
InterfaceArray<T>::InterfaceArray(uint64_t count)
    : m_pElements(count == 0 ? nullptr : new T[count]), m_nCount(count) {}

template <typename T>
InterfaceArray<T>::InterfaceArray(const InterfaceArray& other)
    : m_pElements(NewBlockCopy(other.m_pElements, other.m_nCount)),
      m_nCount(other.m_nCount) {}

template <typename T>
InterfaceArray<T>& InterfaceArray<T>::operator=(const InterfaceArray& other) {
  if (this == &other) return *this;
  T* block = NewBlockCopy(other.m_pElements, other.m_nCount);
  delete[] m_pElements;
  m_pElements = block;
  m_nCount = other.m_nCount;
  return *this;
}

template <typename T>
InterfaceArray<T>::~InterfaceArray() {
  delete[] m_pElements;
  m_pElements = nullptr;
  m_nCount = 0;
}

template <typename T>
bool InterfaceArray<T>::SetAt(uint64_t index, const T& element) {
  if (index >= m_nCount) return false;
  m_pElements[index] = element;
  return true;
}

template <typename T>
T InterfaceArray<T>::GetAt(uint64_t index) const {
  return m_pElements[index];
}

template class InterfaceArray<SmartAnsiString>;
template class InterfaceArray<SmartWCharString>;
template class InterfaceArray<AnsiParameter>;
template class InterfaceArray<WCharParameter>;

}  // namespace QuonlibsecurityLite103
