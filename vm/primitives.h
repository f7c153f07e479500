// The primitive table and the protocol every primitive follows: the interpreter sets
// primitiveSuccess, a primitive that fails clears it and leaves the stack as it found it, one that
// succeeds replaces receiver and arguments with exactly one answer.
#pragma once
#include <array>
#include <cstring>
#include "interpreter.h"

constexpr sqInt primitiveTableSize = 576;

extern "C" {

extern sqInt primitiveSuccess;
extern const std::array<PrimitiveFunction, primitiveTableSize> primitiveTable;

void primitiveFailAlways(void);
sqInt failUnless(sqInt condition);  // clears primitiveSuccess when condition is 0
sqInt lastPrimitiveFailed(void);

// Checked stack access (fail and answer 0 / 0.0 as the proxy does).
oop stackObjectAt(sqInt depth);
sqInt stackSmallIntegerAt(sqInt depth);
double stackFloatAt(sqInt depth);
sqInt smallIntValueChecked(oop value);
sqInt truthValueOf(oop value);

// Numbers.
oop boxFloat(double value);  // allocates; boxFloatInline out of line, for the proxy and the modules
double unboxFloat(oop value);  // checked
double numberAsDouble(oop value);
double popAsDouble(void);
oop boxUnsigned32(usqInt value);
usqInt unboxUnsigned32(oop value);
oop boxUnsigned64(usqInt low, usqInt high);
uint64_t unboxUnsigned64(oop value);
oop signed32ToObject(sqInt value);
sqInt objectToSigned32(oop value);
oop signed64ToObject(int64_t value);
int64_t objectToSigned64(oop value);

// ---- SmallInteger and Float arithmetic, hash, identity, host no-ops (arithmeticPrimitives.cpp)
void primitiveIntegerAdd(void);
void primitiveIntegerSubtract(void);
void primitiveIntegerLess(void);
void primitiveIntegerGreater(void);
void primitiveIntegerLessOrEqual(void);
void primitiveIntegerGreaterOrEqual(void);
void primitiveIntegerEqual(void);
void primitiveIntegerNotEqual(void);
void primitiveIntegerMultiply(void);
void primitiveIntegerExactDivide(void);
void primitiveFlooredMod(void);
void primitiveIntegerFloorDivide(void);
void primitiveTruncatedQuotient(void);
void primitiveIntegerAnd(void);
void primitiveIntegerOr(void);
void primitiveIntegerXor(void);
void primitiveIntegerShift(void);
void primitiveIntegerAsFloat(void);
void primitiveFloatSum(void);
void primitiveFloatDifference(void);
void primitiveFloatBelow(void);
void primitiveFloatAbove(void);
void primitiveFloatNotAbove(void);
void primitiveFloatNotLess(void);
void primitiveFloatEquals(void);
void primitiveFloatDiffers(void);
void primitiveFloatProduct(void);
void primitiveFloatQuotient(void);
void primitiveFloatTruncate(void);
void primitiveFloatFraction(void);
void primitiveFloatExponent(void);
void primitiveFloatScale2(void);
void primitiveFloatSqrt(void);
void primitiveFloatSine(void);
void primitiveFloatArcTan(void);
void primitiveFloatLn(void);
void primitiveFloatExp(void);
void primitiveObjectHash(void);
void primitiveIdentical(void);
void primitiveNoop250(void);
void primitiveNoop251(void);
void primitiveNoop252(void);
void primitiveNoop253(void);

// ---- blocks, perform, running methods, contexts (blockPrimitives.cpp) -------------------------
sqInt contextHasHandlerMark(oop context);  // a method context whose method has primitive 199
void primitiveSetStackPointer(void);       // 76
void primitiveMakeBlockContext(void);      // 80
void primitiveBlockValue(void);            // 81
void primitiveBlockValueWithArray(void);   // 82
void primitiveSendPerform(void);           // 83
void primitivePerformWithArray(void);      // 84
void primitivePerformInSuperclass(void);   // 100
void primitiveRunPrimitiveWithArgs(void);  // 118
void primitiveBlockValueAtomic(void);      // 123
void primitiveRunMethodWithArgs(void);     // 188
void primitiveRunMethodOnStack(void);      // 189
void primitiveNextUnwindContext(void);     // 195
void primitiveUnwindTo(void);              // 196
void primitiveNextHandlerContext(void);    // 197
void primitiveUnwindMarker(void);          // 198
void primitiveHandlerMarker(void);         // 199
void primitiveRunObjectAsMethod(void);     // 248

// ---- object access (objectAccessPrimitives.cpp) ----------------------------------------------
// The generic indexed access with the semantics of at:, at:put: and size (proxy slots 30-32,
// and the at-cache's slow path): checked; a failure clears primitiveSuccess (at: answers 0).
oop proxyIndexedAt(oop object, sqInt index);
void proxyIndexedAtPut(oop object, sqInt index, oop value);
sqInt proxyIndexedSize(oop object);

void primitivePointFromCoordinates(void);  // 18
void primitiveIndexedAt(void);             // 60
void primitiveIndexedAtPut(void);          // 61
void primitiveObjectSize(void);            // 62
void primitiveStringAt(void);              // 63
void primitiveStringAtPut(void);           // 64
void primitiveStreamNext(void);            // 65
void primitiveStreamNextPut(void);         // 66
void primitiveStreamAtEnd(void);           // 67
void primitiveMethodLiteralAt(void);       // 68
void primitiveMethodLiteralAtPut(void);    // 69
void primitiveInstantiate(void);           // 70
void primitiveInstantiateWithSize(void);   // 71
void primitiveSlotAt(void);                // 73
void primitiveSlotAtPut(void);             // 74
void primitiveNewCompiledMethod(void);     // 79
void primitiveReplaceRange(void);          // 105
void primitiveClassOf(void);               // 111
void primitiveInt16At(void);               // 143
void primitiveInt16AtPut(void);            // 144
void primitiveFillWith(void);              // 145
void primitiveShallowCopy(void);           // 148
void primitiveSignedWordAt(void);          // 165
void primitiveSignedWordAtPut(void);       // 166
void primitiveCopyPointerSlots(void);      // 168
void primitiveStoreSlotsFromStack(void);   // 255
// Named primitives of the core (module name "").
void primitiveByteArrayDoubleAt(void);
void primitiveByteArrayDoubleAtPut(void);
void primitiveByteArrayFloatAt(void);
void primitiveByteArrayFloatAtPut(void);
void primitiveByteArrayNByteIntegerAt(void);
void primitiveByteArrayNByteIIntegerAtPut(void);
void primitiveIsEventualObject(void);

}  // extern "C"

inline oop boolObject(bool b) { return b ? trueObj : falseObj; }
inline void primitiveFail() { primitiveSuccess = 0; }

// A primitive takes a fixed number of arguments; run with another count (primitive 118, a
// method compiled against the wrong selector) it would read and pop the wrong stack slots.
inline bool argumentCountIs(sqInt n) {
  if (argumentCount == n) return true;
  primitiveSuccess = 0;
  return false;
}

// The two 32-bit halves of a double in an SSE register swapped. Written as an instruction on a
// double: with a 128-bit intrinsic type instead, mingw realigns the stack of every function that
// holds one and calls anything (Windows promises only 4-byte alignment), which costs the float
// arithmetic its frame pointer register (n-body 1.7% more instructions).
inline double withHalvesSwapped(double value) {
  asm("pshufd $0xE1, %1, %0" : "=x"(value) : "x"(value));
  return value;
}

// The double of a Float object, whose first word holds the most significant half (no checks):
// both words in one SSE load, swapped into the processor's order.
inline double floatObjectValue(oop floatObject) {
  double words;
  std::memcpy(&words, reinterpret_cast<const void*>(floatObject + 4), sizeof words);
  return withHalvesSwapped(words);
}
inline void storeFloatObjectValue(oop floatObject, double value) {
  double words = withHalvesSwapped(value);
  std::memcpy(reinterpret_cast<void*>(floatObject + 4), &words, sizeof words);
}

// A new Float holding value, for the arithmetic's own fast paths. May collect.
[[gnu::always_inline]] inline oop boxFloatInline(double value) {
  oop result = newSmallWordObject(fetchPointer(fmt::soClassFloat, specialObjectsOop), 12);
  storeFloatObjectValue(result, value);
  return result;
}
