// The palette, pixel order, cursor masks and printed size of the display (see pmDisplayPixels.h).
#include "pmDisplayPixels.h"
#include <array>
#include <cmath>

// The levels are defined as 16-bit values and kept as their high bytes (0xFFFF gives 255).
static constexpr uint8_t level(unsigned sixteenBits) { return static_cast<uint8_t>(sixteenBits >> 8); }

static constexpr std::array<PaletteColour, 256> makePalette() {
  std::array<PaletteColour, 256> p{};
  constexpr unsigned on = 0xFFFF;
  const PaletteColour named[10] = {
      {level(on), level(on), level(on)}, {0, 0, 0},        {level(on), level(on), level(on)},
      {level(0x8000), level(0x8000), level(0x8000)},        {level(on), 0, 0},
      {0, level(on), 0},                 {0, 0, level(on)}, {0, level(on), level(on)},
      {level(on), level(on), 0},         {level(on), 0, level(on)},
  };
  for (int i = 0; i < 10; i++) p[i] = named[i];
  const uint8_t greys[30] = {32,  64,  96,  159, 191, 223, 8,   16,  24,  40,  48,  56,  72,  80,  88,
                             104, 112, 120, 135, 143, 151, 167, 175, 183, 199, 207, 215, 231, 239, 247};
  for (int i = 0; i < 30; i++) p[10 + i] = {greys[i], greys[i], greys[i]};
  for (unsigned r = 0; r < 6; r++)
    for (unsigned b = 0; b < 6; b++)
      for (unsigned g = 0; g < 6; g++)
        p[40 + 36 * r + 6 * b + g] = {level(r * 0x3333), level(g * 0x3333), level(b * 0x3333)};
  return p;
}

// Declared extern in the header, so this constant has one definition the whole program shares.
constexpr std::array<PaletteColour, 256> displayPalette = makePalette();
static_assert(displayPalette[255].red == 255 && displayPalette[255].green == 255 && displayPalette[255].blue == 255);
static_assert(displayPalette[40 + 36].red == 51 && displayPalette[40 + 1].green == 51 &&
              displayPalette[40 + 6].blue == 51);

int paletteEntriesForDepth(sqInt depth) {
  switch (depth) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
  }
}

bool clipDisplayRect(DisplayRect* r, sqInt width, sqInt height) {
  if (width <= 0 || height <= 0) return false;
  if (r->left < 0) r->left = 0;
  if (r->top < 0) r->top = 0;
  if (r->right > width) r->right = width;
  if (r->bottom > height) r->bottom = height;
  return r->left < r->right && r->top < r->bottom;
}

// 64-bit products: a Form of a 32-bit machine can be 2^30 pixels wide at 32 bits each.
WordSpan wordsCoveringColumns(sqInt left, sqInt right, sqInt depth) {
  uint64_t firstBit = static_cast<uint64_t>(left) * static_cast<uint64_t>(depth);
  uint64_t endBit = static_cast<uint64_t>(right) * static_cast<uint64_t>(depth);
  return {static_cast<size_t>(firstBit / 32), static_cast<size_t>((endBit + 31) / 32)};
}

size_t wordsPerRow(sqInt width, sqInt depth) {
  return static_cast<size_t>((static_cast<uint64_t>(width) * static_cast<uint64_t>(depth) + 31) / 32);
}

// One loop for both conversions: the compiler turns each into a byte swap or a rotation.
template <uint32_t (*convert)(uint32_t)>
static void convertWordsInRect(uint32_t* destination, const uint32_t* source, sqInt depth, sqInt formWidth,
                               const DisplayRect* rect) {
  WordSpan span = wordsCoveringColumns(rect->left, rect->right, depth);
  size_t pitch = wordsPerRow(formWidth, depth);
  for (sqInt y = rect->top; y < rect->bottom; y++) {
    size_t row = static_cast<size_t>(y) * pitch;
    uint32_t* to = destination + row;
    if (destination == source) {  // in place, the display's case: a loop the compiler vectorises
      for (size_t i = span.first; i < span.end; i++) to[i] = convert(to[i]);
    } else {
      const uint32_t* from = source + row;
      for (size_t i = span.first; i < span.end; i++) to[i] = convert(from[i]);
    }
  }
}

static uint32_t reversedBytes(uint32_t word) { return __builtin_bswap32(word); }
static uint32_t swappedHalves(uint32_t word) { return word << 16 | word >> 16; }

extern "C" {

sqInt reverseWordBytesInRect(uint32_t* destination, const uint32_t* source, sqInt depth, sqInt formWidth,
                             const DisplayRect* rect) {
  convertWordsInRect<reversedBytes>(destination, source, depth, formWidth, rect);
  return 1;
}

sqInt swapHalfWordsInRect(uint32_t* destination, const uint32_t* source, sqInt depth, sqInt formWidth,
                          const DisplayRect* rect) {
  convertWordsInRect<swappedHalves>(destination, source, depth, formWidth, rect);
  return 1;
}

}  // extern "C"

void convertPixelOrderInRect(uint32_t* bits, sqInt depth, sqInt formWidth, const DisplayRect* rect) {
  if (depth == 1 || depth == 4 || depth == 8) reverseWordBytesInRect(bits, bits, depth, formWidth, rect);
  else if (depth == 16) swapHalfWordsInRect(bits, bits, depth, formWidth, rect);
}

void buildCursorMasks(const uint32_t* cursorWords, const uint32_t* maskWords, int width, int height,
                      uint8_t* andMask, uint8_t* xorMask) {
  size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) / 8;
  for (size_t i = 0; i < bytes; i++) andMask[i] = 0xFF, xorMask[i] = 0;
  if (width < 16) return;  // no system cursor is that small; nothing of the image's would fit a row
  int rows = height < 16 ? height : 16;
  for (int i = 0; i < rows; i++) {
    size_t at = static_cast<size_t>(i) * static_cast<size_t>(width) / 8;
    unsigned c = cursorWords[i] >> 16;
    unsigned andBits = maskWords ? ~(maskWords[i] >> 16) & 0xFFFF : ~c & 0xFFFF;
    unsigned xorBits = maskWords ? (~c ^ ~(maskWords[i] >> 16)) & 0xFFFF : 0;
    andMask[at] = static_cast<uint8_t>(andBits >> 8), andMask[at + 1] = static_cast<uint8_t>(andBits);
    xorMask[at] = static_cast<uint8_t>(xorBits >> 8), xorMask[at + 1] = static_cast<uint8_t>(xorBits);
  }
}

bool printedExtent(sqInt width, sqInt height, double horizontalDpi, double verticalDpi, int* destinationWidth,
                   int* destinationHeight) {
  if (!(horizontalDpi > 0) || !(verticalDpi > 0) || !std::isfinite(horizontalDpi) || !std::isfinite(verticalDpi))
    return false;
  double w = std::trunc(width * 1000.0 / horizontalDpi), h = std::trunc(height * 1000.0 / verticalDpi);
  // Within what a device coordinate holds, so the conversion to int is defined.
  if (!(w >= 0 && w <= 0x7FFFFFF && h >= 0 && h <= 0x7FFFFFF)) return false;
  *destinationWidth = static_cast<int>(w);
  *destinationHeight = static_cast<int>(h);
  return true;
}
