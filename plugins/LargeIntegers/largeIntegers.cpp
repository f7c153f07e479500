// "LargeIntegers": arithmetic on the magnitudes of large integers for the kernel's digit methods,
// which fall back to their own Smalltalk code when a primitive fails.
//
// A large integer is a byte object of class LargePositiveInteger or LargeNegativeInteger whose
// bytes are the magnitude, least significant first; its length is the byte count it reports, high
// zero bytes included. The class of each answer and its byte length are the contract with the
// image: sums and left shifts keep their full length, quotients have la - lb + 1 bytes, remainders
// no high zero byte (but a zero keeps one), and the other answers are normalised (a SmallInteger
// when the value fits, else no high zero byte). A SmallInteger operand counts as a large integer
// of 1 to 4 bytes of its magnitude, of the negative class when it is negative.
//
// The digit work is done on 32-bit words in buffers of the module's own, so the loops never meet
// an allocation. Objects are made last: room is asked for first (a result the heap cannot hold
// fails the primitive and the kernel's fallback reports it), and operands are read again from the
// stack after any allocation, since it may move them.
#include <cstdint>
#include <cstring>
#include <vector>

#include "moduleLoader.h"
#include "objectMemory.h"  // roomForInstance, and the byte formats a digit operand may have
#include "interpreterProxy.h"

namespace {

PemraxProxy* vm;

const char moduleName[] = "LargeIntegers v1.5 8 November 2007 (i)";
constexpr uint64_t largestResultBytes = 0x7FFFFFF0u;

using Words = std::vector<uint32_t>;

// ---- operands ---------------------------------------------------------------------------------

// A magnitude as the primitives see it: its bytes (a SmallInteger's in `own`), its length and
// whether it counts as negative (of class LargeNegativeInteger, or a negative SmallInteger).
struct Operand {
  const uint8_t* bytes;
  uint32_t length;
  bool negative;
  bool small;
  uint8_t own[4];
};

bool isLargeInteger(pemraxOop o) {
  if (vm->isSmallIntegerOop(o)) return false;
  pemraxOop c = vm->classOfOop(o);
  return c == vm->largePositiveIntegerClass() || c == vm->largeNegativeIntegerClass();
}

// An Integer operand: a SmallInteger, or a byte object whose class chain holds "Integer" (any
// other shape would have its slots read as digits).
bool readOperand(pemraxInt depth, Operand& operand) {
  pemraxOop o = vm->stackWordAt(depth);
  if (vm->isSmallIntegerOop(o)) {
    pemraxInt v = vm->unboxSmallInt(o);
    uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    operand.small = true;
    operand.negative = v < 0;
    operand.length = magnitude <= 0xFF ? 1 : magnitude <= 0xFFFF ? 2 : magnitude <= 0xFFFFFF ? 3 : 4;
    for (int i = 0; i < 4; i++) operand.own[i] = static_cast<uint8_t>(magnitude >> (8 * i));
    operand.bytes = operand.own;
    return true;
  }
  if (!vm->chainHasClassNamed(o, "Integer") || !isBytesObject(o) || isCompiledMethod(o)) {
    vm->primitiveFailAlways();
    return false;
  }
  operand.small = false;
  operand.negative = vm->classOfOop(o) == vm->largeNegativeIntegerClass();
  operand.length = static_cast<uint32_t>(vm->slotCountOf(o));
  operand.bytes = static_cast<const uint8_t*>(vm->indexableStart(o));
  return true;
}

// The bytes of the operand at `depth` again, after an allocation.
const uint8_t* bytesAgain(pemraxInt depth, Operand& operand) {
  if (operand.small) return operand.bytes = operand.own;
  return operand.bytes = static_cast<const uint8_t*>(vm->indexableStart(vm->stackWordAt(depth)));
}

bool argumentsAre(pemraxInt count) {
  if (vm->currentArgumentCount() == count) return true;
  vm->primitiveFailAlways();
  return false;
}

uint32_t significantLength(const uint8_t* bytes, uint32_t length) {
  while (length > 0 && bytes[length - 1] == 0) length--;
  return length;
}

int highBitOfByte(uint32_t b) {
  int n = 0;
  while (b) { n++; b >>= 1; }
  return n;
}

// 1-based index of the magnitude's highest set bit; 0 for zero.
uint64_t highBit(const uint8_t* bytes, uint32_t length) {
  uint32_t n = significantLength(bytes, length);
  return n == 0 ? 0 : static_cast<uint64_t>(n - 1) * 8 + static_cast<uint64_t>(highBitOfByte(bytes[n - 1]));
}

// ---- words ----------------------------------------------------------------------------------------

Words wordsOf(const uint8_t* bytes, uint32_t length, size_t extraWords = 0) {
  Words w((length + 3) / 4 + extraWords, 0);
  for (uint32_t i = 0; i < length; i++) w[i / 4] |= static_cast<uint32_t>(bytes[i]) << (8 * (i % 4));
  return w;
}

inline uint8_t byteOf(const Words& w, uint64_t i) {
  return i / 4 < w.size() ? static_cast<uint8_t>(w[i / 4] >> (8 * (i % 4))) : 0;
}

uint64_t significantBytes(const Words& w) {
  size_t n = w.size();
  while (n > 0 && w[n - 1] == 0) n--;
  if (n == 0) return 0;
  return (n - 1) * 4 + static_cast<uint64_t>(highBitOfByte(w[n - 1]) + 7) / 8;
}

// ---- making answers ---------------------------------------------------------------------------------

// A new large integer of `length` zero bytes, or 0 with the primitive failed when the heap cannot
// hold it even when grown. May collect.
pemraxOop newLarge(bool negative, uint64_t length) {
  if (length > largestResultBytes || !roomForInstance(length + 16)) {
    vm->primitiveFailAlways();
    return 0;
  }
  pemraxOop c = negative ? vm->largeNegativeIntegerClass() : vm->largePositiveIntegerClass();
  return vm->newInstanceOf(c, static_cast<pemraxInt>(length));
}

pemraxOop largeFrom(const Words& w, bool negative, uint64_t length) {
  pemraxOop o = newLarge(negative, length);
  if (!o) return 0;
  uint8_t* bytes = static_cast<uint8_t*>(vm->indexableStart(o));
  for (uint64_t i = 0; i < length; i++) bytes[i] = byteOf(w, i);
  return o;
}

// The value in normalised form: a SmallInteger when it lies in -2^30 .. 2^30-1.
pemraxOop normalisedFrom(const Words& w, bool negative) {
  uint64_t n = significantBytes(w);
  if (n <= 4) {
    uint32_t v = w.empty() ? 0 : w[0];
    if (v < 0x40000000u) return vm->boxSmallInt(negative ? -static_cast<pemraxInt>(v) : static_cast<pemraxInt>(v));
    if (negative && v == 0x40000000u) return vm->boxSmallInt(INT32_MIN / 2);
  }
  return largeFrom(w, negative, n);
}

// The object at `depth` (a large integer) normalised as positive or negative: itself when it has
// no high zero byte, else a shorter copy or a SmallInteger.
pemraxOop normaliseOperand(pemraxInt depth, bool negative) {
  pemraxOop o = vm->stackWordAt(depth);
  const uint8_t* bytes = static_cast<const uint8_t*>(vm->indexableStart(o));
  uint32_t length = static_cast<uint32_t>(vm->slotCountOf(o));
  uint32_t n = significantLength(bytes, length);
  Words w = wordsOf(bytes, n);
  if (n <= 4 || n != length) return normalisedFrom(w, negative);  // n <= 4 may still be large
  return o;
}

void answer(pemraxOop value) {
  if (value && !vm->lastPrimitiveFailed()) vm->dropThenPush(vm->currentArgumentCount() + 1, value);
}

// ---- the operations ---------------------------------------------------------------------------------

// |a| + |b| with a's class, the longer length (one more byte for a carry out); not normalised.
pemraxOop digitAdd(pemraxInt depthA, pemraxInt depthB) {
  Operand a, b;
  if (!readOperand(depthA, a) || !readOperand(depthB, b)) return 0;
  uint32_t longer = a.length > b.length ? a.length : b.length;
  Words sum = wordsOf(a.bytes, a.length), wb = wordsOf(b.bytes, b.length);
  sum.resize((longer + 3) / 4 + 1, 0);
  uint64_t carry = 0;
  for (size_t i = 0; i < sum.size(); i++) {
    uint64_t t = static_cast<uint64_t>(sum[i]) + (i < wb.size() ? wb[i] : 0) + carry;
    sum[i] = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
  uint64_t length = byteOf(sum, longer) ? longer + 1u : longer;
  return largeFrom(sum, a.negative, length);
}

// The larger magnitude minus the smaller, negative when a counts as negative unless b is the
// larger (then the other way round); normalised.
pemraxOop digitSubtract(pemraxInt depthA, pemraxInt depthB) {
  Operand a, b;
  if (!readOperand(depthA, a) || !readOperand(depthB, b)) return 0;
  uint32_t la = a.length, lb = b.length;
  if (la == lb)
    while (la > 1 && a.bytes[la - 1] == b.bytes[la - 1]) la--, lb--;
  bool bLarger = lb > la || (la == lb && la > 0 && a.bytes[la - 1] < b.bytes[la - 1]);
  const Operand& larger = bLarger ? b : a;
  const Operand& smaller = bLarger ? a : b;
  uint32_t length = bLarger ? lb : la;
  Words d = wordsOf(larger.bytes, length), ws = wordsOf(smaller.bytes, smaller.length < length ? smaller.length : length);
  uint64_t borrow = 0;
  for (size_t i = 0; i < d.size(); i++) {
    uint64_t t = static_cast<uint64_t>(d[i]) - (i < ws.size() ? ws[i] : 0) - borrow;
    d[i] = static_cast<uint32_t>(t);
    borrow = (t >> 32) & 1;
  }
  // A borrow out of the top (an operand with high zero bytes can be the "larger" by its length)
  // stays within the larger's bytes.
  if (length % 4 && !d.empty()) d.back() &= (1u << (8 * (length % 4))) - 1;
  return normalisedFrom(d, a.negative != bLarger);
}

// |a| * |b| of the class the flag names; normalised.
pemraxOop digitMultiply(pemraxInt depthA, pemraxInt depthB, pemraxInt depthFlag) {
  Operand a, b;
  if (!readOperand(depthA, a) || !readOperand(depthB, b)) return 0;
  pemraxInt negative = vm->truthValueOf(vm->stackWordAt(depthFlag));
  if (vm->lastPrimitiveFailed()) return 0;
  Words wa = wordsOf(a.bytes, a.length), wb = wordsOf(b.bytes, b.length);
  Words product(wa.size() + wb.size(), 0);
  for (size_t i = 0; i < wa.size(); i++) {
    if (wa[i] == 0) continue;
    uint64_t carry = 0, digit = wa[i];
    for (size_t j = 0; j < wb.size(); j++) {
      uint64_t t = digit * wb[j] + product[i + j] + carry;
      product[i + j] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    product[i + wb.size()] = static_cast<uint32_t>(carry);
  }
  return normalisedFrom(product, negative != 0);
}

// Knuth's algorithm D on 32-bit words: the quotient and remainder of u by v (v non-zero, its top
// word non-zero).
void divideWords(const Words& u, const Words& v, Words& quotient, Words& remainder) {
  size_t n = v.size(), m = u.size() >= n ? u.size() - n : 0;
  quotient.assign(m + 1, 0);
  if (n == 1) {
    uint64_t r = 0;
    for (size_t i = u.size(); i-- > 0;) {
      uint64_t t = (r << 32) | u[i];
      quotient[i] = static_cast<uint32_t>(t / v[0]);
      r = t % v[0];
    }
    remainder.assign(1, static_cast<uint32_t>(r));
    return;
  }
  int s = 0;  // the shift that sets the divisor's top bit
  for (uint32_t top = v[n - 1]; !(top & 0x80000000u); top <<= 1) s++;
  Words vn(n), un(u.size() + 1);
  for (size_t i = n; i-- > 0;)
    vn[i] = (v[i] << s) | (s && i > 0 ? static_cast<uint32_t>(static_cast<uint64_t>(v[i - 1]) >> (32 - s)) : 0);
  un[u.size()] = s ? static_cast<uint32_t>(static_cast<uint64_t>(u[u.size() - 1]) >> (32 - s)) : 0;
  for (size_t i = u.size(); i-- > 0;)
    un[i] = (u[i] << s) | (s && i > 0 ? static_cast<uint32_t>(static_cast<uint64_t>(u[i - 1]) >> (32 - s)) : 0);
  for (size_t j = m + 1; j-- > 0;) {
    uint64_t numerator = (static_cast<uint64_t>(un[j + n]) << 32) | un[j + n - 1];
    uint64_t qhat = numerator / vn[n - 1], rhat = numerator % vn[n - 1];
    while (qhat >= (1ull << 32) || qhat * vn[n - 2] > ((rhat << 32) | un[j + n - 2])) {
      qhat--;
      rhat += vn[n - 1];
      if (rhat >= (1ull << 32)) break;
    }
    int64_t borrow = 0;
    uint64_t carry = 0;
    for (size_t i = 0; i < n; i++) {
      uint64_t p = qhat * vn[i] + carry;
      carry = p >> 32;
      int64_t t = static_cast<int64_t>(un[i + j]) - static_cast<int64_t>(p & 0xFFFFFFFFu) + borrow;
      un[i + j] = static_cast<uint32_t>(t);
      borrow = t >> 32;
    }
    int64_t t = static_cast<int64_t>(un[j + n]) - static_cast<int64_t>(carry) + borrow;
    un[j + n] = static_cast<uint32_t>(t);
    if (t < 0) {  // one too many: add the divisor back
      qhat--;
      uint64_t c = 0;
      for (size_t i = 0; i < n; i++) {
        uint64_t sum = static_cast<uint64_t>(un[i + j]) + vn[i] + c;
        un[i + j] = static_cast<uint32_t>(sum);
        c = sum >> 32;
      }
      un[j + n] += static_cast<uint32_t>(c);
    }
    quotient[j] = static_cast<uint32_t>(qhat);
  }
  remainder.assign(n, 0);
  for (size_t i = 0; i < n; i++)
    remainder[i] = (un[i] >> s) | (s ? static_cast<uint32_t>(static_cast<uint64_t>(un[i + 1]) << (32 - s)) : 0);
}

// A large integer with no high zero byte whose value does not fit a SmallInteger (a SmallInteger
// operand is normalised by definition).
bool isNormalised(const Operand& x) {
  if (x.small) return true;
  uint32_t n = significantLength(x.bytes, x.length);
  if (n != x.length || n == 0) return false;
  if (n > 4) return true;
  uint32_t v = wordsOf(x.bytes, n)[0];
  return x.negative ? v > 0x40000000u : v >= 0x40000000u;
}

Words trimmed(Words w) {
  while (w.size() > 1 && w.back() == 0) w.pop_back();
  return w;
}

// {quotient, remainder} of |a| by |b|: the quotient of la - lb + 1 bytes and the class the flag
// names, the remainder of a's class without high zero bytes (one byte when zero). Without
// `requireNormalised` (the With form, which does not test its operands) the lengths are the
// operands' significant ones.
pemraxOop digitDivide(pemraxInt depthA, pemraxInt depthB, pemraxInt depthFlag, bool requireNormalised) {
  Operand a, b;
  if (!readOperand(depthA, a) || !readOperand(depthB, b)) return 0;
  pemraxInt negative = vm->truthValueOf(vm->stackWordAt(depthFlag));
  if (vm->lastPrimitiveFailed()) return 0;
  uint32_t la = significantLength(a.bytes, a.length), lb = significantLength(b.bytes, b.length);
  if (lb == 0) {  // a zero divisor
    vm->primitiveFailAlways();
    return 0;
  }
  if (requireNormalised) {
    if (!isNormalised(a) || !isNormalised(b)) {
      vm->primitiveFailAlways();
      return 0;
    }
    la = a.length;  // normalised operands: the lengths as given
    lb = b.length;
  }
  if (la < lb) {  // {0, a itself}
    pemraxOop dividend = vm->stackWordAt(depthA);
    if (a.small) {
      dividend = largeFrom(wordsOf(a.own, a.length), a.negative, a.length);
      if (!dividend) return 0;
    }
    vm->pushRemapStack(dividend);
    pemraxOop pair = vm->newInstanceOf(vm->arrayClass(), 2);
    dividend = vm->popRemapStack();
    vm->storePointerField(0, pair, vm->boxSmallInt(0));
    vm->storePointerField(1, pair, dividend);
    return pair;
  }
  Words q, r;
  divideWords(trimmed(wordsOf(a.bytes, la)), trimmed(wordsOf(b.bytes, lb)), q, r);
  uint64_t remainderLength = significantBytes(r);
  if (remainderLength == 0) remainderLength = 1;
  pemraxOop quotient = largeFrom(q, negative != 0, la - lb + 1u);
  if (!quotient) return 0;
  vm->pushRemapStack(quotient);
  pemraxOop remainder = largeFrom(r, a.negative, remainderLength);
  if (!remainder) {
    vm->popRemapStack();
    return 0;
  }
  vm->pushRemapStack(remainder);
  if (!roomForInstance(32)) {
    vm->popRemapStack();
    vm->popRemapStack();
    vm->primitiveFailAlways();
    return 0;
  }
  pemraxOop pair = vm->newInstanceOf(vm->arrayClass(), 2);
  remainder = vm->popRemapStack();
  quotient = vm->popRemapStack();
  vm->storePointerField(0, pair, quotient);
  vm->storePointerField(1, pair, remainder);
  return pair;
}

// Two SmallIntegers by value; a SmallInteger is below any large integer (whatever the signs);
// two large integers by magnitude (the longer is the larger).
pemraxOop digitCompare(pemraxInt depthA, pemraxInt depthB) {
  pemraxOop x = vm->stackWordAt(depthA), y = vm->stackWordAt(depthB);
  Operand a, b;
  if (!readOperand(depthA, a) || !readOperand(depthB, b)) return 0;
  if (a.small && b.small) {
    pemraxInt p = vm->unboxSmallInt(x), q = vm->unboxSmallInt(y);
    return vm->boxSmallInt(p > q ? 1 : p == q ? 0 : -1);
  }
  if (a.small) return vm->boxSmallInt(-1);
  if (b.small) return vm->boxSmallInt(1);
  if (a.length != b.length) return vm->boxSmallInt(a.length > b.length ? 1 : -1);
  for (uint32_t i = a.length; i-- > 0;)
    if (a.bytes[i] != b.bytes[i]) return vm->boxSmallInt(a.bytes[i] > b.bytes[i] ? 1 : -1);
  return vm->boxSmallInt(0);
}

enum class BitOp { andOp = 0, orOp = 1, xorOp = 2 };

// Non-negative operands only; the answer is normalised.
pemraxOop digitBitLogic(pemraxInt depthA, pemraxInt depthB, BitOp op) {
  Operand a, b;
  if (!readOperand(depthA, a) || !readOperand(depthB, b)) return 0;
  if (a.negative || b.negative) {
    vm->primitiveFailAlways();
    return 0;
  }
  Words wa = wordsOf(a.bytes, a.length), wb = wordsOf(b.bytes, b.length);
  if (wa.size() < wb.size()) wa.swap(wb);
  for (size_t i = 0; i < wa.size(); i++) {
    uint32_t y = i < wb.size() ? wb[i] : 0;
    wa[i] = op == BitOp::andOp ? wa[i] & y : op == BitOp::orOp ? wa[i] | y : wa[i] ^ y;
  }
  return normalisedFrom(wa, false);
}

// The magnitude shifted left (shift >= 0: the class of a, (shift + highBit + 7) / 8 bytes, not
// normalised) or right (normalised).
pemraxOop digitBitShift(pemraxInt depthA, pemraxInt depthShift) {
  Operand a;
  if (!readOperand(depthA, a)) return 0;
  pemraxInt shift = vm->stackSmallIntegerAt(depthShift);
  if (vm->lastPrimitiveFailed()) return 0;
  uint64_t high = highBit(a.bytes, a.length);
  if (shift >= 0) {
    if (high == 0) return vm->boxSmallInt(0);
    uint64_t length = (static_cast<uint64_t>(shift) + high + 7) / 8;
    pemraxOop result = newLarge(a.negative, length);
    if (!result) return 0;
    bytesAgain(depthA, a);
    uint8_t* out = static_cast<uint8_t*>(vm->indexableStart(result));
    uint32_t bytes = static_cast<uint32_t>(shift / 8), bits = static_cast<uint32_t>(shift % 8);
    uint32_t n = significantLength(a.bytes, a.length);
    uint32_t carry = 0;
    for (uint32_t i = 0; i < n; i++) {
      uint32_t t = (static_cast<uint32_t>(a.bytes[i]) << bits) | carry;
      out[i + bytes] = static_cast<uint8_t>(t);
      carry = t >> 8;
    }
    if (carry && n + bytes < length) out[n + bytes] = static_cast<uint8_t>(carry);
    return result;
  }
  uint64_t right = static_cast<uint64_t>(-static_cast<int64_t>(shift));
  if (right >= high) return vm->boxSmallInt(0);
  Words source = wordsOf(a.bytes, a.length, 1);
  size_t wordShift = static_cast<size_t>(right / 32);
  uint32_t bitShift = static_cast<uint32_t>(right % 32);
  Words w(source.size() - 1 - wordShift, 0);
  for (size_t i = 0; i < w.size(); i++)
    w[i] = (source[i + wordShift] >> bitShift) |
           (bitShift ? static_cast<uint32_t>(static_cast<uint64_t>(source[i + wordShift + 1]) << (32 - bitShift)) : 0);
  return normalisedFrom(w, a.negative);
}

// ---- the primitives, in the order of the export table ------------------------------------------------

void primDigitAdd() { if (argumentsAre(1)) answer(digitAdd(1, 0)); }
void primDigitAddWith() { if (argumentsAre(2)) answer(digitAdd(1, 0)); }
void primDigitSubtract() { if (argumentsAre(1)) answer(digitSubtract(1, 0)); }
void primDigitSubtractWith() { if (argumentsAre(2)) answer(digitSubtract(1, 0)); }
void primDigitMultiplyNegative() { if (argumentsAre(2)) answer(digitMultiply(2, 1, 0)); }
void primDigitMultiplyWithNegative() { if (argumentsAre(3)) answer(digitMultiply(2, 1, 0)); }
void primDigitDivNegative() { if (argumentsAre(2)) answer(digitDivide(2, 1, 0, true)); }
void primDigitDivWithNegative() { if (argumentsAre(3)) answer(digitDivide(2, 1, 0, false)); }
void primDigitCompare() { if (argumentsAre(1)) answer(digitCompare(1, 0)); }
void primDigitCompareWith() { if (argumentsAre(2)) answer(digitCompare(1, 0)); }
void primDigitBitAnd() { if (argumentsAre(1)) answer(digitBitLogic(1, 0, BitOp::andOp)); }
void primDigitBitOr() { if (argumentsAre(1)) answer(digitBitLogic(1, 0, BitOp::orOp)); }
void primDigitBitXor() { if (argumentsAre(1)) answer(digitBitLogic(1, 0, BitOp::xorOp)); }

void primDigitBitLogicWithOp() {
  if (!argumentsAre(3)) return;
  pemraxInt op = vm->stackSmallIntegerAt(0);
  if (vm->lastPrimitiveFailed()) return;
  if (op < 0 || op > 2) {
    vm->primitiveFailAlways();
    return;
  }
  answer(digitBitLogic(2, 1, static_cast<BitOp>(op)));
}

void primDigitBitShift() { if (argumentsAre(1)) answer(digitBitShift(1, 0)); }
void primDigitBitShiftMagnitude() { if (argumentsAre(1)) answer(digitBitShift(1, 0)); }
void underscorePrimDigitBitShift() { if (argumentsAre(2)) answer(digitBitShift(1, 0)); }

// receiver anyBitFrom: from to: to (1 = the magnitude's lowest bit)
void primAnyBitFromTo() {
  if (!argumentsAre(2)) return;
  Operand a;
  if (!readOperand(2, a)) return;
  pemraxInt from = vm->stackSmallIntegerAt(1), to = vm->stackSmallIntegerAt(0);
  if (vm->lastPrimitiveFailed()) return;
  if (from < 1 || to < 1) {
    vm->primitiveFailAlways();
    return;
  }
  uint64_t last = highBit(a.bytes, a.length);
  if (static_cast<uint64_t>(to) < last) last = static_cast<uint64_t>(to);
  bool any = false;
  for (uint64_t bit = static_cast<uint64_t>(from) - 1; !any && bit < last; bit++) {
    if ((bit & 7) == 0 && bit + 8 <= last) {
      any = a.bytes[bit / 8] != 0;
      bit += 7;
    } else {
      any = (a.bytes[bit / 8] >> (bit % 8)) & 1;
    }
  }
  answer(any ? vm->trueOop() : vm->falseOop());
}

void primAsLargeInteger() {
  if (!argumentsAre(1)) return;
  Operand a;
  if (!readOperand(0, a)) return;
  if (!a.small) return answer(vm->stackWordAt(0));
  answer(largeFrom(wordsOf(a.own, a.length), a.negative, a.length));
}

void primNormalize() {
  if (!argumentsAre(1)) return;
  Operand a;
  if (!readOperand(0, a)) return;
  if (a.small) return answer(vm->stackWordAt(0));
  answer(normaliseOperand(0, vm->classOfOop(vm->stackWordAt(0)) != vm->largePositiveIntegerClass()));
}

// The receiver's class, or an ancestor, is named `className`; it must be a large integer too.
bool receiverIsA(const char* className) {
  pemraxOop r = vm->stackWordAt(0);
  if (vm->currentArgumentCount() == 0 && vm->chainHasClassNamed(r, className) && isLargeInteger(r)) return true;
  vm->primitiveFailAlways();
  return false;
}

void primNormalizePositive() { if (receiverIsA("LargePositiveInteger")) answer(normaliseOperand(0, false)); }
void primNormalizeNegative() { if (receiverIsA("LargeNegativeInteger")) answer(normaliseOperand(0, true)); }
void primCheckIfCModuleExists() { if (argumentsAre(0)) answer(vm->trueOop()); }

void primGetModuleName() {
  if (!argumentsAre(0)) return;
  pemraxInt n = static_cast<pemraxInt>(std::strlen(moduleName));
  pemraxOop s = vm->newInstanceOf(vm->stringClass(), n);
  std::memcpy(vm->indexableStart(s), moduleName, static_cast<size_t>(n));
  answer(s);
}

// ---- module life cycle ------------------------------------------------------------------------------

const char* getModuleName() { return moduleName; }

pemraxInt setInterpreter(PemraxProxy* proxy) {
  if (proxy->proxyMajorVersion() != 1 || proxy->proxyMinorVersion() < 7) return 0;
  vm = proxy;
  return 1;
}

void* fn(void (*f)()) { return reinterpret_cast<void*>(f); }

}  // namespace

extern "C" const ModuleExportRow LargeIntegersExports[] = {
  {"LargeIntegers", "getModuleName", reinterpret_cast<void*>(getModuleName)},
  {"LargeIntegers", "setInterpreter", reinterpret_cast<void*>(setInterpreter)},
  {"LargeIntegers", "primDigitAdd", fn(primDigitAdd)},
  {"LargeIntegers", "primDigitAddWith", fn(primDigitAddWith)},
  {"LargeIntegers", "primDigitSubtract", fn(primDigitSubtract)},
  {"LargeIntegers", "primDigitSubtractWith", fn(primDigitSubtractWith)},
  {"LargeIntegers", "primDigitMultiplyNegative", fn(primDigitMultiplyNegative)},
  {"LargeIntegers", "primDigitMultiplyWithNegative", fn(primDigitMultiplyWithNegative)},
  {"LargeIntegers", "primDigitDivNegative", fn(primDigitDivNegative)},
  {"LargeIntegers", "primDigitDivWithNegative", fn(primDigitDivWithNegative)},
  {"LargeIntegers", "primDigitCompare", fn(primDigitCompare)},
  {"LargeIntegers", "primDigitCompareWith", fn(primDigitCompareWith)},
  {"LargeIntegers", "primDigitBitAnd", fn(primDigitBitAnd)},
  {"LargeIntegers", "primDigitBitOr", fn(primDigitBitOr)},
  {"LargeIntegers", "primDigitBitXor", fn(primDigitBitXor)},
  {"LargeIntegers", "primDigitBitLogicWithOp", fn(primDigitBitLogicWithOp)},
  {"LargeIntegers", "primDigitBitShift", fn(primDigitBitShift)},
  {"LargeIntegers", "primDigitBitShiftMagnitude", fn(primDigitBitShiftMagnitude)},
  {"LargeIntegers", "_primDigitBitShift", fn(underscorePrimDigitBitShift)},
  {"LargeIntegers", "primAnyBitFromTo", fn(primAnyBitFromTo)},
  {"LargeIntegers", "primAsLargeInteger", fn(primAsLargeInteger)},
  {"LargeIntegers", "primNormalize", fn(primNormalize)},
  {"LargeIntegers", "primNormalizePositive", fn(primNormalizePositive)},
  {"LargeIntegers", "primNormalizeNegative", fn(primNormalizeNegative)},
  {"LargeIntegers", "primCheckIfCModuleExists", fn(primCheckIfCModuleExists)},
  {"LargeIntegers", "primGetModuleName", fn(primGetModuleName)},
  {nullptr, nullptr, nullptr},
};
