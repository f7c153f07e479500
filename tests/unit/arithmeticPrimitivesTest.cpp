// SmallInteger and Float primitives against answers computed by Python (arithmeticCases.inc, made
// by gen_arith_cases.py), through the primitive protocol on a real stack.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include "primitiveTestHeap.h"

using namespace primtest;

namespace {

// Operands are stored as a kind and a value, not as oops, because the heap they live on exists
// only once SetUp has run; integerOperand turns them into oops inside the test.
struct IntegerOperand {
  char kind;  // S SmallInteger, P / N 4-byte large positive / negative, Q 8-byte large positive
  long long value;
};
// The primitive number indexes primitiveTable. The value is compared only for outcomes S and P;
// the rows for F, T and f leave it unread.
struct IntegerCase {
  int primitive;
  IntegerOperand receiver, argument;
  char outcome;  // F fails, T true, f false, S SmallInteger, P 4-byte LargePositiveInteger
  long long value;
};
// Holding the bit pattern instead of a decimal keeps NaN, the infinities and -0.0 exact in the
// table.
struct FloatOperand {
  char kind;  // F a Float with these bits, S a SmallInteger (the low 32 bits), - none
  unsigned long long bits;
};
// The value is a double's bit pattern for D and U, the low 32 bits of an integer for S, and unread
// for the other outcomes.
struct FloatCase {
  int primitive;
  FloatOperand receiver, argument;
  char outcome;  // F fails, T true, f false, S SmallInteger, D Float of exactly these bits, U within 1 ulp
  unsigned long long value;
};

#include "arithmeticCases.inc"

oop integerOperand(const IntegerOperand& op) {
  switch (op.kind) {
    case 'S': return si(static_cast<sqInt>(op.value));
    case 'P': return makeLargeInteger('P', static_cast<uint64_t>(op.value), 4);
    case 'N': return makeLargeInteger('N', static_cast<uint64_t>(op.value), 4);
    default: return makeLargeInteger('P', static_cast<uint64_t>(op.value), 8);
  }
}

// Copies the representation, where a cast would convert the number: 0x4000000000000000 becomes
// 2.0.
double doubleOfBits(unsigned long long bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Comparing bits tells 0.0 from -0.0, which == treats as equal.
unsigned long long bitsOf(double d) {
  unsigned long long bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

// Kind '-' must not reach this function, since it would be built as a Float; the caller tests for
// it first.
oop floatOperand(const FloatOperand& op) {
  if (op.kind == 'S') return si(static_cast<sqInt>(static_cast<uint32_t>(op.bits)));
  return makeFloat(doubleOfBits(op.bits));
}

// Distance in units of the last place between two finite doubles of the same sign, or exactness
// for the rest (infinities, zeros of either sign, NaN against NaN).
bool withinOneUlp(double got, double expected) {
  if (std::isnan(expected)) return std::isnan(got);
  // The largest finite double and infinity have neighbouring bit patterns, so without this line
  // the subtraction below would accept one for the other.
  if (!std::isfinite(expected) || !std::isfinite(got)) return bitsOf(got) == bitsOf(expected);
  // Numeric equality also accepts 0.0 against -0.0, which the sign test on the next line would
  // reject.
  if (got == expected) return true;
  // Past this point both patterns have the same top bit, so the signed subtraction below cannot
  // overflow.
  if (std::signbit(got) != std::signbit(expected)) return false;
  // Doubles of one sign that are neighbours have bit patterns that differ by 1, even across a
  // power of two: 1.0 is 0x3FF0000000000000 and the double just below it is 0x3FEFFFFFFFFFFFFF.
  long long a = static_cast<long long>(bitsOf(got)), b = static_cast<long long>(bitsOf(expected));
  return a - b == 1 || b - a == 1;
}

// SetUp and TearDown run around each test, so an oop made in one test must not be kept for
// another.
class ArithmeticPrimitives : public ::testing::Test {
 protected:
  void SetUp() override { buildTestHeap(); }
  void TearDown() override { discardTestHeap(); }
};

std::string describe(const IntegerCase& c) {
  return "primitive " + std::to_string(c.primitive) + " of " + c.receiver.kind + std::to_string(c.receiver.value) +
         " and " + c.argument.kind + std::to_string(c.argument.value);
}

// Runs every row on the one heap of this test. A failed EXPECT lets the next row run, while a
// failed ASSERT leaves the test at once, because the checks after it would read an answer that is
// not there or has the wrong shape.
TEST_F(ArithmeticPrimitives, SmallIntegerPrimitivesMatchPython) {
  size_t checked = 0;
  for (const IntegerCase& c : integerCases) {
    oop r = integerOperand(c.receiver);
    oop a = integerOperand(c.argument);
    Outcome out = callPrimitive(primitiveTable[c.primitive], r, {a});
    SCOPED_TRACE(describe(c));
    switch (c.outcome) {
      case 'F': EXPECT_FALSE(out.succeeded); break;
      case 'T': ASSERT_TRUE(out.succeeded); EXPECT_EQ(out.answer, trueObj); break;
      case 'f': ASSERT_TRUE(out.succeeded); EXPECT_EQ(out.answer, falseObj); break;
      case 'S':
        ASSERT_TRUE(out.succeeded);
        ASSERT_TRUE(isIntegerObject(out.answer));
        EXPECT_EQ(fmt::unboxSmallInt(out.answer), c.value);
        break;
      case 'P':
        ASSERT_TRUE(out.succeeded);
        ASSERT_FALSE(isIntegerObject(out.answer));
        EXPECT_EQ(classOfOop(out.answer), classes.largePositive);
        ASSERT_EQ(slotOrByteCount(out.answer), 4u);
        // Byte 0 is the least significant. The top byte is made unsigned before its shift, since a
        // byte of 128 or more would otherwise reach the sign bit of an int: 2147483648 is stored
        // as 0, 0, 0, 128.
        EXPECT_EQ(fetchByte(0, out.answer) | fetchByte(1, out.answer) << 8 | fetchByte(2, out.answer) << 16 |
                      static_cast<uint32_t>(fetchByte(3, out.answer)) << 24,
                  static_cast<uint32_t>(c.value));
        break;
      default: FAIL() << "bad outcome in the table";
    }
    checked++;
  }
  // Without a floor on the count, an empty or cut-off table would pass with little or nothing
  // checked.
  EXPECT_GT(checked, 4000u);
}

TEST_F(ArithmeticPrimitives, FloatPrimitivesMatchPython) {
  size_t checked = 0;
  for (const FloatCase& c : floatCases) {
    oop r = floatOperand(c.receiver);
    // A row whose argument kind is '-' calls a unary primitive, so the argument list must be empty
    // and not hold a placeholder.
    Outcome out = c.argument.kind == '-' ? callPrimitive(primitiveTable[c.primitive], r, {})
                                         : callPrimitive(primitiveTable[c.primitive], r, {floatOperand(c.argument)});
    SCOPED_TRACE("primitive " + std::to_string(c.primitive) + " receiver bits " + std::to_string(c.receiver.bits) +
                 " argument bits " + std::to_string(c.argument.bits));
    switch (c.outcome) {
      case 'F': EXPECT_FALSE(out.succeeded); break;
      case 'T': ASSERT_TRUE(out.succeeded); EXPECT_EQ(out.answer, trueObj); break;
      case 'f': ASSERT_TRUE(out.succeeded); EXPECT_EQ(out.answer, falseObj); break;
      case 'S':
        ASSERT_TRUE(out.succeeded);
        ASSERT_TRUE(isIntegerObject(out.answer));
        EXPECT_EQ(fmt::unboxSmallInt(out.answer), static_cast<sqInt>(static_cast<uint32_t>(c.value)));
        break;
      // Any NaN will do for an expected NaN, whatever its payload; everything else must match bit
      // for bit, so a zero of the wrong sign fails.
      case 'D': {
        ASSERT_TRUE(out.succeeded);
        ASSERT_TRUE(isFloat(out.answer));
        double expected = doubleOfBits(c.value), got = floatOf(out.answer);
        if (std::isnan(expected)) EXPECT_TRUE(std::isnan(got));
        else EXPECT_EQ(bitsOf(got), c.value) << got << " instead of " << expected;
        break;
      }
      case 'U': {
        ASSERT_TRUE(out.succeeded);
        ASSERT_TRUE(isFloat(out.answer));
        double expected = doubleOfBits(c.value), got = floatOf(out.answer);
        EXPECT_TRUE(withinOneUlp(got, expected)) << got << " instead of " << expected;
        break;
      }
      default: FAIL() << "bad outcome in the table";
    }
    checked++;
  }
  EXPECT_GT(checked, 3000u);
}

// The cases the machine's documentation singles out, spelled out so that a table error shows.
TEST_F(ArithmeticPrimitives, NamedIntegerEdgeCases) {
  const sqInt maxS = fmt::maxSmallInt, minS = fmt::minSmallInt;
  EXPECT_FALSE(callPrimitive(primitiveIntegerAdd, si(maxS), {si(1)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveIntegerSubtract, si(minS), {si(1)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveIntegerMultiply, si(maxS), {si(2)}).succeeded);
  // The product is 2 to the 32nd, whose low 32 bits are all zero, so an overflow check made on a
  // product already cut to 32 bits would see a harmless 0.
  EXPECT_FALSE(callPrimitive(primitiveIntegerMultiply, si(65536), {si(65536)}).succeeded);
  // The quotient is -3.5 in both calls, and flooring gives -4 whichever operand is negative.
  EXPECT_EQ(callPrimitive(primitiveIntegerFloorDivide, si(-7), {si(2)}).answer, si(-4));
  EXPECT_EQ(callPrimitive(primitiveIntegerFloorDivide, si(7), {si(-2)}).answer, si(-4));
  // The remainder takes the sign of the divisor and agrees with the floored quotient: -7 - 2 * -4
  // = 1, and 7 - -2 * -4 = -1.
  EXPECT_EQ(callPrimitive(primitiveFlooredMod, si(-7), {si(2)}).answer, si(1));
  EXPECT_EQ(callPrimitive(primitiveFlooredMod, si(7), {si(-2)}).answer, si(-1));
  // Truncation takes the same -3.5 to -3, which sets this primitive apart from the floored one.
  EXPECT_EQ(callPrimitive(primitiveTruncatedQuotient, si(-7), {si(2)}).answer, si(-3));
  EXPECT_FALSE(callPrimitive(primitiveIntegerExactDivide, si(7), {si(2)}).succeeded);
  EXPECT_EQ(callPrimitive(primitiveIntegerExactDivide, si(6), {si(3)}).answer, si(2));
  // Negating the smallest SmallInteger gives 1073741824, one more than the largest. The modulo
  // primitive is not in this list, as its remainder would be 0.
  for (PrimitiveFunction p : {primitiveIntegerExactDivide, primitiveIntegerFloorDivide, primitiveTruncatedQuotient}) {
    EXPECT_FALSE(callPrimitive(p, si(minS), {si(-1)}).succeeded);
  }
  for (PrimitiveFunction p : {primitiveIntegerExactDivide, primitiveFlooredMod, primitiveIntegerFloorDivide,
                              primitiveTruncatedQuotient}) {
    EXPECT_FALSE(callPrimitive(p, si(5), {si(0)}).succeeded);
  }
  // Shifting left may leave the SmallInteger range: 1 shifted by 30 is 1073741824, one too large,
  // so the answer is read through a conversion that also takes large integers.
  Outcome shifted = callPrimitive(primitiveIntegerShift, si(1), {si(30)});
  ASSERT_TRUE(shifted.succeeded);
  EXPECT_EQ(objectToSigned64(shifted.answer), 1073741824);
  // Bit 31 is the highest an unsigned 32-bit answer can hold. A shift by 32 fails, and so does 3
  // shifted by 31, which needs 33 bits; no top bit is dropped silently.
  EXPECT_EQ(unboxUnsigned32(callPrimitive(primitiveIntegerShift, si(1), {si(31)}).answer), 2147483648u);
  EXPECT_FALSE(callPrimitive(primitiveIntegerShift, si(1), {si(32)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveIntegerShift, si(3), {si(31)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveIntegerShift, si(-1), {si(1)}).succeeded);
  // A negative count shifts right, and a result that fits comes back as a SmallInteger even from a
  // large receiver.
  EXPECT_EQ(callPrimitive(primitiveIntegerShift, makeLargeInteger('P', 2147483648u, 4), {si(-31)}).answer, si(1));
  EXPECT_FALSE(callPrimitive(primitiveIntegerAnd, si(-1), {si(255)}).succeeded);
  EXPECT_EQ(callPrimitive(primitiveIntegerAnd, makeLargeInteger('P', 4294967295u, 4), {si(255)}).answer, si(255));
  // The two operands are separate objects of the same value, so this passes only if equality
  // compares values and not oops.
  EXPECT_EQ(callPrimitive(primitiveIntegerEqual, makeLargeInteger('P', 1u << 30, 4),
                          {makeLargeInteger('P', 1u << 30, 4)}).answer, trueObj);
  EXPECT_FALSE(callPrimitive(primitiveIntegerLess, si(1), {makeLargeInteger('P', 1u << 30, 4)}).succeeded);
}

TEST_F(ArithmeticPrimitives, NamedFloatEdgeCases) {
  double nan = std::nan("");
  // A zero divisor fails the primitive, whether 0.0, -0.0 or the SmallInteger 0, where plain IEEE
  // division would answer an infinity.
  EXPECT_FALSE(callPrimitive(primitiveFloatQuotient, makeFloat(1.0), {makeFloat(0.0)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveFloatQuotient, makeFloat(1.0), {makeFloat(-0.0)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveFloatQuotient, makeFloat(1.0), {si(0)}).succeeded);
  Outcome half = callPrimitive(primitiveFloatQuotient, makeFloat(1.0), {si(2)});
  ASSERT_TRUE(half.succeeded);
  EXPECT_EQ(floatOf(half.answer), 0.5);
  EXPECT_TRUE(std::isnan(floatOf(callPrimitive(primitiveFloatQuotient, makeFloat(1.0), {makeFloat(nan)}).answer)));
  for (PrimitiveFunction p : {primitiveFloatBelow, primitiveFloatAbove, primitiveFloatEquals})
    EXPECT_EQ(callPrimitive(p, makeFloat(2.0), {makeFloat(nan)}).answer, falseObj);
  // These answer the negation of the opposite comparison, so NaN makes them true; C++'s <= and >=
  // would both be false here.
  for (PrimitiveFunction p : {primitiveFloatNotAbove, primitiveFloatNotLess, primitiveFloatDiffers})
    EXPECT_EQ(callPrimitive(p, makeFloat(2.0), {makeFloat(nan)}).answer, trueObj);
  // The range applies to the truncated value, not the input: 1073741823.9 lies above the largest
  // SmallInteger and -1073741824.5 below the smallest, yet both truncate to a value that fits.
  EXPECT_EQ(callPrimitive(primitiveFloatTruncate, makeFloat(1073741823.9), {}).answer, si(1073741823));
  EXPECT_FALSE(callPrimitive(primitiveFloatTruncate, makeFloat(1073741824.0), {}).succeeded);
  EXPECT_EQ(callPrimitive(primitiveFloatTruncate, makeFloat(-1073741824.5), {}).answer, si(-1073741824));
  EXPECT_FALSE(callPrimitive(primitiveFloatTruncate, makeFloat(nan), {}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveFloatTruncate, makeFloat(HUGE_VAL), {}).succeeded);
  EXPECT_EQ(callPrimitive(primitiveFloatExponent, makeFloat(1.0), {}).answer, si(0));
  EXPECT_EQ(callPrimitive(primitiveFloatExponent, makeFloat(0.5), {}).answer, si(-1));
  // Zero has no exponent of its own and answers -1, the same as 0.5.
  EXPECT_EQ(callPrimitive(primitiveFloatExponent, makeFloat(0.0), {}).answer, si(-1));
  // -0.0 does not count as negative, and its root keeps the sign; the bits are compared because ==
  // would also accept 0.0.
  Outcome root = callPrimitive(primitiveFloatSqrt, makeFloat(-0.0), {});
  ASSERT_TRUE(root.succeeded);
  EXPECT_EQ(bitsOf(floatOf(root.answer)), bitsOf(-0.0));
  EXPECT_FALSE(callPrimitive(primitiveFloatSqrt, makeFloat(-1.0), {}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveFloatSqrt, si(4), {}).succeeded);
}

// The truncation must not depend on the rounding mode: it is toward zero whatever the mode.
TEST_F(ArithmeticPrimitives, TruncateRoundsTowardZero) {
  // The inputs rule out the other roundings: flooring would take -2.5 to -3, and rounding to
  // nearest would take 2.9999 to 3.
  struct { double in; sqInt out; } cases[] = {{2.5, 2}, {-2.5, -2}, {2.9999, 2}, {-2.9999, -2}, {0.49, 0}, {-0.49, 0}};
  for (auto& c : cases) EXPECT_EQ(callPrimitive(primitiveFloatTruncate, makeFloat(c.in), {}).answer, si(c.out)) << c.in;
}

// 2.0 has the bits 0x4000000000000000, so its halves differ and swapped words would show.
TEST_F(ArithmeticPrimitives, FloatsKeepTheMostSignificantHalfInTheFirstWord) {
  Outcome sum = callPrimitive(primitiveFloatSum, makeFloat(1.0), {si(1)});
  ASSERT_TRUE(sum.succeeded);
  EXPECT_EQ(fetchWord(0, sum.answer), 0x40000000u);  // 2.0
  EXPECT_EQ(fetchWord(1, sum.answer), 0u);
  EXPECT_EQ(slotCount(sum.answer), 2u);
  EXPECT_EQ(classOfOop(sum.answer), classes.floatClass);
}

// Operands of the wrong kind fail, and so does a call with the wrong number of arguments (a
// method compiled against another selector, or the run-primitive primitive with a wrong Array).
TEST_F(ArithmeticPrimitives, WrongOperandsAndArgumentCountsFail) {
  oop str = makeString("x");
  EXPECT_FALSE(callPrimitive(primitiveIntegerAdd, si(1), {str}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveIntegerAdd, str, {si(1)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveFloatSum, makeFloat(1.0), {str}).succeeded);
  // Only SmallIntegers are converted for Float arithmetic; a large integer receiver is refused.
  EXPECT_FALSE(callPrimitive(primitiveFloatSum, makeLargeInteger('P', 1u << 30, 4), {makeFloat(1.0)}).succeeded);
  // A subclass of Float is not a Float.
  oop subFloat = makeClass(classes.floatClass, 0, fmt::formatWords, 0, "SubFloat");
  // Two words, the size of a real Float, so that the class is the only thing left to refuse.
  oop sub = instantiate(subFloat, 2);
  EXPECT_FALSE(callPrimitive(primitiveFloatSum, sub, {si(1)}).succeeded);
  EXPECT_FALSE(callPrimitiveWithCount(primitiveIntegerAdd, 0, si(1), {}).succeeded);
  EXPECT_FALSE(callPrimitiveWithCount(primitiveIntegerAdd, 2, si(1), {si(2), si(3)}).succeeded);
  EXPECT_FALSE(callPrimitiveWithCount(primitiveFloatSqrt, 1, makeFloat(4.0), {si(1)}).succeeded);
  EXPECT_FALSE(callPrimitiveWithCount(primitiveIdentical, 0, si(1), {}).succeeded);
}

// The smallest SmallInteger is -2 to the 30th, well within the 53 significant bits of a double, so
// no rounding can occur.
TEST_F(ArithmeticPrimitives, IntegerAsFloatIsExact) {
  Outcome out = callPrimitive(primitiveIntegerAsFloat, si(fmt::minSmallInt), {});
  ASSERT_TRUE(out.succeeded);
  EXPECT_EQ(floatOf(out.answer), -1073741824.0);
  EXPECT_FALSE(callPrimitive(primitiveIntegerAsFloat, makeFloat(1.0), {}).succeeded);
}

TEST_F(ArithmeticPrimitives, HashAndIdentity) {
  oop a = makeString("a"), b = makeString("a");
  Outcome hash = callPrimitive(primitiveObjectHash, a, {});
  ASSERT_TRUE(hash.succeeded);
  // The hash is the 12 bits from bit 17 up of the object's header word, so it lies between 0 and
  // 4095. A SmallInteger has no header, and the primitive fails for it.
  EXPECT_EQ(fmt::unboxSmallInt(hash.answer), static_cast<sqInt>((longAt(a) >> 17) & 0xFFF));
  EXPECT_FALSE(callPrimitive(primitiveObjectHash, si(3), {}).succeeded);
  EXPECT_EQ(callPrimitive(primitiveIdentical, a, {a}).answer, trueObj);
  EXPECT_EQ(callPrimitive(primitiveIdentical, a, {b}).answer, falseObj);
  EXPECT_EQ(callPrimitive(primitiveIdentical, si(3), {si(3)}).answer, trueObj);
}

// The host no-ops answer the receiver with the arguments popped, so the stack stays balanced.
TEST_F(ArithmeticPrimitives, NoOperationPrimitivesAnswerTheReceiver) {
  oop r = makeString("r");
  // Each entry is tried with 0, 1 and 3 arguments, so one that popped a fixed number would be
  // caught.
  for (int index = 250; index <= 253; index++) {
    EXPECT_EQ(callPrimitive(primitiveTable[index], r, {}).answer, r);
    EXPECT_EQ(callPrimitive(primitiveTable[index], r, {si(1)}).answer, r);
    EXPECT_EQ(callPrimitive(primitiveTable[index], r, {si(1), si(2), si(3)}).answer, r);
  }
}

}  // namespace
