/*
 * Keeps parameter lists in a map by wide key, behind a reader/writer lock. Both SetParameters
 * overloads bring their key to the wide form and meet in StoreParameters, which builds the list
 * and then swaps it in. Lookups share the lock and hand out a counted reference; stores and
 * removals take it exclusively.
 */
#include "src/params/ParameterCache.h"

#include <new>

#include "src/foundations/Diagnostics.h"
#include "src/foundations/ExceptionImpl.h"
#include "src/foundations/TextConversion.h"

namespace QuonlibsecurityLite103 {

ParameterCache::ParameterCache() = default;

ParameterCache::~ParameterCache() {
  // An exception that left a destructor would end the process, so it stops here.
  try {
    ClearAllParameters();
  } catch (...) {
    QUON_ASSERT_TEXT(false, "0",
                     "quonlibsecurity: ParameterCache::~ParameterCache() -- "
                     "Caught an exception!");
  }
}

void ParameterCache::SetParameters(const SmartAnsiString& i_key,
                                   const AnsiParasArray& i_params) {
  // The key is widened before StoreParameters enters its try block, so a std::bad_alloc from it
  // reaches the caller untranslated.
  StoreParameters(NarrowToSWChar(i_key.c_str()), i_params);
}

void ParameterCache::SetParameters(const SmartWCharString& i_key,
                                   const WCharParasArray& i_params) {
  StoreParameters(ToSWChar(i_key), i_params);
}

template <typename ParasArray>
void ParameterCache::StoreParameters(const TamLib201::SWCharString& i_ssKey,
                                     const ParasArray& i_params) {
  try {
    // Built before the lock, so that the exclusive hold covers the store only.
    ListPtr pList(new SmartParasSeq(i_params));
    TamLib201::CSmartWriteLocker locker(m_lock);
    m_map.SetAt(i_ssKey, pList);
  } catch (const std::bad_alloc&) {
    QUON_ASSERT_TEXT(
        false, "0",
        "quonlibsecurity: ParameterCache::SetParameters() -- Out of memory.");
    // Thrown from within a handler, this is not caught by the InternalException handler beside it,
    // so only one message is written.
    InternalException::ThrowOutOfMemoryXn();
  } catch (const InternalException&) {
    QUON_TRACE(
        u"quonlibsecurity: ParameterCache::SetParameters() -- Failed to set "
        u"params.");
    // Rethrows the same object, so the code set while the list was built is kept.
    throw;
  }
}

ParameterCache::ListPtr ParameterCache::GetParameters(
    const TamLib201::SWCharString& i_key) const {
  QUON_TRACE(
      u"quonlibsecurity: ParameterCache::GetParameters() -- Looking up "
      u"parameters for %1",
      i_key);
  // Lookup fills this reference under the lock, so a removal that follows at once cannot free the
  // list before the caller has it.
  ListPtr pList;
  TamLib201::CSmartReadLocker locker(m_lock);
  if (!m_map.Lookup(i_key, pList)) {
    QUON_TRACE(
        u"quonlibsecurity: ParameterCache::GetParameters() -- No parameters "
        u"have been cached for %1",
        i_key);
  }
  return pList;
}

void ParameterCache::ClearParameters(const TamLib201::SWCharString& i_key) {
  QUON_TRACE(
      u"quonlibsecurity: ParameterCache::ClearParameters() -- Removing "
      u"parameters for %1",
      i_key);
  TamLib201::CSmartWriteLocker locker(m_lock);
  if (!m_map.RemoveKey(i_key)) {
    QUON_TRACE(
        u"quonlibsecurity: ParameterCache::ClearParameters() -- No parameters "
        u"set for %1",
        i_key);
  }
}

void ParameterCache::ClearAllParameters() {
  QUON_TRACE(
      u"quonlibsecurity: ParameterCache::ClearAllParameters() -- Removing all "
      u"cached parameters.");
  TamLib201::CSmartWriteLocker locker(m_lock);
  // Drops only the map's references: a list that a caller still holds lives on.
  m_map.RemoveAll();
}

}  // namespace QuonlibsecurityLite103
