#include "testing/support/scoped_registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace quon_testing {
namespace {

constexpr char kVariable[] = "TAMLIB_REGISTRY";

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "ScopedRegistry: %s\n", what.c_str());
  std::abort();
}

std::string MakeTempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") +
                        "/quon-registry-XXXXXX";
  // mkdtemp replaces the six X's in place, so pattern is the new directory's path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) Die("cannot create " + pattern);
  return pattern;
}

std::string Contents(ScopedRegistry::Shape shape,
                     const std::string& install_dir) {
  switch (shape) {
    case ScopedRegistry::Shape::kPath:
      return "[Korvane]\nPath=" + install_dir + "\n";
    case ScopedRegistry::Shape::kNoPathValue:
      // A Path under another key must not be taken for the plug-in's.
      return "[Korvane]\nInstalled=1\n\n[Elsewhere]\nPath=/\n";
    case ScopedRegistry::Shape::kEmptyPath:
      return "[Korvane]\nPath=\n";
    case ScopedRegistry::Shape::kNoFile:
      break;
  }
  return "";
}

}  // namespace

ScopedRegistry::ScopedRegistry(const std::string& install_dir)
    : ScopedRegistry(Shape::kPath, install_dir) {}

ScopedRegistry::ScopedRegistry(Shape shape, const std::string& install_dir)
    : m_dir(MakeTempDir()), m_file(m_dir + "/registry.ini") {
  // Must come before Rewrite, which overwrites the variable. An unset variable leaves m_previous
  // empty, which the destructor answers with unsetenv.
  if (const char* previous = std::getenv(kVariable)) m_previous = previous;
  Rewrite(shape, install_dir);
}

ScopedRegistry::~ScopedRegistry() {
  if (m_previous) {
    setenv(kVariable, m_previous->c_str(), 1);
  } else {
    unsetenv(kVariable);
  }
  // The file goes first, since rmdir removes an empty directory only.
  std::remove(m_file.c_str());
  rmdir(m_dir.c_str());
}

void ScopedRegistry::Rewrite(Shape shape, const std::string& install_dir) {
  PointAt(m_file);
  if (shape == Shape::kNoFile) {
    std::remove(m_file.c_str());
    return;
  }
  std::ofstream out(m_file, std::ios::trunc);
  out << Contents(shape, install_dir);
  out.close();
  if (!out) Die("cannot write " + m_file);
  // Whatever the umask: a registry file that group or others can write is
  // not read at all.
  if (chmod(m_file.c_str(), 0644) != 0) Die("cannot chmod " + m_file);
}

void ScopedRegistry::PointAt(const std::string& path) {
  if (setenv(kVariable, path.c_str(), 1) != 0) {
    Die("cannot set TAMLIB_REGISTRY");
  }
}

}  // namespace quon_testing
