// ascii_fold.h: the registry's names compare with ASCII case folded, the rest
// of Unicode as it is; shared by the registry's platform files and
// registry_values.cpp.
#ifndef TAMLIB_SRC_ASCII_FOLD_H_
#define TAMLIB_SRC_ASCII_FOLD_H_

#include <string>
#include <string_view>

namespace TamLib201 {
namespace {

template <typename Char>
Char FoldAsciiChar(Char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c;
}

template <typename Char>
std::basic_string<Char> FoldAscii(std::basic_string_view<Char> text) {
  std::basic_string<Char> folded(text);
  for (Char& c : folded) c = FoldAsciiChar(c);
  return folded;
}

}  // namespace
}  // namespace TamLib201

#endif  // TAMLIB_SRC_ASCII_FOLD_H_
