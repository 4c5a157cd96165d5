// kerberos_error.h: the failures of the Kerberos provider and their message
// texts.
//
// Thread safety: KerberosError is a value; MessageText is a pure function.
// Text: UTF-8 throughout; the plug-in's entry points convert to the
// interface's UTF-16. No error carries a context key or a password.
#ifndef TESMO_KERBEROS_KERBEROS_ERROR_H_
#define TESMO_KERBEROS_KERBEROS_ERROR_H_

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/kerberos/kerberos_provider.h"

namespace tesmo_kerberos {

// At most this many arguments travel with an error record.
inline constexpr size_t kMaxErrorArgs = 3;

// Thrown by the provider's classes; the entry points turn it into a result
// code and an error record.
class KerberosError : public std::exception {
 public:
  // REQUIRES: `result` is one of the TesmoKrbResult error codes. Arguments
  // past kMaxErrorArgs are dropped.
  KerberosError(uint32_t result, std::vector<std::string> args,
                std::string details);

  uint32_t result() const { return result_; }
  int32_t msg_code() const;
  // Fill %1 to %3 of the message text.
  const std::vector<std::string>& args() const { return args_; }
  // What went wrong, in words: for a GSS-API failure the call, its subject,
  // and the major and minor status texts.
  const std::string& details() const { return details_; }
  const char* what() const noexcept override { return details_.c_str(); }

 private:
  uint32_t result_;
  std::vector<std::string> args_;
  std::string details_;
};

[[noreturn]] void Fail(uint32_t result, std::vector<std::string> args,
                       std::string details);

// The message code that goes with a result code.
int32_t MessageCodeFor(uint32_t result);

// The message text of a message code, with %1 to %3 for its arguments, or
// nullopt for a code of no failure of ours.
std::optional<std::string_view> MessageText(int32_t msg_code);

}  // namespace tesmo_kerberos

#endif  // TESMO_KERBEROS_KERBEROS_ERROR_H_
