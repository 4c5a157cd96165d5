// parameter_chain.h: a linkedParasList chain that the tool builds itself, for
// the wrapper's InitSSOProvider.
//
// The chain owns its nodes and texts; head() stays valid until the chain is
// destroyed, and adding a parameter never moves the nodes already built.
// Values marked secret are wiped from memory when the chain goes.
//
// Thread safety: one chain belongs to one thread.
#ifndef SSOTOOL_PARAMETER_CHAIN_H_
#define SSOTOOL_PARAMETER_CHAIN_H_

#include <cstdint>
#include <list>
#include <string>

#include "QUONSecurityLite/TesmoPlugin.h"

namespace ssotool {

// The attribute bits that SSO providers give a parameter node (the low 8
// bits of its attribute field); the library carries them and gives them no
// meaning of its own.
// Of the parameters marked so, the provider needs at least one.
inline constexpr int32_t kRequiredAttribute = 0x01;
// The value is a secret: it travels marked and is never shown.
inline constexpr int32_t kSecretAttribute = 0x02;
// The listed name is a prefix that a user name (and more) completes.
inline constexpr int32_t kPrefixAttribute = 0x04;

class ParameterChain {
 public:
  ParameterChain() = default;
  ~ParameterChain();
  ParameterChain(const ParameterChain&) = delete;
  ParameterChain& operator=(const ParameterChain&) = delete;

  // Appends a node; `secret` wipes the value when the chain goes (it does
  // not set any attribute bit: that is `attribute`'s business).
  void Add(std::u16string name, std::u16string value, int32_t attribute,
           bool secret = false);

  // The first node, or null for an empty chain.
  const linkedParasList* head() const {
    return m_nodes.empty() ? nullptr : &m_nodes.front().link;
  }
  size_t size() const { return m_nodes.size(); }

 private:
  struct Node {
    std::u16string name;
    std::u16string value;
    bool secret = false;
    linkedParasList link{};
  };
  std::list<Node> m_nodes;
};

// Overwrites the characters of `text` in a way the compiler keeps.
void Wipe(std::u16string& text);

}  // namespace ssotool

#endif  // SSOTOOL_PARAMETER_CHAIN_H_
