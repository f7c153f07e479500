// Quick primitives 256-519: methods that only answer their receiver, a constant or one of the
// receiver's slots. The send path answers them inline without a context; these functions are the
// same answers for the callers that go through the primitive table (perform, run-method).
#include "sends.h"
#include "primitives.h"

namespace {

// Replace the receiver (and any arguments) with the answer.
void answerQuick(oop value) { popThenPush(argumentCount + 1, value); }

}  // namespace

extern "C" {

void primitiveQuickSelf(void) { answerQuick(stackValue(argumentCount)); }
void primitiveQuickTrue(void) { answerQuick(trueObj); }
void primitiveQuickFalse(void) { answerQuick(falseObj); }
void primitiveQuickNil(void) { answerQuick(nilObj); }
void primitiveQuickMinusOne(void) { answerQuick(fmt::boxSmallInt(-1)); }
void primitiveQuickZero(void) { answerQuick(fmt::boxSmallInt(0)); }
void primitiveQuickOne(void) { answerQuick(fmt::boxSmallInt(1)); }
void primitiveQuickTwo(void) { answerQuick(fmt::boxSmallInt(2)); }

// A method run on a receiver of another shape (the run-method primitives) must not read beyond
// the receiver: such a call fails and the method body runs instead.
void primitiveQuickSlotLoad(void) {
  oop rcvr = stackValue(argumentCount);
  usqInt slot = static_cast<usqInt>(currentPrimitive - firstQuickSlotLoad);
  if (isIntegerObject(rcvr) || !isPointersObject(rcvr) || slot >= slotCount(rcvr)) {
    primitiveFail();
    return;
  }
  answerQuick(fetchPointer(slot, rcvr));
}

}  // extern "C"
