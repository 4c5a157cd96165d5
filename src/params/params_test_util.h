// params_test_util.h: parameter arrays written as lists, for the suites of
// the parameter lists and the cache.
//
// Each array is a new value the caller owns; the entries are copied in
// order. Thread safety: none needed (each call builds its own array).
#ifndef QUON_PARAMS_PARAMS_TEST_UTIL_H_
#define QUON_PARAMS_PARAMS_TEST_UTIL_H_

#include <cstdint>
#include <initializer_list>

#include "QUONSecurityLite/InterfaceTypes.h"

namespace QuonlibsecurityLite103 {
namespace params_test {

inline AnsiParasArray Ansi(std::initializer_list<AnsiParameter> entries) {
  AnsiParasArray array(entries.size());
  uint64_t i = 0;
  for (const AnsiParameter& entry : entries) array.SetAt(i++, entry);
  return array;
}

inline WCharParasArray Wide(std::initializer_list<WCharParameter> entries) {
  WCharParasArray array(entries.size());
  uint64_t i = 0;
  for (const WCharParameter& entry : entries) array.SetAt(i++, entry);
  return array;
}

}  // namespace params_test
}  // namespace QuonlibsecurityLite103

#endif  // QUON_PARAMS_PARAMS_TEST_UTIL_H_
