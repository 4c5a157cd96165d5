#include "tools/ssotool/plugin/parameter_chain.h"

#include <string.h>

#include <utility>

namespace ssotool {

void Wipe(std::u16string& text) {
  explicit_bzero(text.data(), text.size() * sizeof(char16_t));
}

ParameterChain::~ParameterChain() {
  for (Node& node : m_nodes) {
    if (node.secret) Wipe(node.value);
  }
}

void ParameterChain::Add(std::u16string name, std::u16string value,
                         int32_t attribute, bool secret) {
  Node& node = m_nodes.emplace_back();
  node.name = std::move(name);
  node.value = std::move(value);
  node.secret = secret;
  node.link.name = node.name.data();
  node.link.value = node.value.data();
  node.link.attribute = attribute;
  if (m_nodes.size() > 1) std::prev(m_nodes.end(), 2)->link.next = &node.link;
}

}  // namespace ssotool
