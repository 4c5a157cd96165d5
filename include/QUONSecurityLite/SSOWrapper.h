// SSOWrapper.h: CSSOWrapper, the library's only door to the SSO provider
// plug-in Tesmo.dll.
//
// A wrapper finds the plug-in through the registry value "Path" under the key
// "Korvane", loads it, resolves its 21 entry points (TesmoPlugin.h), runs its
// package initialisation and termination, and offers one guarded operation per
// working entry point. A guarded operation refuses to run before InitPackage,
// stops every exception that leaves the plug-in, and turns an error result
// into a CSSOException that carries the plug-in's own error record.
//
// Calling order: construct; InitPackage; guarded operations; TermPackage;
// release. InitPackage may be called again after TermPackage.
//
// Ownership: texts, bytes and chains handed out through an out-argument are
// the plug-in's and go back through FreeString, FreeBuffer and FreeParams.
//
// Thread safety: InitPackage, TermPackage and the guarded operations may be
// called from any thread. The guarded operations do not keep TermPackage from
// unloading the plug-in while they run: a caller that terminates while others
// call must serialise that itself (the session manager does).
// SetPackageName and destruction are for one thread at a time.
//
// Failure: every failure is a CSSOException, except that running out of
// memory (while describing a plug-in's error, say) arrives as the allocator's
// std::bad_alloc. An error result arrives with the plug-in's error record:
// its code, its details and every argument of its chain in order (a chain
// that links back to an argument already taken is cut there, one longer
// than 4,096 arguments at that; the trace says so). Out-values that the
// plug-in set before failing stay in the caller's variables.
#ifndef QUONSECURITYLITE_SSOWRAPPER_H_
#define QUONSECURITYLITE_SSOWRAPPER_H_

#include <cstdint>
#include <memory>

#include "QUONSecurityLite/Export.h"
#include "QUONSecurityLite/SSOException.h"
#include "QUONSecurityLite/TesmoPlugin.h"
#include "tamlib/locks.h"
#include "tamlib/refcount.h"
#include "tamlib/registry.h"
#include "tamlib/shared_library.h"
#include "tamlib/strings.h"
#include "tamlib/thread_annotations.h"

namespace QuonlibsecurityLite103 {

// One SSO provider plug-in, loaded through the registry, with its guarded
// entry points. Reference counted; every operation may be called from any
// thread.
class QUONSECURITY_EXPORT CSSOWrapper : public TamLib201::CRefCount {
 public:
  // Loads nothing.
  CSSOWrapper();
  // Terminates the package if it is initialised and unloads the plug-in.
  // Takes no lock: no other thread may use the wrapper any more.
  ~CSSOWrapper() override;
  CSSOWrapper(const CSSOWrapper&) = delete;
  CSSOWrapper& operator=(const CSSOWrapper&) = delete;

  // Finds, loads and initialises the plug-in; returns at once when it already
  // is initialised. A "Path" that is absent, empty or relative (the trace
  // says which) or that names no directory fails with 42500 and loads
  // nothing. On failure the plug-in is unloaded again, except when only
  // SSOInitPackage failed: it then stays loaded and a later InitPackage
  // retries the initialisation.
  void InitPackage();
  // Terminates and unloads the plug-in; does nothing unless initialised.
  void TermPackage();
  // Stores a package name. The plug-in file is always Tesmo.dll.
  void SetPackageName(const TamLib201::SWCharString& i_ssName);

  // Lets the plug-in fill *o_ppText with the message text of `i_lCode`; the
  // caller hands it back with FreeString. An error result is only reported:
  // the variable then holds whatever the plug-in left in it.
  void GetMessageContent(int32_t i_lCode, char16_t** o_ppText);

  // The guarded operations; each calls the entry point of the same name with
  // its arguments unchanged.
  void InitSSOProvider(const char16_t* i_pszProvider,
                       const linkedParasList* i_pParams);
  // The provider's required parameters into *o_ppParams; the caller hands
  // them back with FreeParams.
  void GetParams(const char16_t* i_pszProvider, linkedParasList** o_ppParams);
  // Returns 1 (continue) or 2 (done, no output buffer) for a plug-in result
  // of 0, otherwise the plug-in's own result from 1 to 99.
  uint32_t StartLogin(const char16_t* i_pszProvider, const char16_t* i_pszUser,
                      const char16_t* i_pszTarget,
                      const linkedParasList* i_pParams, char16_t** o_ppszText,
                      unsigned char** o_ppBytes, uint64_t* o_pLength);
  // As StartLogin; a plug-in result of 3 is an error.
  uint32_t ContinueLogin(const char16_t* i_pszProvider,
                         const unsigned char* i_pBytes, uint64_t i_length,
                         unsigned char** o_ppBytes, uint64_t* o_pLength);
  // As ContinueLogin.
  uint32_t AcceptLogin(const char16_t* i_pszProvider,
                       const char16_t* i_pszServer,
                       const unsigned char* i_pBytes, uint64_t i_length,
                       unsigned char** o_ppBytes, uint64_t* o_pLength,
                       linkedParasList** o_ppAttributes, char16_t** o_ppszUser);
  // The calling thread acts as the user of the context `i_pszKey`.
  void Impersonate(const char16_t* i_pszKey);
  // Ends Impersonate: the thread is itself again.
  void Revert(const char16_t* i_pszKey);
  // Tells the plug-in the session key under which its context is known.
  void AssociateSecurityContext(const char16_t* i_pszPluginKey,
                                const char16_t* i_pszSessionKey);
  // True when the plug-in knows the key.
  bool LookupSecurityContext(const char16_t* i_pszKey);
  // A security context for the current user; its key into *o_ppszKey, which
  // the caller hands back with FreeString.
  void AcquireCurrentSecurityContext(const char16_t* i_pszName,
                                     const linkedParasList* i_pParams,
                                     char16_t** o_ppszKey);
  // Releases the context of the key.
  void ReleaseSecurityContext(const char16_t* i_pszKey);
  // Releases every context of the plug-in.
  void ReleaseAllSecurityContexts();
  // Releases every context of one provider.
  void ReleaseAllProviderSecContexts(const char16_t* i_pszProvider);
  // Hands a buffer of the plug-in back to it.
  void FreeBuffer(unsigned char* i_pBytes);
  // Hands a text of the plug-in back to it.
  void FreeString(char16_t* i_pszText);
  // Hands a parameter chain of the plug-in back to it.
  void FreeParams(linkedParasList* i_pParams);

  // One plug-in error on its way into an exception.
  struct CErrInfo {
    // The plug-in's error (message) code.
    int32_t m_lErrorCode = 0;
    // The message's arguments.
    TamLib201::SIArray<TamLib201::SWCharString> m_args;
    // The plug-in's free text.
    TamLib201::SWCharString m_ssDetails;
  };

 private:
  friend class CSSOWrapperTestPeer;

  // Reads the registry through the maker's key "Korvane".
  class HalvernSetupRegistry : public TamLib201::CompanyRegistry {
   public:
    HalvernSetupRegistry();
    ~HalvernSetupRegistry() override;
  };

  TamLib201::SWCharString GetInstallDir();
  TamLib201::SWCharString GetPluginName();
  void LoadDLL(const TamLib201::SWCharString& i_ssPath);
  void UnloadDLL();
  // Both run under m_lock held exclusively (InitPackage, TermPackage), or
  // from the destructor, when no other thread can reach the wrapper.
  void Init() REQUIRES(m_lock);
  void Term() REQUIRES(m_lock);
  bool IsInitialized();

  [[noreturn]] void ThrowException(uint32_t i_ulCode);
  [[noreturn]] void ThrowException(const TamLib201::SWCharString& i_ssText);
  [[noreturn]] void ThrowNotInitializedXn();
  [[noreturn]] void ThrowOutOfMemoryXn();
  void GetError(uint32_t i_ErrorCode, CErrInfo& o_info);

  // The frame shared by the guarded operations: refuses before InitPackage,
  // then calls `i_entry` inside a catch-all that turns any exception into
  // the text thrower with `i_pszCaughtText`. Answers the plug-in's result
  // unjudged (100 when the entry point is missing). Instantiated only
  // inside the library, so kept out of its dynamic symbols.
  template <typename Entry, typename... Args>
  [[gnu::visibility("hidden")]] uint32_t CallGuarded(
      Entry i_entry, const char* i_pszEntryName,
      const char16_t* i_pszCaughtText, Args... i_args);
  // Hands an error result (100 or more) to the code thrower.
  void ThrowIfError(uint32_t i_ulResult);

  TamLib201::SWCharString m_ssPackageName;
  std::unique_ptr<TamLib201::CSharedLibrary> m_pSharedLib;
  TamLib201::CRWLock m_lock;
  bool m_bInitialized GUARDED_BY(m_lock) = false;
  // One pointer per entry point, null while no plug-in is loaded. Their order
  // is part of this exported class's layout and is kept as it is
  // (scripts/check-member-order.sh); it is not the order of
  // TESMO_ENTRY_POINTS, in which LoadDLL resolves them.
#define QUON_FPTR_MEMBER(name) PFN_##name m_FPTR_##name = nullptr;
  QUON_FPTR_MEMBER(SSOInitPackage)
  QUON_FPTR_MEMBER(SSOTermPackage)
  QUON_FPTR_MEMBER(SSOInitProvider)
  QUON_FPTR_MEMBER(SSOGetRequiredParameters)
  QUON_FPTR_MEMBER(SSOStartLogin)
  QUON_FPTR_MEMBER(SSOContinueLogin)
  QUON_FPTR_MEMBER(SSOAcceptLogin)
  QUON_FPTR_MEMBER(SSOImpersonate)
  QUON_FPTR_MEMBER(SSORevert)
  QUON_FPTR_MEMBER(SSOAssociateSecurityContext)
  QUON_FPTR_MEMBER(SSOLookupSecurityContext)
  QUON_FPTR_MEMBER(SSOAcquireCurrentSecurityContext)
  QUON_FPTR_MEMBER(SSOReleaseSecurityContext)
  QUON_FPTR_MEMBER(SSOReleaseAllSecurityContexts)
  QUON_FPTR_MEMBER(SSOReleaseAllProviderSecContexts)
  QUON_FPTR_MEMBER(SSOFreeBuffer)
  QUON_FPTR_MEMBER(SSOFreeString)
  QUON_FPTR_MEMBER(SSOFreeParameters)
  QUON_FPTR_MEMBER(SSOGetError)
  QUON_FPTR_MEMBER(SSOFreeError)
  QUON_FPTR_MEMBER(SSOGetMessageContent)
#undef QUON_FPTR_MEMBER
};

}  // namespace QuonlibsecurityLite103

#endif  // QUONSECURITYLITE_SSOWRAPPER_H_
