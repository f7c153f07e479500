// Context primitives on hand-made sender chains, block creation and evaluation on a hand-made
// method (the send-path primitives run through built images in tests/prims).
#include <gtest/gtest.h>
#include "primitiveTestHeap.h"

using namespace primtest;

namespace {

class BlockPrimitives : public ::testing::Test {
 protected:
  void SetUp() override { buildTestHeap(); }
  void TearDown() override { discardTestHeap(); }
};

// A compiled method with primitive `primitive`, no literals, and these bytecodes.
oop makeMethod(uint32_t primitive, const std::vector<uint8_t>& bytecodes, uint32_t temps = 0) {
  oop m = instantiate(classes.compiledMethod, 4 + bytecodes.size());
  storePointerUnchecked(0, m, si(static_cast<sqInt>(fmt::methodHeaderValue(primitive, 0, false, temps, 0))));
  for (usqInt i = 0; i < bytecodes.size(); i++) storeByte(4 + i, m, bytecodes[i]);
  return m;
}

oop makeMethodContext(oop sender, oop compiledMethod) {
  oop c = newContextObject(classes.methodContext, fmt::smallContextBytes);
  for (usqInt i = 0; i < 6 + fmt::smallFrameSlots; i++) storePointerUnchecked(i, c, nilObj);
  storePointerUnchecked(fmt::ctxSender, c, sender);
  storePointerUnchecked(fmt::ctxPC, c, si(5));
  storePointerUnchecked(fmt::ctxStackPointer, c, si(0));
  storePointerUnchecked(fmt::ctxMethod, c, compiledMethod);
  return c;
}

// A sender chain, innermost first: chain[0]'s sender is chain[1] and so on; marks[i] is the
// primitive of chain[i]'s method (198 unwind, 199 handler, 0 none).
std::vector<oop> makeChain(const std::vector<uint32_t>& marks) {
  std::vector<oop> chain(marks.size());
  oop sender = nilObj;
  for (size_t i = marks.size(); i-- > 0;) {
    chain[i] = makeMethodContext(sender, makeMethod(marks[i], {0x7C}));
    sender = chain[i];
  }
  return chain;
}

TEST_F(BlockPrimitives, NextUnwindContextLooksStrictlyBetween) {
  std::vector<oop> c = makeChain({198, 0, 198, 0, 198});
  EXPECT_EQ(callPrimitive(primitiveNextUnwindContext, c[0], {nilObj}).answer, c[2]);  // never the receiver
  EXPECT_EQ(callPrimitive(primitiveNextUnwindContext, c[0], {c[2]}).answer, nilObj);  // never the stop context
  EXPECT_EQ(callPrimitive(primitiveNextUnwindContext, c[2], {nilObj}).answer, c[4]);
  EXPECT_EQ(callPrimitive(primitiveNextUnwindContext, c[3], {c[4]}).answer, nilObj);
  EXPECT_FALSE(callPrimitive(primitiveNextUnwindContext, si(1), {nilObj}).succeeded);
}

TEST_F(BlockPrimitives, NextHandlerContextStartsAtTheReceiver) {
  std::vector<oop> c = makeChain({199, 0, 199});
  EXPECT_EQ(callPrimitive(primitiveNextHandlerContext, c[0], {}).answer, c[0]);
  EXPECT_EQ(callPrimitive(primitiveNextHandlerContext, c[1], {}).answer, c[2]);
  std::vector<oop> plain = makeChain({0, 198, 0});
  EXPECT_EQ(callPrimitive(primitiveNextHandlerContext, plain[0], {}).answer, nilObj);
  EXPECT_EQ(contextHasHandlerMark(c[0]), 1);
  EXPECT_EQ(contextHasHandlerMark(c[1]), 0);
  EXPECT_EQ(contextHasHandlerMark(si(3)), 0);
}

TEST_F(BlockPrimitives, UnwindToCutsTheChainBetween) {
  std::vector<oop> c = makeChain({0, 0, 0, 0});
  EXPECT_EQ(callPrimitive(primitiveUnwindTo, c[0], {c[3]}).answer, c[0]);
  EXPECT_EQ(fetchPointer(fmt::ctxSender, c[0]), c[3]);
  for (int i : {1, 2}) {
    EXPECT_EQ(fetchPointer(fmt::ctxSender, c[i]), nilObj) << i;
    EXPECT_EQ(fetchPointer(fmt::ctxPC, c[i]), nilObj) << i;
  }
  EXPECT_NE(fetchPointer(fmt::ctxPC, c[3]), nilObj);
  // A target that is not above the receiver still becomes its sender, and nothing is cleared.
  std::vector<oop> d = makeChain({0, 0, 0});
  oop elsewhere = makeChain({0})[0];
  EXPECT_TRUE(callPrimitive(primitiveUnwindTo, d[0], {elsewhere}).succeeded);
  EXPECT_EQ(fetchPointer(fmt::ctxSender, d[0]), elsewhere);
  EXPECT_EQ(fetchPointer(fmt::ctxSender, d[1]), d[2]);
  EXPECT_NE(fetchPointer(fmt::ctxPC, d[1]), nilObj);
  EXPECT_FALSE(callPrimitive(primitiveUnwindTo, d[0], {si(3)}).succeeded);
}

TEST_F(BlockPrimitives, MarkersAlwaysFail) {
  EXPECT_FALSE(callPrimitive(primitiveUnwindMarker, nilObj, {}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveHandlerMarker, nilObj, {si(1)}).succeeded);
}

TEST_F(BlockPrimitives, SetStackPointerWithinTheContextItself) {
  oop c = makeMethodContext(nilObj, makeMethod(0, {0x7C}, 1));  // return the temporary: needs 1 slot
  for (usqInt i = 6; i < 22; i++) storePointerUnchecked(i, c, si(static_cast<sqInt>(i)));
  storePointerUnchecked(fmt::ctxStackPointer, c, si(4));
  EXPECT_EQ(callPrimitive(primitiveSetStackPointer, c, {si(2)}).answer, c);
  EXPECT_EQ(fetchPointer(fmt::ctxStackPointer, c), si(2));
  EXPECT_EQ(fetchPointer(8, c), si(8));  // lowering leaves the slots as they were
  EXPECT_TRUE(callPrimitive(primitiveSetStackPointer, c, {si(16)}).succeeded);
  for (usqInt i = 8; i < 22; i++) EXPECT_EQ(fetchPointer(i, c), nilObj) << i;  // raising fills nil
  EXPECT_EQ(fetchPointer(7, c), si(7));
  EXPECT_FALSE(callPrimitive(primitiveSetStackPointer, c, {si(17)}).succeeded);  // a small context holds 16
  EXPECT_FALSE(callPrimitive(primitiveSetStackPointer, c, {si(-1)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveSetStackPointer, makeArray({si(1), si(2), si(3)}), {si(0)}).succeeded);
  // A method that pushes two more items than it starts with cannot run on from a depth of 15.
  oop deep = makeMethodContext(nilObj, makeMethod(0, {0x70, 0x70, 0x7C}, 1));
  EXPECT_TRUE(callPrimitive(primitiveSetStackPointer, deep, {si(14)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveSetStackPointer, deep, {si(15)}).succeeded);
  EXPECT_EQ(fetchPointer(fmt::ctxStackPointer, deep), si(14));
}

// Block creation reads the jump after the send; evaluation runs the block context itself.
TEST_F(BlockPrimitives, MakeAndEvaluateABlock) {
  // Bytes 5.. of the method: push thisContext, push 1, send blockCopy:, jump 126 128 128 2, ...
  oop home = makeMethod(0, {137, 118, 200, 126, 128, 128, 2, 16, 125, 124}, 1);
  storePointerUnchecked(fmt::ctxMethod, activeContext, home);
  method = home;
  instructionPointer = home + 3 + 7;  // the send (byte index 7) was the last byte fetched
  Outcome made = callPrimitive(primitiveMakeBlockContext, activeContext, {si(1)});
  ASSERT_TRUE(made.succeeded);
  oop block = made.answer;
  EXPECT_EQ(classOfOop(block), classes.blockContext);
  EXPECT_EQ(bodyByteSize(block), bodyByteSize(activeContext));
  EXPECT_EQ(fetchPointer(fmt::ctxInitialPC, block), si(12));  // after the 4-byte jump
  EXPECT_EQ(fetchPointer(fmt::ctxPC, block), si(12));
  EXPECT_EQ(fetchPointer(fmt::ctxStackPointer, block), si(0));
  EXPECT_EQ(fetchPointer(fmt::ctxMethod, block), si(1));
  EXPECT_EQ(fetchPointer(fmt::ctxReceiver, block), activeContext);
  EXPECT_EQ(fetchPointer(fmt::ctxSender, block), nilObj);
  EXPECT_FALSE(callPrimitive(primitiveMakeBlockContext, makeArray({}), {si(1)}).succeeded);

  // Wrong argument counts and arrays fail without touching the block.
  EXPECT_FALSE(callPrimitive(primitiveBlockValue, block, {}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveBlockValueWithArray, block, {makeArray({si(1), si(2)})}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveBlockValueWithArray, block, {makeString("x")}).succeeded);
  EXPECT_EQ(fetchPointer(fmt::ctxSender, block), nilObj);
  // A block whose home has no method has no code to run; one whose frame is too small for its
  // arguments would be written past its end.
  storePointerUnchecked(fmt::ctxMethod, activeContext, nilObj);
  EXPECT_FALSE(callPrimitive(primitiveBlockValue, block, {si(1)}).succeeded);
  storePointerUnchecked(fmt::ctxMethod, activeContext, home);
  oop tiny = instantiate(classes.blockContext, 0);
  storePointerUnchecked(fmt::ctxMethod, tiny, si(1));
  storePointerUnchecked(fmt::ctxInitialPC, tiny, si(12));
  storePointerUnchecked(fmt::ctxReceiver, tiny, activeContext);
  EXPECT_FALSE(callPrimitive(primitiveBlockValue, tiny, {si(1)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveBlockValueWithArray, tiny, {makeArray({si(1)})}).succeeded);
  EXPECT_EQ(blockContextIsEvaluable(tiny, 1), 0);
  EXPECT_EQ(blockContextIsEvaluable(block, 0), 0);
  EXPECT_EQ(blockContextIsEvaluable(block, 1), 1);

  oop caller = activeContext;
  stackPointer = caller + 24;
  push(block);
  push(si(42));
  argumentCount = 1;
  primitiveSuccess = 1;
  primitiveBlockValue();
  ASSERT_TRUE(primitiveSuccess);
  EXPECT_EQ(activeContext, block);
  EXPECT_EQ(homeContext, caller);
  EXPECT_EQ(fetchPointer(fmt::ctxSender, block), caller);
  EXPECT_EQ(fetchPointer(fmt::ctxTempFrameStart, block), si(42));
  EXPECT_EQ(fetchPointer(fmt::ctxStackPointer, caller), si(0));  // receiver and argument popped
  EXPECT_EQ(stackPointer, block + 24 + 4);
  EXPECT_EQ(instructionPointer, home + 12 + 2);
  // A running block is not re-entrant.
  activeContext = caller;
  stackPointer = caller + 24;
  EXPECT_FALSE(callPrimitive(primitiveBlockValue, block, {si(1)}).succeeded);
}

}  // namespace
