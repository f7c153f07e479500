// Primitive 103 against a model of its loop (scanTextCases.inc, written by gen_scan_cases.py):
// random glyph tables, stop conditions, right edges and kerns; a failing case leaves the stack
// and the scanner as they were. Native only for now: under Wine the test program now and then
// dies of a segmentation fault after this test has passed, while the process ends; the loop is
// portable code, checked here under the sanitizers.
#include <gtest/gtest.h>
#include <climits>
#include <vector>
#include "displayInputPrimitives.h"
#include "../primitiveTestHeap.h"

using namespace primtest;

namespace {

constexpr sqInt NIL = INT_MIN;  // an entry that is not a SmallInteger

// One generated row: the arguments and the scanner's starting state, then whether the call must
// fail, then the expected answer and the scanner's slots 0 and 1 afterwards. When fails is set,
// those last three are not looked at.
struct ScanCase {
  std::vector<sqInt> string;
  sqInt start, stop, destX, rightX, kern;
  // mapPairs is flat: a character code, then its map entry, then the next code. stops lists the
  // character codes that get a stop entry.
  std::vector<sqInt> xTable, mapPairs, stops;
  bool fails;
  sqInt answer, x, index;
};

#include "scanTextCases.inc"

class ScanTextRun : public ::testing::Test {
 protected:
  void SetUp() override {
    buildTestHeap();
    scannerClass = makeClass(classes.object, 5, fmt::formatFixed, 0, "CharacterScanner");
  }
  void TearDown() override { discardTestHeap(); }
  oop scannerClass = 0;
};

// Turns the NIL marker into the real nil object, so that a row can plant a bad entry in a table
// written as plain integers.
oop entry(sqInt value) { return value == NIL ? nilObj : si(value); }

oop arrayOf(const std::vector<sqInt>& values) {
  oop array = instantiate(classes.array, values.size());
  for (usqInt i = 0; i < values.size(); i++) storePointerUnchecked(i, array, entry(values[i]));
  return array;
}

// Slots 0 to 255 belong to the characters and the last two to the other stops. Character 32 gets
// 1032, so the answer tells which character stopped the scan, and the two negative values cannot
// be mistaken for one of those.
oop stopConditions(const std::vector<sqInt>& characters) {
  oop stops = instantiate(classes.array, 258);
  for (sqInt c : characters) storePointerUnchecked(static_cast<usqInt>(c), stops, si(1000 + c));
  storePointerUnchecked(256, stops, si(-257));
  storePointerUnchecked(257, stops, si(-258));
  return stops;
}

// Characters without a pair map to 0. Where a character occurs twice the later pair wins, and an
// odd value at the end is ignored.
oop characterMap(const std::vector<sqInt>& pairs) {
  oop map = instantiate(classes.array, 256);
  for (usqInt c = 0; c < 256; c++) storePointerUnchecked(c, map, si(0));
  for (usqInt i = 0; i + 1 < pairs.size(); i += 2) storePointerUnchecked(static_cast<usqInt>(pairs[i]), map, entry(pairs[i + 1]));
  return map;
}

// Slot 1 starts at -99, a mark that shows whether a failing call has written there. The slot order
// is what the primitive reads by position.
oop makeScanner(oop cls, sqInt destX, oop xTable, oop map) {
  oop scanner = instantiate(cls);
  oop fields[5] = {si(destX), si(-99), nilObj, xTable, map};
  for (usqInt i = 0; i < 5; i++) storePointerUnchecked(i, scanner, fields[i]);
  return scanner;
}

TEST_F(ScanTextRun, AgreesWithTheModel) {
  int n = 0;
  for (const ScanCase& c : scanCases) {
    SCOPED_TRACE(testing::Message() << "case " << n++);
    std::vector<uint8_t> bytes(c.string.begin(), c.string.end());
    // Each row gets its own scanner because a successful call writes slots 0 and 1.
    oop scanner = makeScanner(scannerClass, c.destX, arrayOf(c.xTable), characterMap(c.mapPairs));
    Outcome o = callPrimitive(primitiveScanTextRun, scanner,
                              {si(c.start), si(c.stop), makeBytes(classes.string, bytes), si(c.rightX),
                               stopConditions(c.stops), si(c.kern)});
    // A wrong outcome ends the whole test here, since the values compared below would then mean
    // nothing.
    ASSERT_EQ(o.succeeded, !c.fails);
    if (c.fails) {
      EXPECT_EQ(fetchPointer(0, scanner), si(c.destX));
      EXPECT_EQ(fetchPointer(1, scanner), si(-99));
      continue;
    }
    EXPECT_EQ(o.answer, si(c.answer));
    EXPECT_EQ(fetchPointer(0, scanner), si(c.x));
    EXPECT_EQ(fetchPointer(1, scanner), si(c.index));
  }
}

// The shapes the loop relies on: anything else fails before a character is read.
TEST_F(ScanTextRun, RefusedShapes) {
  oop string = makeString("ab");
  oop table = arrayOf({0, 5, 9}), map = characterMap({});
  oop good = makeScanner(scannerClass, 0, table, map);
  // The first four slots are copied from the good scanner, so the missing fifth is the difference
  // under test.
  oop fourSlots = instantiate(makeClass(classes.object, 4, fmt::formatFixed, 0, "Short"));
  for (usqInt i = 0; i < 4; i++) storePointerUnchecked(i, fourSlots, fetchPointer(i, good));
  oop stops = stopConditions({});
  // Each row spoils one thing in a set of arguments that is otherwise accepted, so a refusal can
  // be put down to that one thing.
  struct Case { const char* what; oop scanner, start, stop, text, right, stops, kern; } cases[] = {
      {"four slots: no map", fourSlots, si(1), si(2), string, si(99), stops, si(0)},
      {"map of 255", makeScanner(scannerClass, 0, table, instantiate(classes.array, 255)), si(1), si(2), string, si(99), stops, si(0)},
      {"map not an Array", makeScanner(scannerClass, 0, table, makeWords(std::vector<uint32_t>(256))), si(1), si(2), string, si(99), stops, si(0)},
      {"x table a Bitmap", makeScanner(scannerClass, 0, makeWords({0, 5, 9}), map), si(1), si(2), string, si(99), stops, si(0)},
      {"destination x nil", makeScanner(scannerClass, 0, table, map), si(1), si(2), string, si(99), stops, si(0)},
      {"stops of 257", good, si(1), si(2), string, si(99), instantiate(classes.array, 257), si(0)},
      {"string an Array", good, si(1), si(2), instantiate(classes.array, 2), si(99), stops, si(0)},
      {"right x nil", good, si(1), si(2), string, nilObj, stops, si(0)},
      {"kern nil", good, si(1), si(2), string, si(99), stops, nilObj},
      {"start nil", good, nilObj, si(2), string, si(99), stops, si(0)},
  };
  // makeScanner takes an integer for the destination, so nil is put in afterwards. The index 4
  // must keep pointing at the "destination x nil" row if rows are added or moved.
  storePointerUnchecked(0, cases[4].scanner, nilObj);
  for (const Case& c : cases)
    EXPECT_FALSE(callPrimitive(primitiveScanTextRun, c.scanner, {c.start, c.stop, c.text, c.right, c.stops, c.kern}).succeeded)
        << c.what;
  // Five arguments instead of six: the kern is left out. The same call with it must succeed, which
  // shows that the refusals above do not come from the shared string, table, map or stops.
  EXPECT_FALSE(callPrimitive(primitiveScanTextRun, good, {si(1), si(2), string, si(99), stops}).succeeded);
  EXPECT_TRUE(callPrimitive(primitiveScanTextRun, good, {si(1), si(2), string, si(99), stops, si(0)}).succeeded);
}

}  // namespace
