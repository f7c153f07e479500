// The 41 combination rules, one function each, in a table indexed by the rule. The boolean rules
// are single expressions on whole words. The partitioned rules work on whole words too: the
// partitions of a word are split into two groups with a free bit above every partition, so one
// 64-bit add or subtract computes every partition of a group at once and the free bits catch the
// carries that decide saturation and comparisons.
#include "bitBltRules.h"

#include "bitBltState.h"

namespace bitBltPlugin {

namespace {

// Two groups of partitions (each with free bits above its partitions) and their width.
struct Partitions {
  // The two groups never overlap, so results computed per group can be ORed together. In a group
  // that reaches bit 31, the topmost free bit is bit 32, which is why the sums are done in 64
  // bits.
  uint32_t groupA, groupB;
  int width;
};

Partitions partitionsOf(int32_t depth) {
  switch (depth) {
    case 1: return {0x55555555u, 0xAAAAAAAAu, 1};
    case 2: return {0x33333333u, 0xCCCCCCCCu, 2};
    case 4: return {0x0F0F0F0Fu, 0xF0F0F0F0u, 4};
    case 8: return {0x00FF00FFu, 0xFF00FF00u, 8};
    case 16: return {0x7C1F7C1Fu, 0x03E003E0u, 5};  // blue and red of both halves; green
    default: return {0x00FF00FFu, 0x0000FF00u, 8};  // 32: blue and red; green
  }
}

// The bit above every partition of a group, and every bit of the partitions whose free bit is set.
inline uint64_t carryBits(uint32_t group) { return (static_cast<uint64_t>(group) << 1) & ~static_cast<uint64_t>(group); }
// A free bit minus itself shifted down by the width fills exactly the partition below it: at width
// 8, 0x100 - 0x01 = 0xFF. Free bits that are clear contribute nothing, so the other partitions
// stay 0.
inline uint64_t spread(uint64_t carries, int width) { return carries - (carries >> width); }

// Saturating add of one group. At width 8, 0xF0 + 0x20 = 0x110; the free bit 0x100 spreads to
// 0xFF, and ORing that in before masking leaves 0xFF. Without a carry the plain sum passes
// through.
uint32_t addGroup(uint32_t s, uint32_t d, uint32_t group, int width) {
  uint64_t sum = static_cast<uint64_t>(s & group) + (d & group);
  uint64_t overflow = sum & carryBits(group);
  return static_cast<uint32_t>((sum | spread(overflow, width)) & group);
}

// The partitions of the group where s >= d, all their bits set.
uint32_t atLeastGroup(uint32_t s, uint32_t d, uint32_t group, int width) {
  uint64_t carries = carryBits(group);
  // Setting the free bits first gives every partition its own bit to borrow from, so no borrow
  // reaches a neighbour. The bit survives exactly when s >= d: 0x107 - 5 keeps it, 0x105 - 7 =
  // 0xFE loses it, and equal values keep it.
  uint64_t difference = ((s & group) | carries) - (d & group);
  return static_cast<uint32_t>(spread(difference & carries, width)) & group;
}

// Computes both differences and picks, per partition, the one that did not borrow. For s = 3 and d
// = 10 at width 8, s - d loses its free bit, so the 7 from d - s is taken.
uint32_t absDifferenceGroup(uint32_t s, uint32_t d, uint32_t group, int width) {
  uint64_t carries = carryBits(group);
  uint64_t sMinusD = ((s & group) | carries) - (d & group);
  uint64_t dMinusS = ((d & group) | carries) - (s & group);
  uint32_t ge = static_cast<uint32_t>(spread(sMinusD & carries, width)) & group;
  return ((static_cast<uint32_t>(sMinusD) & ge) | (static_cast<uint32_t>(dMinusS) & ~ge)) & group;
}

// Every pixel of the word that is not 0, all its bits set.
constexpr uint32_t lowBitOfEveryPixel(int32_t depth) {
  return depth == 1 ? 0xFFFFFFFFu : depth == 2 ? 0x55555555u : depth == 4 ? 0x11111111u
       : depth == 8 ? 0x01010101u : depth == 16 ? 0x00010001u : 1u;
}
// Smears each pixel's bits down into its lowest bit, then multiplies that flag by the pixel mask
// to fill the pixel. The shifts add up to depth - 1, so bits of the pixel above never reach the
// low bit. At depth 8, 0x00400000 gives flag 0x00010000 and result 0x00FF0000.
uint32_t nonZeroPixels(uint32_t word, int32_t depth) {
  uint32_t x = word;
  for (int shift = 1; shift < depth; shift <<= 1) x |= x >> shift;
  uint32_t flags = x & lowBitOfEveryPixel(depth);
  return flags * pixelMaskByDepth[depth];
}
// The XOR is 0 in just those pixels where s and d agree.
uint32_t equalPixels(uint32_t s, uint32_t d, int32_t depth) { return ~nonZeroPixels(s ^ d, depth); }

inline uint32_t absDiff(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

// Rules 22 and 32: the differing pixels at depths 1-8, the colour components' differences at 16
// and 32; only pixels inside destMask when `masked`.
uint32_t countPixels(uint32_t s, uint32_t d, bool masked) {
  // The destination word is returned unchanged, so storing it has no effect; the result is what
  // gathers in bitCount. The masked variant relies on destMask being set before the rule is
  // called, as mergeGatheredRow does.
  int32_t depth = bb.destDepth;
  uint32_t pixelMask = pixelMaskByDepth[depth];
  uint64_t count = 0;
  for (int shift = 0; shift < 32; shift += depth) {
    if (masked && ((pixelMask << shift) & bb.destMask) == 0) continue;
    uint32_t sp = (s >> shift) & pixelMask, dp = (d >> shift) & pixelMask;
    if (depth <= 8) {
      count += sp != dp;
    } else if (depth == 16) {
      // Steps through three 5-bit components and leaves out bit 15; the 32-bit case below likewise
      // leaves out the alpha byte.
      for (int c = 0; c < 15; c += 5) count += absDiff((sp >> c) & 31, (dp >> c) & 31);
    } else {
      for (int c = 0; c < 24; c += 8) count += absDiff((sp >> c) & 255, (dp >> c) & 255);
    }
  }
  // Added rather than assigned, because the rule runs once per word and the total spans the words
  // of a transfer.
  bb.bitCount += count;
  return d;
}

// Rules 23 and 33: the destination pixels counted into the lookup table.
uint32_t tallyPixels(uint32_t d, bool masked) {
  // Counting needs a map that is present and has a lookup table; otherwise the rule does nothing.
  // The table's entries serve as the counters, so this rule writes into the colour map.
  if ((bb.colorMapFlags & (colorMapPresent | colorMapIndexed)) != (colorMapPresent | colorMapIndexed)) return d;
  int32_t depth = bb.destDepth;
  uint32_t pixelMask = pixelMaskByDepth[depth];
  for (int shift = 0; shift < 32; shift += depth) {
    if (masked && ((pixelMask << shift) & bb.destMask) == 0) continue;
    uint32_t p = (d >> shift) & pixelMask, value = p;
    if (depth >= 16) {
      int a = depth == 16 ? 5 : 8, b = bb.colorMapBitsPerColor;
      if (b >= a) {
        value = depth == 16 ? p & 0x7FFF : p & 0xFFFFFF;
      } else {
        uint32_t m = (1u << a) - 1, lose = static_cast<uint32_t>(a - b);
        // Keeps the top b bits of each component and packs them together. For 0x00FF8040 with b =
        // 5 the components become 31, 16 and 8, giving index 31 * 1024 + 16 * 32 + 8 = 32264.
        value = (((p >> (2 * a)) & m) >> lose) << (2 * b) | (((p >> a) & m) >> lose) << b | ((p & m) >> lose);
        // A pixel that is not 0 but reduces to 0 is moved to index 1, which keeps it apart from
        // true 0 pixels.
        if (value == 0 && p != 0) value = 1;
      }
    }
    bb.colorMapTable[value & bb.colorMapMask]++;
  }
  return d;
}

// Weighted mean rounded up, for alpha from 0 to 255: alpha 0 gives dc exactly, 255 gives sc
// exactly, and sc = 1, dc = 0, alpha = 1 gives 255 / 255 = 1. The result never exceeds the larger
// input, so it stays within its component.
inline uint32_t blend255(uint32_t sc, uint32_t dc, uint32_t alpha) { return (sc * alpha + dc * (255 - alpha) + 254) / 255; }

// Blends with the one alpha in sourceAlpha instead of an alpha per pixel. At 32 bits the alpha
// byte is blended like the colours; at depths other than 16 and 32 the destination is left as it
// is.
uint32_t constantAlpha(uint32_t s, uint32_t d, bool paint) {
  uint32_t c = bb.sourceAlpha;
  if (bb.destDepth == 32) {
    if (paint && s == 0) return d;
    uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8) result |= blend255((s >> shift) & 255, (d >> shift) & 255, c) << shift;
    return result;
  }
  if (bb.destDepth != 16) return d;
  uint32_t result = d;
  for (int half = 0; half < 32; half += 16) {
    // A half outside the edge mask is skipped and keeps its destination bits. A half that is
    // blended comes out with bit 15 clear, since only the three components are put into pixel.
    if (((0xFFFFu << half) & bb.destMask) == 0) continue;
    uint32_t sp = (s >> half) & 0xFFFF, dp = (d >> half) & 0xFFFF;
    if (paint && sp == 0) continue;
    uint32_t pixel = 0;
    for (int comp = 0; comp < 15; comp += 5) pixel |= (blend255((sp >> comp) & 31, (dp >> comp) & 31, c) & 31) << comp;
    result = (result & ~(0xFFFFu << half)) | (pixel << half);
  }
  return result;
}

// ---- the rules ---------------------------------------------------------------------------------

uint32_t clearWord(uint32_t, uint32_t) { return 0; }
uint32_t bitAnd(uint32_t s, uint32_t d) { return s & d; }
uint32_t bitAndInvert(uint32_t s, uint32_t d) { return s & ~d; }
uint32_t sourceWord(uint32_t s, uint32_t) { return s; }
uint32_t bitInvertAnd(uint32_t s, uint32_t d) { return ~s & d; }
uint32_t destinationWord(uint32_t, uint32_t d) { return d; }
uint32_t bitXor(uint32_t s, uint32_t d) { return s ^ d; }
uint32_t bitOr(uint32_t s, uint32_t d) { return s | d; }
uint32_t bitInvertAndInvert(uint32_t s, uint32_t d) { return ~s & ~d; }
uint32_t bitInvertXor(uint32_t s, uint32_t d) { return ~s ^ d; }
uint32_t bitInvertDestination(uint32_t, uint32_t d) { return ~d; }
uint32_t bitOrInvert(uint32_t s, uint32_t d) { return s | ~d; }
uint32_t bitInvertSource(uint32_t s, uint32_t) { return ~s; }
uint32_t bitInvertOr(uint32_t s, uint32_t d) { return ~s | d; }
uint32_t bitInvertOrInvert(uint32_t s, uint32_t d) { return ~s | ~d; }
// Plain 32-bit addition that wraps, with no regard for pixels: at depth 8, 0x000000FF + 1 =
// 0x00000100 carries into the next pixel. rgbAdd is the rule that keeps pixels apart.
uint32_t addWord(uint32_t s, uint32_t d) { return s + d; }
uint32_t subWord(uint32_t s, uint32_t d) { return s - d; }
uint32_t rgbAdd(uint32_t s, uint32_t d) { return partitionedAddSaturating(s, d, bb.destDepth); }
uint32_t rgbDiff(uint32_t s, uint32_t d) { return partitionedAbsDifference(s, d, bb.destDepth); }
uint32_t pixelCount(uint32_t s, uint32_t d) { return countPixels(s, d, false); }
uint32_t tally(uint32_t, uint32_t d) { return tallyPixels(d, false); }

// Takes the word as one ARGB pixel without consulting destDepth. With alpha 128, a source byte of
// 200 over 100 gives (25600 + 12700 + 254) / 255 = 151.
uint32_t alphaBlend(uint32_t s, uint32_t d) {
  uint32_t alpha = s >> 24;
  if (alpha == 0) return d;
  if (alpha == 255) return s;
  uint32_t result = 0;
  for (int shift = 0; shift < 24; shift += 8) result |= blend255((s >> shift) & 255, (d >> shift) & 255, alpha) << shift;
  uint32_t destAlpha = d >> 24;
  // The alpha byte is blended as if the source component were 255, so it moves towards opaque:
  // alpha 128 over a destination alpha of 0 gives 128.
  return result | ((destAlpha * (255 - alpha) + 255 * alpha + 254) / 255) << 24;
}

// Source pixels of 0 are transparent. At depth 8, 0x00120000 over 0xAAAAAAAA gives 0xAA12AAAA.
uint32_t paint(uint32_t s, uint32_t d) {
  if (s == 0) return d;
  uint32_t opaque = nonZeroPixels(s, bb.destDepth);
  return (s & opaque) | (d & ~opaque);
}
uint32_t erase(uint32_t s, uint32_t d) { return d & ~nonZeroPixels(s, bb.destDepth); }
uint32_t rgbMax(uint32_t s, uint32_t d) { return partitionedMax(s, d, bb.destDepth); }
uint32_t rgbMin(uint32_t s, uint32_t d) { return partitionedMin(s, d, bb.destDepth); }
// Inverting the whole word also flips bit 15 or the alpha byte, but partitionedMin masks those
// out.
uint32_t rgbMinInvert(uint32_t s, uint32_t d) { return partitionedMin(~s, d, bb.destDepth); }
uint32_t alphaBlendConst(uint32_t s, uint32_t d) { return constantAlpha(s, d, false); }
uint32_t alphaPaintConst(uint32_t s, uint32_t d) { return constantAlpha(s, d, true); }
uint32_t pixelCountMasked(uint32_t s, uint32_t d) { return countPixels(s, d, true); }
uint32_t tallyMasked(uint32_t, uint32_t d) { return tallyPixels(d, true); }
uint32_t rgbMul(uint32_t s, uint32_t d) { return partitionedMultiply(s, d, bb.destDepth); }

// Reverses the order of the pixels within the word and ignores the source: at depth 8, 0x11223344
// becomes 0x44332211.
uint32_t pixelSwap(uint32_t, uint32_t d) {
  int32_t depth = bb.destDepth;
  if (depth == 32) return d;
  uint32_t mask = pixelMaskByDepth[depth], result = 0;
  for (int low = 0, high = 32 - depth; high >= 0; low += depth, high -= depth) result |= ((d >> low) & mask) << high;
  return result;
}

// Clears the destination pixels that equal the source pixel in the same place: at depth 8, s =
// 0x11223344 and d = 0x11993355 give 0x00990055.
uint32_t pixelClear(uint32_t s, uint32_t d) {
  if (bb.destDepth == 32) return s != d ? d : 0;
  return d & ~equalPixels(s, d, bb.destDepth);
}

// Fills in the source's alpha only where a 32-bit destination pixel has colour but alpha 0. A
// pixel that is entirely 0 stays 0, and an alpha already present is kept.
uint32_t fixAlpha(uint32_t s, uint32_t d) {
  if (bb.destDepth != 32 || d == 0 || (d & 0xFF000000u) != 0) return d;
  return d | (s & 0xFF000000u);
}

}  // namespace

// ---- partitioned arithmetic -----------------------------------------------------------------------

uint32_t partitionedAddSaturating(uint32_t s, uint32_t d, int32_t depth) {
  Partitions p = partitionsOf(depth);
  return addGroup(s, d, p.groupA, p.width) | addGroup(s, d, p.groupB, p.width);
}

uint32_t partitionedAbsDifference(uint32_t s, uint32_t d, int32_t depth) {
  Partitions p = partitionsOf(depth);
  return absDifferenceGroup(s, d, p.groupA, p.width) | absDifferenceGroup(s, d, p.groupB, p.width);
}

uint32_t partitionedMax(uint32_t s, uint32_t d, int32_t depth) {
  Partitions p = partitionsOf(depth);
  uint32_t ge = atLeastGroup(s, d, p.groupA, p.width) | atLeastGroup(s, d, p.groupB, p.width);
  // The final mask is needed because ~ge is also set in bits that belong to no partition, where d
  // would otherwise show through.
  return ((s & ge) | (d & ~ge)) & (p.groupA | p.groupB);
}

uint32_t partitionedMin(uint32_t s, uint32_t d, int32_t depth) {
  Partitions p = partitionsOf(depth);
  uint32_t ge = atLeastGroup(s, d, p.groupA, p.width) | atLeastGroup(s, d, p.groupB, p.width);
  return ((d & ge) | (s & ~ge)) & (p.groupA | p.groupB);
}

uint32_t partitionedMultiply(uint32_t s, uint32_t d, int32_t depth) {
  Partitions p = partitionsOf(depth);
  uint32_t partitions = p.groupA | p.groupB, mask = (1u << p.width) - 1, result = 0;
  for (int shift = 0; shift < 32;) {
    if (((partitions >> shift) & 1) == 0) {  // bit 15 of a 16-bit pixel, the alpha byte
      shift++;
      continue;
    }
    uint32_t sp = (s >> shift) & mask, dp = (d >> shift) & mask;
    // The + 1 and - 1 make a full component neutral without a division: 255 times 128 is (256 *
    // 129 - 1) >> 8 = 128. A 0 on either side gives 0.
    result |= ((((sp + 1) * (dp + 1)) - 1) >> p.width) << shift;
    shift += p.width;
  }
  return result;
}

namespace {
uint32_t alphaOver(uint32_t s, uint32_t d) { return premultipliedOver(s, d); }
}  // namespace

// The position is the rule number, and callers index with combinationRule directly, so it must be
// 0 to 40 and the order must not change. In rules 0 to 14 the number is the truth table: 1 stands
// for s and d both set, 2 for s alone, 4 for d alone, 8 for neither; bitXor is 2 + 4 = 6. Rule 15
// breaks the pattern and keeps the destination.
const RuleFunction ruleTable[ruleCount] = {
  clearWord, bitAnd, bitAndInvert, sourceWord, bitInvertAnd,                       // 0-4
  destinationWord, bitXor, bitOr, bitInvertAndInvert, bitInvertXor,               // 5-9
  bitInvertDestination, bitOrInvert, bitInvertSource, bitInvertOr, bitInvertOrInvert,  // 10-14
  destinationWord, destinationWord, destinationWord, addWord, subWord,            // 15-19
  rgbAdd, rgbDiff, pixelCount, tally, alphaBlend,                                  // 20-24
  paint, erase, rgbMax, rgbMin, rgbMinInvert,                                      // 25-29
  alphaBlendConst, alphaPaintConst, pixelCountMasked, tallyMasked, alphaOver,      // 30-34
  alphaOver, alphaOver, rgbMul, pixelSwap, pixelClear,                             // 35-39
  fixAlpha,                                                                        // 40
};

}  // namespace bitBltPlugin
