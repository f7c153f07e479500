// The file module's set of open handles against std::unordered_set, its growth and shrinking
// steps, and removals inside clusters of handles that share a home slot.
#include <gtest/gtest.h>

#include <random>
#include <unordered_set>
#include <vector>

#include "plugins/FilePlugin/handleSet.h"

namespace {

struct Set : HandleSet {
  Set() : HandleSet{0, 0, nullptr} {}
  ~Set() { handleSetClear(this); }
};

// Every member is found, the tally is the member count, and no slot holds a stranger.
void expectSame(const Set& set, const std::unordered_set<uint32_t>& model) {
  ASSERT_EQ(set.tally, static_cast<int32_t>(model.size()));
  for (uint32_t h : model) ASSERT_TRUE(handleSetContains(&set, h)) << h;
  int32_t used = 0;
  for (int32_t i = 0; i < set.capacity; i++) {
    if (set.slots[i] == 0) continue;
    used++;
    ASSERT_TRUE(model.count(set.slots[i])) << set.slots[i];
  }
  ASSERT_EQ(used, set.tally);
}

TEST(HandleSet, RandomAddsAndRemovesAgreeWithUnorderedSet) {
  std::mt19937 random(1901);
  Set set;
  std::unordered_set<uint32_t> model;
  std::vector<uint32_t> pool;
  for (uint32_t i = 1; i <= 64; i++) pool.push_back(i * 4);  // handles are multiples of 4 on Windows
  for (int step = 0; step < 20000; step++) {
    uint32_t h = pool[random() % pool.size()];
    if (random() % 2) {
      ASSERT_TRUE(handleSetAdd(&set, h));
      model.insert(h);
    } else {
      handleSetRemove(&set, h);
      model.erase(h);
    }
    expectSame(set, model);
    ASSERT_FALSE(handleSetContains(&set, 4 * 65));
  }
}

TEST(HandleSet, NullIsNeverAMember) {
  Set set;
  ASSERT_TRUE(handleSetAdd(&set, 0));
  EXPECT_EQ(set.tally, 0);
  EXPECT_EQ(set.capacity, 0);
  EXPECT_FALSE(handleSetContains(&set, 0));
  EXPECT_EQ(handleSetFindSlot(&set, 8), -1);
  handleSetRemove(&set, 8);  // absent: nothing happens
  EXPECT_EQ(set.tally, 0);
}

// Growth only when every slot is taken: 0 -> 5 -> 9 -> 17 as handles 1, 6 and 10 arrive; shrinking
// when a quarter is used or less: 17 -> 9 at a tally of 4, 9 -> 5 at 2, and 5 stays.
TEST(HandleSet, CapacitiesGrowAndShrinkInTheirSteps) {
  Set set;
  std::vector<int32_t> afterAdding;
  for (uint32_t h = 1; h <= 10; h++) {
    ASSERT_TRUE(handleSetAdd(&set, h * 4));
    afterAdding.push_back(set.capacity);
  }
  EXPECT_EQ(afterAdding, (std::vector<int32_t>{5, 5, 5, 5, 5, 9, 9, 9, 9, 17}));
  std::vector<int32_t> afterRemoving;
  for (uint32_t h = 1; h <= 10; h++) {
    handleSetRemove(&set, h * 4);
    afterRemoving.push_back(set.capacity);
  }
  EXPECT_EQ(afterRemoving, (std::vector<int32_t>{17, 17, 17, 17, 17, 9, 9, 5, 5, 5}));
  EXPECT_EQ(set.tally, 0);
}

// Ten handles with one home slot make a cluster; removing from its middle or its wrapped end
// leaves every other member findable (the gap is closed, no tombstone is left).
TEST(HandleSet, MembersAreFoundAfterRemovalsInsideClusters) {
  for (uint32_t home : {0u, 14u}) {
    Set set;
    std::unordered_set<uint32_t> model;
    for (uint32_t k = 1; k <= 10; k++) {
      uint32_t h = 17 * k + home;
      ASSERT_TRUE(handleSetAdd(&set, h));
      model.insert(h);
    }
    ASSERT_EQ(set.capacity, 17);
    for (uint32_t k : {3u, 4u, 9u, 1u}) {
      handleSetRemove(&set, 17 * k + home);
      model.erase(17 * k + home);
      expectSame(set, model);
      // the cluster stays contiguous from its home
      for (int32_t i = 0; i < set.tally; i++) EXPECT_NE(set.slots[(home + i) % 17], 0u) << home << " " << i;
    }
  }
}

}  // namespace
