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

namespace quon_testing {

inline QuonlibsecurityLite103::AnsiParasArray Ansi(
    std::initializer_list<QuonlibsecurityLite103::AnsiParameter> entries) {
  QuonlibsecurityLite103::AnsiParasArray array(entries.size());
  uint64_t i = 0;
  for (const auto& entry : entries) array.SetAt(i++, entry);
  return array;
}

inline QuonlibsecurityLite103::WCharParasArray Wide(
    std::initializer_list<QuonlibsecurityLite103::WCharParameter> entries) {
  QuonlibsecurityLite103::WCharParasArray array(entries.size());
  uint64_t i = 0;
  for (const auto& entry : entries) array.SetAt(i++, entry);
  return array;
}

}  // namespace quon_testing

#endif  // QUON_PARAMS_PARAMS_TEST_UTIL_H_
