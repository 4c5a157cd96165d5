// WipeText.h: overwriting a text that may hold a credential before its memory
// goes back to the heap.
//
// Parameter values and session keys pass through the library's own copies;
// each copy is wiped before it is released, so that none of them can be read
// back from freed memory.
//
// Thread safety: touches only the text it is given.
#ifndef QUON_FOUNDATIONS_WIPETEXT_H_
#define QUON_FOUNDATIONS_WIPETEXT_H_

namespace QuonlibsecurityLite103 {

// Overwrites the zero-terminated `text` with zeros, up to its terminator,
// through volatile stores, which the compiler may not drop as it may drop
// writes to memory that is about to be freed. One pass, without measuring
// the text first. Null does nothing.
template <typename Char>
void WipeText(Char* text) {
  if (text == nullptr) return;
  for (volatile Char* at = text; *at != Char{0}; ++at) *at = Char{0};
}

}  // namespace QuonlibsecurityLite103

#endif  // QUON_FOUNDATIONS_WIPETEXT_H_
