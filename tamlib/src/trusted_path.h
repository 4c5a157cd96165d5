// trusted_path.h: walking a path one name at a time on descriptors, judging
// each step by who can change it, and handing back the descriptor of what
// was judged, so that nothing can be swapped in between the check and the
// use.
//
// The rules are those of LoadPathCheck::Verdict::kTrusted (shared_library.h):
// every directory on the way and every symbolic link belong to root or the
// effective user, no directory is writable by group or others unless it has
// the sticky bit, and the file is a regular one of root or the effective
// user that group and others cannot write. Links are read from their own
// descriptors and followed by hand, at most 40 of them; ".." goes back to
// the directory the walk came from, which was checked already.
//
// Thread safety: stateless; call from any thread.
#ifndef TAMLIB_SRC_TRUSTED_PATH_H_
#define TAMLIB_SRC_TRUSTED_PATH_H_

#include <sys/stat.h>

#include <string>

namespace TamLib201 {

// A descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  // Gives up ownership.
  int Release();
  void Reset();

 private:
  int m_fd = -1;
};

struct TrustedWalk {
  enum class Outcome {
    kTrusted,
    // A rule is broken; `why` names it.
    kRefused,
    // Something on the way is missing or cannot be looked up; `why` is
    // "<entry>: <strerror(error)>".
    kNotFound,
  };
  // Which rule broke, for callers that name the states apart.
  enum class Rule {
    kNone,
    kNotAbsolute,
    kNotARegularFile,
    kTooManyLinks,
    kOwnerOrMode,
  };
  Outcome outcome = Outcome::kNotFound;
  Rule rule = Rule::kNone;
  std::string why;
  // errno of a kNotFound.
  int error = 0;
  // kTrusted: an O_PATH descriptor of the file, or of the directory that
  // holds the last name when the walk stops before it.
  UniqueFd fd;
  // fstat of `fd`.
  struct stat info {};
  // When the walk stops before the last name: that name, not yet looked up.
  std::string lastName;
};

// Walks the absolute `path` to a trusted regular file, following links on
// the way and at its end.
TrustedWalk WalkToTrustedFile(const std::string& path);

// Walks the absolute `path` through trusted directories to the one that
// holds its last name, following links on the way but not looking that name
// up: the caller opens it relative to `fd`, so that creating a file there
// needs no second walk. A path that ends in "/", "." or ".." is refused as
// not a regular file.
TrustedWalk WalkToTrustedDirectory(const std::string& path);

// Opens the file behind the O_PATH descriptor `fd` (fstat as `checked`) again
// with `flags` through /proc/self/fd, the only way to turn such a descriptor
// into one that reads; answers -1 with errno set when that fails, and
// ESTALE when what opens is not the checked file.
int ReopenChecked(int fd, const struct stat& checked, int flags);

// `path` made absolute against the working directory; as it is when it is
// absolute already, empty when the working directory has no name.
std::string AbsolutePath(const std::string& path);

// The name under which the loader and open reach descriptor `fd`.
std::string DescriptorPath(int fd);

// Whether `a` and `b` describe the same file.
inline bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace TamLib201

#endif  // TAMLIB_SRC_TRUSTED_PATH_H_
