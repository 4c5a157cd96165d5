// ExceptionImpl.h: InternalException, the library's one implementation of
// SessionManagerException, and the out-of-memory instance s_xn_OutOfMemXn.
//
// An InternalException carries an error code, a category derived from it (or
// given), message arguments and a message text. A code of 0 or less is stored
// as 61218; its category is taken from the code as given, so it is 4. The
// message is the details handed in, or "libQUONSecurity: Internal error." when
// there were none.
//
// Thrown by value; callers catch SessionManagerException by const reference.
// Copying an exception without arguments never allocates, so a copy of
// s_xn_OutOfMemXn can be thrown when memory has run out.
//
// Thread safety: an exception object belongs to one thread. s_xn_OutOfMemXn is
// only read after the library is loaded; any thread may copy it.
#ifndef QUON_FOUNDATIONS_EXCEPTIONIMPL_H_
#define QUON_FOUNDATIONS_EXCEPTIONIMPL_H_

#include <cstdint>

#include "QUONSecurityLite/InterfaceTypes.h"
#include "QUONSecurityLite/SSOException.h"
#include "QUONSecurityLite/SessionManagerException.h"
#include "tamlib/containers.h"
#include "tamlib/strings.h"

namespace QuonlibsecurityLite103 {

class InternalException : public SessionManagerException {
 public:
  using Args = TamLib201::SIArray<TamLib201::SWCharString>;

  // No arguments, the default message.
  explicit InternalException(int32_t i_nErrorCode);
  // The code, arguments and details of `i_xn`; its result code is dropped.
  explicit InternalException(const CSSOException& i_xn);
  InternalException(int32_t i_nErrorCode, const Args& i_args);
  InternalException(int32_t i_nErrorCode, const Args& i_args,
                    const TamLib201::SWCharString& i_ssDetails);
  // The only form whose category is not derived from the code.
  InternalException(uint32_t i_nCategory, int32_t i_nErrorCode,
                    const Args& i_args,
                    const TamLib201::SWCharString& i_ssDetails);
  InternalException(const InternalException& other);
  InternalException& operator=(const InternalException& other);
  ~InternalException() override;

  // The category of a code as given (0 to 4).
  static uint32_t CategoryOf(int32_t i_nErrorCode);

  // Throws a copy of s_xn_OutOfMemXn; needs no allocation of its own.
  [[noreturn]] static void ThrowOutOfMemoryXn();

  uint32_t GetErrorCategory() const override;
  int32_t GetErrorCode() const override;
  void GetErrorArgs(AnsiStringArray& o_args) const override;
  void GetErrorArgs(WCharStringArray& o_args) const override;
  // The message for a code and arguments: empty, since the library keeps no
  // message table. The exception's own fields are not used.
  void GetErrorString(int32_t i_lCode, const WCharStringArray& i_args,
                      uint32_t i_lookup,
                      SmartWCharString& o_message) const override;
  void GetErrorString(int32_t i_lCode, const AnsiStringArray& i_args,
                      uint32_t i_lookup,
                      SmartAnsiString& o_message) const override;
  // The message for this exception's code and arguments (empty, as above).
  void GetErrorString(SmartWCharString& o_message,
                      uint32_t i_lookup) const override;
  void GetErrorString(SmartAnsiString& o_message,
                      uint32_t i_lookup) const override;
  void GetErrorDetails(SmartWCharString& o_details) const override;
  void GetErrorDetails(SmartAnsiString& o_details) const override;

 private:
  uint32_t m_nCategory;
  int32_t m_nErrorCode;
  Args m_args;
  TamLib201::SWCharString m_ssMessage;
};

// Code 42502, category 4, no arguments, the default message. Built when the
// library is loaded, before any other object of the library, and never
// changed: throw copies of it.
extern const InternalException s_xn_OutOfMemXn;

}  // namespace QuonlibsecurityLite103

#endif  // QUON_FOUNDATIONS_EXCEPTIONIMPL_H_
