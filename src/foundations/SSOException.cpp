/*
 * Fills, copies and throws the library's exception, which carries a result, an error code, an
 * argument array and a details text. A constructor that is not given a result or a code falls back
 * to kDefaultResult or kErrorUnspecified. The static throwers build a temporary and throw it by
 * value. ThrowOutOfMemoryXn copies m_xn_OutOfMemXn instead, so that object must be constructed
 * before the first call.
 */
#include "QUONSecurityLite/SSOException.h"

#include <utility>

#include "QUONSecurityLite/ErrorCodes.h"
#include "QUONSecurityLite/TesmoPlugin.h"

namespace QuonlibsecurityLite103 {

namespace {
// Not a plug-in's result: the first error of their space.
constexpr uint32_t kDefaultResult = TESMO_RESULT_FIRST_ERROR;
}  // namespace

CSSOException::CSSOException()
    : m_ulResult(kDefaultResult), m_lErrorCode(kErrorUnspecified) {}

// The signedness of a lone argument decides its meaning: int32_t 42500 lands in the error code
// here, while uint32_t 150 picks the next constructor and lands in the result.
CSSOException::CSSOException(int32_t i_lErrorCode)
    : m_ulResult(kDefaultResult), m_lErrorCode(i_lErrorCode) {}

CSSOException::CSSOException(uint32_t i_ulResult)
    : m_ulResult(i_ulResult), m_lErrorCode(kErrorUnspecified) {}

CSSOException::CSSOException(int32_t i_lErrorCode,
                             const TamLib201::SWCharString& i_ssDetails)
    : m_ulResult(kDefaultResult),
      m_lErrorCode(i_lErrorCode),
      m_ssDetails(i_ssDetails) {}

CSSOException::CSSOException(
    int32_t i_lErrorCode,
    const TamLib201::SIArray<TamLib201::SWCharString>& i_args,
    const TamLib201::SWCharString& i_ssDetails)
    : m_ulResult(kDefaultResult),
      m_lErrorCode(i_lErrorCode),
      m_args(i_args),
      m_ssDetails(i_ssDetails) {}

CSSOException::CSSOException(
    uint32_t i_ulResult, int32_t i_lErrorCode,
    const TamLib201::SIArray<TamLib201::SWCharString>& i_args,
    const TamLib201::SWCharString& i_ssDetails)
    : m_ulResult(i_ulResult),
      m_lErrorCode(i_lErrorCode),
      m_args(i_args),
      m_ssDetails(i_ssDetails) {}

CSSOException::CSSOException(const CSSOException& other) = default;

// The arguments, the only field whose copy allocates, are copied first, so
// that running out of memory leaves the target as it was.
CSSOException& CSSOException::operator=(const CSSOException& other) {
  // Without this test, self-assignment would copy the argument array only to move it back.
  if (this == &other) return *this;
  TamLib201::SIArray<TamLib201::SWCharString> args(other.m_args);
  m_ulResult = other.m_ulResult;
  m_lErrorCode = other.m_lErrorCode;
  m_args = std::move(args);
  m_ssDetails = other.m_ssDetails;
  return *this;
}

CSSOException::~CSSOException() = default;

TamLib201::SWCharString CSSOException::getDetails() const {
  return m_ssDetails;
}

void CSSOException::ThrowException(int32_t i_lErrorCode,
                                   const TamLib201::SWCharString& i_ssDetails) {
  throw CSSOException(i_lErrorCode, i_ssDetails);
}

// A text without a code gets kErrorDescribedByText, which tells handlers that the details carry
// the message.
void CSSOException::ThrowException(const TamLib201::SWCharString& i_ssDetails) {
  throw CSSOException(kErrorDescribedByText, i_ssDetails);
}

// Copies the instance built at load time, so no details text has to be made from a literal while
// memory is short, and a handler that changes its exception leaves the shared one alone.
void CSSOException::ThrowOutOfMemoryXn() {
  throw CSSOException(m_xn_OutOfMemXn);
}

}  // namespace QuonlibsecurityLite103
