// primitiveDisplayString with a small strike font: a 1-bit Form of glyphs of different widths,
// an xTable of their left edges and a 256-entry glyph map. Its pixels equal those of one
// primitiveCopyBits per glyph, in quick mode (1 bit into 8 and 32 through a colour map) and
// without; kernDelta moves every glyph after the first; one display update per string.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "bitBltTestSupport.h"
#include "interpreterProxy.h"

namespace graphicstest {
namespace {

using proctest::world;
PrimitiveFunction displayStringPrimitive() {
  return reinterpret_cast<PrimitiveFunction>(loadFunctionFromModule("primitiveDisplayString", "BitBltPlugin"));
}

// Glyph g is glyphWidths[g] pixels wide; its pixels are a pattern of its own (never all zero).
const std::vector<int> glyphWidths = {3, 5, 1, 4, 7, 2, 6};
constexpr int fontHeight = 6;

// These are plain oops that nobody updates when objects move, so callers push all they still need
// before an allocation and pop them in reverse.
struct Font {
  oop form, xTable, glyphMap;
};

// Seven widths give eight edges: 0, 3, 8, 9, 13, 20, 22, 28. Glyph g spans edges[g] up to but not
// including edges[g + 1], and the last edge is the width of the font.
std::vector<int> leftEdges() {
  std::vector<int> x = {0};
  for (int w : glyphWidths) x.push_back(x.back() + w);
  return x;
}

// The font, 1 bit deep, or 32 with ink of several alphas (premultiplied); the glyph map sends
// 'a' + g to glyph g and every other byte to glyph 0.
Font makeFont(BitBltWorld& w, int depth = 1) {
  std::vector<int> edges = leftEdges();
  // The 28 pixels of a row fit one word at 1 bit and take 28 words at 32 bits.
  int width = edges.back(), rowWords = pitchWords(width, depth);
  std::vector<uint32_t> words(rowWords * fontHeight, 0);
  for (size_t g = 0; g < glyphWidths.size(); g++) {
    for (int y = 0; y < fontHeight; y++) {
      for (int x = edges[g]; x < edges[g + 1]; x++) {
        // Row 0 is always inked, which keeps even the one-pixel glyph from being blank. Below it a
        // pixel is left out when the sum divides by 3: for glyph 0 at y 1, x 0 gives 3 and is
        // skipped, x 1 gives 10 and is inked.
        if ((x * 7 + y * 3 + static_cast<int>(g)) % 3 == 0 && y != 0) continue;
        if (depth == 1) {
          // The leftmost pixel is the top bit of its word.
          words[y * rowWords + x / 32] |= 0x80000000u >> (x % 32);
        } else {
          // The colour parts are fractions of alpha and so never exceed it, as premultiplied
          // pixels require: x 5, y 0 gives alpha 200 with 150, 100 and 50.
          uint32_t alpha = (x * 40 + y * 90) % 256;
          words[y * rowWords + x] = alpha << 24 | (alpha * 3 / 4) << 16 | (alpha / 2) << 8 | alpha / 4;
        }
      }
    }
  }
  Font f{};
  f.form = w.makeFormWith(width, fontHeight, depth, words);
  pushRemapStack(f.form);
  f.xTable = newInstanceOf(world.array, edges.size());
  for (size_t i = 0; i < edges.size(); i++) storePointer(i, f.xTable, si(edges[i]));
  pushRemapStack(f.xTable);
  f.glyphMap = newInstanceOf(world.array, 256);
  for (int b = 0; b < 256; b++) {
    int g = b - 'a';
    // The slot index is the byte itself, counted from 0. 'x' gives 23, past the seven glyphs, and
    // bytes below 'a' give a negative number; both fall back to glyph 0.
    storePointer(b, f.glyphMap, si(g >= 0 && g < static_cast<int>(glyphWidths.size()) ? g : 0));
  }
  f.xTable = popRemapStack();
  f.form = popRemapStack();
  return f;
}

struct TextCase {
  int fontDepth, destDepth, rule;
  bool colorMap;  // a 2-entry map {background, ink} for the 1-bit font
  const char* text;
  int destX, destY, kern;
  int clip[4];  // clipX, clipY, clipWidth, clipHeight; width -1: none
};

class BitBltTextTest : public proctest::ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    proctest::useModuleDirectory(proctest::ModuleDirectory::empty);
  }
  // A dest of 40 x 9, a BitBlt from the font with the case's rule, map and clip.
  oop textBlt(BitBltWorld& w, const Font& font, const TextCase& c) {
    int d = c.destDepth < 0 ? -c.destDepth : c.destDepth;
    // The font's Form is parked while the destination is allocated, and comes back as the source
    // argument below.
    pushRemapStack(font.form);
    // The seed is fixed, so two calls with one case give separate destinations with identical
    // pixels, which lets two ways of drawing be compared.
    oop dest = w.makeForm({40, 9, c.destDepth, 1234, 1, 0});
    oop b = w.makeBitBlt(dest, popRemapStack(), c.rule);
    if (c.colorMap) {
      pushRemapStack(b);
      oop map = w.makeWordArray(d == 32 ? std::vector<uint32_t>{0xFF102030u, 0xFFF0E0D0u} : std::vector<uint32_t>{0x0Au, 0xC3u});
      b = popRemapStack();
      w.set(b, 14, map);
    }
    w.set(b, 4, si(c.destX));
    w.set(b, 5, si(c.destY));
    // Width and source x stay nil here: they differ per glyph, so drawGlyphByGlyph sets them
    // itself and the string primitive has to find them in the xTable.
    w.set(b, 7, si(fontHeight));
    // A clip width of -1 leaves the clip slots nil, so the whole destination is open.
    if (c.clip[2] >= 0) {
      for (int i = 0; i < 4; i++) w.set(b, 10 + i, si(c.clip[i]));
    }
    return b;
  }
  // start and stop count characters from 1 and both are included. The string is the one thing
  // allocated here, so the other arguments are parked around it; the font's Form is not passed, as
  // the BitBlt already has it as its source.
  Outcome displayString(oop b, const std::string& text, int start, int stop, Font f, int kern) {
    pushRemapStack(f.glyphMap);
    pushRemapStack(f.xTable);
    pushRemapStack(b);
    oop s = proctest::makeString(text.c_str());
    b = popRemapStack();
    f.xTable = popRemapStack();
    f.glyphMap = popRemapStack();
    return proctest::callPrimitive(displayStringPrimitive(), b, {s, si(start), si(stop), f.glyphMap, f.xTable, si(kern)});
  }
};

// Draws the text one primitiveCopyBits per glyph, with the positions worked out here.
void drawGlyphByGlyph(BitBltWorld& w, oop b, const std::string& text, int kern) {
  std::vector<int> edges = leftEdges();
  // The start is read before the loop, which overwrites slot 4 for each glyph.
  int x = fetchInteger(4, b);
  for (char ch : text) {
    int g = ch - 'a';
    // This must match the fallback in makeFont's glyph map, or texts such as "abxab" would compare
    // different glyphs.
    if (g < 0 || g >= static_cast<int>(glyphWidths.size())) g = 0;
    w.set(b, 4, si(x));
    w.set(b, 8, si(edges[g]));
    w.set(b, 6, si(glyphWidths[g]));
    // A failed ASSERT returns from this helper alone; the caller carries on and compares what was
    // drawn so far.
    ASSERT_TRUE(w.copyBits(b).succeeded);
    // "abxab" from -4 with kern 1 puts its glyphs at -4, 0, 6, 10 and 14, the 'x' being drawn as
    // glyph 0, 3 wide.
    x += glyphWidths[g] + kern;
  }
}

TEST_F(BitBltTextTest, AStringGivesThePixelsOfOneCopyPerGlyph) {
  const TextCase cases[] = {
      {1, 8, 3, true, "abcdefg", 1, 1, 0, {0, 0, -1, 0}},     {1, 32, 3, true, "gfedcba", 0, 2, 0, {0, 0, -1, 0}},
      {1, 8, 25, true, "abxab", -4, 0, 1, {0, 0, -1, 0}},     {1, 32, 7, true, "eeeeee", 3, 3, -1, {5, 1, 20, 5}},
      {1, -8, 3, true, "cafe", 30, 1, 0, {0, 0, -1, 0}},      {1, -32, 3, true, "bead", 2, -2, 2, {0, 0, -1, 0}},
      {1, 1, 3, false, "abcdefgab", 0, 0, 0, {0, 0, -1, 0}},  {1, 1, 6, false, "ggg", 9, 2, -2, {0, 0, -1, 0}},
      {1, 8, 3, false, "facade", 7, 1, 0, {2, 2, 30, 3}},     {1, 16, 3, true, "dab", 5, 0, 0, {0, 0, -1, 0}},
      {1, 32, 34, true, "abc", 1, 1, 0, {0, 0, -1, 0}},       {1, 2, 3, true, "bad", 1, 1, 0, {0, 0, -1, 0}},
      // a 32-bit font blended into 16 bits: copyBits takes the rule-34 fast path, and so must text
      {32, 16, 34, false, "abcdefg", 2, 1, 0, {0, 0, -1, 0}}, {32, -16, 34, false, "gab", 3, 2, 1, {0, 0, -1, 0}},
      {32, 32, 34, false, "fade", 0, 0, 0, {0, 0, -1, 0}},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "depths " << c.destDepth << " <- " << c.fontDepth << " rule " << c.rule << " map " << c.colorMap << " \""
                                    << c.text << "\" at " << c.destX << "," << c.destY << " kern " << c.kern);
    BitBltWorld w;
    Font font = makeFont(w, c.fontDepth);
    pushRemapStack(font.form);
    pushRemapStack(font.xTable);
    pushRemapStack(font.glyphMap);
    oop byPrimitive = textBlt(w, font, c);
    font.glyphMap = popRemapStack();
    font.xTable = popRemapStack();
    font.form = popRemapStack();
    // The font's Form is left out this time: textBlt parks it for itself and nothing reads it
    // afterwards.
    pushRemapStack(font.xTable);
    pushRemapStack(font.glyphMap);
    pushRemapStack(byPrimitive);
    oop byCopies = textBlt(w, font, c);
    byPrimitive = popRemapStack();
    font.glyphMap = popRemapStack();
    font.xTable = popRemapStack();
    std::string text = c.text;
    UpdateRecorder updates;
    Outcome o = displayString(byPrimitive, text, 1, static_cast<int>(text.size()), font, c.kern);
    ASSERT_TRUE(o.succeeded);
    EXPECT_EQ(byPrimitive, o.answer);
    // The string primitive must leave slot 4 alone, unlike the loop of single copies, which moves
    // it.
    EXPECT_EQ(si(c.destX), fetchPointer(4, byPrimitive)) << "destX stays";
    ASSERT_EQ(1u, UpdateRecorder::shown().size()) << "one update per string";
    // Taken by value before the single copies run, because the recorder is still in place then and
    // could add to the list.
    Rect shown = UpdateRecorder::shown()[0];
    drawGlyphByGlyph(w, byCopies, text, c.kern);
    EXPECT_EQ(w.wordsOf(fetchPointer(0, byCopies)), w.wordsOf(fetchPointer(0, byPrimitive)));
    EXPECT_TRUE(w.sentinelIntact(fetchPointer(0, byPrimitive)));
    // the update covers every changed pixel: it is the union of what each copy touched
    int total = 0;
    // Kern is added after every glyph and the last one is taken off again, since it moves nothing:
    // "eeeeee" with kern -1 is 6 * 7 - 6 + 1 = 37 wide.
    for (char ch : text) total += glyphWidths[ch - 'a' >= 0 && ch - 'a' < 7 ? ch - 'a' : 0] + c.kern;
    total -= c.kern;
    int clipX = c.clip[2] >= 0 ? c.clip[0] : 0, clipY = c.clip[2] >= 0 ? c.clip[1] : 0;
    int clipRight = c.clip[2] >= 0 ? clipX + c.clip[2] : 40, clipBottom = c.clip[2] >= 0 ? clipY + c.clip[3] : 9;
    // That text at 3,3 would span columns 3 to 39 and rows 3 to 8; the clip of 20 x 5 at 5,1 cuts
    // it to left 5, top 3, right 25, bottom 6. Right and bottom are exclusive.
    Rect expected = {std::max(c.destX, clipX), std::max(c.destY, clipY), std::min(c.destX + total, clipRight),
                     std::min(c.destY + fontHeight, clipBottom)};
    EXPECT_EQ(expected, shown);
  }
}

TEST_F(BitBltTextTest, KernMinusOneOverlapsEachGlyphWithThePreviousOneByOnePixel) {
  BitBltWorld w;
  Font font = makeFont(w);
  pushRemapStack(font.form);
  pushRemapStack(font.xTable);
  pushRemapStack(font.glyphMap);
  // Rule 7 ors source into destination, so in the shared column the ink of both glyphs has to
  // survive.
  const TextCase plain = {1, 1, 7, false, "", 0, 0, 0, {0, 0, -1, 0}};
  oop b = textBlt(w, font, plain);
  font.glyphMap = popRemapStack();
  font.xTable = popRemapStack();
  font.form = popRemapStack();
  oop bits = fetchPointer(0, fetchPointer(0, b));
  // textBlt fills the destination with generated pixels, which would be or-ed into the text, so it
  // is cleared to leave font ink alone.
  std::memset(getProxyTable()->bodyPointerOf(bits), 0, static_cast<size_t>(getProxyTable()->payloadByteCount(bits)));
  ASSERT_TRUE(displayString(b, "eg", 1, 2, font, -1).succeeded);
  // 'e' is 7 wide, so 'g' starts at 6: its first column is or-ed over the last of 'e'
  std::vector<uint32_t> words = w.wordsOf(fetchPointer(0, b));
  std::vector<int> edges = leftEdges();
  std::vector<uint32_t> fontWords = w.wordsOf(font.form);
  // The font is one word per row here, and the leftmost pixel is the top bit, hence 31 - x % 32.
  auto fontPixel = [&](int x, int y) { return (fontWords[y * pitchWords(edges.back(), 1) + x / 32] >> (31 - x % 32)) & 1; };
  for (int y = 0; y < fontHeight; y++) {
    for (int x = 0; x < 40; x++) {
      uint32_t want = 0;
      if (x < 7) want |= fontPixel(edges[4] + x, y);
      // 'g' is 6 wide and covers columns 6 to 11, so column 6 gets both glyphs, and from column 12
      // on the wanted pixel is 0.
      if (x >= 6 && x < 12) want |= fontPixel(edges[6] + x - 6, y);
      EXPECT_EQ(want, (words[y * pitchWords(40, 1) + x / 32] >> (31 - x % 32)) & 1) << x << "," << y;
    }
  }
}

// The third character's glyph is past the xTable: the primitive fails, and the two glyphs drawn
// before it are shown.
TEST_F(BitBltTextTest, AFailureOnTheWayShowsTheGlyphsDrawnBeforeIt) {
  // A 1-bit font with a colour map and a 32-bit font without one are drawn in different ways, and
  // both have to report what they drew.
  for (int fontDepth : {1, 32}) {
    SCOPED_TRACE(fontDepth);
    BitBltWorld w;
    Font font = makeFont(w, fontDepth);
    pushRemapStack(font.form);
    pushRemapStack(font.xTable);
    pushRemapStack(font.glyphMap);
    const TextCase c = {fontDepth, 32, 3, fontDepth == 1, "", 2, 1, 0, {0, 0, -1, 0}};
    oop b = textBlt(w, font, c);
    font.glyphMap = popRemapStack();
    font.xTable = popRemapStack();
    font.form = popRemapStack();
    // Glyph 7 would need edge 8 as its right side, but the table's last index is 7.
    storePointer('z', font.glyphMap, si(static_cast<sqInt>(glyphWidths.size())));
    UpdateRecorder updates;
    EXPECT_FALSE(displayString(b, "adzb", 1, 4, font, 0).succeeded);
    // 'a' and 'd' are 3 and 4 wide, so the one update runs from 2,1 to 9,7; the 'b' after the
    // failing 'z' adds nothing to it.
    EXPECT_EQ(std::vector<Rect>{Rect({2, 1, 2 + glyphWidths[0] + glyphWidths[3], 1 + fontHeight})}, UpdateRecorder::shown());
  }
}

TEST_F(BitBltTextTest, MalformedArgumentsFailBeforeDrawing) {
  // Objects some cases put in, made before the case runs (a case allocates nothing).
  struct Extras {
    oop aFloat, shortMap, wordTable, anArray;
  };
  struct Case {
    const char* what;
    // A case changes the font's tables in place or returns a list of its own. It runs with nothing
    // parked on the remap stack, so an allocation inside it could leave the caller's oops stale.
    std::function<std::vector<oop>(const Extras&, Font&, oop)> arguments;
    int rule;
  };
  // Builds the six arguments in their proper order, so that a case spoils a single thing. It reads
  // the tables when called, so a case that swaps one must do so first.
  auto standard = [](oop text, Font& f, sqInt start, sqInt stop, oop kern) {
    return std::vector<oop>{text, si(start), si(stop), f.glyphMap, f.xTable, kern};
  };
  const Case cases[] = {
      {"a glyph equal to the size of xTable - 1",
       [&](const Extras&, Font& f, oop s) {
         // The xTable has 8 entries, so 7 is the first glyph without a right edge.
         storePointer('a', f.glyphMap, si(static_cast<sqInt>(glyphWidths.size())));
         return standard(s, f, 1, 2, si(0));
       }, 3},
      {"a negative glyph", [&](const Extras&, Font& f, oop s) { storePointer('a', f.glyphMap, si(-1)); return standard(s, f, 1, 2, si(0)); }, 3},
      {"a glyph map entry nil", [&](const Extras&, Font& f, oop s) { storePointer('a', f.glyphMap, nilObj); return standard(s, f, 1, 2, si(0)); }, 3},
      {"an xTable entry a Float",
       [&](const Extras& e, Font& f, oop s) {
         // Entry 1 is the right edge of glyph 0, which the first character 'a' needs.
         storePointer(1, f.xTable, e.aFloat);
         return standard(s, f, 1, 2, si(0));
       }, 3},
      {"5 arguments", [&](const Extras&, Font& f, oop s) { return std::vector<oop>{s, si(1), si(2), f.glyphMap, f.xTable}; }, 3},
      {"7 arguments", [&](const Extras&, Font& f, oop s) { return std::vector<oop>{s, si(1), si(2), f.glyphMap, f.xTable, si(0), si(0)}; }, 3},
      {"rule 30", [&](const Extras&, Font& f, oop s) { return standard(s, f, 1, 2, si(0)); }, 30},
      {"rule 31", [&](const Extras&, Font& f, oop s) { return standard(s, f, 1, 2, si(0)); }, 31},
      {"a string shorter than stopIndex", [&](const Extras&, Font& f, oop s) { return standard(s, f, 1, 3, si(0)); }, 3},
      {"startIndex 0", [&](const Extras&, Font& f, oop s) { return standard(s, f, 0, 2, si(0)); }, 3},
      {"stopIndex nil", [&](const Extras&, Font& f, oop s) { return std::vector<oop>{s, si(1), nilObj, f.glyphMap, f.xTable, si(0)}; }, 3},
      {"kernDelta nil", [&](const Extras&, Font& f, oop s) { return standard(s, f, 1, 2, nilObj); }, 3},
      {"a glyph map of 255", [&](const Extras& e, Font& f, oop s) {
         f.glyphMap = e.shortMap;
         return standard(s, f, 1, 2, si(0));
       }, 3},
      {"an xTable of words", [&](const Extras& e, Font& f, oop s) {
         f.xTable = e.wordTable;
         return standard(s, f, 1, 2, si(0));
       }, 3},
      {"a string that is an Array", [&](const Extras& e, Font& f, oop) { return standard(e.anArray, f, 1, 2, si(0)); }, 3},
  };
  // The cases alter the font's tables, so each one gets a fresh world and font.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BitBltWorld w;
    Font font = makeFont(w);
    pushRemapStack(font.form);
    pushRemapStack(font.xTable);
    pushRemapStack(font.glyphMap);
    const TextCase plain = {1, 8, c.rule, true, "", 0, 0, 0, {0, 0, -1, 0}};
    oop b = textBlt(w, font, plain);
    pushRemapStack(b);
    // The cases that spoil a glyph map entry do it for 'a', the first character, so the failure
    // comes before a pixel is drawn.
    oop s = proctest::makeString("ab");
    pushRemapStack(s);
    Extras e{};
    e.aFloat = w.makeFloat(3.0);
    pushRemapStack(e.aFloat);
    e.shortMap = newInstanceOf(world.array, 255);
    pushRemapStack(e.shortMap);
    // These are the very edges "ab" needs, so the table can be refused for its kind and not for
    // its values.
    e.wordTable = w.makeWordArray({0, 3, 8});
    pushRemapStack(e.wordTable);
    // As long as "ab", so the index range fits and the class of the object is what is wrong. It is
    // the last allocation and need not be parked.
    e.anArray = newInstanceOf(world.array, 2);
    e.wordTable = popRemapStack();
    e.shortMap = popRemapStack();
    e.aFloat = popRemapStack();
    s = popRemapStack();
    b = popRemapStack();
    font.glyphMap = popRemapStack();
    font.xTable = popRemapStack();
    font.form = popRemapStack();
    std::vector<oop> arguments = c.arguments(e, font, s);
    std::vector<uint32_t> before = w.wordsOf(fetchPointer(0, b));
    UpdateRecorder updates;
    // Called directly and not through displayString, which would allocate a string and always pass
    // six arguments.
    EXPECT_FALSE(proctest::callPrimitive(displayStringPrimitive(), b, arguments).succeeded);
    EXPECT_EQ(before, w.wordsOf(fetchPointer(0, b)));
    // With nothing drawn there is nothing to show, so not even an empty update may be recorded.
    EXPECT_TRUE(UpdateRecorder::shown().empty());
  }
}

}  // namespace
}  // namespace graphicstest
