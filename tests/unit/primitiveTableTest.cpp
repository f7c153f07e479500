// The primitive table: every index the machine assigns, and primitiveFailAlways everywhere else.
#include <gtest/gtest.h>
#include <set>
#include "moduleLoader.h"
#include "obsoletePrimitives.h"
#include "primitiveTestHeap.h"

namespace {

// Every index some part of the machine serves, numbered or obsolete.
std::set<int> assignedIndices() {
  // A set absorbs repeats, so an index may be listed here and also appear among the obsolete rows
  // without being counted twice. The size of the set is used as a count further down.
  std::set<int> used = {
      1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  16,  17,  40,  41,  42,  43,
      44,  45,  46,  47,  48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  75,  110, 250, 251, 252,
      253, 97,  247, 76,  80,  81,  82,  83,  84,  100, 118, 123, 188, 189, 195, 196, 197, 198, 199, 248, 85,
      86,  87,  88,  124, 125, 133, 134, 136, 167, 230, 18,  60,  61,  62,  63,  64,  65,  66,  67,  68,  69,
      70,  71,  73,  74,  79,  105, 111, 143, 144, 145, 148, 165, 166, 168, 255, 112, 130, 131, 72,  77,  78,
      115, 128, 132, 138, 139, 249, 98,  99,  89,  90,  91,  92,  93,  94,  95,  101, 102, 103, 106, 107, 108,
      109, 113, 114, 116, 119, 121, 122, 126, 127, 129, 135, 137, 140, 141, 142, 149, 231, 232, 233, 254, 117,
      120, 570, 571, 572, 573};
  for (int i = 256; i <= 519; i++) used.insert(i);
  for (const ObsoleteIndexedRow& row : obsoleteIndexedRows) used.insert(static_cast<int>(row.index));
  return used;
}

// Index 0 is not in the set, so it counts as unassigned and is checked again in the loop. A newly
// assigned primitive has to be added to assignedIndices, or this test reports its entry.
TEST(PrimitiveTable, UnassignedIndicesFailAlways) {
  std::set<int> used = assignedIndices();
  EXPECT_EQ(primitiveTable[0], primitiveFailAlways);
  int unassigned = 0;
  for (int i = 0; i < primitiveTableSize; i++) {
    EXPECT_NE(primitiveTable[i], nullptr) << i;
    if (used.count(i) == 0) {
      EXPECT_EQ(primitiveTable[i], primitiveFailAlways) << "index " << i;
      unassigned++;
    }
  }
  // The loop visits table indices, while used.size() also counts entries outside the table. The
  // two sides agree only if each used index lies in 0-575: one stray 600 would make the right side
  // one too small.
  EXPECT_EQ(unassigned, 576 - static_cast<int>(used.size()) );
}

// Every old number goes to its module, except 189, which the core serves itself.
TEST(PrimitiveTable, ModulesServeTheObsoleteIndices) {
  int served = 0;
  for (const ObsoleteIndexedRow& row : obsoleteIndexedRows) {
    // This row is skipped before served is incremented, so the 100 below leaves 189 out.
    if (row.index == 189) {
      EXPECT_EQ(primitiveTable[189], primitiveRunMethodOnStack);
      continue;
    }
    EXPECT_EQ(primitiveTable[row.index], primitiveObsoleteIndexed) << row.index;
    served++;
  }
  EXPECT_EQ(served, 100);
  // These numbers are written out rather than taken from the rows, so an error made in the rows
  // and the table alike still shows.
  for (int i : {96, 104, 146, 150, 164, 169, 185, 194, 200, 225, 246, 529, 545, 553})
    EXPECT_EQ(primitiveTable[i], primitiveObsoleteIndexed) << i;
  // These lie beside served ranges, for example 530 after 529 and 546 after 545, and catch a range
  // that runs too far.
  for (int i : {95, 97, 186, 187, 226, 242, 530, 546, 547, 554})
    EXPECT_NE(primitiveTable[i], primitiveObsoleteIndexed) << i;
}

TEST(PrimitiveTable, ArithmeticRows) {
  // The left column reads the table by index and the right names the function expected there, so
  // two swapped neighbours, such as 3 and 4, fail both of their rows.
  const PrimitiveFunction rows[][2] = {
      {primitiveTable[1], primitiveIntegerAdd},          {primitiveTable[2], primitiveIntegerSubtract},
      {primitiveTable[3], primitiveIntegerLess},         {primitiveTable[4], primitiveIntegerGreater},
      {primitiveTable[5], primitiveIntegerLessOrEqual},  {primitiveTable[6], primitiveIntegerGreaterOrEqual},
      {primitiveTable[7], primitiveIntegerEqual},        {primitiveTable[8], primitiveIntegerNotEqual},
      {primitiveTable[9], primitiveIntegerMultiply},     {primitiveTable[10], primitiveIntegerExactDivide},
      {primitiveTable[11], primitiveFlooredMod},         {primitiveTable[12], primitiveIntegerFloorDivide},
      {primitiveTable[13], primitiveTruncatedQuotient},  {primitiveTable[14], primitiveIntegerAnd},
      {primitiveTable[15], primitiveIntegerOr},          {primitiveTable[16], primitiveIntegerXor},
      {primitiveTable[17], primitiveIntegerShift},       {primitiveTable[40], primitiveIntegerAsFloat},
      {primitiveTable[41], primitiveFloatSum},           {primitiveTable[42], primitiveFloatDifference},
      {primitiveTable[43], primitiveFloatBelow},         {primitiveTable[44], primitiveFloatAbove},
      {primitiveTable[45], primitiveFloatNotAbove},      {primitiveTable[46], primitiveFloatNotLess},
      {primitiveTable[47], primitiveFloatEquals},        {primitiveTable[48], primitiveFloatDiffers},
      {primitiveTable[49], primitiveFloatProduct},       {primitiveTable[50], primitiveFloatQuotient},
      {primitiveTable[51], primitiveFloatTruncate},      {primitiveTable[52], primitiveFloatFraction},
      {primitiveTable[53], primitiveFloatExponent},      {primitiveTable[54], primitiveFloatScale2},
      {primitiveTable[55], primitiveFloatSqrt},          {primitiveTable[56], primitiveFloatSine},
      {primitiveTable[57], primitiveFloatArcTan},        {primitiveTable[58], primitiveFloatLn},
      {primitiveTable[59], primitiveFloatExp},           {primitiveTable[75], primitiveObjectHash},
      {primitiveTable[110], primitiveIdentical},         {primitiveTable[250], primitiveNoop250},
      {primitiveTable[251], primitiveNoop251},           {primitiveTable[252], primitiveNoop252},
      {primitiveTable[253], primitiveNoop253},
  };
  for (auto& row : rows) EXPECT_EQ(row[0], row[1]);
}

// primitiveSuccess is a shared flag that failUnless can clear but does not set again; its answer
// is the flag afterwards, not its argument. That is why the flag is put back to 1 by hand before
// the last check.
TEST(PrimitiveTable, ProtocolHelpers) {
  primitiveSuccess = 1;
  EXPECT_EQ(failUnless(1), 1);
  EXPECT_EQ(lastPrimitiveFailed(), 0);
  EXPECT_EQ(failUnless(0), 0);
  EXPECT_EQ(lastPrimitiveFailed(), 1);
  EXPECT_EQ(failUnless(1), 0);  // failure sticks
  primitiveSuccess = 1;
  primitiveFailAlways();
  EXPECT_EQ(primitiveSuccess, 0);
}

// The helpers below read real objects from the primitives' stack, so each test gets its own heap
// and gives it back.
class StackHelpers : public ::testing::Test {
 protected:
  void SetUp() override { primtest::buildTestHeap(); }
  void TearDown() override { primtest::discardTestHeap(); }
};

// Offsets count down from the top of the stack: 0 is the 7, 1 the string, 2 the Float. A read of
// the wrong kind answers zero and clears primitiveSuccess, so the flag is set again before each
// new case; otherwise an earlier failure would hide the result of the next read.
TEST_F(StackHelpers, CheckedReadsFailAndAnswerZero) {
  using namespace primtest;
  oop str = makeString("s");
  push(makeFloat(2.5));
  push(str);
  push(si(7));
  usqInt sp = stackPointer;
  primitiveSuccess = 1;
  EXPECT_EQ(stackSmallIntegerAt(0), 7);
  EXPECT_EQ(stackObjectAt(1), str);
  EXPECT_EQ(stackFloatAt(2), 2.5);
  EXPECT_TRUE(primitiveSuccess);
  EXPECT_EQ(stackObjectAt(0), 0u);
  EXPECT_FALSE(primitiveSuccess);
  primitiveSuccess = 1;
  EXPECT_EQ(stackSmallIntegerAt(1), 0);
  EXPECT_FALSE(primitiveSuccess);
  primitiveSuccess = 1;
  EXPECT_EQ(stackFloatAt(0), 0.0);
  EXPECT_FALSE(primitiveSuccess);
  // Failed and successful reads alike have left the stack pointer alone.
  EXPECT_EQ(stackPointer, sp);
  primitiveSuccess = 1;
  EXPECT_EQ(truthValueOf(trueObj), 1);
  EXPECT_EQ(truthValueOf(falseObj), 0);
  EXPECT_TRUE(primitiveSuccess);
  // nil answers 0 just as false does, so a caller can tell them apart only by the flag.
  EXPECT_EQ(truthValueOf(nilObj), 0);
  EXPECT_FALSE(primitiveSuccess);
  primitiveSuccess = 1;
  // A SmallInteger is converted here, whereas popAsDouble below refuses one.
  EXPECT_EQ(numberAsDouble(si(-3)), -3.0);
  EXPECT_EQ(numberAsDouble(str), 0.0);
  EXPECT_FALSE(primitiveSuccess);
  primitiveSuccess = 1;
  push(si(1));
  EXPECT_EQ(popAsDouble(), 0.0);  // a SmallInteger is no Float here
  EXPECT_FALSE(primitiveSuccess);
  // popAsDouble removes its item even when it fails: the push raised the pointer by one slot and
  // the pop brought it back to sp.
  EXPECT_EQ(stackPointer, sp);
}

}  // namespace
