// Colour maps and pixel conversion: loading the three forms of the colorMap slot, the default
// component conversion between 16- and 32-bit pixels, mapping one pixel, and the fixed tables of
// the rule-34 fast paths (the 8-bit palette and the 32 -> 16-bit dither).
#pragma once
#include <cstdint>

#include "bitBltState.h"

namespace bitBltPlugin {

// Reads the colorMap slot of the BitBlt object into the state; false refuses the load.
bool loadColorMap(pemraxOop bitBlt);
void setupDefaultComponentMasks();
void buildComponentMasks(int32_t fromBits, int32_t toBits);

// The pixel through the component shifts and masks (a non-zero pixel never becomes 0) and then
// the lookup table, as the flags say.
uint32_t mapPixelThroughColorMap(uint32_t pixel, uint32_t flags);
// A shift by a signed amount: left when positive; 32 or more either way gives 0.
inline uint32_t shiftBy(uint32_t value, int32_t amount) {
  if (amount >= 0) return amount >= 32 ? 0 : value << amount;
  return amount <= -32 ? 0 : value >> -amount;
}

extern const uint32_t colorTable8To32[256];
extern const uint8_t ditherMatrix4x4[16];
extern const uint8_t ditherThresholds[8];
extern const uint8_t ditherValues[32];
extern uint8_t ditherTable16[16][256];
void fillDitherTable();

}  // namespace bitBltPlugin
