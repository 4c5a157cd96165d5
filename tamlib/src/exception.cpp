/*
 * Converts an exception's reason to UTF-8 once, at construction, so what() only returns stored
 * text.
 */
#include "tamlib/exception.h"

namespace TamLib201 {

CTamException::CTamException(int errorCode, const SWCharString& reason)
    : m_lErrorCode(errorCode), m_ssReason(reason) {
  // An unpaired surrogate fails the conversion; m_ssReason still keeps the original text.
  if (!Utf16ToUtf8(reason.c_str(), reason.length(), m_what)) m_what = "?";
}

CTamException::~CTamException() = default;

const char* CTamException::what() const noexcept { return m_what.c_str(); }

CSharedLibraryException::~CSharedLibraryException() = default;

CCodesetException::~CCodesetException() = default;

}  // namespace TamLib201
