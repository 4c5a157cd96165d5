// exception.h: the exceptions that the core library throws.
//
// Thread safety: exception objects are plain values, not shared.
#ifndef TAMLIB_EXCEPTION_H_
#define TAMLIB_EXCEPTION_H_

#include <exception>
#include <string>

#include "tamlib/export.h"
#include "tamlib/strings.h"

namespace TamLib201 {

// Base of every core-library exception: an error code and a reason text.
class TAMLIB_EXPORT CTamException : public std::exception {
 public:
  CTamException(int errorCode, const SWCharString& reason);
  ~CTamException() override;
  // The reason in UTF-8 (or "?" if it cannot be narrowed).
  const char* what() const noexcept override;

  int m_lErrorCode;
  SWCharString m_ssReason;

 private:
  std::string m_what;
};

// Loading, resolving or freeing a shared library failed. The code is the
// failing operation's CSharedLibrary::Error value; the reason is the loader's
// own text.
class TAMLIB_EXPORT CSharedLibraryException : public CTamException {
 public:
  using CTamException::CTamException;
  ~CSharedLibraryException() override;
};

// A text could not be converted between code sets (malformed input).
class TAMLIB_EXPORT CCodesetException : public CTamException {
 public:
  using CTamException::CTamException;
  ~CCodesetException() override;
};

}  // namespace TamLib201

#endif  // TAMLIB_EXCEPTION_H_
