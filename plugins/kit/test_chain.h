// test_chain.h: parameter chains built by tests, the way a caller of a
// plug-in builds them.
//
// Thread safety: a TestChain is immutable after construction.
// Ownership: the chain and its texts belong to the TestChain and live as long
// as it does.
#ifndef TESMO_KIT_TEST_CHAIN_H_
#define TESMO_KIT_TEST_CHAIN_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "QUONSecurityLite/TesmoPlugin.h"

namespace tesmo_kit {

struct TestParameter {
  std::u16string name;
  std::u16string value;
  int32_t attribute = 0;
};

class TestChain {
 public:
  TestChain(std::initializer_list<TestParameter> parameters)
      : TestChain(std::vector<TestParameter>(parameters)) {}
  explicit TestChain(std::vector<TestParameter> parameters)
      : parameters_(std::move(parameters)), nodes_(parameters_.size()) {
    for (size_t i = 0; i < nodes_.size(); ++i) {
      nodes_[i].name = parameters_[i].name.data();
      nodes_[i].value = parameters_[i].value.data();
      nodes_[i].attribute = parameters_[i].attribute;
      nodes_[i].next = i + 1 < nodes_.size() ? &nodes_[i + 1] : nullptr;
    }
  }
  TestChain(const TestChain&) = delete;
  TestChain& operator=(const TestChain&) = delete;

  // Null for an empty chain.
  const linkedParasList* get() const {
    return nodes_.empty() ? nullptr : nodes_.data();
  }
  // For cases that need a node the constructor cannot express (null texts).
  linkedParasList& node(size_t i) { return nodes_[i]; }

 private:
  std::vector<TestParameter> parameters_;
  std::vector<linkedParasList> nodes_;
};

}  // namespace tesmo_kit

#endif  // TESMO_KIT_TEST_CHAIN_H_
