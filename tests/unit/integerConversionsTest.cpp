// The eight conversions between native integers and integer objects: layouts, round trips at the
// 32- and 64-bit boundaries, and what each refuses.
#include <gtest/gtest.h>
#include <climits>
#include "primitiveTestHeap.h"

using namespace primtest;

namespace {

// Large integers are heap objects, so each test builds a new heap, and no object pointer may
// outlive the test that made it.
class IntegerConversions : public ::testing::Test {
 protected:
  void SetUp() override { buildTestHeap(); }
  void TearDown() override { discardTestHeap(); }
};

// Lists the body in storage order, which for large integers is least significant byte first.
std::vector<uint8_t> bytesOf(oop object) {
  std::vector<uint8_t> bytes;
  for (usqInt i = 0; i < slotOrByteCount(object); i++) bytes.push_back(fetchByte(i, object));
  return bytes;
}

// The assertion comes first because a SmallInteger has no body to read. It returns from this
// helper alone; the calling test goes on with its next line.
void expectLarge(oop object, oop classOop, std::vector<uint8_t> bytes) {
  ASSERT_FALSE(isIntegerObject(object));
  EXPECT_EQ(classOfOop(object), classOop);
  EXPECT_TRUE(isBytesObject(object));
  EXPECT_EQ(bytesOf(object), bytes);
}

TEST_F(IntegerConversions, LayoutsOfTheLargeIntegersMade) {
  // The body holds the magnitude and the class holds the sign. -(1 << 30) - 1 has magnitude
  // 0x40000001, so its bytes are 01 00 00 40. Values from -2^30 to 2^30 - 1 stay SmallIntegers and
  // make no object.
  expectLarge(signed32ToObject(INT32_MIN), classes.largeNegative, {0x00, 0x00, 0x00, 0x80});
  expectLarge(signed32ToObject(1 << 30), classes.largePositive, {0x00, 0x00, 0x00, 0x40});
  expectLarge(signed32ToObject(-(1 << 30) - 1), classes.largeNegative, {0x01, 0x00, 0x00, 0x40});
  expectLarge(boxUnsigned32(0xFFFFFFFFu), classes.largePositive, {0xFF, 0xFF, 0xFF, 0xFF});
  expectLarge(boxUnsigned32(1u << 30), classes.largePositive, {0x00, 0x00, 0x00, 0x40});
  // The low word comes first in the arguments, so (0, 1) means 2^32. A magnitude that fits 32 bits
  // gets a 4-byte body, and a bigger one gets 8 bytes, even where 5 would do.
  expectLarge(boxUnsigned64(0, 1), classes.largePositive, {0, 0, 0, 0, 1, 0, 0, 0});
  expectLarge(signed64ToObject(4294967295LL), classes.largePositive, {0xFF, 0xFF, 0xFF, 0xFF});
  expectLarge(signed64ToObject(-4294967295LL), classes.largeNegative, {0xFF, 0xFF, 0xFF, 0xFF});
  expectLarge(signed64ToObject(1LL << 32), classes.largePositive, {0, 0, 0, 0, 1, 0, 0, 0});
  expectLarge(signed64ToObject(INT64_MIN), classes.largeNegative, {0, 0, 0, 0, 0, 0, 0, 0x80});
  EXPECT_EQ(boxUnsigned32(fmt::maxSmallInt), si(fmt::maxSmallInt));
  EXPECT_EQ(boxUnsigned64(5, 0), si(5));
  EXPECT_EQ(signed32ToObject(fmt::minSmallInt), si(fmt::minSmallInt));
  EXPECT_EQ(signed64ToObject(5), si(5));
  EXPECT_EQ(signed64ToObject(-1073741824LL), si(fmt::minSmallInt));
}

TEST_F(IntegerConversions, RoundTripsAtTheBoundaries) {
  // The values sit on both sides of each change of form: the SmallInteger limits at 2^30, the
  // signed 32-bit limits at 2^31 and the unsigned limit at 2^32.
  const int64_t values[] = {0,          1,           -1,           1073741823,  1073741824,  -1073741824,
                            -1073741825, 2147483647,  2147483648LL, -2147483647, INT32_MIN,   4294967295LL,
                            4294967296LL, -4294967296LL, INT64_MAX,  INT64_MIN,   INT64_MIN + 1};
  for (int64_t v : values) {
    // A reader reports refusal through this global flag, so it is set again for each value;
    // otherwise one failure would be blamed on all that follow.
    primitiveSuccess = 1;
    EXPECT_EQ(objectToSigned64(signed64ToObject(v)), v) << v;
    EXPECT_TRUE(primitiveSuccess) << v;
    // Outside this range the cast to sqInt would change the value. Inside it, the 64-bit reader
    // must also accept what the 32-bit writer made.
    if (v >= INT32_MIN && v <= INT32_MAX) {
      EXPECT_EQ(objectToSigned32(signed32ToObject(static_cast<sqInt>(v))), v) << v;
      EXPECT_EQ(objectToSigned64(signed32ToObject(static_cast<sqInt>(v))), v) << v;
    }
    if (v >= 0) {
      uint64_t u = static_cast<uint64_t>(v);
      EXPECT_EQ(unboxUnsigned64(boxUnsigned64(static_cast<usqInt>(u), static_cast<usqInt>(u >> 32))), u) << v;
      if (u <= 0xFFFFFFFFu) {
        EXPECT_EQ(unboxUnsigned32(boxUnsigned32(static_cast<usqInt>(u))), u) << v;
      }
    }
    EXPECT_TRUE(primitiveSuccess) << v;
  }
  // This value has no int64_t form, so it cannot stand in the table above.
  uint64_t top = UINT64_MAX;
  EXPECT_EQ(unboxUnsigned64(boxUnsigned64(0xFFFFFFFFu, 0xFFFFFFFFu)), top);
}

TEST_F(IntegerConversions, ReadersTakeTheModuloOfTheBits) {
  primitiveSuccess = 1;
  // The signed readers check the body's length, not the value's range: 4294967295 has the bits
  // 0xFFFFFFFF, which read as signed are -1. An empty body reads as 0 and succeeds.
  EXPECT_EQ(objectToSigned32(makeLargeInteger('P', 4294967295u, 4)), -1);
  EXPECT_EQ(objectToSigned32(makeLargeInteger('P', 2147483648u, 4)), INT32_MIN);
  EXPECT_EQ(objectToSigned64(makeLargeInteger('P', UINT64_MAX, 8)), -1);
  EXPECT_EQ(objectToSigned64(makeLargeInteger('N', 1, 8)), -1);
  EXPECT_EQ(objectToSigned64(makeLargeInteger('P', 0x1234, 2)), 0x1234);  // shorter bodies are read too
  EXPECT_EQ(unboxUnsigned64(makeLargeInteger('P', 0, 0)), 0u);
  EXPECT_EQ(objectToSigned64(makeLargeInteger('N', 0, 0)), 0);
  EXPECT_TRUE(primitiveSuccess);
}

TEST_F(IntegerConversions, RefusalsFailAndAnswerZero) {
  // The readers return different types, so captureless lambdas wrap them to fit one function
  // pointer type.
  struct Refusal {
    const char* what;
    uint64_t (*read)(oop);
    oop operand;
  };
  auto u32 = [](oop o) -> uint64_t { return unboxUnsigned32(o); };
  auto u64 = [](oop o) -> uint64_t { return unboxUnsigned64(o); };
  auto s32 = [](oop o) -> uint64_t { return static_cast<uint64_t>(static_cast<int64_t>(objectToSigned32(o))); };
  auto s64 = [](oop o) -> uint64_t { return static_cast<uint64_t>(objectToSigned64(o)); };
  // Its body is a valid 4-byte one, so the refusal can come just from the class: the reader wants
  // the large integer class itself, not a subclass.
  oop subclassOfLarge = makeClass(classes.largePositive, 0, fmt::formatBytes, 0, "Sub");
  oop subLarge = makeBytes(subclassOfLarge, {1, 0, 0, 0});
  Refusal refusals[] = {
      {"u32 of -1", u32, si(-1)},
      {"u32 of a negative large", u32, makeLargeInteger('N', 5, 4)},
      {"u32 of 3 bytes", u32, makeLargeInteger('P', 5, 3)},
      {"u32 of 8 bytes", u32, makeLargeInteger('P', 5, 8)},
      {"u32 of a String", u32, makeString("abcd")},
      {"u32 of a subclass", u32, subLarge},
      {"u64 of -1", u64, si(-1)},
      {"u64 of a negative large", u64, makeLargeInteger('N', 5, 4)},
      {"u64 of 9 bytes", u64, makeLargeInteger('P', 5, 9)},
      {"u64 of a Float", u64, makeFloat(1.0)},
      {"s32 of 5 bytes", s32, makeLargeInteger('P', 5, 5)},
      {"s32 of 8 bytes", s32, makeLargeInteger('P', 5, 8)},
      {"s32 of a ByteArray", s32, makeBytes(classes.byteArray, {1, 2, 3, 4})},
      {"s64 of 9 bytes", s64, makeLargeInteger('N', 5, 9)},
      {"s64 of nil", s64, nilObj},
  };
  for (const Refusal& r : refusals) {
    // Zero is also a valid value, so the answer alone cannot show a refusal. The flag starts at 1
    // to prove that this very call cleared it.
    primitiveSuccess = 1;
    EXPECT_EQ(r.read(r.operand), 0u) << r.what;
    EXPECT_FALSE(primitiveSuccess) << r.what;
  }
}

}  // namespace
