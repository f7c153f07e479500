// Malformed BitBlt objects: each one fails the primitive, writes nothing into the destination
// and leaves the sentinel after the bits as it was. And the edge values the load accepts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "BitBltPlugin/bitBltState.h"
#include "bitBltTestSupport.h"
#include "interpreterProxy.h"

namespace graphicstest {
namespace {

using proctest::world;

// Checks what the BitBlt load refuses and accepts, and a few exact results. The table tests start
// from a valid 8 x 4 copy, apply one change and run it: a refusal must leave the destination words
// as they were, an accepted edge value must succeed, and the sentinel must survive both. Later
// tests state the result of copying a single word, then call the proxy's load and copy functions
// directly, where one load serves several copies. Objects are kept on the remap stack across
// allocations.
class BitBltLoadTest : public proctest::ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    proctest::useModuleDirectory(proctest::ModuleDirectory::empty);
  }
};

// A valid 8 x 4 copy at depth 8 from a Form of the same size, then one change.
struct Blit {
  // Lets a change make further objects; the world must outlive the Blit.
  BitBltWorld* w;
  oop bitBlt, dest, source;
};
using Change = std::function<void(Blit&)>;

// The word count is passed separately from the size, and the caller must make them agree: 8 x 4
// pixels at depth 8 are 32 bytes, so 8 words.
oop formOf(BitBltWorld& w, int width, int height, int depth, int words) {
  return w.makeFormWith(width, height, depth, fillWords(words, 32, 0, 99));
}

Blit validSetup(BitBltWorld& w) {
  Blit s{&w, 0, 0, 0};
  s.dest = formOf(w, 8, 4, 8, 8);
  pushRemapStack(s.dest);
  s.source = formOf(w, 8, 4, 8, 8);
  pushRemapStack(s.source);
  // Rule 3 stores the source, so a copy wrongly let through would show in the destination words.
  // The BitBlt is allocated last and needs no place on the stack.
  s.bitBlt = w.makeBitBlt(s.dest, s.source, 3);
  s.source = popRemapStack();
  s.dest = popRemapStack();
  return s;
}

// The valid copy with one change made (which may allocate).
Blit changedSetup(BitBltWorld& w, const Change& change) {
  Blit s = validSetup(w);
  pushRemapStack(s.bitBlt);
  pushRemapStack(s.dest);
  pushRemapStack(s.source);
  change(s);
  // The pops overwrite whatever the change left in s. So s.dest is still the original Form when
  // the change put something else in the BitBlt's slot 0, and the test can compare its words.
  s.source = popRemapStack();
  s.dest = popRemapStack();
  s.bitBlt = popRemapStack();
  return s;
}

// A Form's slots are 0 bits, 1 width, 2 height and 3 depth.
void setFormSlot(Blit& s, oop form, int slot, oop value) { storePointer(static_cast<usqInt>(slot), form, value); }

TEST_F(BitBltLoadTest, EveryMalformedObjectFailsAndTouchesNothing) {
  struct Case {
    const char* what;
    Change change;
  };
  // NaN compares false with both limits, so a range check that only rejects values too small or
  // too large would let it through.
  const double nan = std::nan("");
  const Case cases[] = {
      {"rule 16", [](Blit& s) { s.w->set(s.bitBlt, 3, si(16)); }},
      {"rule 17", [](Blit& s) { s.w->set(s.bitBlt, 3, si(17)); }},
      {"rule 41", [](Blit& s) { s.w->set(s.bitBlt, 3, si(41)); }},
      {"rule -1", [](Blit& s) { s.w->set(s.bitBlt, 3, si(-1)); }},
      {"rule nil", [](Blit& s) { s.w->set(s.bitBlt, 3, nilObj); }},
      {"rule 3.0", [](Blit& s) { s.w->set(s.bitBlt, 3, s.w->makeFloat(3.0)); }},
      {"dest bits one word short", [](Blit& s) { setFormSlot(s, s.dest, 0, s.w->makeWordArray(std::vector<uint32_t>(7))); }},
      {"source bits one word short", [](Blit& s) { setFormSlot(s, s.source, 0, s.w->makeWordArray(std::vector<uint32_t>(7))); }},
      {"dest bits one word long", [](Blit& s) { setFormSlot(s, s.dest, 0, s.w->makeWordArray(std::vector<uint32_t>(9))); }},
      {"dest bits an Array", [](Blit& s) { setFormSlot(s, s.dest, 0, newInstanceOf(world.array, 8)); }},
      {"dest bits nil", [](Blit& s) { setFormSlot(s, s.dest, 0, nilObj); }},
      {"dest width -1", [](Blit& s) { setFormSlot(s, s.dest, 1, si(-1)); }},
      {"dest height a Float", [](Blit& s) { setFormSlot(s, s.dest, 2, s.w->makeFloat(4.0)); }},
      {"source height -1", [](Blit& s) { setFormSlot(s, s.source, 2, si(-1)); }},
      {"source width -1.5", [](Blit& s) { setFormSlot(s, s.source, 1, s.w->makeFloat(-1.5)); }},
      {"dest depth 0", [](Blit& s) { setFormSlot(s, s.dest, 3, si(0)); }},
      {"dest depth 3", [](Blit& s) { setFormSlot(s, s.dest, 3, si(3)); }},
      {"dest depth 33", [](Blit& s) { setFormSlot(s, s.dest, 3, si(33)); }},
      {"dest depth -3", [](Blit& s) { setFormSlot(s, s.dest, 3, si(-3)); }},
      {"dest depth nil", [](Blit& s) { setFormSlot(s, s.dest, 3, nilObj); }},
      {"source depth 64", [](Blit& s) { setFormSlot(s, s.source, 3, si(64)); }},
      {"source depth 8.0", [](Blit& s) { setFormSlot(s, s.source, 3, s.w->makeFloat(8.0)); }},
      {"destX 2^31", [](Blit& s) { s.w->set(s.bitBlt, 4, s.w->makeFloat(2147483648.0)); }},
      {"width -2^31 - 1", [](Blit& s) { s.w->set(s.bitBlt, 6, s.w->makeFloat(-2147483649.0)); }},
      {"sourceX NaN", [nan](Blit& s) { s.w->set(s.bitBlt, 8, s.w->makeFloat(nan)); }},
      {"clipWidth a String", [](Blit& s) { s.w->set(s.bitBlt, 12, proctest::makeString("8")); }},
      {"a huge Form with one word", [](Blit& s) {
         // The Form claims (2^30 - 1) squared pixels of one word each, close to 2^60 words, and
         // holds one. A size worked out in 32 bits would wrap.
         setFormSlot(s, s.dest, 0, s.w->makeWordArray({0}));
         setFormSlot(s, s.dest, 1, si(1073741823));
         setFormSlot(s, s.dest, 2, si(1073741823));
         setFormSlot(s, s.dest, 3, si(32));
       }},
      {"a halftone Form of height 0", [](Blit& s) { s.w->set(s.bitBlt, 2, s.w->makeFormWith(32, 0, 1, {})); }},
      {"a halftone Form taller than its words", [](Blit& s) {
         // The Form is made valid with two rows of one word, then its height is raised to 3, so
         // the third row would lie past the bits.
         oop h = s.w->makeFormWith(32, 2, 1, {1, 2});
         storePointer(2, h, si(3));
         s.w->set(s.bitBlt, 2, h);
       }},
      {"an empty halftone", [](Blit& s) { s.w->set(s.bitBlt, 2, s.w->makeWordArray({})); }},
      {"a halftone of bytes", [](Blit& s) { s.w->set(s.bitBlt, 2, newInstanceOf(world.byteArray, 4)); }},
      {"a halftone Array", [](Blit& s) { s.w->set(s.bitBlt, 2, newInstanceOf(world.array, 1)); }},
      {"a colour map of 3 words", [](Blit& s) { s.w->set(s.bitBlt, 14, s.w->makeWordArray({1, 2, 3})); }},
      {"a colour map of bytes", [](Blit& s) { s.w->set(s.bitBlt, 14, newInstanceOf(world.byteArray, 16)); }},
      {"a colour map of 2 slots", [](Blit& s) { s.w->set(s.bitBlt, 14, newInstanceOf(world.array, 2)); }},
      {"a colour map of 7", [](Blit& s) { s.w->set(s.bitBlt, 14, si(7)); }},
      {"shifts of 3 words", [](Blit& s) {
         oop m = newInstanceOf(world.array, 3);
         pushRemapStack(m);
         // One word short of the four shifts; masks and table stay nil, so the shifts alone are at
         // fault.
         oop shifts = s.w->makeWordArray({0, 0, 0});
         m = popRemapStack();
         storePointer(0, m, shifts);
         s.w->set(s.bitBlt, 14, m);
       }},
      {"masks an Array", [](Blit& s) {
         oop m = newInstanceOf(world.array, 3);
         pushRemapStack(m);
         // Four elements, the right number, but pointers instead of words: the kind of object is
         // what gets refused.
         oop masks = newInstanceOf(world.array, 4);
         m = popRemapStack();
         storePointer(1, m, masks);
         s.w->set(s.bitBlt, 14, m);
       }},
      {"a table of 5 in the new form", [](Blit& s) {
         oop m = newInstanceOf(world.array, 3);
         pushRemapStack(m);
         // Five is not a power of two, and neither are the three words of the plain map refused
         // above.
         oop table = s.w->makeWordArray({1, 2, 3, 4, 5});
         m = popRemapStack();
         storePointer(2, m, table);
         s.w->set(s.bitBlt, 14, m);
       }},
      {"dest a SmallInteger", [](Blit& s) { s.w->set(s.bitBlt, 0, si(3)); }},
      {"dest with 3 slots", [](Blit& s) {
         // A Form needs slots 0 to 3, so reading the depth from this one would run past the
         // object.
         oop shortForm = newInstanceOf(proctest::makeClass(world.object, 3, fmt::formatFixed, 0, "Short"), 0);
         s.w->set(s.bitBlt, 0, shortForm);
       }},
      {"source a Bitmap", [](Blit& s) { s.w->set(s.bitBlt, 1, s.w->makeWordArray(std::vector<uint32_t>(8))); }},
      {"rule 30 without its alpha", [](Blit& s) { s.w->set(s.bitBlt, 3, si(30)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BitBltWorld w;
    Blit s = changedSetup(w, c.change);
    // Taken after the change, since some changes replace the bits themselves; only what the copy
    // writes may count as a difference.
    std::vector<uint32_t> before = w.wordsOf(s.dest);
    EXPECT_FALSE(w.copyBits(s.bitBlt).succeeded);
    EXPECT_EQ(before, w.wordsOf(s.dest));
    EXPECT_TRUE(w.sentinelIntact(s.dest));
  }
}

TEST_F(BitBltLoadTest, AConstantAlphaOutside0To255Fails) {
  // The first value past each end of the range, and something that is no integer.
  for (oop alpha : {si(256), si(-1), nilObj}) {
    BitBltWorld w;
    Blit s = validSetup(w);
    w.set(s.bitBlt, 3, si(31));
    std::vector<uint32_t> before = w.wordsOf(s.dest);
    EXPECT_FALSE(w.copyBits(s.bitBlt, {alpha}).succeeded);
    EXPECT_EQ(before, w.wordsOf(s.dest));
  }
  BitBltWorld w;
  Blit s = validSetup(w);
  w.set(s.bitBlt, 3, si(31));
  EXPECT_FALSE(w.copyBits(s.bitBlt, {si(1), si(2)}).succeeded) << "exactly one argument";
  // The same receiver succeeds at the upper limit, so the refusal just before came from the
  // arguments and left the BitBlt usable.
  EXPECT_TRUE(w.copyBits(s.bitBlt, {si(255)}).succeeded);
}

TEST_F(BitBltLoadTest, TheEdgeValuesTheLoadAccepts) {
  struct Case {
    const char* what;
    Change change;
  };
  const Case cases[] = {
      {"bits in a ByteArray", [](Blit& s) {
         // 32 bytes hold the same 8 x 4 pixels as 8 words. Bits may be bytes, unlike a halftone or
         // a colour map.
         oop bytes = newInstanceOf(world.byteArray, 32);
         storePointer(0, s.dest, bytes);
       }},
      {"Float 2147483647.0 in width", [](Blit& s) { s.w->set(s.bitBlt, 6, s.w->makeFloat(2147483647.0)); }},
      {"Float -2147483648.0 in destX", [](Blit& s) { s.w->set(s.bitBlt, 4, s.w->makeFloat(-2147483648.0)); }},
      {"a colour map of no entries", [](Blit& s) { s.w->set(s.bitBlt, 14, s.w->makeWordArray({})); }},
      {"rule 0 with a broken source", [](Blit& s) {
         // Rule 0 needs no source, so the SmallInteger in the source slot must not make the load
         // fail.
         s.w->set(s.bitBlt, 3, si(0));
         s.w->set(s.bitBlt, 1, si(3));
       }},
      {"a halftone Form whose bits are not words turns the halftone off", [](Blit& s) {
         oop h = s.w->makeFormWith(32, 1, 1, {0});
         storePointer(0, h, si(5));
         s.w->set(s.bitBlt, 2, h);
       }},
      {"source width 8.9 is 8", [](Blit& s) { storePointer(1, s.source, s.w->makeFloat(8.9)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BitBltWorld w;
    Blit s = changedSetup(w, c.change);
    EXPECT_TRUE(w.copyBits(s.bitBlt).succeeded);
    EXPECT_TRUE(w.sentinelIntact(s.dest));
  }
}

// Values the Parts state outright, as the machine computes them through one copy of one word.
uint32_t oneWord(int depth, uint32_t source, uint32_t dest, int rule, std::vector<oop> arguments = {}) {
  BitBltWorld w;
  // As many pixels as fill one word: 4 at depth 8, 2 at 16, 1 at 32. The sign of the depth does
  // not count here, so -8 gives 4 as well.
  int width = 32 / (depth < 0 ? -depth : depth);
  oop d = w.makeFormWith(width, 1, depth, {dest});
  pushRemapStack(d);
  oop s = w.makeFormWith(width, 1, depth, {source});
  pushRemapStack(s);
  oop b = w.makeBitBlt(d, s, rule);
  s = popRemapStack();
  d = popRemapStack();
  EXPECT_TRUE(w.copyBits(b, arguments).succeeded);
  return w.wordsOf(d)[0];
}

TEST_F(BitBltLoadTest, TheRulesEdgeValues) {
  // 0xC0 + 0x80 is 0x140, which stops at 0xFF instead of carrying into the next pixel.
  EXPECT_EQ(0xFFFFFFFFu, oneWord(8, 0xC0C0C0C0u, 0x80808080u, 20));
  EXPECT_EQ(0u, oneWord(8, 0, 0, 20));
  EXPECT_EQ(0x90909090u, oneWord(8, 0x10901090u, 0x90109010u, 27));
  // ((255 + 1) * (255 + 1) - 1) >> 8 is 255, so white times white stays white.
  EXPECT_EQ(0xFFFFFFFFu, oneWord(8, 0xFFFFFFFFu, 0xFFFFFFFFu, 37));
  EXPECT_EQ(0xFF000000u, oneWord(32, 0x00FF0000u, 0xFF000000u, 24)) << "alpha 0 leaves the destination";
  EXPECT_EQ(0xFF800000u, oneWord(32, 0x80FF0000u, 0xFF000000u, 24));
  // The formula alone would darken the pixel, as 255 * 255 >> 8 is 254; alpha 0 has to leave the
  // destination exactly as it is.
  EXPECT_EQ(0xFF0000FFu, oneWord(32, 0, 0xFF0000FFu, 34)) << "a transparent source leaves it";
  // The destination is scaled by 255 - 0x80 = 127: 255 * 127 >> 8 is 0x7E. Adding the source gives
  // alpha 0x80 + 0x7E = 0xFE, red 0x80 and blue 0x7E.
  EXPECT_EQ(0xFE80007Eu, oneWord(32, 0x80800000u, 0xFF0000FFu, 34));
  // Rule 38 reverses the order of the pixels in the word and ignores the source; at depth 32 the
  // word is one pixel and stays the same.
  EXPECT_EQ(0x44332211u, oneWord(8, 0, 0x11223344u, 38));
  EXPECT_EQ(0x11223344u, oneWord(32, 0, 0x11223344u, 38));
  // Rule 40 puts the source's alpha on a destination pixel that is not 0; the next line shows that
  // a 0 pixel stays 0.
  EXPECT_EQ(0x80123456u, oneWord(32, 0x80000000u, 0x00123456u, 40));
  EXPECT_EQ(0u, oneWord(32, 0x80000000u, 0, 40));
  // At depth 16 the channels have 5 bits: ((31 + 1) * (1 + 1) - 1) >> 5 is 1, and a channel of 0
  // gives 31 >> 5 = 0.
  EXPECT_EQ(0x00010000u, oneWord(16, 0xFFFFFFFFu, 0x00010000u, 37));
  EXPECT_EQ(0x7FFF7FFFu, oneWord(16, 0xFFFFFFFFu, 0xFFFFFFFFu, 37));
  EXPECT_EQ(0x00FFFFFFu, oneWord(32, 0xFFFFFFFFu, 0xFFFFFFFFu, 20)) << "the alpha byte comes out 0";
  EXPECT_EQ(0u, oneWord(8, 0x4C4C4C4Cu, 0, 30, {si(200)})) << "rules 30 and 31 leave depths 1-8 alone";
}

// A 32-bit opaque black through the rule-34 fast path into 16 bits is 1, not transparent 0.
TEST_F(BitBltLoadTest, OpaqueBlackInto16BitsIsStoredAsOne) {
  BitBltWorld w;
  // Starts as white, so the 1 expected in each pixel can only come from the copy.
  oop d = w.makeFormWith(2, 1, 16, {0x7FFF7FFFu});
  pushRemapStack(d);
  oop s = w.makeFormWith(2, 1, 32, {0xFF000000u, 0xFF000000u});
  pushRemapStack(s);
  oop b = w.makeBitBlt(d, s, 34);
  s = popRemapStack();
  d = popRemapStack();
  ASSERT_TRUE(w.copyBits(b).succeeded);
  EXPECT_EQ(0x00010001u, w.wordsOf(d)[0]);
}

TEST_F(BitBltLoadTest, CopyBitsFromtoatOfNoWidthShowsAnEmptyRectangle) {
  BitBltWorld w;
  Blit s = validSetup(w);
  PemraxProxy* vm = getProxyTable();
  std::vector<uint32_t> before = w.wordsOf(s.dest);
  ASSERT_EQ(1, vm->bitBltLoadFrom(s.bitBlt));
  // These calls bypass callPrimitive, so the test sets the success flag itself before reading it.
  primitiveSuccess = 1;
  // From x 3 to x 3 on row 1: no width, which must count as success and write nothing.
  vm->bitBltCopyBitsFromToAt(3, 3, 1);
  EXPECT_EQ(1, primitiveSuccess);
  EXPECT_EQ(before, w.wordsOf(s.dest));
  const bitBltPlugin::BitBltState& st = bitBltPlugin::bb;
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), (std::vector<int>{st.affectedLeft, st.affectedTop, st.affectedRight, st.affectedBottom}));
  vm->bitBltCopyBitsFromToAt(2, 5, 1);  // one load, many scan lines
  // The right edge 5 is exclusive. The call names no height, so the rectangle runs from row 1 to
  // the Form's bottom at 4.
  EXPECT_EQ((std::vector<int>{2, 1, 5, 4}), (std::vector<int>{st.affectedLeft, st.affectedTop, st.affectedRight, st.affectedBottom}));
  // A good load first, so that the refused one after it has a usable state to invalidate; the copy
  // must not fall back on the earlier load.
  EXPECT_EQ(1, vm->bitBltLoadFrom(s.bitBlt));
  EXPECT_EQ(0, vm->bitBltLoadFrom(si(3)));
  primitiveSuccess = 1;
  vm->bitBltCopyBits();
  EXPECT_EQ(0, primitiveSuccess) << "a copy after a refused load fails";
}

}  // namespace
}  // namespace graphicstest
