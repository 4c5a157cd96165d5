// What the registry's readers share on every platform: the values that a
// platform's Registry constructor read (registry.cpp, win32/registry_win32.cpp)
// looked up by their ASCII-folded names.
#include <string>
#include <string_view>

#include "tamlib/registry.h"
#include "tamlib/src/ascii_fold.h"

namespace TamLib201 {

Registry::~Registry() = default;

SWCharString Registry::ReadValue(const SWCharString& name) const {
  const std::u16string folded =
      FoldAscii(std::u16string_view(name.c_str(), name.length()));
  SWCharString value;
  m_values.Lookup(SWCharString(folded.data(), folded.size()), value);
  return value;
}

CompanyRegistry::CompanyRegistry(const SWCharString& key, bool /*readOnly*/)
    : Registry(key) {}

CompanyRegistry::~CompanyRegistry() = default;

}  // namespace TamLib201
