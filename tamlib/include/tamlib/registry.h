// registry.h: the platform registry and file-system queries.
//
// The registry is an INI-style text file: one "[Key]" section per key and
// "Name=Value" lines. The file is the one named by the environment variable
// TAMLIB_REGISTRY (ignored in set-user-ID programs; empty counts as unset),
// else /etc/tamlib/registry.ini. An absent file, section or value reads as
// empty.
//
// Lines may end in CRLF; blanks around keys, names, '=' and values are
// ignored; lines starting with ';' or '#' are comments. Keys and names match
// case-sensitively. Values are UTF-8; one that is not reads as empty. When a
// name occurs twice under a key, the later line wins.
//
// Thread safety: a Registry object belongs to one thread at a time; the file
// is read when the object is built. SFileSys is stateless and safe from any
// thread.
#ifndef TAMLIB_REGISTRY_H_
#define TAMLIB_REGISTRY_H_

#include <string>

#include "tamlib/containers.h"
#include "tamlib/export.h"
#include "tamlib/strings.h"

namespace TamLib201 {

// The path of the registry file this process reads (whether or not it
// exists), in UTF-8.
TAMLIB_EXPORT std::string RegistryFilePath();

class TAMLIB_EXPORT Registry {
 public:
  virtual ~Registry();
  // The value `name` under this object's key; empty when absent.
  SWCharString ReadValue(const SWCharString& name) const;

 protected:
  // Reads the section `key` of the registry file.
  explicit Registry(const SWCharString& key);

 private:
  SIMap<SWCharString, SWCharString> m_values;
};

// The registry of the product's maker. `readOnly` is accepted for the
// platform's signature; this registry is never written.
class TAMLIB_EXPORT CompanyRegistry : public Registry {
 public:
  ~CompanyRegistry() override;

 protected:
  CompanyRegistry(const SWCharString& key, bool readOnly);
};

class TAMLIB_EXPORT SFileSys {
 public:
  static bool exists(const SWCharString& path);
  static bool isDir(const SWCharString& path);
};

}  // namespace TamLib201

#endif  // TAMLIB_REGISTRY_H_
