// consumer: a caller of an installed libQUONSecurityLitew-1-3 that uses only
// its exported interface. It prints one line per check and exits 0 only when
// every check holds, 1 otherwise.
//
// The checks reach what a caller depends on across the library boundary: the
// singleton, a virtual call through the abstract manager, catching the
// library's exceptions by their exported types, and the buffer helpers.

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "QUONSecurityLite/InterfaceTypes.h"
#include "QUONSecurityLite/SSOBufferHelper.h"
#include "QUONSecurityLite/SSOException.h"
#include "QUONSecurityLite/SSOSessionManager.h"
#include "QUONSecurityLite/SSOWrapper.h"
#include "QUONSecurityLite/SessionManagerException.h"
// Plug-in authors include it on its own; its layout checks run here too.
#include "QUONSecurityLite/TesmoPlugin.h"
#include "tamlib/strings.h"

namespace {

namespace quon = QuonlibsecurityLite103;
using TamLib201::SWCharString;

// The session manager's code for "not ready for the call".
constexpr int32_t kNotReady = 61219;
constexpr unsigned char kKind = 7;

int g_failures = 0;

void Report(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) ++g_failures;
}

bool ManagerIsOneUninitialisedObject() {
  quon::SSOSessionManager* manager = quon::SSOSessionManager::instance();
  return manager != nullptr && manager == quon::SSOSessionManager::instance() &&
         manager->GetType() == quon::SSOSessionManager::UNINITIALIZED;
}

// Before InitPackage every operation is refused with 61219.
bool RefusesCallBeforeInitPackage() {
  try {
    quon::SSOSessionManager::instance()->ReleaseAllSecurityContexts();
  } catch (const quon::SessionManagerException& e) {
    quon::SmartAnsiString details;
    e.GetErrorDetails(details);
    std::printf("  caught SessionManagerException %d: %s\n",
                static_cast<int>(e.GetErrorCode()), details.c_str());
    return e.GetErrorCode() == kNotReady;
  }
  std::printf("  ReleaseAllSecurityContexts did not throw\n");
  return false;
}

struct PackedBuffer {
  PackedBuffer() = default;
  PackedBuffer(const PackedBuffer&) = delete;
  PackedBuffer& operator=(const PackedBuffer&) = delete;
  ~PackedBuffer() { quon::CSSOBufferHelper::FreeBuffer(&bytes); }

  unsigned char* bytes = nullptr;
  uint64_t length = 0;
};

// The second ID text lies outside ASCII, up to a supplementary character.
constexpr char16_t kId1[] = u"alice";
constexpr char16_t kId2[] = u"Zo\u00eb \u65e5\u672c \U0001F511";
constexpr char16_t kId3[] = u"server-1";
constexpr unsigned char kMessage[] = {0x00, 0x01, 0x7f, 0x80, 0xfe, 0xff};

bool PackSsoBuffer(PackedBuffer& packed) {
  try {
    quon::CSSOBufferHelper::PackBuffer(kKind, kId1, kId2, kId3, SWCharString(),
                                       kMessage, sizeof kMessage, &packed.bytes,
                                       &packed.length);
  } catch (const quon::CSSOException& e) {
    std::printf("  PackBuffer refused: error code %d\n",
                static_cast<int>(e.m_lErrorCode));
    return false;
  }
  return packed.bytes != nullptr && packed.length > sizeof kMessage;
}

bool SsoBufferRoundTrips(const PackedBuffer& packed) {
  SWCharString id1, id2, id3, id4(u"unchanged");
  unsigned char kind = 0;
  const unsigned char* message = nullptr;
  uint32_t messageLength = 0;
  try {
    quon::CSSOBufferHelper::UnPackBuffer(packed.bytes, packed.length, id1, id2,
                                         id3, id4, kind, &message,
                                         &messageLength);
  } catch (const quon::CSSOException& e) {
    std::printf("  UnPackBuffer refused: error code %d\n",
                static_cast<int>(e.m_lErrorCode));
    return false;
  }
  return quon::CSSOBufferHelper::GetBufferType(packed.bytes, packed.length) ==
             kKind &&
         quon::CSSOBufferHelper::IsSSOBuffer(packed.bytes, packed.length) &&
         kind == kKind && id1 == kId1 && id2 == kId2 && id3 == kId3 &&
         id4.isEmpty() && messageLength == sizeof kMessage &&
         message != nullptr &&
         std::memcmp(message, kMessage, sizeof kMessage) == 0;
}

// A buffer cut short by one byte: its message runs past the end.
bool RefusesTruncatedBuffer(const PackedBuffer& packed) {
  SWCharString id1, id2, id3, id4;
  unsigned char kind = 0;
  const unsigned char* message = nullptr;
  uint32_t messageLength = 0;
  try {
    quon::CSSOBufferHelper::UnPackBuffer(packed.bytes, packed.length - 1, id1,
                                         id2, id3, id4, kind, &message,
                                         &messageLength);
  } catch (const quon::CSSOException& e) {
    std::printf("  caught CSSOException %d\n",
                static_cast<int>(e.m_lErrorCode));
    return kind == 0;
  }
  std::printf("  a truncated buffer was accepted\n");
  return false;
}

}  // namespace

int main() {
  Report(ManagerIsOneUninitialisedObject(),
         "SSOSessionManager::instance() is one object, UNINITIALIZED");
  Report(
      RefusesCallBeforeInitPackage(),
      "an operation before InitPackage throws SessionManagerException 61219");

  PackedBuffer packed;
  const bool isPacked = PackSsoBuffer(packed);
  Report(isPacked, "CSSOBufferHelper packs an SSO buffer");
  if (isPacked) {
    Report(SsoBufferRoundTrips(packed),
           "the SSO buffer unpacks to what was packed");
    Report(RefusesTruncatedBuffer(packed),
           "a truncated SSO buffer throws CSSOException");
  }
  quon::CSSOBufferHelper::FreeBuffer(&packed.bytes);
  Report(packed.bytes == nullptr, "FreeBuffer nulls the variable");

  if (g_failures != 0) {
    std::printf("consumer: %d check(s) FAILED\n", g_failures);
    return 1;
  }
  std::printf("consumer: all checks passed\n");
  return 0;
}
