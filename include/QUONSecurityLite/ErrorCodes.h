// ErrorCodes.h: the error codes that the library itself puts into a
// CSSOException or a SessionManagerException, and what each means to a
// caller. Any other code is the SSO provider's own, from its error record.
//
// Thread safety: constants only.
#ifndef QUONSECURITYLITE_ERRORCODES_H_
#define QUONSECURITYLITE_ERRORCODES_H_

#include <cstdint>

namespace QuonlibsecurityLite103 {

// A failure that the library describes by a text of its own, in the
// exception's details: the provider cannot be found, loaded or initialised,
// an exception crossed out of the provider, a call came before
// initialisation.
inline constexpr int32_t kErrorDescribedByText = 42500;

// Out of memory. The call may be retried once memory is back.
inline constexpr int32_t kErrorOutOfMemory = 42502;

// No specific code: a buffer that CSSOBufferHelper refuses, or an error
// result that the provider gave no error record for.
inline constexpr int32_t kErrorUnspecified = 49709;

// A token that is neither a logon token nor a session key that the provider
// knows (a released or foreign key).
inline constexpr int32_t kErrorUnknownToken = 61211;

// An inconsistency: an empty token, a provider that handed out no key or an
// empty one, a parameter chain extended anywhere but at its end; also the
// code of an exception made with a code of 0 or less.
inline constexpr int32_t kErrorInconsistency = 61218;

// The session manager is not ready for the call: not initialised (before
// InitPackage, after TermPackage), or already initialised (a second
// InitPackage); also a logon token given to AcquireContext, which this mode
// does not take.
inline constexpr int32_t kErrorNotReady = 61219;

}  // namespace QuonlibsecurityLite103

#endif  // QUONSECURITYLITE_ERRORCODES_H_
