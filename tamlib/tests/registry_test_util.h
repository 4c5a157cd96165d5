// The registry reader as a product would derive it, and the reading of one
// value through it, for the registry's tests on either platform.
#pragma once

#include <string>

#include "tamlib/registry.h"

namespace TamLib201 {
namespace registry_test {

inline std::u16string Text(const SWCharString& s) {
  return std::u16string(s.c_str(), s.length());
}

// The registry reader as a product would derive it.
class KeyRegistry : public CompanyRegistry {
 public:
  explicit KeyRegistry(const char16_t* key)
      : CompanyRegistry(SWCharString(key), true) {}
};

inline std::u16string Read(const char16_t* key, const char16_t* name) {
  return Text(KeyRegistry(key).ReadValue(SWCharString(name)));
}

}  // namespace registry_test
}  // namespace TamLib201
