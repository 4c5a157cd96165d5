// scoped_registry.h: a registry file of a test's own.
//
// ScopedRegistry writes a temporary INI registry file in one of the shapes a
// test needs, points TAMLIB_REGISTRY at it for its lifetime, and on
// destruction removes the file and restores TAMLIB_REGISTRY as it was (set to
// its old value, or unset). Objects nest: the innermost one wins.
//
// Thread safety: none. It changes the process environment, so build, change
// and destroy it while no other thread reads the registry or the
// environment.
// Failure: a file that cannot be written aborts the test program (nothing
// useful could be tested after it).
#ifndef QUON_TESTING_SUPPORT_SCOPED_REGISTRY_H_
#define QUON_TESTING_SUPPORT_SCOPED_REGISTRY_H_

#include <optional>
#include <string>

namespace quon_testing {

class ScopedRegistry {
 public:
  enum class Shape {
    kPath,         // [Korvane] with Path=<install_dir>
    kNoPathValue,  // [Korvane] without a Path value (another key has one)
    kEmptyPath,    // [Korvane] with an empty Path=
    kNoFile,       // TAMLIB_REGISTRY names a file that does not exist
  };

  // A registry whose [Korvane] Path names `install_dir`.
  explicit ScopedRegistry(const std::string& install_dir);
  // `install_dir` is used by Shape::kPath only.
  explicit ScopedRegistry(Shape shape, const std::string& install_dir = "");
  ~ScopedRegistry();
  ScopedRegistry(const ScopedRegistry&) = delete;
  ScopedRegistry& operator=(const ScopedRegistry&) = delete;

  // Rewrites (or removes) the file in place and points TAMLIB_REGISTRY at it
  // again (see PointAt).
  void Rewrite(Shape shape, const std::string& install_dir = "");
  // Points TAMLIB_REGISTRY at `path` (a directory, a FIFO, a device: what a
  // test needs) until the next Rewrite or SetPath.
  void PointAt(const std::string& path);
  void SetPath(const std::string& install_dir) {
    Rewrite(Shape::kPath, install_dir);
  }

  // The registry file's path (which need not exist).
  const std::string& file() const { return m_file; }

 private:
  std::string m_dir;
  std::string m_file;
  std::optional<std::string> m_previous;
};

}  // namespace quon_testing

#endif  // QUON_TESTING_SUPPORT_SCOPED_REGISTRY_H_
