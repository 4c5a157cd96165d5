// CSSOWrapper: finding, loading and unloading the SSO provider plug-in,
// guarding every call into it and turning its error results into exceptions.

#include <cstddef>
#include <memory>
#include <new>

#include "QUONSecurityLite/SSOException.h"
#include "QUONSecurityLite/SSOWrapper.h"
#include "QUONSecurityLite/TesmoPlugin.h"
#include "src/foundations/AbsolutePath.h"
#include "src/foundations/Diagnostics.h"
#include "tamlib/exception.h"
#include "tamlib/registry.h"
#include "tamlib/shared_library.h"
#include "tamlib/strings.h"

namespace QuonlibsecurityLite103 {

namespace {

using TamLib201::CSharedLibrary;
using TamLib201::CSharedLibraryException;
using TamLib201::SFileSys;
using TamLib201::SWCharString;
using TamLib201::SWCharStringConv;

constexpr char16_t kPluginBaseName[] = u"Tesmo";
constexpr char16_t kPluginExtension[] = u".dll";
constexpr char16_t kRegistryKey[] = u"Korvane";
constexpr char16_t kRegistryPathValue[] = u"Path";
constexpr char16_t kNoInstallDir[] =
    u"GetInstallDir() failed to get install directory from registry";

bool IsError(uint32_t i_ulResult) {
  return i_ulResult >= TESMO_RESULT_FIRST_ERROR;
}

// A plain success of a login step becomes "done" when the step produced no
// output buffer and "continue" otherwise.
uint32_t JudgeLoginSuccess(uint32_t i_ulResult, unsigned char** o_ppBytes) {
  if (i_ulResult != TESMO_RESULT_OK) return i_ulResult;
  const bool bNoOutput = o_ppBytes != nullptr && *o_ppBytes == nullptr;
  return bNoOutput ? TESMO_RESULT_DONE : TESMO_RESULT_CONTINUE;
}

SWCharString CSharedLibraryXnText(const char16_t* i_pszPrefix,
                                  const CSharedLibraryException& i_xn) {
  SWCharString ssText(i_pszPrefix);
  ssText += u"errcode: ";
  ssText += SWCharStringConv::ToString(i_xn.m_lErrorCode, 10);
  ssText += u"; reason: ";
  ssText += i_xn.m_ssReason;
  return ssText;
}

// A record carries a few message arguments; a chain this long is a fault of
// the plug-in's, and it is cut here rather than copied.
constexpr size_t kMaxErrorArgChain = 4096;

// How much of an argument chain to read, and why it ends there.
struct ArgChainCut {
  enum Reason { kEnd, kLoop, kTooLong };
  size_t nodes;
  Reason reason;
};

// Measures the chain from `i_pFirst` in constant memory: up to its end, up to
// its last distinct node when it loops back on itself (Brent's cycle
// detection), or kMaxErrorArgChain nodes, whichever comes first.
ArgChainCut MeasureArgChain(const SSOErrorArg* i_pFirst) {
  if (i_pFirst == nullptr) return {0, ArgChainCut::kEnd};
  // `hare` walks the chain; `tortoise` waits at the node where the current
  // power of two began. Every loop of at most kMaxErrorArgChain distinct
  // nodes is met before the power passes twice that.
  const SSOErrorArg* tortoise = i_pFirst;
  const SSOErrorArg* hare = i_pFirst->pNext;
  size_t hareIndex = 1;
  size_t power = 1;
  size_t loopLength = 1;
  while (hare != tortoise) {
    if (hare == nullptr) {
      if (hareIndex <= kMaxErrorArgChain) return {hareIndex, ArgChainCut::kEnd};
      return {kMaxErrorArgChain, ArgChainCut::kTooLong};
    }
    if (power == loopLength) {
      if (power >= 2 * kMaxErrorArgChain) {
        return {kMaxErrorArgChain, ArgChainCut::kTooLong};
      }
      tortoise = hare;
      power *= 2;
      loopLength = 0;
    }
    hare = hare->pNext;
    ++hareIndex;
    ++loopLength;
  }
  // The loop has `loopLength` nodes; two walkers that far apart first meet
  // where it begins, after the nodes that lead into it.
  const SSOErrorArg* ahead = i_pFirst;
  for (size_t i = 0; i < loopLength; ++i) ahead = ahead->pNext;
  size_t leadIn = 0;
  for (const SSOErrorArg* behind = i_pFirst; behind != ahead; ++leadIn) {
    behind = behind->pNext;
    ahead = ahead->pNext;
  }
  const size_t distinct = leadIn + loopLength;
  if (distinct > kMaxErrorArgChain) {
    return {kMaxErrorArgChain, ArgChainCut::kTooLong};
  }
  return {distinct, ArgChainCut::kLoop};
}

void TraceArgChainCut(const ArgChainCut& i_cut) {
  if (i_cut.reason == ArgChainCut::kLoop) {
    QUON_TRACE(
        u"CSSOWrapper::GetError() -- the argument chain of Tesmo GetError "
        u"loops back after %1 arguments; it is cut there.",
        static_cast<unsigned long>(i_cut.nodes));
  } else if (i_cut.reason == ArgChainCut::kTooLong) {
    QUON_TRACE(
        u"CSSOWrapper::GetError() -- the argument chain of Tesmo GetError "
        u"goes on past %1 arguments; it is cut there.",
        static_cast<unsigned long>(i_cut.nodes));
  }
}

// Copies the plug-in's description out of its record, every argument in
// chain order. A chain that loops or never ends would keep the caller, who
// may hold the manager's lock, walking for ever; it is cut where it loops
// back or at kMaxErrorArgChain. May throw std::bad_alloc; the record itself
// is only read.
void CopyErrorRecord(const SSOErrorRecord& i_record,
                     CSSOWrapper::CErrInfo& o_info) {
  o_info.m_lErrorCode = i_record.msgCode;
  if (i_record.pszDetails != nullptr) {
    o_info.m_ssDetails.fromWChar(i_record.pszDetails);
  } else {
    o_info.m_ssDetails = SWCharString();
  }
  const ArgChainCut cut = MeasureArgChain(i_record.pArgs);
  TraceArgChainCut(cut);
  const size_t nParams = cut.nodes;
  QUON_ASSERT(nParams <= 3, "Tesmo GetError returned too many arguments");
  o_info.m_args.SetSize(nParams);
  const SSOErrorArg* pArg = i_record.pArgs;
  for (size_t i = 0; i < nParams; ++i, pArg = pArg->pNext) {
    o_info.m_args[i].fromWChar(pArg->pszText);
  }
}

}  // namespace

CSSOWrapper::HalvernSetupRegistry::HalvernSetupRegistry()
    : TamLib201::CompanyRegistry(kRegistryKey, true) {}

CSSOWrapper::HalvernSetupRegistry::~HalvernSetupRegistry() = default;

CSSOWrapper::CSSOWrapper() : m_ssPackageName(kPluginBaseName) {}

// No other thread can hold or wait for m_lock while the wrapper is destroyed,
// so Term runs without it.
CSSOWrapper::~CSSOWrapper() NO_THREAD_SAFETY_ANALYSIS {
  Term();
  UnloadDLL();
}

void CSSOWrapper::SetPackageName(const SWCharString& i_ssName) {
  m_ssPackageName = i_ssName;
}

SWCharString CSSOWrapper::GetInstallDir() {
  const HalvernSetupRegistry registry;
  const SWCharString ssValue = registry.ReadValue(kRegistryPathValue);
  if (ssValue.isEmpty()) ThrowException(SWCharString(kNoInstallDir));
  // A relative directory would be found from wherever the process happens
  // to be when it loads the plug-in.
  if (!IsAbsolutePath({ssValue.c_str(), ssValue.length()})) {
    QUON_TRACE(u"GetInstallDir() -- Path %1 is not an absolute path.", ssValue);
    ThrowException(SWCharString(kNoInstallDir));
  }
  SWCharString ssPath = ssValue;
  QUON_ASSERT(SFileSys::exists(ssPath) && SFileSys::isDir(ssPath),
              "Platform binaries directory not valid.");
  if (!SFileSys::isDir(ssPath)) {
    ThrowException(u"GetInstallDir() failed: " + ssPath +
                   u" is not a directory.");
  }
  return ssPath;
}

SWCharString CSSOWrapper::GetPluginName() {
  SWCharString ssName(kPluginBaseName);
  ssName += kPluginExtension;
  return ssName;
}

void CSSOWrapper::InitPackage() {
  if (IsInitialized()) return;
  TamLib201::CWriteLocker locker(m_lock);
  // Another thread may have finished while this one waited for the lock.
  if (m_bInitialized) return;
  const SWCharString ssPath =
      TamLib201::MakePath(nullptr, GetInstallDir(), GetPluginName(), nullptr);
  LoadDLL(ssPath);
  Init();
}

void CSSOWrapper::TermPackage() {
  if (!IsInitialized()) return;
  TamLib201::CWriteLocker locker(m_lock);
  if (m_bInitialized) Term();
  QUON_ASSERT(!m_bInitialized);
  UnloadDLL();
}

bool CSSOWrapper::IsInitialized() {
  // The thread that holds m_lock exclusively (Init's error path) may take it
  // shared as well without blocking.
  TamLib201::CReadLocker locker(m_lock);
  return m_bInitialized;
}

void CSSOWrapper::LoadDLL(const SWCharString& i_ssPath) {
  if (m_pSharedLib) return;
  try {
    try {
      try {
        m_pSharedLib = std::make_unique<CSharedLibrary>(
            i_ssPath, CSharedLibrary::kLoadNowLocal, true);
      } catch (const std::bad_alloc&) {
        m_pSharedLib = nullptr;
      }
      if (!m_pSharedLib || m_pSharedLib->GetFileName().isEmpty()) {
        ThrowException(u"LoadDLL() failed to load " + GetPluginName());
      }
      const CSharedLibrary& lib = *m_pSharedLib;
      // Each result goes into its member at once, in the list's order; a
      // missing entry point reads as null and is refused below.
#define QUON_RESOLVE(name, args) \
  m_FPTR_##name = reinterpret_cast<PFN_##name>(lib.GetFunction(#name, true));
      TESMO_ENTRY_POINTS(QUON_RESOLVE)
#undef QUON_RESOLVE
    } catch (const CSharedLibraryException& xn) {
      ThrowException(
          CSharedLibraryXnText(u"LoadDLL: caught CSharedLibraryXn: ", xn));
    }
    bool bAllResolved = true;
#define QUON_CHECK_RESOLVED(name, args) \
  bAllResolved = bAllResolved && m_FPTR_##name != nullptr;
    TESMO_ENTRY_POINTS(QUON_CHECK_RESOLVED)
#undef QUON_CHECK_RESOLVED
    if (!bAllResolved) {
      ThrowException(SWCharString(u"LoadDLL: failed to get all fcn ptrs"));
    }
  } catch (...) {
    // Whatever went wrong, leave nothing half loaded behind.
    UnloadDLL();
    throw;
  }
}

void CSSOWrapper::UnloadDLL() {
  if (!m_pSharedLib) return;
  try {
    m_pSharedLib->FreeLibrary();
    m_pSharedLib.reset();
#define QUON_CLEAR_FPTR(name, args) m_FPTR_##name = nullptr;
    TESMO_ENTRY_POINTS(QUON_CLEAR_FPTR)
#undef QUON_CLEAR_FPTR
  } catch (const CSharedLibraryException& xn) {
    // The loader refused: the library is still mapped, so its object and
    // entry points stay as they are.
    QUON_ASSERT(
        false, CSharedLibraryXnText(u"UnloadDLL: caught CSharedLibraryXn: ", xn)
                   .c_str());
  }
}

void CSSOWrapper::Init() {
  if (m_bInitialized || !m_pSharedLib) return;
  uint32_t ulResult = TESMO_RESULT_FIRST_ERROR;
  try {
    QUON_ASSERT(m_FPTR_SSOInitPackage);
    if (m_FPTR_SSOInitPackage != nullptr) ulResult = m_FPTR_SSOInitPackage();
  } catch (...) {
    ThrowException(
        SWCharString(u"Init: caught xn across DLL boundary -- InitPackage"));
  }
  if (!IsError(ulResult)) {
    m_bInitialized = true;
    return;
  }
  // The package is not initialised, so the code thrower ends in the
  // not-initialised exception without asking the plug-in.
  ThrowException(ulResult);
}

void CSSOWrapper::Term() {
  if (!m_bInitialized || !m_pSharedLib) return;
  try {
    QUON_ASSERT(m_FPTR_SSOTermPackage);
    if (m_FPTR_SSOTermPackage != nullptr) m_FPTR_SSOTermPackage();
  } catch (...) {
    // Termination goes on whatever the plug-in did.
  }
  m_bInitialized = false;
}

void CSSOWrapper::ThrowException(uint32_t i_ulCode) {
  if (!IsInitialized()) ThrowNotInitializedXn();
  CErrInfo info;
  GetError(i_ulCode, info);
  throw CSSOException(i_ulCode, info.m_lErrorCode, info.m_args,
                      info.m_ssDetails);
}

void CSSOWrapper::ThrowException(const SWCharString& i_ssText) {
  CSSOException::ThrowException(i_ssText);
}

void CSSOWrapper::ThrowNotInitializedXn() {
  ThrowException(SWCharString(u"Error: CSSOWrapper is not initialized."));
}

void CSSOWrapper::ThrowOutOfMemoryXn() { CSSOException::ThrowOutOfMemoryXn(); }

void CSSOWrapper::GetError(uint32_t i_ErrorCode, CErrInfo& o_info) {
  if (!IsInitialized()) ThrowNotInitializedXn();
  QUON_ASSERT(m_FPTR_SSOGetError && m_FPTR_SSOFreeError &&
              m_FPTR_SSOGetMessageContent);
  SSOErrorRecord* pXn = nullptr;
  try {
    if (m_FPTR_SSOGetError != nullptr) m_FPTR_SSOGetError(i_ErrorCode, &pXn);
  } catch (...) {
    ThrowException(SWCharString(
        u"ThrowException: caught xn across DLL boundary -- GetError"));
  }
  if (pXn == nullptr) throw CSSOException();
  QUON_ASSERT(i_ErrorCode == pXn->errCode);
  try {
    CopyErrorRecord(*pXn, o_info);
  } catch (...) {
    // Out of memory while copying: the record still goes back to its owner
    // before the failure travels on.
    try {
      if (m_FPTR_SSOFreeError != nullptr) m_FPTR_SSOFreeError(pXn);
    } catch (...) {
    }
    throw;
  }
  try {
    if (m_FPTR_SSOFreeError != nullptr) m_FPTR_SSOFreeError(pXn);
  } catch (...) {
    ThrowException(SWCharString(
        u"ThrowException: caught xn across DLL boundary -- FreeError"));
  }
}

template <typename Entry, typename... Args>
uint32_t CSSOWrapper::CallGuarded(Entry i_entry, const char* i_pszEntryName,
                                  const char16_t* i_pszCaughtText,
                                  Args... i_args) {
  if (!IsInitialized()) ThrowNotInitializedXn();
  // Stays an error result when the entry point is missing, which a loaded
  // wrapper never allows.
  uint32_t ulResult = TESMO_RESULT_FIRST_ERROR;
  // The plug-in may be a C++ library that throws: nothing foreign may cross
  // back into the caller.
  try {
    QUON_ASSERT_TEXT(i_entry != nullptr, i_pszEntryName);
    if (i_entry != nullptr) ulResult = i_entry(i_args...);
  } catch (...) {
    ThrowException(SWCharString(i_pszCaughtText));
  }
  return ulResult;
}

void CSSOWrapper::ThrowIfError(uint32_t i_ulResult) {
  if (IsError(i_ulResult)) ThrowException(i_ulResult);
}

// Calls the entry point `name` through its member, naming the member in the
// assertion report of a missing entry point.
#define QUON_GUARDED_CALL(name, caughtText, ...) \
  CallGuarded(m_FPTR_##name, "m_FPTR_" #name,    \
              caughtText __VA_OPT__(, ) __VA_ARGS__)

void CSSOWrapper::GetMessageContent(int32_t i_lCode, char16_t** o_ppText) {
  const uint32_t ulResult = QUON_GUARDED_CALL(
      SSOGetMessageContent, u"GetMessageContent: caught xn across DLL boundary",
      i_lCode, o_ppText);
  // Only reported: the caller must not rely on the text in that case.
  QUON_ASSERT_TEXT(!IsError(ulResult), "false", "GetMessageContent failed.");
}

void CSSOWrapper::InitSSOProvider(const char16_t* i_pszProvider,
                                  const linkedParasList* i_pParams) {
  ThrowIfError(QUON_GUARDED_CALL(
      SSOInitProvider, u"InitSSOProvider: caught xn across DLL boundary",
      i_pszProvider, i_pParams));
}

void CSSOWrapper::GetParams(const char16_t* i_pszProvider,
                            linkedParasList** o_ppParams) {
  ThrowIfError(QUON_GUARDED_CALL(
      SSOGetRequiredParameters,
      u"GetParams: caught xn across DLL boundary -- GetRequiredParameters",
      i_pszProvider, o_ppParams));
}

uint32_t CSSOWrapper::StartLogin(
    const char16_t* i_pszProvider, const char16_t* i_pszUser,
    const char16_t* i_pszTarget, const linkedParasList* i_pParams,
    char16_t** o_ppszText, unsigned char** o_ppBytes, uint64_t* o_pLength) {
  const uint32_t ulResult = JudgeLoginSuccess(
      QUON_GUARDED_CALL(SSOStartLogin,
                        u"StartLogin: caught xn across DLL boundary",
                        i_pszProvider, i_pszUser, i_pszTarget, i_pParams,
                        o_ppszText, o_ppBytes, o_pLength),
      o_ppBytes);
  ThrowIfError(ulResult);
  return ulResult;
}

uint32_t CSSOWrapper::ContinueLogin(const char16_t* i_pszProvider,
                                    const unsigned char* i_pBytes,
                                    uint64_t i_length,
                                    unsigned char** o_ppBytes,
                                    uint64_t* o_pLength) {
  const uint32_t ulResult = JudgeLoginSuccess(
      QUON_GUARDED_CALL(
          SSOContinueLogin, u"ContinueLogin: caught xn across DLL boundary",
          i_pszProvider, i_pBytes, i_length, o_ppBytes, o_pLength),
      o_ppBytes);
  if (ulResult == TESMO_RESULT_FAILED_EXCHANGE) ThrowException(ulResult);
  ThrowIfError(ulResult);
  return ulResult;
}

uint32_t CSSOWrapper::AcceptLogin(const char16_t* i_pszProvider,
                                  const char16_t* i_pszServer,
                                  const unsigned char* i_pBytes,
                                  uint64_t i_length, unsigned char** o_ppBytes,
                                  uint64_t* o_pLength,
                                  linkedParasList** o_ppAttributes,
                                  char16_t** o_ppszUser) {
  const uint32_t ulResult = JudgeLoginSuccess(
      QUON_GUARDED_CALL(SSOAcceptLogin,
                        u"AcceptLogin: caught xn across DLL boundary",
                        i_pszProvider, i_pszServer, i_pBytes, i_length,
                        o_ppBytes, o_pLength, o_ppAttributes, o_ppszUser),
      o_ppBytes);
  if (ulResult == TESMO_RESULT_FAILED_EXCHANGE) ThrowException(ulResult);
  ThrowIfError(ulResult);
  return ulResult;
}

void CSSOWrapper::Impersonate(const char16_t* i_pszKey) {
  ThrowIfError(QUON_GUARDED_CALL(
      SSOImpersonate, u"Impersonate: caught xn across DLL boundary", i_pszKey));
}

void CSSOWrapper::Revert(const char16_t* i_pszKey) {
  ThrowIfError(QUON_GUARDED_CALL(
      SSORevert, u"Revert: caught xn across DLL boundary", i_pszKey));
}

void CSSOWrapper::AssociateSecurityContext(const char16_t* i_pszPluginKey,
                                           const char16_t* i_pszSessionKey) {
  ThrowIfError(QUON_GUARDED_CALL(
      SSOAssociateSecurityContext,
      u"AssociateSecurityContext: caught xn across DLL boundary",
      i_pszPluginKey, i_pszSessionKey));
}

bool CSSOWrapper::LookupSecurityContext(const char16_t* i_pszKey) {
  const uint32_t ulResult = QUON_GUARDED_CALL(
      SSOLookupSecurityContext,
      u"LookupSecurityContext: caught xn across DLL boundary", i_pszKey);
  if (ulResult == TESMO_RESULT_OK) return true;
  // "Not found" is an answer, not a failure.
  if (ulResult != TESMO_RESULT_CONTEXT_NOT_FOUND) ThrowIfError(ulResult);
  return false;
}

void CSSOWrapper::AcquireCurrentSecurityContext(
    const char16_t* i_pszName, const linkedParasList* i_pParams,
    char16_t** o_ppszKey) {
  ThrowIfError(QUON_GUARDED_CALL(
      SSOAcquireCurrentSecurityContext,
      u"AcquireCurrentSecurityContext: caught xn across DLL boundary",
      i_pszName, i_pParams, o_ppszKey));
}

void CSSOWrapper::ReleaseSecurityContext(const char16_t* i_pszKey) {
  ThrowIfError(QUON_GUARDED_CALL(
      SSOReleaseSecurityContext,
      u"ReleaseSecurityContext: caught xn across DLL boundary", i_pszKey));
}

void CSSOWrapper::ReleaseAllSecurityContexts() {
  ThrowIfError(QUON_GUARDED_CALL(
      SSOReleaseAllSecurityContexts,
      u"ReleaseAllSecurityContexts: caught xn across DLL boundary"));
}

void CSSOWrapper::ReleaseAllProviderSecContexts(const char16_t* i_pszProvider) {
  ThrowIfError(QUON_GUARDED_CALL(
      SSOReleaseAllProviderSecContexts,
      u"ReleaseAllProviderSecContexts: caught xn across DLL boundary",
      i_pszProvider));
}

void CSSOWrapper::FreeBuffer(unsigned char* i_pBytes) {
  ThrowIfError(QUON_GUARDED_CALL(
      SSOFreeBuffer, u"FreeBuffer: caught xn across DLL boundary", i_pBytes));
}

void CSSOWrapper::FreeString(char16_t* i_pszText) {
  ThrowIfError(QUON_GUARDED_CALL(
      SSOFreeString, u"FreeString: caught xn across DLL boundary", i_pszText));
}

void CSSOWrapper::FreeParams(linkedParasList* i_pParams) {
  ThrowIfError(QUON_GUARDED_CALL(
      SSOFreeParameters, u"FreeParameters: caught xn across DLL boundary",
      i_pParams));
}

#undef QUON_GUARDED_CALL

}  // namespace QuonlibsecurityLite103
