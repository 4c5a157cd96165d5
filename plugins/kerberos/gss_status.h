// gss_status.h: what a failed GSS-API call said, and which of the
// provider's result codes it is.
//
// The Kerberos library keeps the extended text of a failure per thread and
// overwrites it with the next failure, so the status is captured right after
// the failing call, before any other GSS-API call on the same thread: the
// failure paths call FailGss first and release their handles afterwards.
//
// Thread safety: pure functions of the calling thread's last failure.
#ifndef TESMO_KERBEROS_GSS_STATUS_H_
#define TESMO_KERBEROS_GSS_STATUS_H_

#include <gssapi/gssapi.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tesmo_kerberos {

struct GssStatus {
  OM_uint32 major = 0;
  OM_uint32 minor = 0;
  std::string major_text;
  std::string minor_text;
  // The krb5 error code behind the minor status, when it is one of those
  // the provider tells apart.
  std::optional<int32_t> krb5_code;
};

// The status of a call that used `mechanism` (the krb5 or the SPNEGO OID).
GssStatus CaptureStatus(OM_uint32 major, OM_uint32 minor, gss_OID mechanism);

// What the failing call was doing; the same status means different things
// on different steps.
enum class GssStep {
  kAcquireInitiator,  // a client's credentials from a cache
  kAcquireAcceptor,   // a server's credentials from a keytab
  kInitiate,          // a client's login step
  kAcceptAnyKey,      // a server's login step, any key of the keytab
  kAcceptNamed,       // a server's login step as one named principal
  kOther,
};

// The TesmoKrbResult of a failure.
uint32_t ClassifyFailure(const GssStatus& status, GssStep step);

// Captures, classifies and throws the failure of `call` (a GSS-API function
// name) about `subject` (a cache, a keytab, a service: what the text names).
[[noreturn]] void FailGss(std::string_view call, std::string_view subject,
                          OM_uint32 major, OM_uint32 minor, gss_OID mechanism,
                          GssStep step);

}  // namespace tesmo_kerberos

#endif  // TESMO_KERBEROS_GSS_STATUS_H_
