#include "plugins/kerberos/gss_status.h"

#include <krb5.h>

#include "plugins/kerberos/gss_handles.h"
#include "plugins/kerberos/kerberos_error.h"

namespace tesmo_kerberos {
namespace {

// Stands for "not for this acceptor", which means a wrong server when the
// server named itself and a missing key when any key would have done.
constexpr uint32_t kNotForUs = 0;

struct Krb5Code {
  int32_t code;
  uint32_t result;
};

constexpr Krb5Code kKrb5Codes[] = {
    {KRB5KRB_AP_ERR_REPEAT, kTesmoKrbReplayedMessage},
    {KRB5KRB_AP_ERR_SKEW, kTesmoKrbClockSkew},
    {KRB5KRB_AP_ERR_TKT_NYV, kTesmoKrbClockSkew},
    {KRB5_KDC_UNREACH, kTesmoKrbKdcUnreachable},
    {KRB5_REALM_CANT_RESOLVE, kTesmoKrbKdcUnreachable},
    {KRB5_REALM_UNKNOWN, kTesmoKrbKdcUnreachable},
    {KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN, kTesmoKrbUnknownService},
    {KRB5KRB_AP_ERR_NOKEY, kTesmoKrbKeytabLacksService},
    {KRB5KRB_AP_ERR_BADKEYVER, kTesmoKrbKeytabLacksService},
    {KRB5_KT_NOTFOUND, kTesmoKrbKeytabLacksService},
    {KRB5_KT_KVNONOTFOUND, kTesmoKrbKeytabLacksService},
    {KRB5KRB_AP_ERR_NOT_US, kNotForUs},
    {KRB5KRB_AP_WRONG_PRINC, kNotForUs},
    {KRB5KRB_AP_ERR_TKT_EXPIRED, kTesmoKrbCredentialsExpired},
    {KRB5KDC_ERR_NAME_EXP, kTesmoKrbCredentialsExpired},
    {KRB5KDC_ERR_KEY_EXP, kTesmoKrbCredentialsExpired},
    // A wrong key and an unknown client look the same to the caller.
    {KRB5KRB_AP_ERR_BAD_INTEGRITY, kTesmoKrbAuthenticationFailed},
    {KRB5KRB_AP_ERR_MODIFIED, kTesmoKrbAuthenticationFailed},
    {KRB5KRB_AP_ERR_BADMATCH, kTesmoKrbAuthenticationFailed},
    {KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN, kTesmoKrbAuthenticationFailed},
    {KRB5KDC_ERR_PREAUTH_FAILED, kTesmoKrbAuthenticationFailed},
    {KRB5KDC_ERR_CLIENT_REVOKED, kTesmoKrbAuthenticationFailed},
    {KRB5_FCC_NOFILE, kTesmoKrbNoCredentials},
    {KRB5_CC_NOTFOUND, kTesmoKrbNoCredentials},
    {KRB5KRB_AP_ERR_MSG_TYPE, kTesmoKrbMalformedMessage},
    {KRB5KRB_AP_ERR_BADVERSION, kTesmoKrbMalformedMessage},
    {KRB5_BADMSGTYPE, kTesmoKrbMalformedMessage},
    {ASN1_MISSING_FIELD, kTesmoKrbMalformedMessage},
    {ASN1_MISPLACED_FIELD, kTesmoKrbMalformedMessage},
    {ASN1_TYPE_MISMATCH, kTesmoKrbMalformedMessage},
    {ASN1_OVERFLOW, kTesmoKrbMalformedMessage},
    {ASN1_OVERRUN, kTesmoKrbMalformedMessage},
    {ASN1_BAD_ID, kTesmoKrbMalformedMessage},
    {ASN1_BAD_LENGTH, kTesmoKrbMalformedMessage},
    {ASN1_BAD_FORMAT, kTesmoKrbMalformedMessage},
    {ASN1_PARSE_ERROR, kTesmoKrbMalformedMessage},
    {ASN1_INDEF, kTesmoKrbMalformedMessage},
    {ASN1_MISSING_EOC, kTesmoKrbMalformedMessage},
};

struct MajorCode {
  OM_uint32 routine_error;
  uint32_t result;
};

constexpr MajorCode kMajorCodes[] = {
    {GSS_S_NO_CRED, kTesmoKrbNoCredentials},
    {GSS_S_CREDENTIALS_EXPIRED, kTesmoKrbCredentialsExpired},
    {GSS_S_CONTEXT_EXPIRED, kTesmoKrbCredentialsExpired},
    {GSS_S_DEFECTIVE_TOKEN, kTesmoKrbMalformedMessage},
    {GSS_S_BAD_SIG, kTesmoKrbAuthenticationFailed},
    {GSS_S_DEFECTIVE_CREDENTIAL, kTesmoKrbAuthenticationFailed},
    {GSS_S_BAD_NAME, kTesmoKrbInvalidArgument},
    {GSS_S_BAD_NAMETYPE, kTesmoKrbInvalidArgument},
};

// The texts of one status value, joined; false in `ok` when the library
// does not know the value.
std::string DisplayStatus(OM_uint32 value, int type, gss_OID mechanism,
                          bool& ok) {
  std::string text;
  OM_uint32 context = 0;
  ok = true;
  do {
    OM_uint32 minor = 0;
    GssBuffer message;
    const OM_uint32 major = gss_display_status(&minor, value, type, mechanism,
                                               &context, message.out());
    if (GSS_ERROR(major)) {
      ok = false;
      break;
    }
    if (!text.empty()) text += "; ";
    text += message.text();
  } while (context != 0);
  return text;
}

// SPNEGO's minor codes are process-local stand-ins for the codes of the
// mechanism beneath, and the library offers no way back. The text of a
// stand-in is the text of the code it stands for, including the extended
// text of the failure just captured on this thread, so comparing the two
// finds the code.
std::optional<int32_t> Krb5CodeOf(OM_uint32 minor,
                                  const std::string& minor_text,
                                  gss_OID mechanism) {
  for (const Krb5Code& known : kKrb5Codes) {
    if (static_cast<int32_t>(minor) == known.code) return known.code;
  }
  if (mechanism == Krb5Mechanism() || minor_text.empty()) return std::nullopt;
  for (const Krb5Code& known : kKrb5Codes) {
    bool ok = false;
    const std::string text =
        DisplayStatus(static_cast<OM_uint32>(known.code), GSS_C_MECH_CODE,
                      Krb5Mechanism(), ok);
    if (ok && text == minor_text) return known.code;
  }
  return std::nullopt;
}

std::vector<std::string> ArgsFor(uint32_t result, std::string_view call,
                                 std::string_view subject,
                                 const std::string& text) {
  switch (result) {
    case kTesmoKrbNoCredentials:
    case kTesmoKrbCredentialsExpired:
    case kTesmoKrbUnknownService:
    case kTesmoKrbWrongServer:
    case kTesmoKrbInvalidArgument:
      return {std::string(subject), text};
    case kTesmoKrbGssFailure:
      return {std::string(call), text};
    default:
      return {text};
  }
}

}  // namespace

GssStatus CaptureStatus(OM_uint32 major, OM_uint32 minor, gss_OID mechanism) {
  GssStatus status;
  status.major = major;
  status.minor = minor;
  bool ok = false;
  status.major_text = DisplayStatus(major, GSS_C_GSS_CODE, GSS_C_NO_OID, ok);
  if (minor != 0) {
    // krb5's own codes are shown with its OID; SPNEGO's stand-ins only
    // through the library's mapping (no OID).
    status.minor_text = DisplayStatus(
        minor, GSS_C_MECH_CODE,
        mechanism == Krb5Mechanism() ? mechanism : GSS_C_NO_OID, ok);
    status.krb5_code = Krb5CodeOf(minor, status.minor_text, mechanism);
  }
  return status;
}

uint32_t ClassifyFailure(const GssStatus& status, GssStep step) {
  if (status.krb5_code) {
    for (const Krb5Code& known : kKrb5Codes) {
      if (known.code != *status.krb5_code) continue;
      if (known.result != kNotForUs) return known.result;
      return step == GssStep::kAcceptNamed ? kTesmoKrbWrongServer
                                           : kTesmoKrbKeytabLacksService;
    }
  }
  if ((status.major & (GSS_S_DUPLICATE_TOKEN | GSS_S_OLD_TOKEN)) != 0)
    return kTesmoKrbReplayedMessage;
  // A keytab that cannot give the acceptor's credentials, whatever the
  // reason beneath, holds no key this server can use.
  if (step == GssStep::kAcquireAcceptor) return kTesmoKrbKeytabLacksService;
  const OM_uint32 routine = GSS_ROUTINE_ERROR(status.major);
  for (const MajorCode& known : kMajorCodes) {
    if (known.routine_error == routine) return known.result;
  }
  return kTesmoKrbGssFailure;
}

void FailGss(std::string_view call, std::string_view subject, OM_uint32 major,
             OM_uint32 minor, gss_OID mechanism, GssStep step) {
  const GssStatus status = CaptureStatus(major, minor, mechanism);
  const uint32_t result = ClassifyFailure(status, step);
  const std::string& text =
      status.minor_text.empty() ? status.major_text : status.minor_text;
  std::string details = std::string(call) + " for " + std::string(subject) +
                        ": " + status.major_text;
  if (!status.minor_text.empty()) details += "; " + status.minor_text;
  Fail(result, ArgsFor(result, call, subject, text), std::move(details));
}

}  // namespace tesmo_kerberos
