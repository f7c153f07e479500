// The collector's primitives, called as the interpreter calls them: receiver and arguments on
// the active context's stack, argumentCount set, primitiveSuccess set before the call.
#include <gtest/gtest.h>
#include <initializer_list>
#include "memoryTestHeap.h"
#include "primitives.h"

using namespace memtest;

namespace {

// Calls the collector's primitives one at a time and checks their answers, their failures and the
// collector state they change. The fixture builds a fresh heap for each test, loads the active
// context and remembers where its stack stood. A test goes through call(), which rewinds to that
// mark, pushes the operands, runs the primitive and packs the outcome into a Result, checking the
// stack depth on the way. Tests then compare that outcome with the collector's global counters and
// boundaries.
struct Result {
  bool ok;
  oop answer;
  usqInt depth;  // stack items left above the base
};

class GCPrimitives : public testing::Test {
 protected:
  void SetUp() override {
    buildHeap();
    loadActiveContext();
    base = stackPointer;
  }
  void TearDown() override {
    // These registers are globals, so they are cleared before the heap they point into is
    // released.
    activeContext = homeContext = method = receiver = 0;
    stackPointer = instructionPointer = 0;
    releaseHeap();
  }
  Result call(PrimitiveFunction primitive, oop rcvr, std::initializer_list<oop> args) {
    // Rewinding drops whatever the previous call left, so several calls in one test each start at
    // depth 0.
    stackPointer = base;
    push(rcvr);
    for (oop a : args) push(a);
    argumentCount = static_cast<sqInt>(args.size());
    primitiveSuccess = 1;
    primitive();
    // After a failure the top of the stack is still the last operand pushed, so answer means
    // something only when ok is true. With two arguments, a failure gives depth 3.
    Result r{primitiveSuccess != 0, stackTop(), (stackPointer - base) / 4};
    // EXPECT, because gtest's ASSERT macros return void and cannot be used in a function with a
    // result.
    if (!r.ok) EXPECT_EQ(r.depth, args.size() + 1) << "a failure leaves the stack as it was";
    else EXPECT_EQ(r.depth, 1u) << "a success leaves exactly one answer";
    return r;
  }
  // Byte address read once in SetUp. Depths hold only while the active context stays put, since a
  // collection that moves it shifts stackPointer but not this copy.
  usqInt base = 0;
};

TEST_F(GCPrimitives, FreeBytesWithAndWithoutTheFlag) {
  Result r = call(primitiveFreeBytes, nilObj, {});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.answer, si(static_cast<sqInt>(objectsEnd - freeBlock)));
  r = call(primitiveFreeBytes, nilObj, {falseObj});
  ASSERT_TRUE(r.ok);
  EXPECT_GE(fmt::unboxSmallInt(r.answer), static_cast<sqInt>(objectsEnd - freeBlock));
  EXPECT_FALSE(call(primitiveFreeBytes, nilObj, {si(1)}).ok);
  EXPECT_FALSE(call(primitiveFreeBytes, nilObj, {trueObj, trueObj}).ok);
}

TEST_F(GCPrimitives, CollectionsAnswerAtLeastTheFreeChunk) {
  sqInt young = statYoungGCs, full = statFullGCs;
  Result r = call(primitiveCollectAll, nilObj, {});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(statYoungGCs, young + 1);
  EXPECT_EQ(statFullGCs, full + 1);
  EXPECT_GE(fmt::unboxSmallInt(r.answer), static_cast<sqInt>(objectsEnd - freeBlock));
  r = call(primitiveCollectYoung, nilObj, {});
  ASSERT_TRUE(r.ok);
  // Counted from before both calls: one from the full request, one from this.
  EXPECT_EQ(statYoungGCs, young + 2);
  EXPECT_EQ(statFullGCs, full + 1);
}

TEST_F(GCPrimitives, ForceTenureMakesTheNextYoungCollectionTenure) {
  Result r = call(primitiveForceTenure, trueObj, {});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.answer, trueObj);
  makeArray(3);
  // The array is referenced from nowhere and dies, so with 0 survivors only the flag can cause the
  // tenure.
  sqInt tenures = statTenures;
  incrementalGarbageCollect();
  EXPECT_EQ(statSurvivorsOfYoung, 0);
  EXPECT_EQ(statTenures, tenures + 1);
}

TEST_F(GCPrimitives, RootAndYoungTests) {
  oop old = specialObjectAt(fmt::soSchedulerAssociation);
  oop young = makeArray(1);
  storePointer(fmt::assocKey, old, young);
  // ok needs no check here: a failed call would answer its own argument, which is neither true nor
  // false.
  EXPECT_EQ(call(primitiveIsRoot, nilObj, {old}).answer, trueObj);
  EXPECT_EQ(call(primitiveIsRoot, nilObj, {young}).answer, falseObj);
  EXPECT_EQ(call(primitiveIsYoung, nilObj, {young}).answer, trueObj);
  EXPECT_EQ(call(primitiveIsYoung, nilObj, {old}).answer, falseObj);
  EXPECT_FALSE(call(primitiveIsRoot, nilObj, {si(3)}).ok);
  EXPECT_FALSE(call(primitiveIsYoung, nilObj, {si(3)}).ok);
}

TEST_F(GCPrimitives, RootTableAndItsEntries) {
  oop old = specialObjectAt(fmt::soSchedulerAssociation);
  oop young = makeArray(1);
  storePointer(fmt::assocKey, old, young);
  sqInt n = rootCount;  // the active context is a root too
  ASSERT_GE(n, 1);
  // The primitive counts from 1 and the newest root is last, so with n = 2 the entry is at 2 here
  // but in slot 1 of the array below.
  EXPECT_EQ(call(primitiveRootTableAt, nilObj, {si(n)}).answer, old);
  EXPECT_FALSE(call(primitiveRootTableAt, nilObj, {si(0)}).ok);
  EXPECT_FALSE(call(primitiveRootTableAt, nilObj, {si(n + 1)}).ok);
  EXPECT_FALSE(call(primitiveRootTableAt, nilObj, {nilObj}).ok);
  Result r = call(primitiveRootTable, nilObj, {});
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(slotCount(r.answer), static_cast<usqInt>(n));
  EXPECT_EQ(fetchPointer(n - 1, r.answer), old);
}

TEST_F(GCPrimitives, BiasAndSemaphoreSetters) {
  Result r = call(primitiveSetGCBiasToGrow, trueObj, {si(1)});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.answer, trueObj);
  EXPECT_EQ(gcBiasToGrow, 1);
  // Zeroed so that the value checked below must come from the limit setter.
  gcBiasGrowBase = 0;
  ASSERT_TRUE(call(primitiveSetGCBiasToGrowGCLimit, trueObj, {si(5000)}).ok);
  EXPECT_EQ(gcBiasToGrowGCLimit, 5000);
  EXPECT_EQ(gcBiasGrowBase, static_cast<sqInt>(youngBoundary - memoryStart));
  EXPECT_FALSE(call(primitiveSetGCBiasToGrow, trueObj, {nilObj}).ok);
  EXPECT_FALSE(call(primitiveSetGCBiasToGrowGCLimit, trueObj, {nilObj}).ok);
  r = call(primitiveSetGCSemaphore, trueObj, {si(3)});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.answer, trueObj);
  EXPECT_FALSE(call(primitiveSetGCSemaphore, trueObj, {nilObj}).ok);
}

}  // namespace
