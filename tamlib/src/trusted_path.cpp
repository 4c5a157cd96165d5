// CheckLoadPath and the trusted walk behind it: may a file be used from this
// path, as far as who can change what is found there goes? The rules are
// those that privileged daemons apply to the files they trust; the walk
// holds a descriptor of every step, so the answer is about the very file it
// hands back.

#include "tamlib/src/trusted_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tamlib/shared_library.h"

namespace TamLib201 {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    Reset();
    m_fd = other.Release();
  }
  return *this;
}

int UniqueFd::Release() { return std::exchange(m_fd, -1); }

void UniqueFd::Reset() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

namespace {

// As many links as the kernel follows in one lookup.
constexpr int kMaxSymbolicLinks = 40;
// Every step is opened for its identity only: O_PATH reads nothing, runs no
// device's open, and with O_NOFOLLOW a link is opened itself.
constexpr int kStepFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

using Outcome = TrustedWalk::Outcome;
using Rule = TrustedWalk::Rule;

TrustedWalk Refused(Rule rule, std::string why) {
  TrustedWalk walk;
  walk.outcome = Outcome::kRefused;
  walk.rule = rule;
  walk.why = std::move(why);
  return walk;
}

TrustedWalk NotFound(const std::string& entry, int error) {
  TrustedWalk walk;
  walk.outcome = Outcome::kNotFound;
  walk.error = error;
  walk.why = entry + ": " + std::strerror(error);
  return walk;
}

// The names between the slashes of `path`, without empty ones and ".".
std::deque<std::string> Components(std::string_view path) {
  std::deque<std::string> names;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    if (!name.empty() && name != ".") names.emplace_back(name);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return names;
}

std::string Join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// Why `what` (named `kind` in the reason) must not be trusted for its owner,
// or empty when root or the effective user owns it.
std::string OwnerRule(const char* kind, const std::string& what,
                      const struct stat& info) {
  const uid_t euid = ::geteuid();
  if (info.st_uid == 0 || info.st_uid == euid) return {};
  return std::string(kind) + " " + what + " is owned by uid " +
         std::to_string(info.st_uid) +
         ", neither root nor the effective user (uid " + std::to_string(euid) +
         ")";
}

bool WritableByGroupOrOthers(const struct stat& info) {
  return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

std::string DirectoryRule(const std::string& dir, const struct stat& info) {
  std::string rule = OwnerRule("directory", dir, info);
  if (rule.empty() && WritableByGroupOrOthers(info) &&
      (info.st_mode & S_ISVTX) == 0) {
    rule = "directory " + dir +
           " is writable by group or others and has no sticky bit";
  }
  return rule;
}

// A directory the walk has entered: its descriptor and its resolved name.
struct Directory {
  UniqueFd fd;
  std::string name;
};

// The walk of one path: `m_dirs` holds the resolved directories from the
// root down to the current one, each checked before anything in it was
// looked up, so ".." is one step back up that stack.
class Walker {
 public:
  // Opens and checks the root; a failure is left in `m_failure`.
  Walker();

  // Resolves `path` to its last name; links on the way (and at the end when
  // `followLast`) take their targets' place. Answers the walk so far:
  // kTrusted with `fd` and `info` of the last name's object (or, without
  // `followLast`, with `lastName` set and nothing opened).
  TrustedWalk Walk(std::string_view path, bool followLast);

 private:
  // Looks up `name` in the current directory; kTrusted with its descriptor
  // and fstat, or why not.
  TrustedWalk Step(const std::string& name);
  // Judges the link `link` (named `entry`), reads it and puts its names in
  // front of `pending`; answers why not when it may not be followed.
  std::optional<TrustedWalk> Follow(const TrustedWalk& link,
                                    const std::string& entry,
                                    std::deque<std::string>& pending);

  std::vector<Directory> m_dirs;
  std::optional<TrustedWalk> m_failure;
  int m_links = 0;
};

Walker::Walker() {
  UniqueFd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat info;
  if (!root.valid() || ::fstat(root.get(), &info) != 0) {
    m_failure = NotFound("/", errno);
    return;
  }
  if (std::string rule = DirectoryRule("/", info); !rule.empty()) {
    m_failure = Refused(Rule::kOwnerOrMode, std::move(rule));
    return;
  }
  m_dirs.push_back({std::move(root), "/"});
}

TrustedWalk Walker::Step(const std::string& name) {
  const std::string entry = Join(m_dirs.back().name, name);
  TrustedWalk step;
  step.fd =
      UniqueFd(::openat(m_dirs.back().fd.get(), name.c_str(), kStepFlags));
  if (!step.fd.valid() || ::fstat(step.fd.get(), &step.info) != 0) {
    return NotFound(entry, errno);
  }
  step.outcome = Outcome::kTrusted;
  return step;
}

std::optional<TrustedWalk> Walker::Follow(const TrustedWalk& link,
                                          const std::string& entry,
                                          std::deque<std::string>& pending) {
  if (std::string rule = OwnerRule("symbolic link", entry, link.info);
      !rule.empty()) {
    return Refused(Rule::kOwnerOrMode, std::move(rule));
  }
  if (++m_links > kMaxSymbolicLinks) {
    return Refused(Rule::kTooManyLinks,
                   "more than 40 symbolic links on the way");
  }
  // An empty name reads the link that the descriptor is open on.
  char target[PATH_MAX];
  const ssize_t length = ::readlinkat(link.fd.get(), "", target, sizeof target);
  if (length < 0) return NotFound(entry, errno);
  if (static_cast<size_t>(length) == sizeof target) {
    return NotFound(entry, ENAMETOOLONG);
  }
  const std::string_view targetPath(target, static_cast<size_t>(length));
  if (!targetPath.empty() && targetPath.front() == '/') m_dirs.resize(1);
  std::deque<std::string> names = Components(targetPath);
  pending.insert(pending.begin(), names.begin(), names.end());
  return std::nullopt;
}

TrustedWalk Walker::Walk(std::string_view path, bool followLast) {
  if (m_failure) return std::move(*m_failure);
  std::deque<std::string> pending = Components(path);
  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == "..") {
      if (m_dirs.size() > 1) m_dirs.pop_back();
      continue;
    }
    if (pending.empty() && !followLast) {
      TrustedWalk walk;
      walk.outcome = Outcome::kTrusted;
      walk.fd = std::move(m_dirs.back().fd);
      walk.lastName = std::move(name);
      return walk;
    }
    const std::string entry = Join(m_dirs.back().name, name);
    TrustedWalk step = Step(name);
    if (step.outcome != Outcome::kTrusted) return step;
    if (S_ISLNK(step.info.st_mode)) {
      if (std::optional<TrustedWalk> refusal = Follow(step, entry, pending)) {
        return std::move(*refusal);
      }
      continue;
    }
    if (pending.empty()) {
      if (!S_ISREG(step.info.st_mode)) {
        return Refused(Rule::kNotARegularFile,
                       entry + " is not a regular file");
      }
      if (std::string rule = OwnerRule("file", entry, step.info);
          !rule.empty()) {
        return Refused(Rule::kOwnerOrMode, std::move(rule));
      }
      if (WritableByGroupOrOthers(step.info)) {
        return Refused(Rule::kOwnerOrMode,
                       "file " + entry + " is writable by group or others");
      }
      return step;
    }
    if (!S_ISDIR(step.info.st_mode)) return NotFound(entry, ENOTDIR);
    if (std::string rule = DirectoryRule(entry, step.info); !rule.empty()) {
      return Refused(Rule::kOwnerOrMode, std::move(rule));
    }
    m_dirs.push_back({std::move(step.fd), entry});
  }
  // The path ends in the root or in "..".
  return Refused(Rule::kNotARegularFile,
                 m_dirs.back().name + " is not a regular file");
}

TrustedWalk WalkAbsolute(const std::string& path, bool followLast) {
  if (path.empty() || path.front() != '/') {
    return Refused(Rule::kNotAbsolute, "it is not an absolute path");
  }
  Walker walker;
  return walker.Walk(path, followLast);
}

}  // namespace

TrustedWalk WalkToTrustedFile(const std::string& path) {
  return WalkAbsolute(path, /*followLast=*/true);
}

TrustedWalk WalkToTrustedDirectory(const std::string& path) {
  return WalkAbsolute(path, /*followLast=*/false);
}

std::string DescriptorPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

int ReopenChecked(int fd, const struct stat& checked, int flags) {
  UniqueFd reopened(::open(DescriptorPath(fd).c_str(), flags | O_CLOEXEC));
  if (!reopened.valid()) return -1;
  struct stat info;
  if (::fstat(reopened.get(), &info) != 0) return -1;
  if (!SameFile(info, checked)) {
    errno = ESTALE;
    return -1;
  }
  return reopened.Release();
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return {};
  return Join(cwd, path);
}

// Resolves the path one name at a time, as the kernel does, checking each
// directory before looking into it. A link is judged by its own owner and by
// the directory that holds it (already checked), then its target takes its
// place in the walk; ".." leaves the resolved directory, as in the kernel.
LoadPathCheck CheckLoadPath(const std::string& path) {
  const TrustedWalk walk = WalkToTrustedFile(path);
  switch (walk.outcome) {
    case TrustedWalk::Outcome::kTrusted:
      return {LoadPathCheck::Verdict::kTrusted, {}};
    case TrustedWalk::Outcome::kRefused:
      return {LoadPathCheck::Verdict::kRefused,
              "refusing to load " + path + ": " + walk.why};
    case TrustedWalk::Outcome::kNotFound:
      break;
  }
  return {LoadPathCheck::Verdict::kNotFound, walk.why};
}

}  // namespace TamLib201
