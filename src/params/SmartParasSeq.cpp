/*
 * Turns a parameter array into a singly linked chain on the runtime heap and frees it again,
 * wiping the values. Both constructors go through BuildList, which gets each entry's texts in wide
 * form and has AppendParameter put a new node behind the tail. Until it is linked, a node belongs
 * to an UnlinkedNode; afterwards it belongs to the chain, which BuildList frees from the head if a
 * later entry throws.
 */
#include "src/params/SmartParasSeq.h"

#include "QUONSecurityLite/ErrorCodes.h"
#include "src/foundations/Diagnostics.h"
#include "src/foundations/ExceptionImpl.h"
#include "src/foundations/TextConversion.h"
#include "src/foundations/WipeText.h"
#include "tamlib/heap.h"
#include "tamlib/strings.h"

namespace QuonlibsecurityLite103 {

namespace {

// Parameter values carry credentials: the trace never shows a value, nor even
// its length.
constexpr char16_t kMaskedValue[] = u"****";

// Also runs on a half-built node whose name or value is still null. It does not follow `next`, so
// the caller must have read that first.
void FreeNode(linkedParasList* i_pNode) {
  TamLib201::RtFree(i_pNode->name);
  i_pNode->name = nullptr;
  // Values carry credentials: wiped before the memory goes back.
  WipeText(i_pNode->value);
  TamLib201::RtFree(i_pNode->value);
  i_pNode->value = nullptr;
  i_pNode->next = nullptr;
  TamLib201::RtFree(i_pNode);
}

// Frees a node that is not yet linked anywhere unless it is handed on, so that
// whatever throws between its allocation and its linking leaks nothing.
class UnlinkedNode {
 public:
  explicit UnlinkedNode(linkedParasList* i_pNode) : m_pNode(i_pNode) {}
  ~UnlinkedNode() {
    if (m_pNode) FreeNode(m_pNode);
  }
  UnlinkedNode(const UnlinkedNode&) = delete;
  UnlinkedNode& operator=(const UnlinkedNode&) = delete;

  linkedParasList* get() const { return m_pNode; }
  linkedParasList* release() {
    linkedParasList* pNode = m_pNode;
    m_pNode = nullptr;
    return pNode;
  }

 private:
  linkedParasList* m_pNode;
};

[[noreturn]] void ReportOutOfMemory() {
  QUON_ASSERT_TEXT(false, "0",
                   "quonlibsecurity: SmartParasSeq::AppendParameter() -- Out "
                   "of memory!");
  InternalException::ThrowOutOfMemoryXn();
}

}  // namespace

linkedParasList* SmartParasSeq::AppendParameter(linkedParasList* i_pListTail,
                                                const char16_t* name,
                                                const char16_t* value,
                                                uint8_t attribute) {
  // Checked before anything is allocated. Overwriting the link would cut off the nodes behind it,
  // and nobody could free them.
  if (i_pListTail != nullptr && i_pListTail->next != nullptr) {
    QUON_ASSERT_TEXT(false, "0",
                     "quonlibsecurity: SmartParasSeq::AppendParameter() -- "
                     "i_pListTail->next is not NULL.  Refusing to overwrite!");
    throw InternalException(kErrorInconsistency);
  }

  auto* pRaw = static_cast<linkedParasList*>(
      TamLib201::RtMalloc(sizeof(linkedParasList)));
  if (pRaw == nullptr) ReportOutOfMemory();
  // The pointers are cleared before the guard takes the node, since the guard may free it before
  // both texts are set.
  pRaw->name = nullptr;
  pRaw->value = nullptr;
  pRaw->next = nullptr;
  pRaw->attribute = attribute;
  UnlinkedNode node(pRaw);

  node.get()->name = TamLib201::_wcsdup(name);
  node.get()->value = TamLib201::_wcsdup(value);
  // One test covers both copies: if only one succeeded, the guard frees it along with the node.
  if (node.get()->name == nullptr || node.get()->value == nullptr) {
    ReportOutOfMemory();
  }

  QUON_TRACE(
      u"quonlibsecurity: SmartParasSeq::AppendParameter() -- New Param: (%1, "
      u"%2)",
      node.get()->name, kMaskedValue);

  // Linking comes last, with nothing that can throw before release(). Otherwise the guard could
  // free a node that the chain still points to.
  if (i_pListTail != nullptr) i_pListTail->next = node.get();
  return node.release();
}

void SmartParasSeq::FreeList(linkedParasList* i_pHead) {
  linkedParasList* pNode = i_pHead;
  while (pNode != nullptr) {
    // Read first, because FreeNode clears the link and frees the node.
    linkedParasList* pNext = pNode->next;
    FreeNode(pNode);
    pNode = pNext;
  }
}

template <typename ParasArray, typename Widen>
linkedParasList* SmartParasSeq::BuildList(const ParasArray& i_params,
                                          Widen widen) {
  linkedParasList* pHead = nullptr;
  linkedParasList* pTail = nullptr;
  try {
    for (uint64_t i = 0; i < i_params.GetSize(); ++i) {
      // Read in place: a copy of the entry would allocate both its texts.
      const auto& entry = i_params.ElementAt(i);
      // For narrow entries the lambda returns a new string, which this reference keeps alive until
      // the end of the iteration. For wide entries it refers to the array's own text.
      const SmartWCharString& value = widen(entry.value);
      const SmartWCharString& name = widen(entry.name);
      pTail = AppendParameter(pTail, name, value,
                              static_cast<uint8_t>(entry.attribute & 0xFF));
      if (pHead == nullptr) pHead = pTail;
    }
  } catch (...) {
    // Frees the nodes of the earlier entries; if the first entry failed, the head is still null.
    FreeList(pHead);
    throw;
  }
  return pHead;
}

SmartParasSeq::SmartParasSeq(const AnsiParasArray& i_params)
    : m_pList(BuildList(i_params, [](const SmartAnsiString& text) {
        return NarrowToWide(text);
      })) {}

// The lambda's explicit return type keeps the result a reference; without it, each text would be
// copied.
SmartParasSeq::SmartParasSeq(const WCharParasArray& i_params)
    : m_pList(BuildList(i_params,
                        [](const SmartWCharString& text)
                            -> const SmartWCharString& { return text; })) {}

SmartParasSeq::~SmartParasSeq() {
  // An exception leaving a destructor would normally end the process, so it is reported here
  // instead.
  try {
    FreeList(m_pList);
  } catch (...) {
    QUON_ASSERT_TEXT(false, "0",
                     "quonlibsecurity: SmartParasSeq::~SmartParasSeq() -- "
                     "Exception caught!");
  }
  m_pList = nullptr;
}

}  // namespace QuonlibsecurityLite103
