// The display, input and system primitives on a hand-built heap against the headless host's
// recording display and input queues: what reaches the host, with which rectangle and words, and
// that every refused Form, cursor, buffer or parameter leaves the stack and the host untouched.
#include <gtest/gtest.h>
#include <cstdlib>
#include "displayInputPrimitives.h"
#include "gc.h"
#include "headless.h"
#include "interpreterProxy.h"
#include "../primitiveTestHeap.h"
#include "systemPrimitives.h"

using namespace primtest;

namespace {

// SetUp makes this class again in every new heap; the value left from an earlier heap must not be
// used.
oop formClass;

// The headless host's records and deferDisplayUpdates are globals outside the test heap, so
// rebuilding the heap does not clear them. They are reset on both sides of each test.
class DisplayInput : public ::testing::Test {
 protected:
  void SetUp() override {
    buildTestHeap();
    headlessResetDisplayAndInput();
    deferDisplayUpdates = 0;
    formClass = makeClass(classes.object, 5, fmt::formatFixed, 0, "Form");
  }
  void TearDown() override {
    headlessResetDisplayAndInput();
    deferDisplayUpdates = 0;
    discardTestHeap();
  }
};

// Bits whose word i holds i, so a recorded word names its own position.
oop countingWords(usqInt count) {
  oop bits = instantiate(classes.bitmap, count);
  for (usqInt i = 0; i < count; i++) storeWord(i, bits, static_cast<usqInt>(i));
  return bits;
}

// Fills the slots in the order bits, width, height, depth, offset, with nil for an offset of 0. A
// slot count other than 5 makes a new class of that size, and the loop stops at the last slot that
// exists, so a 3-slot shape has no depth.
oop makeForm(oop bits, oop width, oop height, oop depth, oop offset = 0, usqInt slots = 5) {
  oop cls = slots == 5 ? formClass : makeClass(classes.object, static_cast<uint32_t>(slots), fmt::formatFixed, 0, "Shape");
  oop form = instantiate(cls);
  oop fields[5] = {bits, width, height, depth, offset ? offset : nilObj};
  for (usqInt i = 0; i < slots && i < 5; i++) storePointerUnchecked(i, form, fields[i]);
  return form;
}

// Three arguments select this overload, which supplies exactly the bits needed. Rows are padded to
// whole 32-bit words: 100 pixels of 8 bits are 800 bits, and (800 + 31) / 32 gives 25 words. The
// sign of the depth does not change the size.
oop makeForm(sqInt w, sqInt h, sqInt d) {
  sqInt perRow = static_cast<sqInt>((static_cast<int64_t>(w) * std::abs(d) + 31) / 32);
  return makeForm(countingWords(static_cast<usqInt>(perRow * h)), si(w), si(h), si(d));
}

// The store checks nothing, so tests can also install nil or a SmallInteger as the display.
void beDisplay(oop form) { storePointerUnchecked(fmt::soTheDisplay, specialObjectsOop, form); }

oop point(sqInt x, sqInt y) { return makeArray({si(x), si(y)}); }

// Lists the values that countingWords put inside a rectangle of words, row by row; end and bottom
// are exclusive. With 25 words a row, words 2 to 4 of row 10 are 252, 253 and 254.
std::vector<uint32_t> wordsOfRect(sqInt perRow, sqInt first, sqInt end, sqInt top, sqInt bottom) {
  std::vector<uint32_t> words;
  for (sqInt row = top; row < bottom; row++)
    for (sqInt w = first; w < end; w++) words.push_back(static_cast<uint32_t>(row * perRow + w));
  return words;
}

// ---- showing the display ----------------------------------------------------------------------------

TEST_F(DisplayInput, ShowDisplayAreaClipsToTheFormAndForces) {
  struct Case {
    sqInt left, right, top, bottom;
    bool drawn;
    sqInt clippedLeft, clippedRight, clippedTop, clippedBottom;
  } cases[] = {
      {-5, 100, 0, 10, true, 0, 40, 0, 10},
      {3, 9, -3, 4, true, 3, 9, 0, 4},
      {0, 40, 8, 20, true, 0, 40, 8, 10},
      {5, 5, 0, 10, true, 5, 5, 0, 10},    // empty, but right = left still goes to the host
      {10, 5, 0, 10, false, 0, 0, 0, 0},   // right < left: nothing, still forced
      {0, 40, 7, 6, false, 0, 0, 0, 0},
      {50, 60, 0, 10, false, 0, 0, 0, 0},  // right of the Form: clipped to right < left
  };
  // At 32 bits a pixel is one word, so the clipped pixel columns can serve directly as word
  // columns in the last check of the loop.
  oop display = makeForm(40, 10, 32);
  beDisplay(display);
  for (const Case& c : cases) {
    headlessResetDisplayAndInput();
    // The primitive takes left, right, top, bottom. Clipping moves each edge on its own: for 50 to
    // 60 the right edge drops to 40, which is then less than the left edge, and nothing is drawn.
    Outcome o = callPrimitive(primitiveShowDisplayArea, nilObj, {si(c.left), si(c.right), si(c.top), si(c.bottom)});
    ASSERT_TRUE(o.succeeded) << c.left << " " << c.right;
    EXPECT_EQ(o.answer, nilObj);
    // The update is forced even when the clipped rectangle is inverted and the host is asked to
    // draw nothing.
    EXPECT_EQ(headlessForcedUpdateCount, 1);
    ASSERT_EQ(headlessDisplayUpdateCount, c.drawn ? 1 : 0) << c.left << " " << c.right;
    // Without an update the list is empty, and back() must not be called on it.
    if (!c.drawn) continue;
    const HeadlessDisplayUpdate& u = headlessDisplayUpdates.back();
    // The host gets the address of the first word of the bits object itself, so it works on the
    // Form's own memory.
    EXPECT_EQ(u.bits, reinterpret_cast<void*>(static_cast<uintptr_t>(firstFixedFieldAddress(fetchPointer(0, display)))));
    EXPECT_EQ(u.width, 40);
    EXPECT_EQ(u.height, 10);
    EXPECT_EQ(u.depth, 32);
    EXPECT_EQ(u.left, c.clippedLeft);
    EXPECT_EQ(u.right, c.clippedRight);
    EXPECT_EQ(u.top, c.clippedTop);
    EXPECT_EQ(u.bottom, c.clippedBottom);
    EXPECT_EQ(u.words, wordsOfRect(40, c.clippedLeft, c.clippedRight, c.clippedTop, c.clippedBottom));
  }
}

TEST_F(DisplayInput, TheHostReadsOnlyTheWordsCoveringTheRectangle) {
  // 100 pixels of 8 bits: 25 words a row; pixels 10..19 lie in words 2..4.
  beDisplay(makeForm(100, 30, 8));
  // Pixel 10 starts at bit 80, in word 2, and pixel 20 would start at bit 160, the first bit of
  // word 5. The words read are therefore 2 up to but not including 5.
  ASSERT_TRUE(callPrimitive(primitiveShowDisplayArea, nilObj, {si(10), si(20), si(10), si(20)}).succeeded);
  ASSERT_EQ(headlessDisplayUpdates.size(), 1u);
  EXPECT_EQ(headlessDisplayUpdates[0].words, wordsOfRect(25, 2, 5, 10, 20));
}

TEST_F(DisplayInput, WhileDeferredOnlyPrimitive127Draws) {
  oop display = makeForm(8, 8, 1);
  beDisplay(display);
  ASSERT_TRUE(callPrimitive(primitiveDeferUpdates, nilObj, {trueObj}).succeeded);
  EXPECT_EQ(deferDisplayUpdates, 1);
  // The proxy call is made outside callPrimitive, so the test sets the success flag itself. While
  // updates are deferred the proxy answers 0 without failing, and the primitive below draws all
  // the same.
  primitiveSuccess = 1;
  EXPECT_EQ(getProxyTable()->proxyShowDisplayArea(display, 0, 0, 8, 8), 0);
  EXPECT_TRUE(primitiveSuccess);
  EXPECT_EQ(headlessDisplayUpdateCount, 0);
  ASSERT_TRUE(callPrimitive(primitiveShowDisplayArea, nilObj, {si(0), si(8), si(0), si(8)}).succeeded);
  EXPECT_EQ(headlessDisplayUpdateCount, 1);

  ASSERT_TRUE(callPrimitive(primitiveDeferUpdates, nilObj, {falseObj}).succeeded);
  // The proxy takes left, top, right, bottom, unlike the primitive's left, right, top, bottom.
  EXPECT_EQ(getProxyTable()->proxyShowDisplayArea(display, 2, 1, 5, 3), 1);  // the host's answer
  ASSERT_EQ(headlessDisplayUpdateCount, 2);
  EXPECT_EQ(headlessDisplayUpdates.back().left, 2);
  EXPECT_EQ(headlessDisplayUpdates.back().bottom, 3);
  // Just the true and false objects are accepted. A refused argument leaves the deferral flag as
  // it was.
  EXPECT_FALSE(callPrimitive(primitiveDeferUpdates, nilObj, {si(1)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveDeferUpdates, nilObj, {nilObj}).succeeded);
  EXPECT_EQ(deferDisplayUpdates, 0);
}

TEST_F(DisplayInput, AFormThatIsNotTheDisplayShowsNothing) {
  beDisplay(makeForm(8, 8, 32));
  // This Form has the same shape as the display, so what counts is whether it is the same object.
  // Anything else, even a SmallInteger, is passed over quietly and does not fail the primitive.
  oop other = makeForm(8, 8, 32);
  primitiveSuccess = 1;
  EXPECT_EQ(showDisplayRect(other, 0, 0, 8, 8), 0);
  EXPECT_EQ(getProxyTable()->proxyShowDisplayArea(other, 0, 0, 8, 8), 0);
  EXPECT_EQ(getProxyTable()->proxyShowDisplayArea(si(3), 0, 0, 8, 8), 0);
  EXPECT_TRUE(primitiveSuccess);
  EXPECT_EQ(headlessDisplayUpdateCount, 0);
}

// The host would byte-swap the rows of the Form in place: bits too short, not words, a depth it
// has no header for, or a negative size must never reach it.
TEST_F(DisplayInput, ADisplayFormTheHostCannotDrawFailsBeforeTheHostSeesIt) {
  // 40000 bytes are exactly what 100x100x32 needs, so this case fails for the kind of its bits and
  // not for their length.
  oop byteBits = makeBytes(classes.byteArray, std::vector<uint8_t>(40000, 0));
  struct Case {
    const char* what;
    oop form;
  } cases[] = {
      {"100x100x32 with 1-word bits", makeForm(countingWords(1), si(100), si(100), si(32))},
      {"one word short", makeForm(countingWords(9999), si(100), si(100), si(32))},
      {"short at depth -16", makeForm(countingWords(5), si(3), si(3), si(-16))},
      {"bits a ByteArray", makeForm(byteBits, si(100), si(100), si(32))},
      {"bits an Array", makeForm(instantiate(classes.array, 10000), si(100), si(100), si(32))},
      {"bits nil", makeForm(nilObj, si(1), si(1), si(32))},
      {"depth 0", makeForm(countingWords(100), si(10), si(10), si(0))},
      {"depth 3", makeForm(countingWords(100), si(10), si(10), si(3))},
      {"depth 24", makeForm(countingWords(100), si(10), si(10), si(24))},
      {"depth -1", makeForm(countingWords(100), si(10), si(10), si(-1))},
      {"width -1", makeForm(countingWords(100), si(-1), si(10), si(32))},
      {"height -1", makeForm(countingWords(100), si(10), si(-1), si(32))},
      {"width nil", makeForm(countingWords(100), nilObj, si(10), si(32))},
      {"three slots", makeForm(countingWords(100), si(10), si(10), si(32), 0, 3)},
      {"a SmallInteger display", si(7)},
      {"nil as the display", nilObj},
  };
  for (const Case& c : cases) {
    // Each object is installed as the display first; otherwise the proxy would pass over it as
    // some other Form and never examine its shape.
    beDisplay(c.form);
    EXPECT_FALSE(callPrimitive(primitiveShowDisplayArea, nilObj, {si(0), si(10), si(0), si(10)}).succeeded) << c.what;
    // The primitive just failed, so the flag is set again to show that the proxy call clears it by
    // itself. The same is done before the paint, which must leave it set.
    primitiveSuccess = 1;
    EXPECT_EQ(getProxyTable()->proxyShowDisplayArea(c.form, 0, 0, 10, 10), 0) << c.what;
    EXPECT_FALSE(primitiveSuccess) << c.what;
    primitiveSuccess = 1;
    getProxyTable()->showWholeDisplay();
    EXPECT_TRUE(primitiveSuccess) << c.what << ": the host's paint must not fail the running primitive";
  }
  EXPECT_EQ(headlessDisplayUpdateCount, 0);
  // Of the 16 cases, four have no shape to read: the nil width, the three-slot Form, the
  // SmallInteger and nil. The refused primitive and proxy calls force nothing.
  EXPECT_EQ(headlessForcedUpdateCount, 16 - 4);  // the paint forces every display with a shape
}

TEST_F(DisplayInput, ExactlyEnoughBitsAreDrawn) {
  // The last number is the exact size: 33 pixels of 1 bit need 2 words a row, so two rows need 4,
  // and 3 pixels at depth -16 are 48 bits, so three rows need 6. A Form with zero width or height
  // needs no bits and still reaches the host.
  struct Case { sqInt w, h, d; usqInt words; } cases[] = {
      {100, 100, 32, 10000}, {33, 2, 1, 4}, {3, 3, -16, 6}, {0, 5, 8, 0}, {5, 0, 4, 0}, {7, 1, 4, 1},
  };
  for (const Case& c : cases) {
    headlessResetDisplayAndInput();
    beDisplay(makeForm(countingWords(c.words), si(c.w), si(c.h), si(c.d)));
    ASSERT_TRUE(callPrimitive(primitiveShowDisplayArea, nilObj, {si(0), si(c.w), si(0), si(c.h)}).succeeded) << c.w;
    EXPECT_EQ(headlessDisplayUpdateCount, 1) << c.w;
  }
}

TEST_F(DisplayInput, ASurfaceIdWithoutTheSurfaceModuleFails) {
  // A SmallInteger in the bits slot is taken as the id of a surface that another module owns, not
  // as an error in the Form.
  beDisplay(makeForm(si(3), si(10), si(10), si(32)));
  EXPECT_FALSE(callPrimitive(primitiveShowDisplayArea, nilObj, {si(0), si(10), si(0), si(10)}).succeeded);
  // The failure comes before the forced update, so a refused call leaves no trace in the host.
  EXPECT_EQ(headlessForcedUpdateCount, 0);
  // An empty rectangle asks nothing of the module.
  EXPECT_TRUE(callPrimitive(primitiveShowDisplayArea, nilObj, {si(5), si(4), si(0), si(10)}).succeeded);
}

TEST_F(DisplayInput, TheWholeDisplayForTheHostsPaint) {
  beDisplay(makeForm(20, 4, 16));
  getProxyTable()->showWholeDisplay();
  ASSERT_EQ(headlessDisplayUpdateCount, 1);
  const HeadlessDisplayUpdate& u = headlessDisplayUpdates[0];
  EXPECT_EQ(u.left, 0);
  EXPECT_EQ(u.right, 20);
  EXPECT_EQ(u.top, 0);
  EXPECT_EQ(u.bottom, 4);
  // 20 pixels of 16 bits are 320 bits, or 10 words a row, over 4 rows.
  EXPECT_EQ(u.words.size(), 40u);
  EXPECT_EQ(headlessForcedUpdateCount, 1);
  deferDisplayUpdates = 1;  // the paint draws whatever the image deferred
  getProxyTable()->showWholeDisplay();
  EXPECT_EQ(headlessDisplayUpdateCount, 2);
}

TEST_F(DisplayInput, InvertDisplayComplementsTheWordsAndShowsTheTopRow) {
  oop display = makeForm(64, 3, 1);  // 2 words a row
  beDisplay(display);
  // Words 1 and 2 are complemented while their neighbours 0 and 3 keep their values. Word 2 lies
  // in the second row, yet the rectangle shown ends at row 1: just the top row is sent to the
  // host.
  invertDisplay(1, 2);
  oop bits = fetchPointer(0, display);
  EXPECT_EQ(fetchWord(0, bits), 0u);
  EXPECT_EQ(fetchWord(1, bits), ~1u);
  EXPECT_EQ(fetchWord(2, bits), ~2u);
  EXPECT_EQ(fetchWord(3, bits), 3u);
  ASSERT_EQ(headlessDisplayUpdateCount, 1);
  EXPECT_EQ(headlessDisplayUpdates[0].bottom, 1);
  // The Form has six words, 0 to 5. A range that runs past them is refused as a whole, so even
  // word 5, which does exist, stays unchanged and nothing is shown.
  invertDisplay(5, 6);  // past the bits: nothing
  invertDisplay(-1, 0);
  EXPECT_EQ(fetchWord(5, bits), 5u);
  EXPECT_EQ(fetchWord(0, bits), 0u);
  EXPECT_EQ(headlessDisplayUpdateCount, 1);
}

TEST_F(DisplayInput, SetDisplayTakesAPointerObjectOfFourSlots) {
  // The offset slot may be missing: bits, width, height and depth are enough for a display.
  oop four = makeForm(countingWords(1), si(1), si(1), si(32), 0, 4);
  EXPECT_FALSE(callPrimitive(primitiveSetDisplay, makeForm(countingWords(1), si(1), si(1), si(32), 0, 3), {}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveSetDisplay, si(4), {}).succeeded);
  // This object is large enough, but it holds words and not pointers, so it cannot be the display.
  EXPECT_FALSE(callPrimitive(primitiveSetDisplay, countingWords(4), {}).succeeded);
  Outcome o = callPrimitive(primitiveSetDisplay, four, {});
  ASSERT_TRUE(o.succeeded);
  // The receiver stays on the stack as the answer, and the special objects array then refers to
  // it.
  EXPECT_EQ(o.answer, four);
  EXPECT_EQ(specialObjectAt(fmt::soTheDisplay), four);
}

// ---- the cursor ---------------------------------------------------------------------------------------

TEST_F(DisplayInput, CursorShapesAndOffsets) {
  // These Forms are valid except perhaps for the offset, so a refusal can come just from that. The
  // offset must lie from -16 to 0 on both axes.
  auto cursor = [](sqInt x, sqInt y) { return makeForm(countingWords(16), si(16), si(16), si(1), point(x, y)); };
  struct Case { const char* what; oop form; bool set; } cases[] = {
      {"offset 0@0", cursor(0, 0), true},
      {"offset -16@-16", cursor(-16, -16), true},
      {"offset -17@0", cursor(-17, 0), false},
      {"offset 0@-17", cursor(0, -17), false},
      {"offset 1@0", cursor(1, 0), false},
      {"offset 0@1", cursor(0, 1), false},
      {"offset nil", makeForm(countingWords(16), si(16), si(16), si(1), nilObj), false},
      {"offset x nil", makeForm(countingWords(16), si(16), si(16), si(1), makeArray({nilObj, si(0)})), false},
      {"width 15", makeForm(countingWords(16), si(15), si(16), si(1), point(0, 0)), false},
      {"height 17", makeForm(countingWords(16), si(16), si(17), si(1), point(0, 0)), false},
      {"depth 2", makeForm(countingWords(16), si(16), si(16), si(2), point(0, 0)), false},
      {"15 words", makeForm(countingWords(15), si(16), si(16), si(1), point(0, 0)), false},
      {"17 words", makeForm(countingWords(17), si(16), si(16), si(1), point(0, 0)), false},
      {"64 bytes", makeForm(makeBytes(classes.byteArray, std::vector<uint8_t>(64)), si(16), si(16), si(1), point(0, 0)), false},
      {"four slots", makeForm(countingWords(16), si(16), si(16), si(1), 0, 4), false},
  };
  // A refused cursor must not reach the host at all, so its call count has to stay 0. The 64-byte
  // case has as much data as 16 words and is still refused, because the bits must be words.
  for (const Case& c : cases) {
    headlessResetDisplayAndInput();
    EXPECT_EQ(callPrimitive(primitiveSetCursor, c.form, {}).succeeded, c.set) << c.what;
    EXPECT_EQ(headlessCursor.count, c.set ? 1 : 0) << c.what;
  }
  headlessResetDisplayAndInput();
  // The two offsets differ so that swapped axes would show. Word 15 of the bits holds 15, which
  // shows that the last row arrived too.
  ASSERT_TRUE(callPrimitive(primitiveSetCursor, cursor(-3, -7), {}).succeeded);
  EXPECT_FALSE(headlessCursor.masked);
  EXPECT_EQ(headlessCursor.offsetX, -3);
  EXPECT_EQ(headlessCursor.offsetY, -7);
  EXPECT_EQ(headlessCursor.cursor[15], 15u);
}

TEST_F(DisplayInput, CursorWithAMask) {
  oop form = makeForm(countingWords(16), si(16), si(16), si(1), point(-1, -2));
  oop mask = makeForm(countingWords(16), si(16), si(16), si(1));
  // Word 0 is 0 in the cursor and would be 0 in the mask as well. The new value shows that the
  // host's mask came from the second Form.
  storeWord(0, fetchPointer(0, mask), 0xFFFF0000u);
  Outcome o = callPrimitive(primitiveSetCursor, form, {mask});
  ASSERT_TRUE(o.succeeded);
  EXPECT_EQ(o.answer, form);
  EXPECT_TRUE(headlessCursor.masked);
  EXPECT_EQ(headlessCursor.mask[0], 0xFFFF0000u);
  EXPECT_EQ(headlessCursor.offsetY, -2);
  // A mask must pass checks of its own even when the cursor is valid. A short mask, a SmallInteger
  // and a second extra argument each fail without another call to the host.
  oop shortMask = makeForm(countingWords(15), si(16), si(16), si(1));
  EXPECT_FALSE(callPrimitive(primitiveSetCursor, form, {shortMask}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveSetCursor, form, {si(0)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveSetCursor, form, {mask, mask}).succeeded);
  EXPECT_EQ(headlessCursor.count, 1);
}

// ---- input ----------------------------------------------------------------------------------------------

oop pointX(oop p) { return fetchPointer(0, p); }
oop pointY(oop p) { return fetchPointer(1, p); }

TEST_F(DisplayInput, MousePositionHalvesAreSignedExtentHalvesUnsigned) {
  // The host packs x into the high 16 bits and y into the low 16. For 0xFFFF0010 the high half is
  // -1 as a mouse position but 65535 as a window extent, and the low half is 16 in both.
  struct Case { usqInt word; sqInt mouseX, mouseY, extentX, extentY; } cases[] = {
      {0xFFFF0010u, -1, 16, 65535, 16},
      {(40000u << 16) | 600u, 40000 - 65536, 600, 40000, 600},
      {0x7FFF8000u, 32767, -32768, 32767, 32768},
      {0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // The same word feeds both primitives, so any difference between their answers comes from how
    // each one widens the halves.
    headlessMousePosition = static_cast<sqInt>(c.word);
    headlessWindowExtent = static_cast<sqInt>(c.word);
    Outcome m = callPrimitive(primitiveMousePosition, nilObj, {});
    ASSERT_TRUE(m.succeeded);
    EXPECT_EQ(classOfOop(m.answer), classes.point);
    EXPECT_EQ(pointX(m.answer), si(c.mouseX)) << std::hex << c.word;
    EXPECT_EQ(pointY(m.answer), si(c.mouseY)) << std::hex << c.word;
    Outcome e = callPrimitive(primitiveDisplayExtent, nilObj, {});
    ASSERT_TRUE(e.succeeded);
    EXPECT_EQ(pointX(e.answer), si(c.extentX)) << std::hex << c.word;
    EXPECT_EQ(pointY(e.answer), si(c.extentY)) << std::hex << c.word;
  }
}

TEST_F(DisplayInput, ButtonsAndTheKeyBuffer) {
  headlessMouseButtons = 4 | 8;
  EXPECT_EQ(callPrimitive(primitiveMouseButtonState, nilObj, {}).answer, si(12));
  headlessPostKey(65);
  // The modifiers sit above the low byte: 28 | 8 << 8 is 2076. The primitives must answer the
  // whole word and not just the character.
  headlessPostKey(28 | 8 << 8);
  EXPECT_EQ(callPrimitive(primitivePeekKey, nilObj, {}).answer, si(65));
  EXPECT_EQ(callPrimitive(primitivePeekKey, nilObj, {}).answer, si(65));
  EXPECT_EQ(callPrimitive(primitiveNextKey, nilObj, {}).answer, si(65));
  EXPECT_EQ(callPrimitive(primitivePeekKey, nilObj, {}).answer, si(28 | 8 << 8));
  EXPECT_EQ(callPrimitive(primitiveNextKey, nilObj, {}).answer, si(28 | 8 << 8));
  // An empty buffer is reported to the image as nil, so it cannot be confused with a key value.
  EXPECT_EQ(callPrimitive(primitiveNextKey, nilObj, {}).answer, nilObj);
  EXPECT_EQ(callPrimitive(primitivePeekKey, nilObj, {}).answer, nilObj);
}

TEST_F(DisplayInput, InputSemaphoreIndex) {
  EXPECT_TRUE(callPrimitive(primitiveSetInputSemaphore, nilObj, {si(7)}).succeeded);
  EXPECT_EQ(headlessInputSemaphore, 7);
  EXPECT_TRUE(callPrimitive(primitiveSetInputSemaphore, nilObj, {si(0)}).succeeded);
  EXPECT_EQ(headlessInputSemaphore, 0);
  // The 9 is a marker: none of the refused calls may write to the host's semaphore index. The
  // large integer 2^30 is one above the biggest SmallInteger and is not accepted as an index.
  headlessInputSemaphore = 9;
  EXPECT_FALSE(callPrimitive(primitiveSetInputSemaphore, nilObj, {nilObj}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveSetInputSemaphore, nilObj, {makeLargeInteger('P', 1u << 30, 4)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveSetInputSemaphore, nilObj, {}).succeeded);
  EXPECT_EQ(headlessInputSemaphore, 9);
}

TEST_F(DisplayInput, NextEventFillsAnArrayOfEightSlots) {
  oop seven = instantiate(classes.array, 7), nine = instantiate(classes.array, 9);
  // It has the right number of slots but holds words, and the primitive stores object pointers, so
  // it must be refused.
  oop wordBuffer = countingWords(8);
  for (oop bad : {seven, nine, wordBuffer, si(8), nilObj})
    EXPECT_FALSE(callPrimitive(primitiveNextEvent, nilObj, {bad}).succeeded);

  oop buffer = instantiate(classes.array, 8);
  // The 99s show that all eight slots are overwritten even when no event is waiting; stale values
  // would look like a real event.
  for (usqInt i = 0; i < 8; i++) storePointerUnchecked(i, buffer, si(99));
  Outcome none = callPrimitive(primitiveNextEvent, nilObj, {buffer});
  ASSERT_TRUE(none.succeeded);
  EXPECT_EQ(none.answer, nilObj);
  for (usqInt i = 0; i < 8; i++) EXPECT_EQ(fetchPointer(i, buffer), si(0)) << i;  // type 0, time 0, zeros

  // The time stamp -1 is cut to its low 29 bits. From the third word on, a value in the
  // SmallInteger range keeps its sign, and others are boxed as unsigned: -0x40000001 has the bits
  // 0xBFFFFFFF and becomes a positive large integer.
  const sqInt event[8] = {1, -1, 5, -3, 0x40000000, static_cast<sqInt>(0x80000000u), -0x40000001, -0x40000000};
  headlessPostEvent(event);
  ASSERT_TRUE(callPrimitive(primitiveNextEvent, nilObj, {buffer}).succeeded);
  EXPECT_EQ(fetchPointer(0, buffer), si(1));
  EXPECT_EQ(fetchPointer(1, buffer), si(0x1FFFFFFF));  // the time stamp's 29 bits
  EXPECT_EQ(fetchPointer(2, buffer), si(5));
  EXPECT_EQ(fetchPointer(3, buffer), si(-3));
  const usqInt boxed[3] = {0x40000000u, 0x80000000u, 0xBFFFFFFFu};
  for (usqInt i = 0; i < 3; i++) {
    oop word = fetchPointer(4 + i, buffer);
    ASSERT_TRUE(isNonIntegerObject(word)) << i;
    EXPECT_EQ(classOfOop(word), classes.largePositive);
    primitiveSuccess = 1;
    EXPECT_EQ(unboxUnsigned32(word), boxed[i]);
  }
  // -0x40000000 is the lowest SmallInteger, so it stays signed, while the word one below it was
  // boxed.
  EXPECT_EQ(fetchPointer(7, buffer), si(-0x40000000));

  // The event type is not boxed as the later words are: one above the largest SmallInteger fails
  // the primitive.
  const sqInt badType[8] = {0x40000000, 0, 0, 0, 0, 0, 0, 0};
  headlessPostEvent(badType);
  EXPECT_FALSE(callPrimitive(primitiveNextEvent, nilObj, {buffer}).succeeded);
}

TEST_F(DisplayInput, InputWordIsObsolete) {
  EXPECT_EQ(callPrimitive(primitiveInputWordObsolete, nilObj, {}).answer, si(0));
}

// ---- depth, mode, full screen, forcing, printing -----------------------------------------------------------

TEST_F(DisplayInput, DepthModeFullScreenAndForce) {
  EXPECT_EQ(callPrimitive(primitiveDepthSupported, nilObj, {si(8)}).answer, trueObj);
  EXPECT_EQ(callPrimitive(primitiveDepthSupported, nilObj, {si(-16)}).answer, trueObj);
  EXPECT_EQ(callPrimitive(primitiveDepthSupported, nilObj, {si(2)}).answer, falseObj);
  EXPECT_FALSE(callPrimitive(primitiveDepthSupported, nilObj, {nilObj}).succeeded);

  // The image passes depth, width, height and the full-screen flag; the host records width,
  // height, depth and flag. The host's refusal comes back as the false object, while the primitive
  // itself succeeds.
  EXPECT_EQ(callPrimitive(primitiveChangeDisplayMode, nilObj, {si(16), si(800), si(600), trueObj}).answer, falseObj);
  EXPECT_EQ(headlessLastDisplayMode[0], 800);
  EXPECT_EQ(headlessLastDisplayMode[1], 600);
  EXPECT_EQ(headlessLastDisplayMode[2], 16);
  EXPECT_EQ(headlessLastDisplayMode[3], 1);
  headlessDisplayModeAnswer = 1;
  EXPECT_EQ(callPrimitive(primitiveChangeDisplayMode, nilObj, {si(32), si(640), si(480), falseObj}).answer, trueObj);
  EXPECT_EQ(headlessLastDisplayMode[3], 0);
  // Clearing the recorded width makes a stray host call visible: the first or third refused call
  // below would write 640 here if it got through.
  headlessLastDisplayMode[0] = 0;
  EXPECT_FALSE(callPrimitive(primitiveChangeDisplayMode, nilObj, {si(32), si(640), si(480), nilObj}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveChangeDisplayMode, nilObj, {si(32), nilObj, si(480), trueObj}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveChangeDisplayMode, nilObj, {si(32), si(640), si(480)}).succeeded);
  EXPECT_EQ(headlessLastDisplayMode[0], 0);

  EXPECT_TRUE(callPrimitive(primitiveFullScreenMode, nilObj, {trueObj}).succeeded);
  EXPECT_EQ(headlessFullScreen, 1);
  // The mode is left on before this call, so a 0 wrongly taken as false would be seen in the next
  // line.
  EXPECT_FALSE(callPrimitive(primitiveFullScreenMode, nilObj, {si(0)}).succeeded);
  EXPECT_EQ(headlessFullScreen, 1);
  EXPECT_TRUE(callPrimitive(primitiveFullScreenMode, nilObj, {falseObj}).succeeded);
  EXPECT_EQ(headlessFullScreen, 0);

  EXPECT_TRUE(callPrimitive(primitiveForceDisplay, nilObj, {}).succeeded);
  EXPECT_EQ(headlessForcedUpdateCount, 1);

  headlessScreenDepth = 24;
  EXPECT_EQ(callPrimitive(primitiveScreenDepth, nilObj, {}).answer, si(24));
}

TEST_F(DisplayInput, PrintFormChecksTheDepthBeforeDividingByIt) {
  oop f72 = makeFloat(72.0);
  // The bits must have exactly the padded size, so one word too many fails as well as one too few.
  // 3 pixels of 16 bits take 2 words a row, so three rows need 6 words, which a ByteArray of 24
  // bytes may also supply. Depths 0, 3, 64 and negative ones are refused.
  struct Case { const char* what; oop form; oop h; oop landscape; bool printed; } cases[] = {
      {"10x3 depth 1, 3 words", makeForm(countingWords(3), si(10), si(3), si(1)), f72, trueObj, true},
      {"33x2 depth 1, 4 words", makeForm(countingWords(4), si(33), si(2), si(1)), f72, falseObj, true},
      {"5x2 depth 8, 4 words", makeForm(countingWords(4), si(5), si(2), si(8)), f72, falseObj, true},
      {"3x3 depth 16, 12 bytes", makeForm(makeBytes(classes.byteArray, std::vector<uint8_t>(24)), si(3), si(3), si(16)), f72, falseObj, true},
      {"depth 0", makeForm(countingWords(3), si(10), si(3), si(0)), f72, trueObj, false},
      {"depth 3", makeForm(countingWords(3), si(10), si(3), si(3)), f72, trueObj, false},
      {"depth -8", makeForm(countingWords(8), si(10), si(3), si(-8)), f72, trueObj, false},
      {"depth 64", makeForm(countingWords(30), si(10), si(3), si(64)), f72, trueObj, false},
      {"one word short", makeForm(countingWords(2), si(10), si(3), si(1)), f72, trueObj, false},
      {"one word more", makeForm(countingWords(4), si(10), si(3), si(1)), f72, trueObj, false},
      {"10 bytes", makeForm(makeBytes(classes.byteArray, std::vector<uint8_t>(10)), si(10), si(3), si(1)), f72, trueObj, false},
      {"width 0", makeForm(countingWords(0), si(0), si(3), si(1)), f72, trueObj, false},
      {"height nil", makeForm(countingWords(3), si(10), nilObj, si(1)), f72, trueObj, false},
      {"bits a surface id", makeForm(si(1), si(10), si(3), si(1)), f72, trueObj, false},
      {"scale 72", makeForm(countingWords(3), si(10), si(3), si(1)), si(72), trueObj, false},
      {"landscape nil", makeForm(countingWords(3), si(10), si(3), si(1)), f72, nilObj, false},
  };
  for (const Case& c : cases) {
    headlessResetDisplayAndInput();
    // Set after the reset, so that the reset cannot undo it. The host is willing to print in every
    // case, and a failure therefore comes from the primitive's own checks.
    headlessPrintAnswer = 1;
    EXPECT_EQ(callPrimitive(primitivePrintForm, c.form, {c.h, f72, c.landscape}).succeeded, c.printed) << c.what;
    EXPECT_EQ(headlessPrintCount, c.printed ? 1 : 0) << c.what;
  }
  headlessPrintAnswer = 0;  // no printer
  // This Form printed in the loop above, so the failure here comes from the host's answer alone.
  EXPECT_FALSE(callPrimitive(primitivePrintForm, cases[0].form, {f72, f72, trueObj}).succeeded);
}

// ---- the system primitives ----------------------------------------------------------------------------------

TEST_F(DisplayInput, ClipboardRoundTripAndARefusedWriteFails) {
  // The carriage return must come back as it went in, without being turned into another line
  // ending, so the length stays 3.
  oop text = makeString("a\rb");
  EXPECT_TRUE(callPrimitive(primitiveClipboardString, nilObj, {text}).succeeded);
  Outcome read = callPrimitive(primitiveClipboardString, nilObj, {});
  ASSERT_TRUE(read.succeeded);
  EXPECT_EQ(classOfOop(read.answer), classes.string);
  ASSERT_EQ(slotOrByteCount(read.answer), 3u);
  EXPECT_EQ(fetchByte(1, read.answer), '\r');
  // The arguments are valid here, so this shows that the host's refusal is turned into a failure
  // of the primitive.
  headlessClipboardRefusesWrites = true;
  EXPECT_FALSE(callPrimitive(primitiveClipboardString, nilObj, {makeString("lost")}).succeeded);
  headlessClipboardRefusesWrites = false;
  EXPECT_FALSE(callPrimitive(primitiveClipboardString, nilObj, {si(3)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveClipboardString, nilObj, {instantiate(classes.array, 3)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveClipboardString, nilObj, {text, text}).succeeded);
  // The first text is still there, so none of the refused writes emptied or replaced the
  // clipboard.
  EXPECT_EQ(slotOrByteCount(callPrimitive(primitiveClipboardString, nilObj, {}).answer), 3u);
}

TEST_F(DisplayInput, BellNoOperationPowerManager) {
  EXPECT_EQ(callPrimitive(primitiveSoundBell, si(5), {}).answer, si(5));
  EXPECT_EQ(headlessBeepCount, 1);
  // Both arguments are taken off the stack and the receiver is left as the answer.
  EXPECT_EQ(callPrimitive(primitiveNoOperation, si(6), {nilObj, trueObj}).answer, si(6));
  EXPECT_FALSE(callPrimitive(primitiveDisablePowerManager, nilObj, {si(1)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveDisablePowerManager, nilObj, {nilObj}).succeeded);
}

TEST_F(DisplayInput, SecondsSince1901AsALargePositiveInteger) {
  Outcome o = callPrimitive(primitiveSecondsSince1901, nilObj, {});
  ASSERT_TRUE(o.succeeded);
  // The count passes 2^30 about 34 years after 1901, so with a current clock it no longer fits a
  // SmallInteger and must be boxed, in 4 bytes.
  ASSERT_TRUE(isNonIntegerObject(o.answer));
  EXPECT_EQ(classOfOop(o.answer), classes.largePositive);
  EXPECT_EQ(slotOrByteCount(o.answer), 4u);
  primitiveSuccess = 1;
  int64_t seconds = unboxUnsigned32(o.answer);
  // The clock is read twice and may tick in between, so a small difference is allowed. The 64-bit
  // types let that difference be negative.
  EXPECT_LE(std::llabs(seconds - static_cast<int64_t>(ioLocalSecondsSince1901())), 2);
}

TEST_F(DisplayInput, VMParametersReadSetAndRefuse) {
  // callPrimitive takes its arguments as a braced list, so the vector is spread by its size. The
  // vector must hold at least one element, and the default branch reads three.
  auto call = [](const std::vector<oop>& a) {
    switch (a.size()) {
      case 1: return callPrimitive(primitiveVMParameters, nilObj, {a[0]});
      case 2: return callPrimitive(primitiveVMParameters, nilObj, {a[0], a[1]});
      default: return callPrimitive(primitiveVMParameters, nilObj, {a[0], a[1], a[2]});
    }
  };
  // Reading needs an index from 1 to 40. Setting is refused for indexes such as 1, 12, 24, 25 and
  // 40, for a value of nil, and for a poll interval of 1, although 2 is accepted below.
  const std::vector<oop> refused[] = {
      {si(41)}, {si(0)}, {si(-1)}, {nilObj}, {si(24), si(0)}, {si(25), si(0)}, {si(26), si(1)},
      {si(1), si(5)}, {si(40), si(4)}, {si(12), si(0)}, {si(5), nilObj}, {si(0), si(5)},
      {si(41), si(5)}, {si(5), si(5), si(5)},
  };
  // These settings are globals that the fixture does not restore, so the old values are kept here
  // and put back after each change.
  sqInt oldPoll = pollIntervalMs, oldYoung = allocationsPerYoungCollection;
  for (const std::vector<oop>& r : refused) EXPECT_FALSE(call(r).succeeded) << r.size();
  EXPECT_EQ(pollIntervalMs, oldPoll);

  // Setting a parameter answers the value it replaced, so the new one is checked through the
  // global and by a separate read.
  EXPECT_EQ(callPrimitive(primitiveVMParameters, nilObj, {si(26), si(2)}).answer, si(oldPoll));
  EXPECT_EQ(pollIntervalMs, 2);
  EXPECT_EQ(callPrimitive(primitiveVMParameters, nilObj, {si(26)}).answer, si(2));
  pollIntervalMs = oldPoll;
  allocationsPerYoungCollection = 4000;
  // The value is stored as given, with no lower limit: -7 is accepted.
  EXPECT_EQ(callPrimitive(primitiveVMParameters, nilObj, {si(5), si(-7)}).answer, si(4000));
  EXPECT_EQ(allocationsPerYoungCollection, -7);
  allocationsPerYoungCollection = oldYoung;
  EXPECT_EQ(callPrimitive(primitiveVMParameters, nilObj, {si(40)}).answer, si(4));
  EXPECT_EQ(callPrimitive(primitiveVMParameters, nilObj, {si(3)}).answer, si(static_cast<sqInt>(objectsEnd - memoryStart)));

  // A count beyond the SmallInteger range is boxed, not wrapped.
  sqInt oldTenures = statTenures;
  // This is one more than the largest SmallInteger, 0x3FFFFFFF, so it is the first count that
  // needs an object.
  statTenures = 0x40000000;
  oop big = callPrimitive(primitiveVMParameters, nilObj, {si(11)}).answer;
  primitiveSuccess = 1;
  ASSERT_TRUE(isNonIntegerObject(big));
  EXPECT_EQ(unboxUnsigned32(big), 0x40000000u);

  Outcome all = callPrimitive(primitiveVMParameters, nilObj, {});
  ASSERT_TRUE(all.succeeded);
  EXPECT_EQ(classOfOop(all.answer), classes.array);
  // Without arguments the primitive answers all 40 parameters at once. Parameter n is in slot n -
  // 1, so slot 25 holds parameter 26, the poll interval.
  ASSERT_EQ(slotCount(all.answer), 40u);
  EXPECT_EQ(fetchPointer(39, all.answer), si(4));
  EXPECT_EQ(fetchPointer(11, all.answer), si(0));
  EXPECT_EQ(fetchPointer(25, all.answer), si(oldPoll));
  // The boxed count must also survive inside the array, where it is one of several values stored.
  EXPECT_EQ(unboxUnsigned32(fetchPointer(10, all.answer)), 0x40000000u);
  statTenures = oldTenures;
}

}  // namespace
