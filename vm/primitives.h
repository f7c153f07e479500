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

}  // extern "C"

inline oop boolObject(bool b) { return b ? trueObj : falseObj; }
inline void primitiveFail() { primitiveSuccess = 0; }
