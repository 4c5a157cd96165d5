// ParameterCache.h: the process-wide cache of provider parameter lists by key.
//
// Each key holds one SmartParasSeq built from the array that was stored under
// it. A narrow key is widened before use ("?" when it cannot be), so a narrow
// and a wide key with the same characters name one entry.
//
// Thread safety: every operation may be called from any thread; the map is
// guarded by the cache's own reader/writer lock. Lists are built before the
// lock is taken, so the exclusive hold covers only the map store. The cache
// calls nothing that takes another lock of the library.
//
// Ownership: the map holds one reference to each stored list. GetParameters
// shares the stored list (its chain is read-only); it outlives its removal
// from the cache until its holder releases it.
//
// Failure: SetParameters throws InternalException (a copy of s_xn_OutOfMemXn
// when memory runs out) and then leaves the map as it was; out of memory while
// widening the key gives std::bad_alloc. The other operations throw nothing of
// their own.
#ifndef QUON_PARAMS_PARAMETERCACHE_H_
#define QUON_PARAMS_PARAMETERCACHE_H_

#include "QUONSecurityLite/InterfaceTypes.h"
#include "src/params/SmartParasSeq.h"
#include "tamlib/containers.h"
#include "tamlib/locks.h"
#include "tamlib/refcount.h"
#include "tamlib/strings.h"
#include "tamlib/thread_annotations.h"

namespace QuonlibsecurityLite103 {

class ParameterCache : public TamLib201::CRefCount {
 public:
  using ListPtr = TamLib201::CSmartRefCountPtr<SmartParasSeq>;

  // An empty cache holding one reference, for its creator.
  ParameterCache();
  // Removes every entry (with ClearAllParameters' trace); never throws.
  ~ParameterCache() override;

  // Stores a list built from `i_params` under `i_key`, replacing the list
  // stored there before.
  void SetParameters(const SmartAnsiString& i_key,
                     const AnsiParasArray& i_params);
  void SetParameters(const SmartWCharString& i_key,
                     const WCharParasArray& i_params);

  // The list stored under `i_key`, shared with the cache; empty when none is.
  ListPtr GetParameters(const TamLib201::SWCharString& i_key) const;

  // Removes the entry of `i_key`, if any.
  void ClearParameters(const TamLib201::SWCharString& i_key);
  // Removes every entry.
  void ClearAllParameters();

 private:
  template <typename ParasArray>
  void StoreParameters(const TamLib201::SWCharString& i_ssKey,
                       const ParasArray& i_params);

  TamLib201::SIMap<TamLib201::SWCharString, ListPtr> m_map GUARDED_BY(m_lock);
  mutable TamLib201::CRWLock m_lock;
};

}  // namespace QuonlibsecurityLite103

#endif  // QUON_PARAMS_PARAMETERCACHE_H_
