// primitiveDrawLoop against the reference model's stepping (lines_warps_model.py): the stamps of
// lines in every octant, the final position stored back, and the display updates, which a
// stand-in for proxy slot 81 records. And a line whose copy fails on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "BitBltPlugin/bitBltState.h"
#include "bitBltTestSupport.h"
#include "interpreterProxy.h"
#include "surfaceProviderAccess.h"

namespace graphicstest {
namespace {

#include "bitBltLineWarpCases.inc"

// Drives primitiveDrawLoop through the module's loaded function and checks what it leaves behind.
// A BitBlt is built whose copy counts stamps in the destination pixels, dx and dy go in as the two
// arguments, and the tests then read the pixels, the position in slots 4 and 5 and the rectangles
// UpdateRecorder collected. Objects live in a heap where an allocation may move them, so they go
// over the remap stack or are fetched again. Both fixtures select the empty module directory
// before the primitive is looked up.
PrimitiveFunction drawLoopPrimitive() {
  return reinterpret_cast<PrimitiveFunction>(loadFunctionFromModule("primitiveDrawLoop", "BitBltPlugin"));
}

// A stamp of w x h that adds 1 to every pixel it covers (rule 20 of the halftone 0x01010101).
oop countingStamp(BitBltWorld& w, oop dest, int x, int y, int width, int height) {
  pushRemapStack(dest);
  // At depth 8 this word is four pixels of value 1, so a pixel's value is the number of stamps
  // that covered it: two overlapping stamps leave 2. Rule 20 stops at 255, which bounds the count.
  oop halftone = w.makeWordArray({0x01010101u});
  pushRemapStack(halftone);
  oop b = w.makeBitBlt(dest, nilObj, 20);
  // makeBitBlt allocates, so the halftone comes back from the stack rather than from the local.
  // Pops run in reverse order of the pushes; the second only drops dest.
  halftone = popRemapStack();
  popRemapStack();
  w.set(b, 2, halftone);
  w.set(b, 4, si(x));
  w.set(b, 5, si(y));
  w.set(b, 6, si(width));
  w.set(b, 7, si(height));
  return b;
}

class BitBltLinesTest : public proctest::ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    proctest::useModuleDirectory(proctest::ModuleDirectory::empty);
  }
};

TEST_F(BitBltLinesTest, LinesInEveryOctantStampWhereTheModelSteps) {
  for (size_t n = 0; n < sizeof lineCases / sizeof lineCases[0]; n++) {
    const LineCase& c = lineCases[n];
    SCOPED_TRACE(testing::Message() << "line case " << n << " (gen_line_warp_cases.py x --dump-line " << n << "): from "
                                    << c.startX << "," << c.startY << " by " << c.dx << "," << c.dy);
    BitBltWorld w;
    oop dest = w.makeFormWith(c.width, c.height, 8, std::vector<uint32_t>(pitchWords(c.width, 8) * c.height, 0));
    oop b = countingStamp(w, dest, c.startX, c.startY, c.stampWidth, c.stampHeight);
    // countingStamp allocated, so the Form is read again from the receiver's slot 0 instead of
    // trusting the older local.
    dest = fetchPointer(0, b);
    UpdateRecorder updates;
    Outcome o = proctest::callPrimitive(drawLoopPrimitive(), b, {si(c.dx), si(c.dy)});
    ASSERT_TRUE(o.succeeded);
    EXPECT_EQ(b, o.answer);
    std::vector<uint32_t> words = w.wordsOf(dest);
    EXPECT_EQ(c.hash, fnvHash(words.data(), words.size())) << "the pixels count the model's stamps";
    uint32_t total = 0;
    // Adds up the four pixels of each word: 0x00020100 contributes 3.
    for (uint32_t word : words) total += (word >> 24) + (word >> 16 & 255) + (word >> 8 & 255) + (word & 255);
    // The sum equals the stamp count only when nothing is clipped: a stamp of one pixel with both
    // ends of the line inside the Form.
    if (c.stampWidth == 1 && c.stampHeight == 1 && c.startX >= 0 && c.startY >= 0 && c.finalX < c.width && c.finalY < c.height &&
        c.finalX >= 0 && c.finalY >= 0) {
      EXPECT_EQ(static_cast<uint32_t>(c.stampCount), total) << "max(|dx|, |dy|) - 1 stamps";
    }
    EXPECT_EQ(si(c.finalX), fetchPointer(4, b));
    EXPECT_EQ(si(c.finalY), fetchPointer(5, b));
    std::vector<Rect> expected;
    for (int i = 0; i < c.updateCount; i++) expected.push_back({c.updates[i][0], c.updates[i][1], c.updates[i][2], c.updates[i][3]});
    // Comparing the vectors checks the number and order of the updates as well as their edges.
    EXPECT_EQ(expected, UpdateRecorder::shown());
    EXPECT_TRUE(w.sentinelIntact(dest));
  }
}

// Positions past the SmallInteger range come back as integers of their true value.
TEST_F(BitBltLinesTest, TheFinalPositionIsStoredAsItsTrueValue) {
  struct Case {
    double startX;
    int dx, dy;
    int64_t finalX;
  };
  // The first two ends lie outside 32 bits (2147483000 + 1000 is past 2147483647), so a 32-bit sum
  // would wrap. The third fits 32 bits but passes the largest SmallInteger, 1073741823. The last
  // start, 7.9, is cut to 7, and 7 - 3 is 4.
  const Case cases[] = {{2147483000.0, 1000, 0, 2147484000LL}, {-2147483000.0, -1000, 3, -2147484000LL},
                        {1073741800.0, 100, -2, 1073741900LL}, {7.9, -3, 1, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startX);
    BitBltWorld w;
    oop dest = w.makeFormWith(16, 4, 8, std::vector<uint32_t>(16, 0));
    oop b = countingStamp(w, dest, 0, 2, 1, 1);
    pushRemapStack(b);
    oop x = w.makeFloat(c.startX);
    b = popRemapStack();
    w.set(b, 4, x);
    Outcome o = proctest::callPrimitive(drawLoopPrimitive(), b, {si(c.dx), si(c.dy)});
    ASSERT_TRUE(o.succeeded);
    EXPECT_EQ(c.finalX, getProxyTable()->objectToSigned64(fetchPointer(4, b)));
    EXPECT_EQ(2 + c.dy, getProxyTable()->objectToSigned64(fetchPointer(5, b)));
  }
}

TEST_F(BitBltLinesTest, BadArgumentsAndObjectsFailAndTouchNothing) {
  BitBltWorld w;
  oop dest = w.makeFormWith(16, 4, 8, std::vector<uint32_t>(16, 0));
  oop b = countingStamp(w, dest, 1, 1, 1, 1);
  pushRemapStack(b);
  oop aFloat = w.makeFloat(3.0);
  b = popRemapStack();
  dest = fetchPointer(0, b);
  // The primitive wants exactly two SmallIntegers; these are nil, a Float, one argument, three and
  // none.
  const std::vector<std::vector<oop>> badArguments = {{si(3), nilObj}, {aFloat, si(1)}, {si(5)}, {si(5), si(1), si(1)}, {}};
  for (const auto& arguments : badArguments) {
    EXPECT_FALSE(proctest::callPrimitive(drawLoopPrimitive(), b, arguments).succeeded) << arguments.size();
  }
  w.set(b, 3, si(17));
  EXPECT_FALSE(proctest::callPrimitive(drawLoopPrimitive(), b, {si(5), si(1)}).succeeded);
  w.set(b, 3, si(30));  // constant alpha without its argument: the first copy fails
  EXPECT_FALSE(proctest::callPrimitive(drawLoopPrimitive(), b, {si(5), si(1)}).succeeded);
  // One check after all the calls is enough, as a stamp from an earlier one would still be in the
  // pixels.
  EXPECT_EQ(std::vector<uint32_t>(16, 0), w.wordsOf(dest));
  EXPECT_EQ(si(1), fetchPointer(4, b));
  EXPECT_EQ(si(1), fetchPointer(5, b));
}

class BitBltLineSurfaceTest : public SurfaceTest {
 protected:
  void SetUp() override {
    SurfaceTest::SetUp();
    proctest::useModuleDirectory(proctest::ModuleDirectory::empty);
  }
};

// The sixth copy's lock fails: the five stamps drawn before it are shown, the primitive fails and
// the receiver keeps its position.
TEST_F(BitBltLineSurfaceTest, ACopyThatFailsOnTheWayShowsWhatWasDrawnAndKeepsThePosition) {
  int id = provider.newSurface(64, 8, 8, 0, 0);  // pixel x in byte x of its row
  int pitch = 0;
  std::memset(provider.pixels(id, &pitch), 0, 64 * 8);
  BitBltWorld w;
  oop dest = newInstanceOf(w.formClass, 0);
  storePointer(0, dest, si(id));
  // The Form claims 1 x 1, yet stamps from x 10 on are expected to land, so the size in force must
  // be the surface's.
  for (int slot = 1; slot < 4; slot++) storePointer(slot, dest, si(1));
  oop b = countingStamp(w, dest, 10, 2, 1, 1);
  *provider.locksBeforeFailure = 5;
  UpdateRecorder updates;
  EXPECT_FALSE(proctest::callPrimitive(drawLoopPrimitive(), b, {si(20), si(4)}).succeeded);
  EXPECT_EQ(si(10), fetchPointer(4, b));
  EXPECT_EQ(si(2), fetchPointer(5, b));
  // The refused lock must not leave an earlier one open.
  EXPECT_EQ(0, *provider.openLocks);
  const unsigned char* pixels = provider.pixels(id, &pitch);
  // Starts inside out, so the first stamped pixel sets all four edges. Right and bottom are
  // exclusive: a lone pixel at 11,2 gives 11, 2, 12, 3.
  Rect box = {64, 8, 0, 0};
  int stamped = 0;
  for (int y = 0; y < 8; y++) {
    for (int x = 0; x < 64; x++) {
      if (pixels[y * pitch + x] == 0) continue;
      stamped += pixels[y * pitch + x];
      box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x + 1), std::max(box[3], y + 1)};
    }
  }
  EXPECT_EQ(5, stamped);
  // A single rectangle around all five stamps, not one for each.
  EXPECT_EQ(std::vector<Rect>{box}, UpdateRecorder::shown());
}

}  // namespace
}  // namespace graphicstest
