// SSOBufferHelper.h: CSSOBufferHelper, building and reading the SSO buffers and
// logon token buffers that travel between client and server.
//
// The byte format is shared by every program that exchanges these buffers.
// Integers are unsigned 32-bit, big-endian, unaligned; texts are UTF-8 with one
// terminating zero byte that their length counts.
//   SSO buffer (first byte 1 to 99, the SSO kind):
//     kind, N, ID buffer (N bytes), M, message (M bytes)
//     The ID buffer is four texts joined by line feeds; an empty fourth text
//     travels as ".".
//   Logon token buffer (first byte 100):
//     100, T, S, logon token (T bytes), server ID (S bytes)
//
// Thread safety: every operation is static and keeps no state; call from any
// thread.
// Ownership: a packed buffer belongs to the caller until FreeBuffer. An
// unpacked message points into the caller's buffer and lives as long as it
// does.
// Failure: every refusal throws CSSOException (out of memory in the SSO packer
// throws a copy of CSSOException::m_xn_OutOfMemXn); a text that the core
// library cannot convert lets its CCodesetException through. A buffer is
// never read outside its given length. See each operation for what its
// out-arguments hold afterwards. A refused buffer's exception carries error
// code 49709 and empty details; set TAMLIB_TRACE=stderr to see why: the
// trace says which field was refused and for what.
#ifndef QUONSECURITYLITE_SSOBUFFERHELPER_H_
#define QUONSECURITYLITE_SSOBUFFERHELPER_H_

#include <cstdint>

#include "QUONSecurityLite/Export.h"
#include "QUONSecurityLite/SSOException.h"
#include "tamlib/strings.h"

namespace QuonlibsecurityLite103 {

// Packs and unpacks SSO buffers and logon token buffers; static functions only.
class QUONSECURITY_EXPORT CSSOBufferHelper {
 public:
  // The class holds nothing: assigning does nothing.
  CSSOBufferHelper& operator=(const CSSOBufferHelper&);

  // The first byte, or 0 when the buffer is null or empty.
  static unsigned char GetBufferType(const unsigned char* i_pBuffer,
                                     uint64_t i_lBufferLength);
  // True when the first byte is an SSO kind (1 to 99).
  static bool IsSSOBuffer(const unsigned char* i_pBuffer,
                          uint64_t i_lBufferLength);

  // Packs an SSO buffer. REQUIRES: 1 <= kind <= 99, first ID text not empty,
  // both out-arguments non-null, a null message only with messageLength 0.
  // The texts must convert (no U+0000, no unpaired surrogate) and hold no
  // line feed, which separates them in the buffer; the buffer must fit in
  // 4,294,967,295 bytes. *o_ppBuffer should hold null on entry.
  // On success *o_ppBuffer holds a new block of *pOutLength bytes.
  // On failure a non-null block in *o_ppBuffer (even one the caller passed
  // in) is freed and both are reset (null and 0) before the exception leaves.
  static void PackBuffer(unsigned char i_kind,
                         const TamLib201::SWCharString& i_ssId1,
                         const TamLib201::SWCharString& i_ssId2,
                         const TamLib201::SWCharString& i_ssId3,
                         const TamLib201::SWCharString& i_ssId4,
                         const unsigned char* i_pMessage,
                         uint32_t messageLength, unsigned char** o_ppBuffer,
                         uint64_t* pOutLength);

  // Reads an SSO buffer. The kind is set to 0 first and to the buffer's kind
  // on success. *o_ppMessage points into i_pBuffer, or is null when the
  // message is empty. Refuses a buffer whose ID field or message runs past
  // its end, and an ID field that is empty, that does not end in its only
  // zero byte, or that does not hold exactly four texts. On failure the ID
  // texts and the message out-arguments are unchanged.
  static void UnPackBuffer(
      const unsigned char* i_pBuffer, uint64_t i_lBufferLength,
      TamLib201::SWCharString& o_ssId1, TamLib201::SWCharString& o_ssId2,
      TamLib201::SWCharString& o_ssId3, TamLib201::SWCharString& o_ssId4,
      unsigned char& o_kind, const unsigned char** o_ppMessage,
      uint32_t* o_pMessageLength);

  // Packs a logon token buffer. Either text may be empty; both must convert
  // and the buffer must fit in 4,294,967,295 bytes. On success *o_ppBuffer
  // holds a new block of *o_plBufferLength bytes (a block it held before is
  // not released); on failure both keep their values.
  static void PackBuffer(const TamLib201::SWCharString& i_ssLogonToken,
                         const TamLib201::SWCharString& i_ssServerID,
                         unsigned char** o_ppBuffer,
                         uint64_t* o_plBufferLength);

  // Reads a logon token buffer. Refuses one whose first byte is not 100, one
  // shorter than 9 bytes, one whose token or server ID runs past its end,
  // and a field that does not end in a zero byte or holds one before its
  // end: each field is exactly one text and its zero byte. On failure both
  // texts keep their values.
  static void UnPackBuffer(const unsigned char* i_pBuffer,
                           uint64_t i_lBufferLength,
                           TamLib201::SWCharString& o_ssLogonToken,
                           TamLib201::SWCharString& o_ssServerID);

  // Frees a packed buffer and nulls the variable; null-safe, never throws.
  static void FreeBuffer(unsigned char** io_ppBuffer);
};

}  // namespace QuonlibsecurityLite103

#endif  // QUONSECURITYLITE_SSOBUFFERHELPER_H_
