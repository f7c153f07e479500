/*
 * Builds a minimal object memory in a block the caller supplies. startHeap sets the bounds and
 * clears core, then buildCore creates the metaclass, nil, false and true, the special objects and
 * the Array and String classes. These depend on each other in a circle, so the earliest objects
 * get a provisional class or unset fields that are patched once the missing object exists.
 * makeClass and makeString build on that core and need its metaclass and String class.
 */
#include "testWorld.h"

#include <cstring>

#include "gc.h"

namespace testworld {

Core core;

void startHeap(void* block, usqInt bytes) {
  usqInt base = static_cast<usqInt>(reinterpret_cast<uintptr_t>(block));
  // Both bounds start at the same address, so the heap begins with no old objects.
  memoryStart = youngBoundary = base;
  memoryLimit = base + bytes - 24;
  totalObjectCount = 0;
  rebuildFreeArea(base);
  initialiseObjectMemoryState();
  gcStressInterval = 0;  // a fixture's test collects when it says so
  lastHash = 999;
  core = Core{};
}

oop rawObject(oop classOop, usqInt slots, uint32_t format) {
  // Four bytes of header and four for each slot: 3 slots make 16 bytes.
  usqInt bytes = 4 + 4 * slots;
  usqInt header = (format << fmt::formatShift) | (newObjectHash() << fmt::hashShift);
  // A small size is kept in the base header itself; from largeObjectBytes on it gets a header word
  // of its own, which makes three.
  if (bytes < fmt::largeObjectBytes) return allocateObject(bytes, 2, header | bytes, classOop, 0, 1, nilObj);
  return allocateObject(bytes, 3, header, classOop, bytes, 1, nilObj);
}

void setClassFields(oop classOop, oop superclass, uint32_t fixedSlots, uint32_t format, uint32_t compactIndex) {
  storePointerUnchecked(fmt::classSuperclass, classOop, superclass);
  storePointerUnchecked(fmt::classMethodDict, classOop, nilObj);
  storePointerUnchecked(fmt::classInstSpec, classOop, fmt::instSpecWord(fixedSlots, format, compactIndex));
  for (uint32_t i = 3; i < classSlots; i++) storePointerUnchecked(i, classOop, nilObj);
}

oop makeClass(oop superclass, uint32_t fixedSlots, uint32_t format, uint32_t compactIndex, const char* name) {
  oop classOop = rawObject(core.metaclass, classSlots, fmt::formatFixed);
  setClassFields(classOop, superclass, fixedSlots, format, compactIndex);
  // Compact indices count from 1 and 0 means not compact: Array, with index 3, goes into slot 2.
  // The compact class table must therefore be registered before such a class is made.
  if (compactIndex != 0) storePointerUnchecked(compactIndex - 1, specialObjectAt(fmt::soCompactClasses), classOop);
  if (name != nullptr && core.string != 0) {
    // Making the name allocates, which may move the class, so the class is parked on the remap
    // stack and its current address taken back afterwards.
    pushRemapStack(classOop);
    oop nameOop = makeString(name);
    classOop = popRemapStack();
    storePointer(fmt::className, classOop, nameOop);
  }
  return classOop;
}

oop makeString(const std::string& text) {
  oop s = newInstanceOf(core.string, text.size());
  // The bytes start after the 4-byte header. No terminating zero is copied, as the object's size
  // gives the length.
  std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(s + 4)), text.data(), text.size());
  return s;
}

void buildCore() {
  // The metaclass stand-in is its own class; every class is its instance.
  oop meta = rawObject(fmt::boxSmallInt(0), classSlots, fmt::formatFixed);
  // No class existed when this object was made, so it got SmallInteger 0 as its class; now the
  // class word in front of it is pointed at the object itself.
  longAtPut(meta - 4, meta | fmt::headerTypeClass);
  core.metaclass = meta;
  core.undefinedClass = rawObject(meta, classSlots, fmt::formatFixed);
  core.falseClass = rawObject(meta, classSlots, fmt::formatFixed);
  core.trueClass = rawObject(meta, classSlots, fmt::formatFixed);
  auto emptyInstance = [](oop classOop) {
    // Four bytes are the header alone, without slots. The fill value is 0 because nil is itself
    // made by this call.
    return allocateObject(4, 2, (newObjectHash() << fmt::hashShift) | 4, classOop, 0, 0, 0);
  };
  nilObj = emptyInstance(core.undefinedClass);
  falseObj = emptyInstance(core.falseClass);
  trueObj = emptyInstance(core.trueClass);

  // These two come before any compact class exists, so they get two-word headers with the Array
  // class patched in once it is made.
  specialObjectsOop = rawObject(nilObj, 60, fmt::formatIndexable);
  oop compactClasses = rawObject(nilObj, 31, fmt::formatIndexable);
  storePointerUnchecked(fmt::soNil, specialObjectsOop, nilObj);
  storePointerUnchecked(fmt::soFalse, specialObjectsOop, falseObj);
  storePointerUnchecked(fmt::soTrue, specialObjectsOop, trueObj);
  storePointerUnchecked(fmt::soCompactClasses, specialObjectsOop, compactClasses);

  // The metaclass and the three classes below were allocated before nil existed, so their fields
  // are filled in now.
  setClassFields(meta, nilObj, classSlots, fmt::formatFixed, 0);
  core.object = makeClass(nilObj, 0, fmt::formatFixed, 0, nullptr);
  for (oop c : {core.undefinedClass, core.falseClass, core.trueClass}) {
    setClassFields(c, core.object, 0, fmt::formatEmpty, 0);
  }
  core.array = makeClass(core.object, 0, fmt::formatIndexable, 3, nullptr);
  // The class word lies just before the object; the type bits are put back with it because they
  // share that word.
  longAtPut(specialObjectsOop - 4, core.array | fmt::headerTypeClass);
  longAtPut(compactClasses - 4, core.array | fmt::headerTypeClass);
  // String comes last. Until core.string is set, makeClass skips names, so the classes made here
  // stay unnamed.
  core.string = makeClass(core.object, 0, fmt::formatBytes, 11, nullptr);
}

}  // namespace testworld
