// CheckLoadPath: may a library be loaded from this path, as far as who can
// change what gets loaded goes? The rules are those that privileged daemons
// apply to the files they trust.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>

#include "tamlib/shared_library.h"

namespace TamLib201 {
namespace {

// As many links as the kernel follows in one lookup.
constexpr int kMaxSymbolicLinks = 40;

using Verdict = LoadPathCheck::Verdict;

LoadPathCheck Refused(const std::string& path, const std::string& rule) {
  return {Verdict::kRefused, "refusing to load " + path + ": " + rule};
}

LoadPathCheck NotFound(const std::string& entry, int error) {
  return {Verdict::kNotFound, entry + ": " + std::strerror(error)};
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

std::string Parent(const std::string& dir) {
  const size_t slash = dir.rfind('/');
  return slash == 0 ? "/" : dir.substr(0, slash);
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

std::string FileRule(const std::string& file, const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return file + " is not a regular file";
  std::string rule = OwnerRule("file", file, info);
  if (rule.empty() && WritableByGroupOrOthers(info)) {
    rule = "file " + file + " is writable by group or others";
  }
  return rule;
}

}  // namespace

// Resolves the path one name at a time, as the kernel does, checking each
// directory before looking into it: `dir` is always a resolved directory that
// passed. A link is judged by its own owner and by the directory that holds
// it (already checked), then its target takes its place in the walk; ".."
// leaves the resolved directory, as in the kernel.
LoadPathCheck CheckLoadPath(const std::string& path) {
  if (path.empty() || path.front() != '/') {
    return Refused(path, "it is not an absolute path");
  }
  std::string dir = "/";
  struct stat info;
  if (::lstat(dir.c_str(), &info) != 0) return NotFound(dir, errno);
  if (std::string rule = DirectoryRule(dir, info); !rule.empty()) {
    return Refused(path, rule);
  }
  std::deque<std::string> pending = Components(path);
  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == "..") {
      dir = Parent(dir);
      continue;
    }
    const std::string entry = Join(dir, name);
    if (::lstat(entry.c_str(), &info) != 0) return NotFound(entry, errno);
    if (S_ISLNK(info.st_mode)) {
      if (std::string rule = OwnerRule("symbolic link", entry, info);
          !rule.empty()) {
        return Refused(path, rule);
      }
      if (++links > kMaxSymbolicLinks) {
        return Refused(path, "more than 40 symbolic links on the way");
      }
      char target[PATH_MAX];
      const ssize_t length = ::readlink(entry.c_str(), target, sizeof target);
      if (length < 0) return NotFound(entry, errno);
      if (static_cast<size_t>(length) == sizeof target) {
        return NotFound(entry, ENAMETOOLONG);
      }
      const std::string_view targetPath(target, static_cast<size_t>(length));
      if (!targetPath.empty() && targetPath.front() == '/') dir = "/";
      std::deque<std::string> names = Components(targetPath);
      pending.insert(pending.begin(), names.begin(), names.end());
      continue;
    }
    if (pending.empty()) {
      if (std::string rule = FileRule(entry, info); !rule.empty()) {
        return Refused(path, rule);
      }
      return {Verdict::kTrusted, {}};
    }
    if (!S_ISDIR(info.st_mode)) return NotFound(entry, ENOTDIR);
    if (std::string rule = DirectoryRule(entry, info); !rule.empty()) {
      return Refused(path, rule);
    }
    dir = entry;
  }
  // The path ends in the root or in "..".
  return Refused(path, dir + " is not a regular file");
}

}  // namespace TamLib201
