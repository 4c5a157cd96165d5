/*
 * Asks the kernel for random bytes until the caller's buffer is full, and writes bytes as hex text
 * for keys and names.
 */
#include "plugins/kerberos/kerberos_random.h"

#include <sys/random.h>

#include <cerrno>

#include "plugins/kerberos/kerberos_error.h"

namespace tesmo_kerberos {

void FillRandom(std::span<uint8_t> out) {
  size_t filled = 0;
  while (filled < out.size()) {
    // getrandom may deliver fewer bytes than asked, so each round requests only the rest: 16
    // wanted, 10 got, then 6 more at offset 10.
    const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      Fail(kTesmoKrbRandomSourceFailed, {"errno " + std::to_string(error)},
           "getrandom failed");
    }
    filled += static_cast<size_t>(got);
  }
}

std::string Hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    // High digit first: 0xa7 gives "a7".
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xf];
  }
  return out;
}

}  // namespace tesmo_kerberos
