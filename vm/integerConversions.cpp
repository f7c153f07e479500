// Native 32- and 64-bit integers to and from integer objects. A large integer is a byte object of
// class LargePositiveInteger or LargeNegativeInteger holding the magnitude least significant byte
// first; the machine makes them with exactly 4 or 8 bytes and never normalises them, but reads any
// length it can hold.
#include "primitives.h"
#include "sends.h"

namespace {

inline oop largePositiveClass() { return fetchPointer(fmt::soClassLargePositiveInteger, specialObjectsOop); }
inline oop largeNegativeClass() { return fetchPointer(fmt::soClassLargeNegativeInteger, specialObjectsOop); }

// The byte count of a large integer of exactly the class given (subclasses are not accepted), or
// -1 when value is something else.
inline sqInt largeIntegerBytes(oop value, oop largeClass) {
  if (isIntegerObject(value) || !isBytesObject(value) || fetchClassOf(value) != largeClass) return -1;
  return static_cast<sqInt>(slotOrByteCount(value));
}

// The byte count of a large integer of either sign, -1 for anything else.
inline sqInt signedLargeIntegerBytes(oop value, bool& negative) {
  negative = false;
  sqInt bytes = largeIntegerBytes(value, largePositiveClass());
  if (bytes >= 0) return bytes;
  negative = true;
  return largeIntegerBytes(value, largeNegativeClass());
}

uint64_t magnitudeOf(oop largeInteger, sqInt byteCount) {
  uint64_t magnitude = 0;
  for (sqInt i = byteCount - 1; i >= 0; i--) magnitude = (magnitude << 8) | fetchByte(i, largeInteger);
  return magnitude;
}

oop newLargeInteger(bool negative, uint64_t magnitude, usqInt byteCount) {
  oop largeInteger = newInstanceOf(negative ? largeNegativeClass() : largePositiveClass(), byteCount);
  for (usqInt i = 0; i < byteCount; i++) storeByte(i, largeInteger, static_cast<uint8_t>(magnitude >> (8 * i)));
  return largeInteger;
}

inline oop failWithZero() {
  primitiveSuccess = 0;
  return 0;
}

}  // namespace

extern "C" {

oop boxUnsigned32(usqInt value) {
  if (value <= static_cast<usqInt>(fmt::maxSmallInt)) return fmt::boxSmallInt(static_cast<sqInt>(value));
  return newLargeInteger(false, value, 4);
}

usqInt unboxUnsigned32(oop value) {
  if (isIntegerObject(value)) {
    sqInt v = fmt::unboxSmallInt(value);
    if (v >= 0) return static_cast<usqInt>(v);
    return failWithZero();
  }
  if (largeIntegerBytes(value, largePositiveClass()) != 4) return failWithZero();
  return static_cast<usqInt>(magnitudeOf(value, 4));
}

oop boxUnsigned64(usqInt low, usqInt high) {
  if (high == 0) return boxUnsigned32(low);
  return newLargeInteger(false, (static_cast<uint64_t>(high) << 32) | low, 8);
}

uint64_t unboxUnsigned64(oop value) {
  if (isIntegerObject(value)) {
    sqInt v = fmt::unboxSmallInt(value);
    if (v >= 0) return static_cast<uint64_t>(v);
    return failWithZero();
  }
  sqInt bytes = largeIntegerBytes(value, largePositiveClass());
  if (bytes < 0 || bytes > 8) return failWithZero();
  return magnitudeOf(value, bytes);
}

oop signed32ToObject(sqInt value) {
  if (fmt::fitsSmallInt(value)) return fmt::boxSmallInt(value);
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  return newLargeInteger(value < 0, magnitude, 4);
}

sqInt objectToSigned32(oop value) {
  if (isIntegerObject(value)) return fmt::unboxSmallInt(value);
  bool negative;
  sqInt bytes = signedLargeIntegerBytes(value, negative);
  if (bytes != 4) return failWithZero();
  // Modulo 2^32 and no range check: a 4-byte LargePositiveInteger of 2^31 or more answers its bits.
  uint32_t bits = static_cast<uint32_t>(magnitudeOf(value, 4));
  if (negative) bits = 0u - bits;
  return static_cast<sqInt>(bits);
}

oop signed64ToObject(int64_t value) {
  uint64_t magnitude = value < 0 ? 0u - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  if (magnitude <= 0xFFFFFFFFu) {
    if (fmt::fitsSmallInt(value)) return fmt::boxSmallInt(static_cast<sqInt>(value));
    return newLargeInteger(value < 0, magnitude, 4);
  }
  return newLargeInteger(value < 0, magnitude, 8);
}

int64_t objectToSigned64(oop value) {
  if (isIntegerObject(value)) return fmt::unboxSmallInt(value);
  bool negative;
  sqInt bytes = signedLargeIntegerBytes(value, negative);
  if (bytes < 0 || bytes > 8) return failWithZero();
  uint64_t bits = magnitudeOf(value, bytes);
  if (negative) bits = 0u - bits;
  return static_cast<int64_t>(bits);
}

}  // extern "C"
