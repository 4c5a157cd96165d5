// chains.h: the parameter chains (linkedParasList) that cross the plug-in
// interface: reading the caller's, and the entries of the ones a provider
// hands out (HandOutChain in hand_outs.h builds them, for
// SSOGetRequiredParameters and the attributes of a login).
//
// Thread safety: VisitChain only reads the caller's chain; the caller keeps
// it unchanged while the visit runs.
#ifndef TESMO_KIT_CHAINS_H_
#define TESMO_KIT_CHAINS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "QUONSecurityLite/TesmoPlugin.h"

namespace tesmo_kit {

// One node of a chain, as a provider builds it: for
// SSOGetRequiredParameters the parameter's name, its default value (empty
// when it has none) and its attribute bits.
struct ChainEntry {
  std::u16string name;
  std::u16string value;
  int32_t attribute = 0;
};

// Calls `visit(node)` for each node of `chain` in order, for at most
// `max_nodes` of them. Returns false when the chain goes on past that: a
// caller's chain may loop back on itself, so a reader must bound it.
template <typename Visit>
bool VisitChain(const linkedParasList* chain, size_t max_nodes, Visit&& visit) {
  size_t visited = 0;
  for (const linkedParasList* node = chain; node != nullptr;
       node = node->next) {
    if (visited++ == max_nodes) return false;
    visit(*node);
  }
  return true;
}

}  // namespace tesmo_kit

#endif  // TESMO_KIT_CHAINS_H_
