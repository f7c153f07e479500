// The display's arithmetic that needs no window: the fixed 256-colour palette, the order of the
// pixels in a word, which words an update touches, the cursor's two masks and the printed size.
// The Windows display (pmWin32Display.cpp) draws with it; the native tests check it under the
// sanitizers, so nothing here includes <windows.h>.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include "objectFormat.h"

struct PaletteColour {
  uint8_t red, green, blue;
};

// 0-9 named colours, 10-39 greys, 40-255 the 6x6x6 cube at 40 + 36r + 6b + g.
extern const std::array<PaletteColour, 256> displayPalette;

// How many palette entries a bitmap of this depth carries as its colour table (0: bit fields).
int paletteEntriesForDepth(sqInt depth);

// A rectangle of a Form, right and bottom exclusive.
struct DisplayRect {
  sqInt left, top, right, bottom;
};

// Clip to a width x height Form (right and bottom to width and height); false when nothing of
// the rectangle is left, or the Form has no pixels.
bool clipDisplayRect(DisplayRect* rect, sqInt width, sqInt height);

// The words of a row that hold pixels first..last of a rectangle: [first, end).
struct WordSpan {
  size_t first, end;
};
WordSpan wordsCoveringColumns(sqInt left, sqInt right, sqInt depth);
size_t wordsPerRow(sqInt width, sqInt depth);

extern "C" {
// Each word that covers the rectangle, byte-reversed (depths 1, 4, 8) or with its two 16-bit
// halves swapped (depth 16), from source into destination (the same words converts in place).
// The rectangle must lie within the Form (clipDisplayRect). Answer 1.
sqInt reverseWordBytesInRect(uint32_t* destination, const uint32_t* source, sqInt depth, sqInt formWidth,
                             const DisplayRect* rect);
sqInt swapHalfWordsInRect(uint32_t* destination, const uint32_t* source, sqInt depth, sqInt formWidth,
                          const DisplayRect* rect);
}

// The Form keeps the first pixel of a word in its high bits, a bitmap of the system in its
// lowest-addressed byte: turn the rectangle's words from one order to the other, in place (the
// same call turns them back). Depth 32 and negative depths are already in the system's order.
void convertPixelOrderInRect(uint32_t* bits, sqInt depth, sqInt formWidth, const DisplayRect* rect);

// The AND and XOR masks of a system cursor of width x height pixels (rows of width / 8 bytes)
// from the image's 16 cursor words and, when given, its 16 mask words (the high 16 bits of each).
// With a mask: mask and cursor black, mask alone white, neither transparent, cursor alone
// inverted. Without: cursor black, else transparent.
void buildCursorMasks(const uint32_t* cursorWords, const uint32_t* maskWords, int width, int height,
                      uint8_t* andMask, uint8_t* xorMask);

// The printed size in 0.001 inch of width x height pixels at these dots per inch; false for a
// resolution that is not a positive finite number or a size beyond what the printer can take.
bool printedExtent(sqInt width, sqInt height, double horizontalDpi, double verticalDpi, int* destinationWidth,
                   int* destinationHeight);
