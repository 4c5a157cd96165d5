// The session manager: the singleton, package initialisation and termination,
// and the security-context operations.

#include "src/session/SSOSessionManagerImpl.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "QUONSecurityLite/ErrorCodes.h"
#include "QUONSecurityLite/SSOException.h"
#include "src/foundations/Diagnostics.h"
#include "src/foundations/ExceptionImpl.h"
#include "src/foundations/TextConversion.h"
#include "tamlib/services.h"

namespace QuonlibsecurityLite103 {

namespace {

using TamLib201::CReadLocker;
using TamLib201::CSLocker;
using TamLib201::CWriteLocker;
using TamLib201::SWCharString;

[[noreturn]] void ThrowNotReady() { throw InternalException(kErrorNotReady); }

// Calls a wrapper operation and hands its CSSOException on as an
// InternalException made from it; anything else passes unchanged.
template <typename Result, typename... Params, typename... Args>
Result GuardedCall(CSSOWrapper& i_wrapper,
                   Result (CSSOWrapper::*i_op)(Params...), Args&&... i_args) {
  try {
    return (i_wrapper.*i_op)(std::forward<Args>(i_args)...);
  } catch (const CSSOException& xn) {
    throw InternalException(xn);
  }
}

template <typename ParasArray>
SSOSessionManagerImpl::ParasPtr MakeParasSeq(const ParasArray& i_params) {
  try {
    return SSOSessionManagerImpl::ParasPtr(new SmartParasSeq(i_params));
  } catch (const std::bad_alloc&) {
    InternalException::ThrowOutOfMemoryXn();
  }
}

[[noreturn]] void ThrowPreInitOutOfMemory() {
  QUON_ASSERT_TEXT(
      false, "0",
      "libquonsecurity : SSOSessionManagerImpl::PreInit() -- out of memory.");
  InternalException::ThrowOutOfMemoryXn();
}

// What the trace of an unknown key shows instead of the key: a session key
// is a credential, so nothing of its text, only its length.
SWCharString MaskedToken(const SWCharString& i_ssToken) {
  SWCharString ssMasked(u"<token of ");
  ssMasked += TamLib201::SWCharStringConv::ToString(i_ssToken.length());
  ssMasked += u" characters>";
  return ssMasked;
}

// The session key: the marker followed by the plug-in's key. Built from the
// marker's text rather than by copying the marker: every thread would count
// the one shared marker block up and down, and its line would bounce between
// their cores on every acquire.
SWCharString WithMarker(const SWCharString& i_ssKey) {
  const size_t markerLength = g_ssSessionKeyMarker.length();
  const size_t length = markerLength + i_ssKey.length();
  constexpr size_t kStackUnits = 256;
  char16_t onStack[kStackUnits];
  std::u16string onHeap;
  char16_t* joined = onStack;
  if (length > kStackUnits) {
    onHeap.resize(length);
    joined = onHeap.data();
  }
  std::memcpy(joined, g_ssSessionKeyMarker.c_str(),
              markerLength * sizeof(char16_t));
  std::memcpy(joined + markerLength, i_ssKey.c_str(),
              i_ssKey.length() * sizeof(char16_t));
  return SWCharString(joined, length);
}

// Hands a key that the plug-in handed out back to it, if there is one. The
// failure being reported is what the caller needs to hear about; a failure
// to take the key back must not replace it.
void HandBackQuietly(CSSOWrapper& i_wrapper, char16_t*& io_pszKey) {
  if (io_pszKey == nullptr) return;
  try {
    i_wrapper.FreeString(io_pszKey);
  } catch (...) {
  }
  io_pszKey = nullptr;
}

// Releases a context that the plug-in created for a call that fails: its
// caller never receives the key, so nobody else could release it before
// TermPackage. As with the key, the failure on its way out is what the caller
// must hear about, and a failed release must not replace it. An empty key
// names nothing the plug-in could look up.
void ReleaseUnclaimedContext(CSSOWrapper& i_wrapper,
                             const char16_t* i_pszPluginKey) {
  if (i_pszPluginKey == nullptr || *i_pszPluginKey == u'\0') return;
  try {
    i_wrapper.ReleaseSecurityContext(i_pszPluginKey);
  } catch (...) {
  }
}

// Copies the key of the context the plug-in has just created and hands the
// plug-in's string back at once, also when the copy fails; from then on only
// the copy is used. Either failure releases the context first.
SWCharString TakePluginKey(CSSOWrapper& i_wrapper, char16_t* i_pszPluginKey) {
  SWCharString ssKey;
  try {
    ssKey = SWCharString(i_pszPluginKey);
  } catch (...) {
    ReleaseUnclaimedContext(i_wrapper, i_pszPluginKey);
    i_wrapper.FreeString(i_pszPluginKey);
    throw;
  }
  try {
    i_wrapper.FreeString(i_pszPluginKey);
  } catch (...) {
    ReleaseUnclaimedContext(i_wrapper, ssKey.c_str());
    throw;
  }
  return ssKey;
}

// The session key in the caller's width.
void StoreSessionKey(const SWCharString& i_ssSessionKey,
                     SmartWCharString& o_sessionKey) {
  o_sessionKey = ToSmartWChar(i_ssSessionKey);
}
void StoreSessionKey(const SWCharString& i_ssSessionKey,
                     SmartAnsiString& o_sessionKey) {
  o_sessionKey = WideToNarrow(i_ssSessionKey.c_str());
}

}  // namespace

SSOSessionManagerImpl* SSOSessionManagerImpl::s_pSingleton = nullptr;

SSOSessionManager::~SSOSessionManager() = default;

SSOSessionManager* SSOSessionManager::instance() {
  CSLocker locker(g_instanceLock);
  SSOSessionManagerImpl*& s_pSingleton = SSOSessionManagerImpl::s_pSingleton;
  if (s_pSingleton != nullptr) return s_pSingleton;
  try {
    s_pSingleton = new SSOSessionManagerImpl();
  } catch (const std::bad_alloc&) {
    QUON_ASSERT_TEXT(
        false, "0",
        "libquonsecurity: SSOSessionManagerImpl::Instance() -- out of memory!");
    s_pSingleton = nullptr;
    InternalException::ThrowOutOfMemoryXn();
  }
  QUON_ASSERT(s_pSingleton);
  if (s_pSingleton == nullptr) ThrowNotReady();
  return s_pSingleton;
}

SSOSessionManagerImpl::SSOSessionManagerImpl() : m_eType(UNINITIALIZED) {}

// Only the last user of the object destroys it, so no other thread can hold
// or wait for m_lock: the shutdown runs without it.
SSOSessionManagerImpl::~SSOSessionManagerImpl() NO_THREAD_SAFETY_ANALYSIS {
  try {
    TermPackageNoLock();
  } catch (...) {
  }
}

SSOSessionManager::ManagerType SSOSessionManagerImpl::GetType() {
  CReadLocker locker(m_lock);
  return m_eType;
}

void SSOSessionManagerImpl::InitPackage() {
  CWriteLocker locker(m_lock);
  if (m_eType != UNINITIALIZED || m_pParameterCache || m_pDLLWrapper) {
    ThrowNotReady();
  }
  TamLib201::SLogger::Initialize();
  TamLib201::SResManager::Initialize();
  QUON_TRACE(
      u"libquonsecurity : SSOSessionManagerImpl::InitPackage() -- Attempting "
      u"initialization as an unmanaged server.");
  try {
    PreInit();
    QUON_ASSERT(m_pParameterCache);
    QUON_ASSERT(m_pDLLWrapper);
    m_eType = UNMANAGED_SERVER;
    QUON_TRACE(
        u"libquonsecurity : SSOSessionManagerImpl::InitPackage() -- "
        u"Initialized as an unmanaged server.");
  } catch (...) {
    QUON_TRACE(
        u"libquonsecurity : SSOSessionManagerImpl::InitPackage() -- "
        u"Initialized as an unmanaged server failed.");
    m_pParameterCache.reset();
    m_pDLLWrapper.reset();
    m_eType = UNINITIALIZED;
    TamLib201::SResManager::Terminate();
    TamLib201::SLogger::Terminate();
    throw;
  }
}

void SSOSessionManagerImpl::PreInit() {
  try {
    if (!m_pParameterCache) {
      try {
        m_pParameterCache = new ParameterCache();
      } catch (const std::bad_alloc&) {
        ThrowPreInitOutOfMemory();
      }
    }
    QUON_ASSERT(m_pParameterCache);
    if (!m_pParameterCache) ThrowNotReady();

    if (!m_pDLLWrapper) {
      try {
        m_pDLLWrapper = new CSSOWrapper();
      } catch (const std::bad_alloc&) {
        ThrowPreInitOutOfMemory();
      } catch (const CSSOException& xn) {
        throw InternalException(xn);
      }
    }
    QUON_ASSERT(m_pDLLWrapper);
    if (!m_pDLLWrapper) ThrowNotReady();

    GuardedCall(*m_pDLLWrapper, &CSSOWrapper::InitPackage);
  } catch (...) {
    m_pParameterCache.reset();
    m_pDLLWrapper.reset();
    throw;
  }
}

void SSOSessionManagerImpl::TermPackage() {
  CWriteLocker locker(m_lock);
  QUON_TRACE(
      u"libquonsecurity : SSOSessionManagerImpl::TermPackage() -- Shutting "
      u"down...");
  if (m_eType == UNINITIALIZED) {
    QUON_TRACE(
        u"libquonsecurity : SSOSessionManagerImpl::TermPackage() -- Called on "
        u"an uninitialized SSOSessionManager!");
    ThrowNotReady();
  }
  TermPackageNoLock();
}

void SSOSessionManagerImpl::TermPackageNoLock() {
  if (m_eType == UNINITIALIZED) return;
  if (m_pDLLWrapper) {
    try {
      m_pDLLWrapper->TermPackage();
    } catch (...) {
      // Shutdown goes on whatever the plug-in's termination did.
      QUON_TRACE(
          u"SSOSessionManagerImpl::TermPackageNoLock(): caught xn from "
          u"m_pDLLWrapper->TermPackage()");
    }
  }
  m_pDLLWrapper.reset();
  m_pParameterCache.reset();
  m_eType = UNINITIALIZED;
  TamLib201::SResManager::Terminate();
  TamLib201::SLogger::Terminate();
}

CSSOWrapper& SSOSessionManagerImpl::LoadedWrapper(const char* i_pszNotLoaded) {
  if (m_eType == UNINITIALIZED) ThrowNotReady();
  if (!m_pDLLWrapper) {
    QUON_ASSERT_TEXT(false, "0", i_pszNotLoaded);
    ThrowNotReady();
  }
  return *m_pDLLWrapper;
}

// --- Parameters ------------------------------------------------------------

void SSOSessionManagerImpl::SetParameters(const SmartAnsiString& i_key,
                                          const AnsiParasArray& i_params) {
  CReadLocker locker(m_lock);
  QUON_ASSERT(m_eType != UNINITIALIZED);
  QUON_ASSERT(m_pParameterCache);
  if (m_eType == UNINITIALIZED || !m_pParameterCache) ThrowNotReady();
  m_pParameterCache->SetParameters(i_key, i_params);
}

void SSOSessionManagerImpl::SetParameters(const SmartWCharString& i_key,
                                          const WCharParasArray& i_params) {
  CReadLocker locker(m_lock);
  QUON_ASSERT(m_eType != UNINITIALIZED);
  QUON_ASSERT(m_pParameterCache);
  if (m_eType == UNINITIALIZED || !m_pParameterCache) ThrowNotReady();
  m_pParameterCache->SetParameters(i_key, i_params);
}

// --- Tokens and session keys -------------------------------------------------

void SSOSessionManagerImpl::AcquireContext(const SmartWCharString& i_token,
                                           SmartWCharString& o_sessionKey) {
  CReadLocker locker(m_lock);
  if (m_eType == UNINITIALIZED) ThrowNotReady();

  const SWCharString ssToken = ToSWChar(i_token);
  if (ssToken.isEmpty()) {
    QUON_TRACE(
        u"libquonsecurity: SSOSessionManagerImpl::AcquireContext() -- Empty "
        u"token.");
    throw InternalException(kErrorInconsistency);
  }
  if (!ssToken.find(g_ssSessionKeyMarker)) {
    QUON_TRACE(
        u"libquonsecurity: SSOSessionManagerImpl::AcquireContext() -- Passed a "
        u"VX Logon Token in unmanaged mode.");
    ThrowNotReady();
  }
  // The state is initialised, so the wrapper is there.
  if (!GuardedCall(*m_pDLLWrapper, &CSSOWrapper::LookupSecurityContext,
                   ssToken.c_str())) {
    QUON_TRACE(
        u"libquonsecurity: SSOSessionManagerImpl::AcquireContext() -- Token is "
        u"not a VX Logon Token and is not in cache: %1",
        MaskedToken(ssToken));
    throw InternalException(kErrorUnknownToken);
  }
  const SWCharString& ssSessionKey = ssToken;
  QUON_ASSERT(!ssSessionKey.isEmpty());
  o_sessionKey = ToSmartWChar(ssSessionKey);
}

void SSOSessionManagerImpl::AcquireContext(const SmartAnsiString& i_token,
                                           SmartAnsiString& o_sessionKey) {
  SmartWCharString sessionKey;
  AcquireContext(NarrowToWide(i_token.c_str()), sessionKey);
  o_sessionKey = WideToNarrow(sessionKey.c_str());
}

void SSOSessionManagerImpl::AcquireCurrentSecurityContext(
    const SmartWCharString& i_name, const WCharParasArray& i_params,
    SmartWCharString& o_sessionKey) {
  const ParasPtr pParas = MakeParasSeq(i_params);
  AcquireCurrentSecurityContextHelper(ToSWChar(i_name), pParas, o_sessionKey);
}

void SSOSessionManagerImpl::AcquireCurrentSecurityContext(
    const SmartAnsiString& i_name, const AnsiParasArray& i_params,
    SmartAnsiString& o_sessionKey) {
  const ParasPtr pParas = MakeParasSeq(i_params);
  AcquireCurrentSecurityContextHelper(NarrowToSWChar(i_name.c_str()), pParas,
                                      o_sessionKey);
}

template <typename SmartText>
void SSOSessionManagerImpl::AcquireCurrentSecurityContextHelper(
    const SWCharString& i_ssName, ParasPtr i_pParas, SmartText& o_sessionKey) {
  CReadLocker locker(m_lock);
  CSSOWrapper& wrapper = LoadedWrapper(
      "libquonsecurity: "
      "SSOSessionManagerImpl::AcquireCurrentSecurityContextHelper() -- Tesmo "
      "plugin not loaded!");

  char16_t* pSessionKey = nullptr;
  try {
    wrapper.AcquireCurrentSecurityContext(
        i_ssName.c_str(), i_pParas ? i_pParas->GetList() : nullptr,
        &pSessionKey);
  } catch (const CSSOException& xn) {
    HandBackQuietly(wrapper, pSessionKey);
    throw InternalException(xn);
  } catch (...) {
    // Memory ran out while the wrapper described the plug-in's failure: the
    // key the plug-in handed out still goes back to it.
    HandBackQuietly(wrapper, pSessionKey);
    throw;
  }
  QUON_ASSERT(pSessionKey);
  if (pSessionKey == nullptr) throw InternalException(kErrorInconsistency);

  // The plug-in holds a context for this call from here on: until the caller
  // has its session key, every failure releases it again.
  const SWCharString ssKey = TakePluginKey(wrapper, pSessionKey);
  QUON_ASSERT(!ssKey.isEmpty());
  if (ssKey.isEmpty()) throw InternalException(kErrorInconsistency);
  try {
    const SWCharString ssSessionKey = WithMarker(ssKey);
    GuardedCall(wrapper, &CSSOWrapper::AssociateSecurityContext, ssKey.c_str(),
                ssSessionKey.c_str());
    StoreSessionKey(ssSessionKey, o_sessionKey);
  } catch (...) {
    ReleaseUnclaimedContext(wrapper, ssKey.c_str());
    throw;
  }
}

// --- Release, impersonate, revert
// ---------------------------------------------

void SSOSessionManagerImpl::ReleaseSecurityContext(
    const SmartWCharString& i_sessionKey) {
  CReadLocker locker(m_lock);
  GuardedCall(LoadedWrapper("libquonsecurity: "
                            "SSOSessionManagerImpl::ReleaseSecurityContext() "
                            "-- Tesmo plugin not loaded!"),
              &CSSOWrapper::ReleaseSecurityContext, i_sessionKey.c_str());
}

void SSOSessionManagerImpl::ReleaseSecurityContext(
    const SmartAnsiString& i_sessionKey) {
  ReleaseSecurityContext(NarrowToWide(i_sessionKey.c_str()));
}

void SSOSessionManagerImpl::ReleaseAllSecurityContexts() {
  CReadLocker locker(m_lock);
  GuardedCall(LoadedWrapper("libquonsecurity: "
                            "SSOSessionManagerImpl::ReleaseAllSecurityContexts("
                            ") -- Tesmo plugin not loaded!"),
              &CSSOWrapper::ReleaseAllSecurityContexts);
}

void SSOSessionManagerImpl::Impersonate(const SmartWCharString& i_sessionKey) {
  CReadLocker locker(m_lock);
  GuardedCall(LoadedWrapper("libquonsecurity: "
                            "SSOSessionManagerImpl::Impersonate() -- Tesmo "
                            "plugin not loaded!"),
              &CSSOWrapper::Impersonate, i_sessionKey.c_str());
}

void SSOSessionManagerImpl::Impersonate(const SmartAnsiString& i_sessionKey) {
  Impersonate(NarrowToWide(i_sessionKey.c_str()));
}

void SSOSessionManagerImpl::Revert(const SmartWCharString& i_sessionKey) {
  CReadLocker locker(m_lock);
  GuardedCall(LoadedWrapper("libquonsecurity: SSOSessionManagerImpl::Revert() "
                            "-- Tesmo plugin not loaded!"),
              &CSSOWrapper::Revert, i_sessionKey.c_str());
}

void SSOSessionManagerImpl::Revert(const SmartAnsiString& i_sessionKey) {
  Revert(NarrowToWide(i_sessionKey.c_str()));
}

}  // namespace QuonlibsecurityLite103
