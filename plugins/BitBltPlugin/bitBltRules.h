// The combination rules: each merges a source word into a destination word and answers the word
// to store (the copy loops apply the edge mask). The source word is the halftone word AND the
// aligned source word, or the halftone word alone without a source. Several rules read the
// loaded state: destDepth, destPixelsPerWord, destMask, the colour map, sourceAlpha, bitCount.
#pragma once
#include <cstdint>

namespace bitBltPlugin {

using RuleFunction = uint32_t (*)(uint32_t source, uint32_t destination);
constexpr int ruleCount = 41;
extern const RuleFunction ruleTable[ruleCount];

// Whole-word arithmetic on partitions: every pixel at depths 1-8, the three 5-bit components of
// each 16-bit pixel, the three colour bytes of a 32-bit pixel (bit 15 and the alpha byte come
// out 0).
uint32_t partitionedAddSaturating(uint32_t s, uint32_t d, int32_t depth);
uint32_t partitionedAbsDifference(uint32_t s, uint32_t d, int32_t depth);
uint32_t partitionedMax(uint32_t s, uint32_t d, int32_t depth);
uint32_t partitionedMin(uint32_t s, uint32_t d, int32_t depth);
uint32_t partitionedMultiply(uint32_t s, uint32_t d, int32_t depth);

// Rule 34 on one ARGB word: s + d * (255 - alpha of s) / 256 per byte, clamped; inline, for the
// fast paths' inner loops. Two bytes at a time: blue and red in one word, green and alpha in
// another, each lane with room for its product and for the carry of the sum, which saturates it.
inline uint32_t premultipliedOver(uint32_t s, uint32_t d) {
  const uint32_t lanes = 0x00FF00FFu, carries = 0x01000100u;
  uint32_t k = 255 - (s >> 24);
  uint32_t blueRed = (s & lanes) + ((((d & lanes) * k) >> 8) & lanes);
  uint32_t greenAlpha = ((s >> 8) & lanes) + (((((d >> 8) & lanes) * k) >> 8) & lanes);
  uint32_t c = blueRed & carries;
  blueRed = (blueRed | (c - (c >> 8))) & lanes;
  c = greenAlpha & carries;
  greenAlpha = (greenAlpha | (c - (c >> 8))) & lanes;
  return blueRed | greenAlpha << 8;
}

}  // namespace bitBltPlugin
