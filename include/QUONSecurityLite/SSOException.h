// SSOException.h: CSSOException, the exception of the plug-in wrapper and of
// the SSO buffer operations.
//
// A plain value: the plug-in result that caused it (100 when it did not come
// from a plug-in result), an error code naming a message, the message's
// arguments and a free details text. Thrown by value, caught by const
// reference.
//
// Error codes put here by the library (named in ErrorCodes.h): 42500 for
// failures it describes by a text of its own, 42502 for out of memory, 49709
// by default (buffer refusals, a plug-in that gives no error record); any
// other code is the plug-in's own.
//
// Thread safety: an exception object is not shared between threads.
// m_xn_OutOfMemXn is only read after the library is loaded, so any thread may
// call ThrowOutOfMemoryXn at any time.
#ifndef QUONSECURITYLITE_SSOEXCEPTION_H_
#define QUONSECURITYLITE_SSOEXCEPTION_H_

#include <cstdint>

#include "QUONSecurityLite/Export.h"
#include "tamlib/containers.h"
#include "tamlib/strings.h"

namespace QuonlibsecurityLite103 {

// The exception of the plug-in wrapper and of the SSO buffer operations.
class QUONSECURITY_EXPORT CSSOException {
 public:
  // Result 100, error code 49709, no arguments, empty details.
  CSSOException();
  // A signed value is an error code: result 100, no arguments, empty details.
  explicit CSSOException(int32_t i_lErrorCode);
  // An unsigned value is a result code: error code 49709.
  explicit CSSOException(uint32_t i_ulResult);
  // Result 100, the error code and the details, no arguments.
  CSSOException(int32_t i_lErrorCode,
                const TamLib201::SWCharString& i_ssDetails);
  // Result 100, the error code, its message's arguments and the details.
  CSSOException(int32_t i_lErrorCode,
                const TamLib201::SIArray<TamLib201::SWCharString>& i_args,
                const TamLib201::SWCharString& i_ssDetails);
  // Every field as given.
  CSSOException(uint32_t i_ulResult, int32_t i_lErrorCode,
                const TamLib201::SIArray<TamLib201::SWCharString>& i_args,
                const TamLib201::SWCharString& i_ssDetails);
  // Copies every field.
  CSSOException(const CSSOException& other);
  // Assigns every field.
  CSSOException& operator=(const CSSOException& other);
  ~CSSOException();

  // A copy of the details text.
  TamLib201::SWCharString getDetails() const;

  // Each throws and never returns. The text-only form throws error code 42500.
  [[noreturn]] static void ThrowException(
      int32_t i_lErrorCode, const TamLib201::SWCharString& i_ssDetails);
  // Error code 42500 and the details.
  [[noreturn]] static void ThrowException(
      const TamLib201::SWCharString& i_ssDetails);
  // Throws a copy of m_xn_OutOfMemXn; needs no allocation of its own.
  [[noreturn]] static void ThrowOutOfMemoryXn();

  // Error code 42502, details "Out of memory in CSSOWrapper."; built when the
  // library is loaded and never changed.
  static const CSSOException m_xn_OutOfMemXn;

  // The plug-in result that caused it; 100 when none did.
  uint32_t m_ulResult;
  // The error code, which names the message.
  int32_t m_lErrorCode;
  // The message's arguments.
  TamLib201::SIArray<TamLib201::SWCharString> m_args;
  // Free text about the failure.
  TamLib201::SWCharString m_ssDetails;
};

}  // namespace QuonlibsecurityLite103

#endif  // QUONSECURITYLITE_SSOEXCEPTION_H_
