/*
 * Checks VisitChain on chains linked by hand from local nodes: nodes come in order, the bound cuts
 * the visit short, and the result tells a finished chain from a cut one.
 */
#include "plugins/kit/chains.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tesmo_kit {
namespace {

TEST(KitChains, VisitsEachNodeInOrderUpToTheBound) {
  char16_t a[] = u"a", b[] = u"b", c_name[] = u"c";
  linkedParasList third{c_name, 0, c_name, nullptr};
  linkedParasList second{b, 0, b, &third};
  linkedParasList first{a, 0, a, &second};
  struct Case {
    size_t max_nodes;
    bool whole;
    std::u16string visited;
  };
  // The bound counts visits. With 3 nodes and a bound of 3 the walk reaches null and gives true;
  // with 2 it meets the third node, leaves it unvisited and gives false.
  const Case kCases[] = {
      {3, true, u"abc"}, {4, true, u"abc"}, {2, false, u"ab"}, {0, false, u""}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.max_nodes);
    std::u16string visited;
    EXPECT_EQ(
        VisitChain(&first, c.max_nodes,
                   [&](const linkedParasList& node) { visited += node.name; }),
        c.whole);
    EXPECT_EQ(visited, c.visited);
  }
  EXPECT_TRUE(VisitChain(nullptr, 0, [](const linkedParasList&) {
    ADD_FAILURE() << "an empty chain has no node";
  }));
}

TEST(KitChains, StopsOnAChainThatLoopsBackOnItself) {
  char16_t name[] = u"x";
  linkedParasList second{name, 0, name, nullptr};
  linkedParasList first{name, 0, name, &second};
  second.next = &first;
  size_t visited = 0;
  EXPECT_FALSE(
      VisitChain(&first, 100, [&](const linkedParasList&) { ++visited; }));
  EXPECT_EQ(visited, 100u);
}

}  // namespace
}  // namespace tesmo_kit
