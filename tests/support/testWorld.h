// The start every hand-built test heap shares: a heap block handed to the machine's allocator,
// then nil, true, false, a metaclass stand-in, Object, Array, String, the special objects and
// compact classes arrays. Fixtures add the classes and objects their tests need on top.
#pragma once
#include <cstdint>
#include <string>

#include "primitives.h"

namespace testworld {

constexpr uint32_t classSlots = 7;  // superclass .. name, so the name is slot 6

struct Core {
  oop metaclass, undefinedClass, falseClass, trueClass, object, array, string;
};
extern Core core;

// Makes `block` the whole heap, empty, with the allocator's and collector's state as at start-up
// (no collection stress). Fixtures that pace collections differently set that afterwards.
void startHeap(void* block, usqInt bytes);
// Lays out the core objects above on the fresh heap; classes made here have no names yet.
void buildCore();

oop rawObject(oop classOop, usqInt slots, uint32_t format);
void setClassFields(oop classOop, oop superclass, uint32_t fixedSlots, uint32_t format, uint32_t compactIndex);
// A class (compact when compactIndex is not 0), named once String exists.
oop makeClass(oop superclass, uint32_t fixedSlots, uint32_t format, uint32_t compactIndex, const char* name);
oop makeString(const std::string& text);

}  // namespace testworld
