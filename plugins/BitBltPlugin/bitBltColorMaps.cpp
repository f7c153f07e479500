// Colour maps. A word-array map is a lookup table of 0 or 2^k entries; a {shifts, masks, table}
// object adds per-component shifts and masks in front of the table. Without a map (or with a
// plain table), a 16- or 32-bit source still gets component masks that narrow or widen its
// components to what the destination or the table wants.
#include "bitBltColorMaps.h"

namespace bitBltPlugin {

namespace {

// Clearing the lowest set bit leaves 0 for a power of two; n = 0 passes too, as the AND with 0 is
// 0.
bool isPowerOfTwoOrZero(uint32_t n) { return (n & (n - 1)) == 0; }

// A word array used as the lookup table; nil leaves the table out. False for anything else.
bool loadColorTable(pemraxOop table) {
  // Flags and bits per colour stay as loadColorMap reset them, so pixels skip the lookup.
  if (table == vm->nilOop()) return true;
  if (vm->isSmallIntegerOop(table) || !vm->hasWordFormat(table)) return false;
  uint32_t n = static_cast<uint32_t>(vm->slotCountOf(table));
  if (!isPowerOfTwoOrZero(n)) return false;
  bb.colorMapTable = static_cast<uint32_t*>(vm->bodyPointerOf(table));
  // A power-of-two size lets this mask wrap any pixel value into the table. For n = 0 it becomes
  // all ones, but colorMapIndexed stays clear then, so the table is not read.
  bb.colorMapMask = n - 1;
  bb.colorMapFlags |= colorMapPresent | (n > 0 ? colorMapIndexed : 0);
  // 512 entries are indexed by 3 bits for each of three components, 4096 by 4 and 32768 by 5.
  // Other sizes give 0, which leaves the choice to the destination depth.
  bb.colorMapBitsPerColor = n == 512 ? 3 : n == 4096 ? 4 : n == 32768 ? 5 : 0;
  return true;
}

// Shifts or masks: nil, or a word array of exactly four words.
enum class Quad { missing, present, bad };
// Fills `into` only when the result is present; otherwise the caller's array stays uninitialised
// and must not be read.
Quad loadQuad(pemraxOop object, uint32_t* into) {
  if (object == vm->nilOop()) return Quad::missing;
  if (vm->isSmallIntegerOop(object) || !vm->hasWordFormat(object) || vm->slotCountOf(object) != 4) return Quad::bad;
  const uint32_t* words = static_cast<const uint32_t*>(vm->bodyPointerOf(object));
  for (int i = 0; i < 4; i++) into[i] = words[i];
  return Quad::present;
}

bool isIdentityComponentMap(const int32_t* shifts, const uint32_t* masks) {
  return shifts[0] == 0 && shifts[1] == 0 && shifts[2] == 0 && shifts[3] == 0 && masks[0] == 0xFF0000u &&
         masks[1] == 0xFF00u && masks[2] == 0xFFu && masks[3] == 0xFF000000u;
}

}  // namespace

bool loadColorMap(pemraxOop bitBlt) {
  // bb outlives a single load, so flags from an earlier map must be cleared before any early
  // return.
  bb.colorMapFlags = 0;
  bb.colorMapBitsPerColor = 0;
  bb.colorMapMask = 0;
  bb.colorMapTable = nullptr;
  pemraxOop map = vm->slotValue(14, bitBlt);
  if (map == vm->nilOop()) {
    setupDefaultComponentMasks();
    return true;
  }
  if (vm->isSmallIntegerOop(map)) return false;
  if (vm->hasWordFormat(map)) {
    if (!loadColorTable(map)) return false;
    // Must follow loadColorTable, which sets the bits per colour that the masks are built for.
    setupDefaultComponentMasks();
    return true;
  }
  if (!vm->hasPointerFormat(map) || vm->slotCountOf(map) < 3) return false;
  uint32_t shifts[4], masks[4];
  Quad haveShifts = loadQuad(vm->slotValue(0, map), shifts);
  Quad haveMasks = loadQuad(vm->slotValue(1, map), masks);
  if (haveShifts == Quad::bad || haveMasks == Quad::bad) {
    vm->primitiveFailAlways();
    return false;
  }
  if (!loadColorTable(vm->slotValue(2, map))) return false;
  bb.colorMapFlags |= colorMapPresent | colorMapNewStyle;
  // If only one of the two is given, it is ignored and the load still succeeds.
  if (haveShifts == Quad::present && haveMasks == Quad::present) {
    for (int i = 0; i < 4; i++) bb.colorMapShiftTable[i] = static_cast<int32_t>(shifts[i]);
    for (int i = 0; i < 4; i++) bb.colorMapMaskTable[i] = masks[i];
    // Leaving the flag clear for an identity map spares each pixel the four shifts.
    if (!isIdentityComponentMap(bb.colorMapShiftTable, bb.colorMapMaskTable)) bb.colorMapFlags |= colorMapShiftsMasks;
  }
  return true;
}

// Needs both depths in bb already. With equal widths, such as 16 to 16 bits without a table, it
// sets no flag and pixels pass unchanged.
void setupDefaultComponentMasks() {
  if (bb.sourceDepth != 16 && bb.sourceDepth != 32) return;
  int32_t b = bb.colorMapBitsPerColor;
  if (b == 0) {
    if (bb.destDepth == 16) b = 5;
    else if (bb.destDepth == 32) b = 8;
    else return;
  }
  int32_t a = bb.sourceDepth == 16 ? 5 : 8;
  if (a != b) buildComponentMasks(a, b);
}

void buildComponentMasks(int32_t a, int32_t b) {
  int32_t d = b - a;
  // m covers the narrower component, so narrowing keeps the high bits. For a = 8, b = 5: d = -3, m
  // = 31, the masks are 0xF80000, 0xF800 and 0xF8, and the shifts -9, -6 and -3 pack them into 15
  // bits. Widening 5 to 8 turns 31 into 248, as the low bits stay 0.
  uint32_t m = d > 0 ? (1u << a) - 1 : (1u << b) - 1;
  if (d > 0) {
    bb.colorMapMaskTable[0] = m << (2 * a);
    bb.colorMapMaskTable[1] = m << a;
    bb.colorMapMaskTable[2] = m;
  } else {
    bb.colorMapMaskTable[0] = m << (2 * a - d);
    bb.colorMapMaskTable[1] = m << (a - d);
    bb.colorMapMaskTable[2] = m << -d;
  }
  // The fourth component is dropped, so converted pixels carry no alpha.
  bb.colorMapMaskTable[3] = 0;
  bb.colorMapShiftTable[0] = 3 * d;
  bb.colorMapShiftTable[1] = 2 * d;
  bb.colorMapShiftTable[2] = d;
  bb.colorMapShiftTable[3] = 0;
  bb.colorMapFlags |= colorMapPresent | colorMapShiftsMasks;
}

uint32_t mapPixelThroughColorMap(uint32_t pixel, uint32_t flags) {
  if ((flags & colorMapPresent) == 0) return pixel;
  uint32_t value = pixel;
  if (flags & colorMapShiftsMasks) {
    value = 0;
    for (int i = 0; i < 4; i++) value |= shiftBy(pixel & bb.colorMapMaskTable[i], bb.colorMapShiftTable[i]);
    // With the 8-to-5 masks, opaque black 0xFF000000 would come out as 0; it becomes 1, and a
    // table is then read at entry 1 instead of 0.
    if (value == 0 && pixel != 0) value = 1;
  }
  if (flags & colorMapIndexed) value = bb.colorMapTable[value & bb.colorMapMask];
  return value;
}

// ---- the fixed tables --------------------------------------------------------------------------

namespace {
constexpr uint32_t gray(uint32_t level) { return 0xFF000000u | level << 16 | level << 8 | level; }
constexpr uint8_t otherGrays[24] = {0x08, 0x10, 0x18, 0x28, 0x30, 0x38, 0x48, 0x50, 0x58, 0x68, 0x70, 0x78,
                                    0x87, 0x8F, 0x97, 0xA7, 0xAF, 0xB7, 0xC7, 0xCF, 0xD7, 0xE7, 0xEF, 0xF7};
struct Palette {
  uint32_t colors[256];
  constexpr Palette() : colors() {
    const uint32_t first[16] = {0, 0xFF000001u, 0xFFFFFFFFu, 0xFF808080u, 0xFFFF0000u, 0xFF00FF00u,
                                0xFF0000FFu, 0xFF00FFFFu, 0xFFFFFF00u, 0xFFFF00FFu, gray(0x20), gray(0x40),
                                gray(0x60), gray(0x9F), gray(0xBF), gray(0xDF)};
    for (int i = 0; i < 16; i++) colors[i] = first[i];
    for (int i = 0; i < 24; i++) colors[16 + i] = gray(otherGrays[i]);
    for (uint32_t r = 0; r < 6; r++) {
      for (uint32_t b = 0; b < 6; b++) {
        // Green varies fastest, then blue, then red: r = 5 with b = g = 0 lands at 220, and the
        // last entry is 40 + 180 + 30 + 5 = 255.
        for (uint32_t g = 0; g < 6; g++) colors[40 + 36 * r + 6 * b + g] = 0xFF000000u | (0x33 * r) << 16 | (0x33 * g) << 8 | 0x33 * b;
      }
    }
    colors[40] = 0xFF000001u;  // black that is not transparent
  }
};
constexpr Palette palette;
}  // namespace

const uint32_t colorTable8To32[256] = {
#define P(i) palette.colors[i]
#define P8(i) P(i), P(i + 1), P(i + 2), P(i + 3), P(i + 4), P(i + 5), P(i + 6), P(i + 7)
#define P64(i) P8(i), P8(i + 8), P8(i + 16), P8(i + 24), P8(i + 32), P8(i + 40), P8(i + 48), P8(i + 56)
  P64(0), P64(64), P64(128), P64(192),
#undef P64
#undef P8
#undef P
};

// Each value from 0 to 15 occurs once, so a threshold t raises exactly t of the 16 cells.
const uint8_t ditherMatrix4x4[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
const uint8_t ditherThresholds[8] = {0, 2, 4, 6, 8, 12, 14, 16};
// One below the plain five-bit value, except at 0, so that adding the dither step cannot exceed
// 31.
const uint8_t ditherValues[32] = {0,  0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                                  15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
uint8_t ditherTable16[16][256];

// Must run before alphaBlend32To16Dithered, which reads the table. For c = 100 the base is
// ditherValues[12] = 11 and the threshold is 8, so k below 8 gives 12 and the rest 11.
void fillDitherTable() {
  for (int k = 0; k < 16; k++) {
    for (int c = 0; c < 256; c++) {
      ditherTable16[k][c] = static_cast<uint8_t>(ditherValues[c >> 3] + (k < ditherThresholds[c & 7] ? 1 : 0));
    }
  }
}

}  // namespace bitBltPlugin
