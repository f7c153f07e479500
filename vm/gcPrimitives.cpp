// The collector's primitives: free space (112), collections (130, 131), and the named ones the
// image uses to watch and steer the collector (tenuring, the root table, growth bias).
#include "gc.h"
#include "host.h"
#include "primitives.h"

// Sizes the image receives as SmallIntegers; more than fits is answered as the largest one.
static oop boxedSize(uint64_t bytes) {
  return fmt::boxSmallInt(bytes > static_cast<uint64_t>(fmt::maxSmallInt) ? fmt::maxSmallInt
                                                                           : static_cast<sqInt>(bytes));
}

static uint64_t freeChunkSize() { return objectsEnd - freeBlock; }

void primitiveFreeBytes(void) {
  if (argumentCount == 0) {
    popThenPush(1, boxedSize(freeChunkSize()));
    return;
  }
  oop flag = stackTop();
  if (argumentCount != 1 || (flag != trueObj && flag != falseObj)) {
    primitiveSuccess = 0;
    return;
  }
  popThenPush(2, boxedSize(freeChunkSize() + ioAvailableMemory(flag == trueObj ? 1 : 0)));
}

void primitiveCollectAll(void) {
  incrementalGarbageCollect();
  fullGarbageCollect();
  popThenPush(1, boxedSize(freeChunkSize() + ioAvailableMemory(1)));
}

void primitiveCollectYoung(void) {
  incrementalGarbageCollect();
  popThenPush(1, boxedSize(freeChunkSize() + ioAvailableMemory(0)));
}

void primitiveForceTenure(void) { forceTenureFlag = 1; }

static void answerObjectTest(bool (*test)(oop)) {
  oop object = stackTop();
  if (isIntegerObject(object)) {
    primitiveSuccess = 0;
    return;
  }
  popThenPush(2, test(object) ? trueObj : falseObj);
}

void primitiveIsRoot(void) {
  answerObjectTest([](oop o) { return (longAt(o) & fmt::rootBit) != 0; });
}

void primitiveIsYoung(void) {
  answerObjectTest([](oop o) { return o >= youngBoundary; });
}

void primitiveRootTable(void) {
  sqInt count = rootCount;
  oop array = newInstanceOf(specialObjectAt(fmt::soClassArray), count);
  // The allocation may have collected: a young collection can only have shrunk the table.
  if (count > rootCount) count = rootCount;
  for (sqInt i = 1; i <= count; i++) storePointerUnchecked(i - 1, array, rootTable[i]);
  popThenPush(1, array);
}

void primitiveRootTableAt(void) {
  oop index = stackTop();
  if (!isIntegerObject(index) || fmt::unboxSmallInt(index) < 1 || fmt::unboxSmallInt(index) > rootCount) {
    primitiveSuccess = 0;
    return;
  }
  popThenPush(2, rootTable[fmt::unboxSmallInt(index)]);
}

// The three setters take a SmallInteger and answer the receiver.
static bool popSmallInteger(sqInt* value) {
  oop argument = stackTop();
  if (!isIntegerObject(argument)) {
    primitiveSuccess = 0;
    return false;
  }
  *value = fmt::unboxSmallInt(argument);
  pop(1);
  return true;
}

void primitiveSetGCBiasToGrow(void) { popSmallInteger(&gcBiasToGrow); }

void primitiveSetGCBiasToGrowGCLimit(void) {
  if (popSmallInteger(&gcBiasToGrowGCLimit)) gcBiasGrowBase = static_cast<sqInt>(youngBoundary - memoryStart);
}

void primitiveSetGCSemaphore(void) {
  sqInt ignored;
  popSmallInteger(&ignored);
}
