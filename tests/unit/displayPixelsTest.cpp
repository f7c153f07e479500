// The display's arithmetic without a window: palette, pixel order of an update's words, clipping,
// cursor masks and the printed size.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>
#include "pmDisplayPixels.h"

TEST(DisplayPixels, PaletteEntries) {
  struct Case { int index; int r, g, b; } cases[] = {
      {0, 255, 255, 255}, {1, 0, 0, 0},       {2, 255, 255, 255}, {3, 128, 128, 128}, {4, 255, 0, 0},
      {5, 0, 255, 0},     {6, 0, 0, 255},     {7, 0, 255, 255},   {8, 255, 255, 0},   {9, 255, 0, 255},
      {10, 32, 32, 32},   {15, 223, 223, 223}, {16, 8, 8, 8},     {39, 247, 247, 247}, {40, 0, 0, 0},
      {41, 0, 51, 0},     {46, 0, 0, 51},     {76, 51, 0, 0},     {40 + 36 * 2 + 6 * 3 + 4, 102, 204, 153},
      {255, 255, 255, 255},
  };
  for (const Case& c : cases) {
    const PaletteColour& p = displayPalette[c.index];
    EXPECT_EQ((std::vector<int>{p.red, p.green, p.blue}), (std::vector<int>{c.r, c.g, c.b})) << c.index;
  }
  EXPECT_EQ(paletteEntriesForDepth(1), 2);
  EXPECT_EQ(paletteEntriesForDepth(4), 16);
  EXPECT_EQ(paletteEntriesForDepth(8), 256);
  EXPECT_EQ(paletteEntriesForDepth(16), 0);
  EXPECT_EQ(paletteEntriesForDepth(32), 0);
}

// A Form of distinct words, so any word converted by mistake shows.
static std::vector<uint32_t> distinctWords(size_t count) {
  std::vector<uint32_t> words(count);
  for (size_t i = 0; i < count; i++) words[i] = 0x01020304u * static_cast<uint32_t>(i + 1) ^ 0xA5000000u;
  return words;
}

TEST(DisplayPixels, AnUpdateConvertsOnlyTheWordsOfItsRectangle) {
  struct Case { sqInt depth, width, left, top, right, bottom; size_t firstWord, endWord; } cases[] = {
      {8, 100, 10, 10, 20, 20, 2, 5},   // words 2-4 of rows 10-19
      {1, 100, 3, 0, 40, 3, 0, 2},      {1, 100, 32, 5, 33, 6, 1, 2},   {4, 100, 7, 1, 9, 2, 0, 2},
      {4, 100, 99, 0, 100, 1, 12, 13},  {16, 100, 1, 2, 3, 4, 0, 2},    {16, 99, 98, 0, 99, 2, 49, 50},
      {8, 100, 0, 0, 100, 50, 0, 25},
  };
  for (const Case& c : cases) {
    const sqInt height = 50;
    size_t pitch = wordsPerRow(c.width, c.depth);
    std::vector<uint32_t> before = distinctWords(pitch * height), bits = before;
    DisplayRect rect = {c.left, c.top, c.right, c.bottom};
    convertPixelOrderInRect(bits.data(), c.depth, c.width, &rect);
    for (size_t y = 0; y < static_cast<size_t>(height); y++)
      for (size_t i = 0; i < pitch; i++) {
        uint32_t was = before[y * pitch + i];
        bool inside = y >= static_cast<size_t>(c.top) && y < static_cast<size_t>(c.bottom) && i >= c.firstWord &&
                      i < c.endWord;
        uint32_t expected = !inside ? was : c.depth == 16 ? (was << 16 | was >> 16) : __builtin_bswap32(was);
        ASSERT_EQ(bits[y * pitch + i], expected) << "depth " << c.depth << " row " << y << " word " << i;
      }
    convertPixelOrderInRect(bits.data(), c.depth, c.width, &rect);
    EXPECT_EQ(bits, before) << "depth " << c.depth << ": the second conversion restores the bits";
  }
}

// After the conversion the first pixel is in the lowest-addressed byte (or 16-bit unit).
TEST(DisplayPixels, TheFirstPixelMovesToTheLowestAddress) {
  uint32_t word = 0x11223344u;  // depth 8: pixels 0x11, 0x22, 0x33, 0x44 from left to right
  DisplayRect rect = {0, 0, 4, 1};
  convertPixelOrderInRect(&word, 8, 4, &rect);
  uint8_t bytes[4];
  std::memcpy(bytes, &word, 4);
  EXPECT_EQ((std::vector<int>(bytes, bytes + 4)), (std::vector<int>{0x11, 0x22, 0x33, 0x44}));

  word = 0x7C001234u;  // depth 16: pixel 0x7C00 (red), then 0x1234
  rect = {0, 0, 2, 1};
  convertPixelOrderInRect(&word, 16, 2, &rect);
  uint16_t halves[2];
  std::memcpy(halves, &word, 4);
  EXPECT_EQ(halves[0], 0x7C00);
  EXPECT_EQ(halves[1], 0x1234);
}

TEST(DisplayPixels, DepthsAlreadyInTheSystemsOrderStayAsTheyAre) {
  for (sqInt depth : {32, -32, -16, -8, -4, -1, 2, 24}) {
    std::vector<uint32_t> before = distinctWords(64), bits = before;
    DisplayRect rect = {0, 0, 8, 8};
    convertPixelOrderInRect(bits.data(), depth, 8, &rect);
    EXPECT_EQ(bits, before) << depth;
  }
}

// Into another buffer: only the rectangle's words are written there.
TEST(DisplayPixels, ConvertingIntoAnotherBuffer) {
  std::vector<uint32_t> source = distinctWords(4 * 3), destination(4 * 3, 0);
  DisplayRect rect = {4, 1, 12, 2};  // depth 8, 16 wide: words 1-2 of row 1
  EXPECT_EQ(reverseWordBytesInRect(destination.data(), source.data(), 8, 16, &rect), 1);
  for (size_t i = 0; i < destination.size(); i++)
    EXPECT_EQ(destination[i], i == 5 || i == 6 ? __builtin_bswap32(source[i]) : 0u) << i;
  EXPECT_EQ(swapHalfWordsInRect(destination.data(), source.data(), 16, 8, &rect), 1);
  EXPECT_EQ(destination[4 + 2], source[4 + 2] << 16 | source[4 + 2] >> 16);
}

TEST(DisplayPixels, Clipping) {
  struct Case { DisplayRect in; sqInt width, height; bool kept; DisplayRect out; } cases[] = {
      {{0, 0, 100, 50}, 100, 50, true, {0, 0, 100, 50}},
      {{-5, -3, 300, 70}, 100, 50, true, {0, 0, 100, 50}},  // the last column and row are kept
      {{99, 49, 100, 50}, 100, 50, true, {99, 49, 100, 50}},
      {{10, 10, 10, 20}, 100, 50, false, {}},   // no width
      {{10, 20, 20, 20}, 100, 50, false, {}},   // no height
      {{20, 10, 10, 20}, 100, 50, false, {}},   // inverted
      {{100, 0, 120, 10}, 100, 50, false, {}},  // right of the Form
      {{0, 60, 10, 70}, 100, 50, false, {}},    // below it
      {{-20, 0, -1, 10}, 100, 50, false, {}},   // left of it
      {{0, 0, 10, 10}, 0, 50, false, {}},       // a Form without pixels
      {{0, 0, 10, 10}, 10, -1, false, {}},
  };
  for (const Case& c : cases) {
    DisplayRect r = c.in;
    ASSERT_EQ(clipDisplayRect(&r, c.width, c.height), c.kept) << c.in.left << "," << c.in.top;
    if (c.kept) {
      EXPECT_EQ((std::vector<sqInt>{r.left, r.top, r.right, r.bottom}),
                (std::vector<sqInt>{c.out.left, c.out.top, c.out.right, c.out.bottom}));
    }
  }
}

TEST(DisplayPixels, WordSpansOfWideForms) {
  WordSpan span = wordsCoveringColumns(0x3FFFFFFF, 0x40000000, 32);  // past 2^32 bits
  EXPECT_EQ(span.first, 0x3FFFFFFFu);
  EXPECT_EQ(span.end, 0x40000000u);
  EXPECT_EQ(wordsPerRow(0x40000000, 32), 0x40000000u);
  EXPECT_EQ(wordsPerRow(33, 1), 2u);
  EXPECT_EQ(wordsPerRow(3, 16), 2u);
}

// Row 0: the four combinations of cursor and mask bits, from the high bit on.
TEST(DisplayPixels, CursorMasks) {
  uint32_t cursor[16] = {}, mask[16] = {};
  cursor[0] = 0xA000u << 16;  // bits 15 and 13
  mask[0] = 0xC000u << 16;    // bits 15 and 14
  cursor[5] = 0xFFFFFFFFu;    // row 5 all set; the low 16 bits of a word are not part of the row
  mask[5] = 0x0000FFFFu;
  const int width = 32, height = 32, rowBytes = width / 8;
  std::vector<uint8_t> andMask(width * height / 8, 0x55), xorMask(width * height / 8, 0x55);
  buildCursorMasks(cursor, mask, width, height, andMask.data(), xorMask.data());
  // bit 15: black (AND 0, XOR 0); 14: white (0, 1); 13: inverted (1, 1); 12: transparent (1, 0)
  EXPECT_EQ(andMask[0], 0x3F);
  EXPECT_EQ(xorMask[0], 0x60);
  EXPECT_EQ(andMask[1], 0xFF);
  EXPECT_EQ(xorMask[1], 0x00);
  // row 5: cursor alone everywhere, inverted
  EXPECT_EQ(andMask[5 * rowBytes], 0xFF);
  EXPECT_EQ(xorMask[5 * rowBytes], 0xFF);
  EXPECT_EQ(xorMask[5 * rowBytes + 1], 0xFF);
  // everything outside the 16x16 image is transparent: AND 1, XOR 0
  for (int y = 0; y < height; y++)
    for (int x = 0; x < rowBytes; x++) {
      if (x < 2 && (y == 0 || y == 5)) continue;
      ASSERT_EQ(andMask[y * rowBytes + x], 0xFF) << y << "," << x;
      ASSERT_EQ(xorMask[y * rowBytes + x], 0x00) << y << "," << x;
    }

  // Without a mask: the cursor's bits are black, the rest transparent.
  buildCursorMasks(cursor, nullptr, width, height, andMask.data(), xorMask.data());
  EXPECT_EQ(andMask[0], 0x5F);
  EXPECT_EQ(andMask[5 * rowBytes], 0x00);
  for (uint8_t b : xorMask) ASSERT_EQ(b, 0);
}

TEST(DisplayPixels, PrintedExtent) {
  int w = -1, h = -1;
  ASSERT_TRUE(printedExtent(300, 200, 72.0, 72.0, &w, &h));
  EXPECT_EQ(w, 4166);
  EXPECT_EQ(h, 2777);
  ASSERT_TRUE(printedExtent(600, 300, 300.0, 150.0, &w, &h));
  EXPECT_EQ(w, 2000);
  EXPECT_EQ(h, 2000);
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (double bad : {0.0, -72.0, nan, inf, 1e-300}) {
    EXPECT_FALSE(printedExtent(300, 200, bad, 72.0, &w, &h)) << bad;
    EXPECT_FALSE(printedExtent(300, 200, 72.0, bad, &w, &h)) << bad;
  }
}
