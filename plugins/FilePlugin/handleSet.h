// The set of open file handles against which every FileRecord is checked: open addressing with
// linear probing, grown only when every slot is taken and shrunk when it is three quarters empty.
#pragma once
#include <cstdint>

struct HandleSet {
  int32_t tally;     // members
  int32_t capacity;  // slots; 0 until the first member arrives
  uint32_t* slots;   // 0 = empty; null while the capacity is 0
};

// The slot that holds h or the first empty one on h's probe path; -1 when neither exists.
int32_t handleSetFindSlot(const HandleSet* set, uint32_t h);
// False only when the slots cannot be allocated (h is then not a member). A null handle is ignored.
bool handleSetAdd(HandleSet* set, uint32_t h);
void handleSetRemove(HandleSet* set, uint32_t h);
// Moves the members that follow the emptied slot i back onto their probe paths.
void handleSetCloseGap(HandleSet* set, int32_t i);
// False when n slots cannot be allocated; the set is then as it was.
bool handleSetResize(HandleSet* set, int32_t n);
bool handleSetContains(const HandleSet* set, uint32_t h);
// Empties the set and gives its slots back.
void handleSetClear(HandleSet* set);
