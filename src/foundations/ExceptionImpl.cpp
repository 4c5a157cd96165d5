/*
 * Turns a raw error code and optional arguments and details into one exception object, then serves
 * its parts as wide or narrow strings. The constructors normalise once, through CategoryOf,
 * StoredCode and MessageOrDefault, so the getters only read and convert stored fields.
 * GetErrorDetails answers the stored message, whereas GetErrorString goes through LookupMessage
 * and yields an empty text. Each getter that fills an out-argument converts first and assigns
 * last, so a conversion that runs out of memory leaves the caller's value as it was.
 */
#include "src/foundations/ExceptionImpl.h"

#include <utility>

#include "QUONSecurityLite/ErrorCodes.h"
#include "src/foundations/Diagnostics.h"
#include "src/foundations/TextConversion.h"

namespace QuonlibsecurityLite103 {

namespace {

constexpr uint32_t kDefaultCategory = 4;

// Shared by every exception built without details, so that building one
// copies a string instead of allocating one.
const TamLib201::SWCharString& DefaultMessage() {
  // Built on the first call and not in the file's load-time order, so an exception constructed
  // while the library loads, as s_xn_OutOfMemXn is, can already use it. Later calls hand out the
  // same object.
  static const TamLib201::SWCharString ssDefault(
      u"libQUONSecurity: Internal error.");
  return ssDefault;
}

int32_t StoredCode(int32_t i_nErrorCode) {
  return i_nErrorCode <= 0 ? kErrorInconsistency : i_nErrorCode;
}

// Empty details count as none given, so no constructor stores an empty message.
TamLib201::SWCharString MessageOrDefault(
    const TamLib201::SWCharString& i_ssDetails) {
  return i_ssDetails.isEmpty() ? DefaultMessage() : i_ssDetails;
}

// No message table belongs to this library: every lookup answers an empty
// text, and the arguments are not substituted.
TamLib201::SWCharString LookupMessage(
    int32_t /*i_nErrorCode*/,
    const TamLib201::SIArray<TamLib201::SWCharString>& /*i_args*/,
    uint32_t /*i_lookup*/) {
  return TamLib201::SWCharString();
}

void TraceLookedUpMessage(const TamLib201::SWCharString& i_ssMessage) {
  QUON_TRACE(
      u"quonlibsecurity: InternalException::GetErrorString() -- Message "
      u"(stringres): %1",
      i_ssMessage);
}

}  // namespace

SessionManagerException::~SessionManagerException() = default;

// There is nothing to allocate here once the default message exists: the argument array stays
// empty and the message is shared.
InternalException::InternalException(int32_t i_nErrorCode)
    : m_nCategory(CategoryOf(i_nErrorCode)),
      m_nErrorCode(StoredCode(i_nErrorCode)),
      m_ssMessage(DefaultMessage()) {}

InternalException::InternalException(const CSSOException& i_xn)
    : m_nCategory(CategoryOf(i_xn.m_lErrorCode)),
      m_nErrorCode(StoredCode(i_xn.m_lErrorCode)),
      m_args(i_xn.m_args),
      m_ssMessage(MessageOrDefault(i_xn.m_ssDetails)) {}

InternalException::InternalException(int32_t i_nErrorCode, const Args& i_args)
    : m_nCategory(CategoryOf(i_nErrorCode)),
      m_nErrorCode(StoredCode(i_nErrorCode)),
      m_args(i_args),
      m_ssMessage(DefaultMessage()) {}

InternalException::InternalException(int32_t i_nErrorCode, const Args& i_args,
                                     const TamLib201::SWCharString& i_ssDetails)
    : m_nCategory(CategoryOf(i_nErrorCode)),
      m_nErrorCode(StoredCode(i_nErrorCode)),
      m_args(i_args),
      m_ssMessage(MessageOrDefault(i_ssDetails)) {}

// The category is kept as handed in, even where it disagrees with CategoryOf: category 2 with code
// 7 stays 2, though 7 alone would give 4.
InternalException::InternalException(uint32_t i_nCategory, int32_t i_nErrorCode,
                                     const Args& i_args,
                                     const TamLib201::SWCharString& i_ssDetails)
    : m_nCategory(i_nCategory),
      m_nErrorCode(StoredCode(i_nErrorCode)),
      m_args(i_args),
      m_ssMessage(MessageOrDefault(i_ssDetails)) {}

// Field by field: an empty argument array and a shared string copy without
// allocating.
InternalException::InternalException(const InternalException& other) = default;

// The arguments, the only field whose copy allocates, are copied first, so
// that running out of memory leaves the target as it was instead of mixing
// the code of one exception with the arguments of another.
InternalException& InternalException::operator=(
    const InternalException& other) {
  // Assigning to itself would give the same fields, but only after copying the arguments, which
  // could fail for nothing.
  if (this == &other) return *this;
  Args args(other.m_args);
  m_nCategory = other.m_nCategory;
  m_nErrorCode = other.m_nErrorCode;
  m_args = std::move(args);
  m_ssMessage = other.m_ssMessage;
  return *this;
}
InternalException::~InternalException() = default;

// Neighbouring codes need not share a category: 61216 gives 0, 61217 gives 3 and 61218, being
// unlisted, gives 4. Zero and negative codes match no case either, so they also give 4.
uint32_t InternalException::CategoryOf(int32_t i_nErrorCode) {
  switch (i_nErrorCode) {
    case 42031:
    case 61216:
    case 61221:
      return 0;
    case 50052:
    case 50053:
    case 61212:
    case 61214:
    case 61215:
      return 1;
    case 61220:
      return 2;
    case 61217:
      return 3;
    default:
      return kDefaultCategory;
  }
}

void InternalException::ThrowOutOfMemoryXn() {
  throw InternalException(s_xn_OutOfMemXn);
}

uint32_t InternalException::GetErrorCategory() const { return m_nCategory; }

int32_t InternalException::GetErrorCode() const { return m_nErrorCode; }

void InternalException::GetErrorArgs(WCharStringArray& o_args) const {
  o_args = ToWCharStringArray(m_args);
}

// Narrowing starts from the wide array, so both conversions must succeed; the intermediate is
// local and o_args is touched only by the last assignment.
void InternalException::GetErrorArgs(AnsiStringArray& o_args) const {
  WCharStringArray wideArgs;
  GetErrorArgs(wideArgs);
  o_args = WideToNarrow(wideArgs);
}

void InternalException::GetErrorString(int32_t i_lCode,
                                       const WCharStringArray& i_args,
                                       uint32_t i_lookup,
                                       SmartWCharString& o_message) const {
  // The arguments are converted although the lookup ignores them, so this call can throw
  // std::bad_alloc even though its answer is empty.
  const TamLib201::SWCharString ssMessage =
      LookupMessage(i_lCode, ToSWCharArray(i_args), i_lookup);
  TraceLookedUpMessage(ssMessage);
  o_message = ToSmartWChar(ssMessage);
}

void InternalException::GetErrorString(int32_t i_lCode,
                                       const AnsiStringArray& i_args,
                                       uint32_t i_lookup,
                                       SmartAnsiString& o_message) const {
  const TamLib201::SWCharString ssMessage =
      LookupMessage(i_lCode, NarrowToSWCharArray(i_args), i_lookup);
  TraceLookedUpMessage(ssMessage);
  o_message = WideToNarrow(ssMessage.c_str());
}

void InternalException::GetErrorString(SmartWCharString& o_message,
                                       uint32_t i_lookup) const {
  // m_args already has the type the lookup takes, so unlike the overloads above no argument
  // conversion is needed.
  const TamLib201::SWCharString ssMessage =
      LookupMessage(m_nErrorCode, m_args, i_lookup);
  TraceLookedUpMessage(ssMessage);
  o_message = ToSmartWChar(ssMessage);
}

void InternalException::GetErrorString(SmartAnsiString& o_message,
                                       uint32_t i_lookup) const {
  const TamLib201::SWCharString ssMessage =
      LookupMessage(m_nErrorCode, m_args, i_lookup);
  TraceLookedUpMessage(ssMessage);
  o_message = WideToNarrow(ssMessage.c_str());
}

void InternalException::GetErrorDetails(SmartWCharString& o_details) const {
  // The trace comes before the conversion, so a listener can see the message even if o_details
  // cannot be filled.
  QUON_TRACE(
      u"quonlibsecurity: InternalException::GetErrorDetails() -- Message "
      u"(cached): %1",
      m_ssMessage);
  o_details = ToSmartWChar(m_ssMessage);
}

void InternalException::GetErrorDetails(SmartAnsiString& o_details) const {
  QUON_TRACE(
      u"quonlibsecurity: InternalException::GetErrorDetails() -- Message "
      u"(cached): %1",
      m_ssMessage);
  o_details = WideToNarrow(m_ssMessage.c_str());
}

}  // namespace QuonlibsecurityLite103
