// SmallInteger and Float arithmetic, the identity hash and identity primitives, the host no-ops.
//
// SmallInteger results that leave the 31-bit range fail rather than make a large integer; the
// image's fallback code does that. Sums and differences of two 31-bit values cannot overflow 32
// bits, products are formed in 64 bits, and the only quotient that overflows is
// -1073741824 / -1, so no C operation here can overflow.
//
// Floats are computed in SSE2 double precision in both builds, so the basic operations give the
// same bits everywhere; overflow makes infinities, never failures.
#include <cmath>
#include <cstring>
#include "floatFunctions.h"
#include "primitives.h"
#include "sends.h"

namespace {

inline oop floatClass() { return fetchPointer(fmt::soClassFloat, specialObjectsOop); }
inline bool isFloatObject(oop value) { return isNonIntegerObject(value) && fetchClassOf(value) == floatClass(); }

// The receiver and the argument of a binary SmallInteger primitive.
inline bool smallIntegerOperands(sqInt& rcvr, sqInt& arg) {
  oop r = stackValue(1), a = stackValue(0);
  if (argumentCount != 1 || !isIntegerObject(r) || !isIntegerObject(a)) {
    primitiveFail();
    return false;
  }
  rcvr = fmt::unboxSmallInt(r);
  arg = fmt::unboxSmallInt(a);
  return true;
}

// The receiver and the argument of the bit primitives: positive 32-bit integers.
inline bool unsigned32Operands(usqInt& rcvr, usqInt& arg) {
  if (!argumentCountIs(1)) return false;
  rcvr = unboxUnsigned32(stackValue(1));
  arg = unboxUnsigned32(stackValue(0));
  return primitiveSuccess != 0;
}

inline void answerInteger(int64_t value) {
  if (fmt::fitsSmallInt(value)) popThenPush(2, fmt::boxSmallInt(static_cast<sqInt>(value)));
  else primitiveFail();
}

inline void answerBoolean(sqInt nPopped, bool value) { popThenPush(nPopped, boolObject(value)); }

// Quotient rounded toward negative infinity; b is not 0.
inline sqInt flooredQuotient(sqInt a, sqInt b) {
  sqInt q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) q -= 1;
  return q;
}

// Remainder of floored division: zero or of the sign of b; b is not 0.
inline sqInt flooredRemainder(sqInt a, sqInt b) {
  sqInt r = a % b;
  if ((b < 0 && r > 0) || (b >= 0 && r < 0)) r += b;
  return r;
}

// Receiver and argument of a binary Float primitive, each a Float or a SmallInteger.
inline bool floatOperands(double& rcvr, double& arg) {
  if (!argumentCountIs(1)) return false;
  rcvr = numberAsDouble(stackValue(1));
  arg = numberAsDouble(stackValue(0));
  return primitiveSuccess != 0;
}

inline void answerFloat(sqInt nPopped, double value) {
  oop result = boxFloatInline(value);  // operands are no longer needed, so a collection here is harmless
  popThenPush(nPopped, result);
}

// The receiver of a unary Float primitive, which must be a Float; the stack is left as it was.
inline bool floatReceiver(double& rcvr) {
  if (!argumentCountIs(0)) return false;
  oop r = stackValue(0);
  if (!isFloatObject(r)) {
    primitiveFail();
    return false;
  }
  rcvr = floatObjectValue(r);
  return true;
}

inline void answerUnaryFloat(double value) { answerFloat(1, value); }

// The runtime libraries differ (the Windows one computes with x87 instructions in extended
// precision), so what must be exact is done here with SSE2 arithmetic alone.

// The fractional part with the sign of x: integers of either sign give a zero of their sign,
// infinities a zero, NaN itself.
double fractionPart(double x) {
  if (std::isnan(x)) return x;
  constexpr double twoTo52 = 4503599627370496.0;  // from here on every double is an integer
  double magnitude = std::fabs(x), fraction = 0.0;
  if (magnitude < twoTo52) {
    double whole = (magnitude + twoTo52) - twoTo52;  // rounded to nearest
    if (whole > magnitude) whole -= 1.0;
    fraction = magnitude - whole;  // exact: whole is within a factor 2 of magnitude or 0
  }
  return std::copysign(fraction, x);
}

// The correctly rounded square root of the processor (an instruction on a double, for the reason
// withHalvesSwapped gives).
inline double squareRoot(double x) {
  asm("sqrtsd %1, %0" : "=x"(x) : "x"(x));
  return x;
}

}  // namespace

extern "C" {

// ---- Float boxing ------------------------------------------------------------------------------

oop boxFloat(double value) { return boxFloatInline(value); }

double unboxFloat(oop value) {
  if (isFloatObject(value)) return floatObjectValue(value);
  primitiveFail();
  return 0.0;
}

double numberAsDouble(oop value) {
  if (isIntegerObject(value)) return static_cast<double>(fmt::unboxSmallInt(value));
  return unboxFloat(value);
}

double popAsDouble(void) { return unboxFloat(popStack()); }

// ---- SmallInteger primitives -------------------------------------------------------------------

void primitiveIntegerAdd(void) {
  sqInt a, b;
  if (smallIntegerOperands(a, b)) answerInteger(static_cast<int64_t>(a) + b);
}

void primitiveIntegerSubtract(void) {
  sqInt a, b;
  if (smallIntegerOperands(a, b)) answerInteger(static_cast<int64_t>(a) - b);
}

void primitiveIntegerLess(void) {
  sqInt a, b;
  if (smallIntegerOperands(a, b)) answerBoolean(2, a < b);
}

void primitiveIntegerGreater(void) {
  sqInt a, b;
  if (smallIntegerOperands(a, b)) answerBoolean(2, a > b);
}

void primitiveIntegerLessOrEqual(void) {
  sqInt a, b;
  if (smallIntegerOperands(a, b)) answerBoolean(2, a <= b);
}

void primitiveIntegerGreaterOrEqual(void) {
  sqInt a, b;
  if (smallIntegerOperands(a, b)) answerBoolean(2, a >= b);
}

// Equal values: SmallIntegers by identity, anything else as positive 32-bit integers.
static bool integerOperandsEqual(bool& equal) {
  if (!argumentCountIs(1)) return false;
  oop r = stackValue(1), a = stackValue(0);
  if (isIntegerObject(r) && isIntegerObject(a)) {
    equal = r == a;
    return true;
  }
  usqInt rv = unboxUnsigned32(r), av = unboxUnsigned32(a);
  equal = rv == av;
  return primitiveSuccess != 0;
}

void primitiveIntegerEqual(void) {
  bool equal;
  if (integerOperandsEqual(equal)) answerBoolean(2, equal);
}

void primitiveIntegerNotEqual(void) {
  bool equal;
  if (integerOperandsEqual(equal)) answerBoolean(2, !equal);
}

void primitiveIntegerMultiply(void) {
  sqInt a, b;
  if (smallIntegerOperands(a, b)) answerInteger(static_cast<int64_t>(a) * b);
}

void primitiveIntegerExactDivide(void) {
  sqInt a, b;
  if (!smallIntegerOperands(a, b)) return;
  if (b == 0 || a % b != 0) return primitiveFail();
  answerInteger(static_cast<int64_t>(a) / b);
}

void primitiveFlooredMod(void) {
  sqInt a, b;
  if (!smallIntegerOperands(a, b)) return;
  if (b == 0) return primitiveFail();
  answerInteger(flooredRemainder(a, b));
}

void primitiveIntegerFloorDivide(void) {
  sqInt a, b;
  if (!smallIntegerOperands(a, b)) return;
  if (b == 0) return primitiveFail();
  answerInteger(flooredQuotient(a, b));
}

void primitiveTruncatedQuotient(void) {
  sqInt a, b;
  if (!smallIntegerOperands(a, b)) return;
  if (b == 0) return primitiveFail();
  answerInteger(static_cast<int64_t>(a) / b);  // 64 bits: -1073741824 / -1 is then only out of range
}

void primitiveIntegerAnd(void) {
  usqInt a, b;
  if (unsigned32Operands(a, b)) popThenPush(2, boxUnsigned32(a & b));
}

void primitiveIntegerOr(void) {
  usqInt a, b;
  if (unsigned32Operands(a, b)) popThenPush(2, boxUnsigned32(a | b));
}

void primitiveIntegerXor(void) {
  usqInt a, b;
  if (unsigned32Operands(a, b)) popThenPush(2, boxUnsigned32(a ^ b));
}

void primitiveIntegerShift(void) {
  if (!argumentCountIs(1)) return;
  oop shiftOop = stackValue(0);
  if (!isIntegerObject(shiftOop)) return primitiveFail();
  usqInt value = unboxUnsigned32(stackValue(1));
  if (!primitiveSuccess) return;
  sqInt shift = fmt::unboxSmallInt(shiftOop);
  usqInt result;
  if (shift >= 0) {
    if (shift > 31) return primitiveFail();
    result = value << shift;
    if ((result >> shift) != value) return primitiveFail();  // a set bit was shifted out
  } else {
    if (shift < -31) return primitiveFail();
    result = value >> -shift;
  }
  popThenPush(2, boxUnsigned32(result));
}

// ---- Float primitives --------------------------------------------------------------------------

void primitiveIntegerAsFloat(void) {
  if (!argumentCountIs(0)) return;
  oop r = stackValue(0);
  if (!isIntegerObject(r)) return primitiveFail();
  answerUnaryFloat(static_cast<double>(fmt::unboxSmallInt(r)));
}

void primitiveFloatSum(void) {
  double a, b;
  if (floatOperands(a, b)) answerFloat(2, a + b);
}

void primitiveFloatDifference(void) {
  double a, b;
  if (floatOperands(a, b)) answerFloat(2, a - b);
}

// Comparisons with NaN: <, > and = answer false, their negations true.
void primitiveFloatBelow(void) {
  double a, b;
  if (floatOperands(a, b)) answerBoolean(2, a < b);
}

void primitiveFloatAbove(void) {
  double a, b;
  if (floatOperands(a, b)) answerBoolean(2, a > b);
}

void primitiveFloatNotAbove(void) {
  double a, b;
  if (floatOperands(a, b)) answerBoolean(2, !(a > b));
}

void primitiveFloatNotLess(void) {
  double a, b;
  if (floatOperands(a, b)) answerBoolean(2, !(a < b));
}

void primitiveFloatEquals(void) {
  double a, b;
  if (floatOperands(a, b)) answerBoolean(2, a == b);
}

void primitiveFloatDiffers(void) {
  double a, b;
  if (floatOperands(a, b)) answerBoolean(2, !(a == b));
}

void primitiveFloatProduct(void) {
  double a, b;
  if (floatOperands(a, b)) answerFloat(2, a * b);
}

void primitiveFloatQuotient(void) {
  double a, b;
  if (!floatOperands(a, b)) return;
  if (b == 0.0) return primitiveFail();  // both zeros; a NaN divisor divides
  answerFloat(2, a / b);
}

// SSE2 conversion truncates toward zero by itself, so the control word stays as it is. The
// range test is on the double: its integer part lies in the SmallInteger range exactly when
// -1073741825 < x < 1073741824; NaN fails both comparisons.
void primitiveFloatTruncate(void) {
  double x;
  if (!floatReceiver(x)) return;
  if (!(x > -1073741825.0 && x < 1073741824.0)) return primitiveFail();
  popThenPush(1, fmt::boxSmallInt(static_cast<sqInt>(x)));
}

void primitiveFloatFraction(void) {
  double x;
  if (floatReceiver(x)) answerUnaryFloat(fractionPart(x));
}

// frexp leaves the exponent unspecified for infinities and NaN; they answer as zero does, so the
// answer is the same with every runtime library.
void primitiveFloatExponent(void) {
  double x;
  if (!floatReceiver(x)) return;
  int e = 0;
  if (std::isfinite(x)) std::frexp(x, &e);
  popThenPush(1, fmt::boxSmallInt(e - 1));
}

void primitiveFloatScale2(void) {
  if (!argumentCountIs(1)) return;
  oop n = stackValue(0), r = stackValue(1);
  if (!isIntegerObject(n) || !isFloatObject(r)) return primitiveFail();
  answerFloat(2, std::ldexp(floatObjectValue(r), fmt::unboxSmallInt(n)));
}

void primitiveFloatSqrt(void) {
  double x;
  if (!floatReceiver(x)) return;
  if (x < 0.0 || std::isnan(x)) return primitiveFail();  // -0.0 is not below zero: answers -0.0
  answerUnaryFloat(squareRoot(x));
}

void primitiveFloatSine(void) {
  double x;
  if (floatReceiver(x)) answerUnaryFloat(floatfn::sine(x));
}

void primitiveFloatArcTan(void) {
  double x;
  if (floatReceiver(x)) answerUnaryFloat(floatfn::arcTangent(x));
}

void primitiveFloatLn(void) {
  double x;
  if (floatReceiver(x)) answerUnaryFloat(floatfn::naturalLog(x));
}

void primitiveFloatExp(void) {
  double x;
  if (floatReceiver(x)) answerUnaryFloat(floatfn::exponential(x));
}

// ---- identity --------------------------------------------------------------------------------

void primitiveObjectHash(void) {
  if (!argumentCountIs(0)) return;
  oop r = stackValue(0);
  if (isIntegerObject(r)) return primitiveFail();
  popThenPush(1, fmt::boxSmallInt(static_cast<sqInt>(hashBitsOf(r))));
}

void primitiveIdentical(void) {
  if (!argumentCountIs(1)) return;
  answerBoolean(2, stackValue(1) == stackValue(0));
}

// ---- host no-ops: succeed and answer the receiver ------------------------------------------------
// Leaving the arguments on the stack would put the answer above the receiver's slot and leave the
// sender's stack deeper than its code expects; popping them keeps the protocol.

void primitiveNoop250(void) { pop(argumentCount); }
void primitiveNoop251(void) { pop(argumentCount); }
void primitiveNoop252(void) { pop(argumentCount); }
void primitiveNoop253(void) { pop(argumentCount); }

}  // extern "C"
