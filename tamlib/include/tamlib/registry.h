// registry.h: the platform registry and file-system queries.
//
// On Windows the registry is the real one: the key is
// HKEY_LOCAL_MACHINE\SOFTWARE\<key>, then, in a process that is not
// elevated, HKEY_CURRENT_USER\Software\<key> for a value the first lacks;
// TAMLIB_REGISTRY names a key in place of HKEY_LOCAL_MACHINE\SOFTWARE, and
// RegistryFilePath and the Inspect functions speak of that key
// (src/win32/registry_win32.cpp). Elsewhere:
//
// The registry is an INI-style text file: one "[Key]" section per key and
// "Name=Value" lines. The file is the one named by the environment variable
// TAMLIB_REGISTRY (ignored in set-user-ID programs; empty counts as unset),
// else /etc/tamlib/registry.ini. An absent file, section or value reads as
// empty. So does anything but a regular file of at most
// kMaxRegistryFileBytes, a file that cannot be opened or read, and a file
// that someone but root and the effective user can change, or that lies
// behind a directory or link they can change: the registry decides which
// code the process loads, so its file is trusted as a plug-in is (see
// CheckLoadPath). The path is walked one name at a time on descriptors, the
// file judged on its descriptor and that very file opened without blocking
// (a FIFO cannot hold the reader up) and only then read.
//
// Lines may end in CRLF; blanks around keys, names, '=' and values are
// ignored; lines starting with ';' or '#' are comments. Keys and names match
// without regard to ASCII case, as on the platform the registry stands in
// for. Values are UTF-8; one that is not reads as empty. When a name occurs
// twice under a key, the later line wins.
//
// InspectRegistryFile and InspectRegistryValue read the file the same way
// and say what they found, for tools that explain an installation.
//
// Thread safety: a Registry object belongs to one thread at a time; the file
// is read when the object is built. SFileSys is stateless and safe from any
// thread.
#ifndef TAMLIB_REGISTRY_H_
#define TAMLIB_REGISTRY_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "tamlib/containers.h"
#include "tamlib/export.h"
#include "tamlib/strings.h"

namespace TamLib201 {

// The path of the registry file this process reads (whether or not it
// exists), in UTF-8.
TAMLIB_EXPORT std::string RegistryFilePath();

// A larger registry file is not read at all: an installer writes a few
// lines, and the cap keeps a wrong path from pulling in a huge file.
inline constexpr size_t kMaxRegistryFileBytes = size_t{1} << 20;

// What reading the registry file came to. Every state but kRead reads as an
// empty registry.
enum class RegistryFileState {
  kRead,             // a regular file, read whole
  kAbsent,           // nothing at the path (ENOENT, ENOTDIR)
  kNotARegularFile,  // a directory, FIFO, device or socket
  kUnopenable,       // open failed otherwise, such as EACCES
  kTooLarge,         // more than kMaxRegistryFileBytes
  kReadFailed,       // fstat or read failed, such as EIO
  // Someone but root and the effective user can change the file or a
  // directory or link on its way (the rules of CheckLoadPath, which the
  // file shares with the plug-in whose path it holds); `reason` says who.
  kUntrusted,
};

struct RegistryFile {
  RegistryFileState state = RegistryFileState::kAbsent;
  // errno of a failed open, fstat or read; 0 otherwise.
  int error = 0;
  // The file's bytes when state is kRead; empty otherwise.
  std::string contents;
  // kUntrusted: the rule the file broke, such as "file /etc/tamlib/x.ini is
  // writable by group or others"; empty otherwise.
  std::string reason;
};

// Reads the file at RegistryFilePath() as every Registry does.
TAMLIB_EXPORT RegistryFile InspectRegistryFile();

// What became of one value, read as Registry::ReadValue reads it.
enum class RegistryValueState {
  kFound,      // the value, possibly empty
  kNoFile,     // the file was not read; see `file`
  kNoSection,  // no section of that key
  kNoName,     // the section has no line of that name
  kNotUtf8,    // the value's bytes are not valid UTF-8 (reads as empty)
};

struct RegistryValue {
  RegistryFile file;
  RegistryValueState state = RegistryValueState::kNoFile;
  // kFound: the value in UTF-8.
  std::string value;
  // kNoSection: the first section whose name differs from the key in its
  // blanks only (such as "[Kor vane]" for "Korvane"), as written between
  // the brackets; empty when there is none.
  std::string nearSection;
};

// The value `name` under `key` (both UTF-8).
TAMLIB_EXPORT RegistryValue InspectRegistryValue(std::string_view key,
                                                 std::string_view name);

class TAMLIB_EXPORT Registry {
 public:
  virtual ~Registry();
  // The value `name` under this object's key, matched without regard to
  // ASCII case; empty when absent.
  SWCharString ReadValue(const SWCharString& name) const;

 protected:
  // Reads the section `key` of the registry file.
  explicit Registry(const SWCharString& key);

 private:
  // Keyed by the names folded to ASCII lower case.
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
