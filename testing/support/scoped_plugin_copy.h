// scoped_plugin_copy.h: a test plug-in copied to a directory of a test's
// own, for the tests of where a plug-in may be loaded from.
//
// ScopedPluginCopy copies <from_dir>/Tesmo.dll into a new directory under
// $TMPDIR (else /tmp), gives the directory and the copy the modes asked for,
// and removes both on destruction.
//
// Thread safety: none needed; each object has a directory of its own.
// Failure: a copy that cannot be made aborts the test program (nothing
// useful could be tested after it).
#ifndef QUON_TESTING_SUPPORT_SCOPED_PLUGIN_COPY_H_
#define QUON_TESTING_SUPPORT_SCOPED_PLUGIN_COPY_H_

#include <sys/types.h>

#include <string>

namespace quon_testing {

class ScopedPluginCopy {
 public:
  ScopedPluginCopy(const std::string& from_dir, mode_t dir_mode,
                   mode_t file_mode = 0755);
  ~ScopedPluginCopy();
  ScopedPluginCopy(const ScopedPluginCopy&) = delete;
  ScopedPluginCopy& operator=(const ScopedPluginCopy&) = delete;

  const std::string& dir() const { return m_dir; }
  // <dir>/Tesmo.dll.
  const std::string& file() const { return m_file; }

 private:
  std::string m_dir;
  std::string m_file;
};

}  // namespace quon_testing

#endif  // QUON_TESTING_SUPPORT_SCOPED_PLUGIN_COPY_H_
