// SessionManagerException.h: the one exception type that callers of the
// session manager and of the parameter cache catch.
//
// It carries an error code, a category derived from it (0 to 4), message
// arguments and a details text. The library's own codes, named in
// ErrorCodes.h: 42500 (a failure it describes by a text), 42502 (out of
// memory), 49709 (no specific code), 61211 (a token that is neither a logon
// token nor a known key), 61218 (an inconsistency: empty token, missing key),
// 61219 (the manager is not ready for the call). Any other code is the SSO
// provider's own.
//
// Catch it by const reference. Out-arguments are caller-owned objects that the
// operation overwrites.
//
// Thread safety: an exception object belongs to one thread.
#ifndef QUONSECURITYLITE_SESSIONMANAGEREXCEPTION_H_
#define QUONSECURITYLITE_SESSIONMANAGEREXCEPTION_H_

#include <cstdint>

#include "QUONSecurityLite/Export.h"
#include "QUONSecurityLite/InterfaceTypes.h"

namespace QuonlibsecurityLite103 {

// The exception of the session manager: an error category, an error code
// (ErrorCodes.h), its message's arguments and the details.
class QUONSECURITY_EXPORT SessionManagerException {
 public:
  SessionManagerException() = default;
  // Copies every field.
  SessionManagerException(const SessionManagerException&) = default;
  // Assigns every field.
  SessionManagerException& operator=(const SessionManagerException&) = default;
  virtual ~SessionManagerException();

  // The error category.
  virtual uint32_t GetErrorCategory() const = 0;
  // The error code (ErrorCodes.h).
  virtual int32_t GetErrorCode() const = 0;
  // The message's arguments.
  virtual void GetErrorArgs(AnsiStringArray& o_args) const = 0;
  // The message's arguments, in wide texts.
  virtual void GetErrorArgs(WCharStringArray& o_args) const = 0;
  // The message text for a code and arguments. This library keeps no message
  // table: the text is empty.
  virtual void GetErrorString(int32_t i_lCode, const WCharStringArray& i_args,
                              uint32_t i_lookup,
                              SmartWCharString& o_message) const = 0;
  // As above, in narrow texts.
  virtual void GetErrorString(int32_t i_lCode, const AnsiStringArray& i_args,
                              uint32_t i_lookup,
                              SmartAnsiString& o_message) const = 0;
  // The message text of this exception's own code and arguments: empty.
  virtual void GetErrorString(SmartWCharString& o_message,
                              uint32_t i_lookup) const = 0;
  // As above, in narrow texts.
  virtual void GetErrorString(SmartAnsiString& o_message,
                              uint32_t i_lookup) const = 0;
  // The details; "libQUONSecurity: Internal error." when none were given.
  virtual void GetErrorDetails(SmartWCharString& o_details) const = 0;
  // As above, in narrow texts.
  virtual void GetErrorDetails(SmartAnsiString& o_details) const = 0;
};

}  // namespace QuonlibsecurityLite103

#endif  // QUONSECURITYLITE_SESSIONMANAGEREXCEPTION_H_
