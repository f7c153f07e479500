// Open addressing keeps a lookup to a few probes without a node per handle. Removal never leaves
// a tombstone: the members after the emptied slot are moved back along their probe paths
// (handleSetCloseGap), so a search may stop at the first empty slot it meets.
#include "handleSet.h"

#include <cstdlib>

int32_t handleSetFindSlot(const HandleSet* set, uint32_t h) {
  int32_t c = set->capacity;
  if (c == 0) return -1;
  int32_t start = static_cast<int32_t>(h % static_cast<uint32_t>(c));
  for (int32_t i = start; i < c; i++)
    if (set->slots[i] == 0 || set->slots[i] == h) return i;
  for (int32_t i = 0; i < start; i++)
    if (set->slots[i] == 0 || set->slots[i] == h) return i;
  return -1;
}

bool handleSetAdd(HandleSet* set, uint32_t h) {
  if (h == 0) return true;
  int32_t slot = handleSetFindSlot(set, h);
  if (slot < 0) {
    int32_t c = set->capacity;
    if (!handleSetResize(set, c < 2 ? 5 : 2 * c - 1)) return false;
    slot = handleSetFindSlot(set, h);
  }
  if (set->slots[slot] == h) return true;  // already a member: the tally counts handles once
  set->slots[slot] = h;
  set->tally++;
  return true;
}

void handleSetRemove(HandleSet* set, uint32_t h) {
  if (h == 0) return;
  int32_t slot = handleSetFindSlot(set, h);
  if (slot < 0 || set->slots[slot] != h) return;
  set->slots[slot] = 0;
  set->tally--;
  handleSetCloseGap(set, slot);
  int32_t c = set->capacity;
  if (c >= 6 && 4 * set->tally < c) handleSetResize(set, (c + 1) / 2);  // keeps the old slots if refused
}

void handleSetCloseGap(HandleSet* set, int32_t i) {
  int32_t c = set->capacity;
  for (int32_t j = i + 1 == c ? 0 : i + 1; set->slots[j] != 0; j = j + 1 == c ? 0 : j + 1) {
    int32_t home = handleSetFindSlot(set, set->slots[j]);
    if (home != j) {
      set->slots[home] = set->slots[j];
      set->slots[j] = 0;
    }
  }
}

bool handleSetResize(HandleSet* set, int32_t n) {
  if (n < set->tally || n <= 0) return false;  // the members would not fit
  uint32_t* fresh = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(n), sizeof(uint32_t)));
  if (fresh == nullptr) return false;
  uint32_t* old = set->slots;
  int32_t oldCapacity = set->capacity;
  set->slots = fresh;
  set->capacity = n;
  for (int32_t i = 0; i < oldCapacity; i++)
    if (old[i] != 0) set->slots[handleSetFindSlot(set, old[i])] = old[i];
  std::free(old);
  return true;
}

bool handleSetContains(const HandleSet* set, uint32_t h) {
  if (h == 0) return false;
  int32_t slot = handleSetFindSlot(set, h);
  return slot >= 0 && set->slots[slot] == h;
}

void handleSetClear(HandleSet* set) {
  std::free(set->slots);
  set->slots = nullptr;
  set->tally = 0;
  set->capacity = 0;
}
