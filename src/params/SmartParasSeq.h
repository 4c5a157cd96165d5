// SmartParasSeq.h: the owner of one linkedParasList chain, built from a
// caller's parameter array for the SSO provider plug-in.
//
// Node i of the chain holds entry i of the array: the order is the array's and
// duplicate names stay separate nodes. Each node carries the entry's name and
// value as wide text (narrow entries widened; a text that cannot be widened
// becomes "?") and the low 8 bits of its attribute, zero-extended.
//
// Ownership: the chain lives on the runtime heap (nodes from RtMalloc, texts
// from _wcsdup) and is freed by this object alone, when the last reference
// goes. GetList hands out a read-only view that stays valid while the caller
// holds a reference.
//
// Thread safety: built by one thread and never changed afterwards, so any
// number of threads may read the chain at once. References are counted
// atomically (CRefCount).
//
// Failure: construction builds the whole chain or throws, leaving nothing
// behind. Out of memory in the heap gives a copy of s_xn_OutOfMemXn (42502);
// out of memory while reading or converting an entry gives std::bad_alloc.
#ifndef QUON_PARAMS_SMARTPARASSEQ_H_
#define QUON_PARAMS_SMARTPARASSEQ_H_

#include <cstdint>

#include "QUONSecurityLite/InterfaceTypes.h"
#include "QUONSecurityLite/TesmoPlugin.h"
#include "tamlib/refcount.h"

namespace QuonlibsecurityLite103 {

class SmartParasSeq : public TamLib201::CRefCount {
 public:
  // A new object holds one reference, for its creator's CSmartRefCountPtr.
  explicit SmartParasSeq(const AnsiParasArray& i_params);
  explicit SmartParasSeq(const WCharParasArray& i_params);
  ~SmartParasSeq() override;

  // The head of the chain; null for an empty array. Nobody may change or free
  // it.
  const linkedParasList* GetList() const { return m_pList; }

 private:
  friend class SmartParasSeqTestPeer;

  template <typename ParasArray, typename Widen>
  static linkedParasList* BuildList(const ParasArray& i_params, Widen widen);

  // Links a new node behind `i_pListTail` (null for a lone node) and returns
  // it. REQUIRES: `name` and `value` non-null. Throws InternalException 61218,
  // allocating nothing, when the tail already has a successor, and a copy of
  // s_xn_OutOfMemXn when the heap runs out (nothing of the node is left).
  static linkedParasList* AppendParameter(linkedParasList* i_pListTail,
                                          const char16_t* name,
                                          const char16_t* value,
                                          uint8_t attribute);
  // Frees a chain built by AppendParameter; null does nothing.
  static void FreeList(linkedParasList* i_pHead);

  linkedParasList* m_pList;
};

}  // namespace QuonlibsecurityLite103

#endif  // QUON_PARAMS_SMARTPARASSEQ_H_
