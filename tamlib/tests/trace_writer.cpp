// Writes a known set of traces and assertion reports through whatever sink
// TAMLIB_TRACE chooses, for the trace tests that run it as a child process.
// Exits 0 when a sink took them, 3 when there was none, 4 when the trace
// file's descriptor would be inherited by a child process.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tamlib/trace.h"

namespace {

// Whether some descriptor of this process that leads to `path` lacks
// FD_CLOEXEC.
bool LeaksADescriptorTo(const char* path) {
  char wanted[PATH_MAX];
  if (realpath(path, wanted) == nullptr) return false;
  for (int fd = 0; fd < 1024; ++fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char target[PATH_MAX];
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length < 0) continue;
    target[length] = '\0';
    if (std::strcmp(target, wanted) == 0 &&
        (fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

int main() {
  using namespace TamLib201;
  if (!ShouldTrace(0, u"writer") || !ShouldAssert(u"writer")) return 3;
  STrace(u"New Param: (%1, %2)", SWCharString(u"name"), u"caf\u00E9");
  STrace(u"ssIdBuffer=%1", u"X\nY\r\nZ");
  STrace(u"user=%1", u"a\x1B[2Jb\x07\x7F\u009Bc\td\u00A0e");
  SAssert(u"writer.cpp", 12, "idLength > 0",
          "Platform binaries directory not valid.");
  SAssert(u"writer.cpp", 13, "false");
  SAssert(u"writer.cpp", 14, "m_FPTR_SSOInitPackage", u"wide\x1B message");
  const char* target = std::getenv("TAMLIB_TRACE");
  if (std::strcmp(target, "stderr") != 0 && LeaksADescriptorTo(target)) {
    return 4;
  }
  return 0;
}
