// Heap enumeration for the image. Walks go from chunk to chunk in address order and skip free
// chunks; objects made while the image walks land above the walk's position and are met later.
// nil is never answered as an instance: the image reads nil as "no more".
#include "objectEnumeration.h"
#include "interpreter.h"
#include "primitives.h"

// The first object at or after `object` whose class is classOop, or 0.
static oop instanceFrom(oop object, oop classOop) {
  for (; object != 0; object = nextLiveObjectAfter(object))
    if (classOfHeapObject(object) == classOop) return object;
  return 0;
}

extern "C" {

oop firstAccessibleObject(void) {
  oop first = firstLiveObject();
  if (first == 0) vmFatalError("heap is empty");
  return first;
}

// 77: the first instance of the receiver; none (or nil) fails.
void primitiveFirstInstanceOf(void) {
  oop classOop = stackValue(argumentCount);
  oop instance = instanceFrom(firstAccessibleObject(), classOop);
  if (instance == 0 || instance == nilObj) return primitiveFail();
  popThenPush(argumentCount + 1, instance);
}

// 78: the next instance of the receiver's class after the receiver; none (or nil) fails.
void primitiveNextInstanceOf(void) {
  oop object = stackValue(argumentCount);
  if (isIntegerObject(object)) return primitiveFail();
  oop next = nextLiveObjectAfter(object);
  oop instance = next == 0 ? 0 : instanceFrom(next, classOfHeapObject(object));
  if (instance == 0 || instance == nilObj) return primitiveFail();
  popThenPush(argumentCount + 1, instance);
}

// 132: never fails. The fields compared are those the collector traces, without the class word:
// a context's up to its stack pointer, a method's header and literals, none of a non-pointer object.
void primitiveContainsPointerTo(void) {
  oop object = stackValue(argumentCount), value = stackValue(0);
  bool found = false;
  if (isNonIntegerObject(object)) {
    if (object == activeContext) storeContextRegisters(activeContext);  // its stack pointer is a register
    usqInt last = lastTracedSlotOffset(object);
    for (usqInt offset = 4; offset <= last && !found; offset += 4) found = longAt(object + offset) == value;
  }
  popThenPush(argumentCount + 1, boolObject(found));
}

// 138: the first object, whatever the arguments.
void primitiveFirstObject(void) { popThenPush(argumentCount + 1, firstAccessibleObject()); }

// 139: the object after the receiver, or 0 after the last one.
void primitiveNextObjectOf(void) {
  oop object = stackValue(argumentCount);
  if (isIntegerObject(object)) return primitiveFail();
  oop next = nextLiveObjectAfter(object);
  popThenPush(argumentCount + 1, next == 0 ? fmt::boxSmallInt(0) : next);
}

}  // extern "C"
