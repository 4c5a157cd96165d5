// AbsolutePath.h: whether a directory from the registry is absolute, as the
// platform's loader takes it. The one place that knows the platforms' path
// forms: "/..." on POSIX systems; "C:\...", "C:/..." or "\\server\share" on
// Windows (a drive-relative "C:x" or a rooted "\x" depends on the current
// drive and directory, so it is not absolute).
#ifndef QUONSECURITYLITE_SRC_FOUNDATIONS_ABSOLUTEPATH_H_
#define QUONSECURITYLITE_SRC_FOUNDATIONS_ABSOLUTEPATH_H_

#include <string_view>

namespace QuonlibsecurityLite103 {

inline bool IsAbsolutePath(std::u16string_view path) {
#if defined(_WIN32)
  const auto separator = [](char16_t c) { return c == u'\\' || c == u'/'; };
  if (path.size() >= 3 && path[1] == u':' && separator(path[2])) {
    const char16_t drive = path[0];
    return (drive >= u'A' && drive <= u'Z') || (drive >= u'a' && drive <= u'z');
  }
  return path.size() >= 3 && separator(path[0]) && separator(path[1]);
#else
  return !path.empty() && path.front() == u'/';
#endif
}

}  // namespace QuonlibsecurityLite103

#endif  // QUONSECURITYLITE_SRC_FOUNDATIONS_ABSOLUTEPATH_H_
