// The primitive table and the protocol every primitive follows: the interpreter sets
// primitiveSuccess, a primitive that fails clears it and leaves the stack as it found it, one that
// succeeds replaces receiver and arguments with exactly one answer.
#pragma once
#include "interpreter.h"

constexpr sqInt primitiveTableSize = 576;

extern "C" {

extern sqInt primitiveSuccess;
extern const PrimitiveFunction primitiveTable[primitiveTableSize];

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
oop boxFloat(double value);  // allocates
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
