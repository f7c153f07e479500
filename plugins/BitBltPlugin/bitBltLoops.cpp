// The copy loops. The same-depth and halftone-only loops work a word at a time; the converting
// loop gathers pixels into destination words; the rule-34 fast paths walk pixels. None reads or
// writes a word outside the rows of the transfer: where the Parts' loops would fetch one source
// word beyond the pixels of a row (the word after the last, or before the first when running
// right to left), the same-depth loop uses 0 for that word (its pixels lie outside the edge mask)
// and the converting loop fetches a word only when a pixel of it is still wanted.
#include "bitBltLoops.h"

#include <cstring>

#include "bitBltColorMaps.h"
#include "bitBltRules.h"

namespace bitBltPlugin {

namespace {

inline void mergeWord(uint32_t* word, uint32_t value, uint32_t mask, RuleFunction rule) {
  bb.destMask = mask;
  uint32_t old = *word;
  uint32_t merged = rule(value, old);
  *word = mask == allOnes ? merged : (merged & mask) | (old & ~mask);
}

inline int32_t floorDivide(int32_t a, int32_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

void blitWordsSameDepth() {
  // The aligned word is (prev & ~skewMask) shifted by unskew | (this & skewMask) shifted by skew;
  // each shift is split into a left and a right amount, one of them 0, so no branch is left.
  int32_t skew = bb.skew;
  uint32_t skewMask;
  int prevLeft = 0, prevRight = 0, thisLeft = 0, thisRight = 0;
  if (skew == -32) {
    skewMask = 0;  // preload with no real skew: each word is the one read before it
  } else if (skew < 0) {
    skewMask = allOnes << -skew;
    prevLeft = skew + 32;
    thisRight = -skew;
  } else if (skew > 0) {
    skewMask = allOnes >> skew;
    prevRight = 32 - skew;
    thisLeft = skew;
  } else {
    skewMask = allOnes;
  }
  auto align = [=](uint32_t prev, uint32_t next) {
    return (((prev & ~skewMask) << prevLeft) >> prevRight) | (((next & skewMask) << thisLeft) >> thisRight);
  };

  const int32_t rule = bb.combinationRule, hDir = bb.hDir, nWords = bb.nWords;
  const RuleFunction merge = ruleTable[rule];
  const bool preload = bb.preload;
  // Source words holding pixels of one row; the loop reads preload + nWords of them, at most one
  // more than there are.
  int32_t ppw = bb.sourcePixelsPerWord, w = bb.transferWidth, sx = bb.sx;
  int32_t spanWords = hDir > 0 ? floorDivide(sx + w - 1, ppw) - sx / ppw + 1 : sx / ppw - floorDivide(sx - w + 1, ppw) + 1;
  const bool lastReadInside = (preload ? 1 : 0) + nWords <= spanWords;
  // Rule 3 without skew or halftone moves words: from the one read before (preload) left to
  // right, from the one just read right to left.
  const bool plainMove = rule == 3 && bb.noHalftone && (hDir > 0 ? skewMask == 0 : skewMask == allOnes);

  uint32_t* src = bb.sourceIndex;
  uint32_t* dst = bb.destIndex;
  int64_t halftoneRow = bb.dy;
  for (int32_t row = 0; row < bb.transferHeight; row++, halftoneRow += bb.vDir) {
    uint32_t halftone = halftoneWordAt(halftoneRow);
    int32_t readsLeft = (preload ? 1 : 0) + nWords;
    auto fetch = [&]() -> uint32_t {
      uint32_t word = (--readsLeft > 0 || lastReadInside) ? *src : 0;
      src += hDir;
      return word;
    };
    uint32_t prev = preload ? fetch() : 0;
    uint32_t next = fetch();
    mergeWord(dst, halftone & align(prev, next), bb.mask1, merge);
    dst += hDir;
    prev = next;
    int32_t middle = nWords - 2;
    if (middle > 0) {
      bb.destMask = allOnes;
      if (plainMove) {
        if (hDir > 0) {
          // dst takes the words from the one already read (prev) on: src - 1 .. src + middle - 2
          std::memmove(dst, src - 1, static_cast<size_t>(middle) * 4);
          prev = src[middle - 1];
        } else {
          std::memmove(dst - (middle - 1), src - (middle - 1), static_cast<size_t>(middle) * 4);
          prev = src[-(middle - 1)];
        }
        src += hDir * middle;
        dst += hDir * middle;
        readsLeft -= middle;
      } else if (rule == 3 && hDir > 0 && skewMask != 0 && skewMask != allOnes) {
        // Left to right with a real skew: each word is a 64-bit window over two source words,
        // one double-width shift per word.
        if (skew < 0) {  // (prev << 32 + skew) | (next >> -skew)
          for (int32_t i = 0; i < middle; i++) {
            next = src[i];
            dst[i] = halftone & static_cast<uint32_t>(((static_cast<uint64_t>(prev) << 32) | next) >> -skew);
            prev = next;
          }
        } else {  // (prev >> 32 - skew) | (next << skew)
          for (int32_t i = 0; i < middle; i++) {
            next = src[i];
            dst[i] = halftone & static_cast<uint32_t>(((static_cast<uint64_t>(next) << 32) | prev) >> (32 - skew));
            prev = next;
          }
        }
        src += middle;
        dst += middle;
        readsLeft -= middle;
      } else if (rule == 3) {
        // the middle reads all lie inside the row
        for (int32_t i = 0; i < middle; i++, src += hDir, dst += hDir) {
          next = *src;
          *dst = halftone & align(prev, next);
          prev = next;
        }
        readsLeft -= middle;
      } else {
        for (int32_t i = 0; i < middle; i++, src += hDir, dst += hDir) {
          next = *src;
          *dst = merge(halftone & align(prev, next), *dst);
          prev = next;
        }
        readsLeft -= middle;
      }
    }
    if (nWords > 1) {
      next = fetch();
      mergeWord(dst, halftone & align(prev, next), bb.mask2, merge);
      dst += hDir;
    }
    src += bb.sourceDelta;
    dst += bb.destDelta;
  }
}

void blitHalftoneOnly() {
  const int32_t rule = bb.combinationRule, nWords = bb.nWords;
  const RuleFunction merge = ruleTable[rule];
  uint32_t* dst = bb.destIndex;
  for (int32_t row = 0; row < bb.transferHeight; row++) {
    uint32_t halftone = halftoneWordAt(static_cast<int64_t>(bb.dy) + row);
    mergeWord(dst++, halftone, bb.mask1, merge);
    bb.destMask = allOnes;
    for (int32_t i = 0; i < nWords - 2; i++, dst++) *dst = rule == 3 ? halftone : merge(halftone, *dst);
    if (nWords > 1) mergeWord(dst++, halftone, bb.mask2, merge);
    dst += bb.destDelta;
  }
}

void blitPixelsConverting() {
  const int32_t sourceDepth = bb.sourceDepth, sppw = bb.sourcePixelsPerWord;
  const uint32_t sourcePixelMask = pixelMaskByDepth[sourceDepth];
  const uint32_t flags = bb.colorMapFlags, plainFlags = flags & ~colorMapNewStyle;
  const bool sourceMSB = bb.sourceMSB;
  const int32_t sourceStep = sourceMSB ? -sourceDepth : sourceDepth;
  const int32_t sourceWords = bb.sourcePitch / 4, destWords = bb.destPitch / 4;
  const int32_t firstSourceShift = sourceMSB ? 32 - (bb.sx & (sppw - 1)) * sourceDepth - sourceDepth : (bb.sx & (sppw - 1)) * sourceDepth;

  for (int32_t row = 0; row < bb.transferHeight; row++) {
    const uint32_t* src = bb.sourceBits + static_cast<ptrdiff_t>(bb.sy + row) * sourceWords + bb.sx / sppw;
    uint32_t* dst = bb.destBits + static_cast<ptrdiff_t>(bb.dy + row) * destWords + bb.dx / bb.destPixelsPerWord;
    uint32_t sourceWord = *src;
    int32_t sourceShift = firstSourceShift, pixelsLeft = bb.transferWidth;
    mergeGatheredRow(dst, halftoneWordAt(static_cast<int64_t>(bb.dy) + row), [&]() {
      uint32_t pixel = (sourceWord >> sourceShift) & sourcePixelMask;
      if (plainFlags == (colorMapPresent | colorMapIndexed)) {
        pixel = bb.colorMapTable[pixel & bb.colorMapMask];
      } else if (flags != 0) {
        pixel = mapPixelThroughColorMap(pixel, flags);
      }
      --pixelsLeft;
      sourceShift += sourceStep;
      if (sourceShift < 0 || sourceShift > 31) {
        if (pixelsLeft > 0) sourceWord = *++src;  // never the word after the row's last pixel
        sourceShift += sourceMSB ? 32 : -32;
      }
      return pixel;
    });
  }
}

// ---- the rule-34 fast paths ------------------------------------------------------------------------

void alphaBlend32To32Runs() {
  const int32_t sourceWords = bb.sourcePitch / 4, destWords = bb.destPitch / 4, w = bb.transferWidth;
  for (int32_t row = 0; row < bb.transferHeight; row++) {
    const uint32_t* src = bb.sourceBits + static_cast<ptrdiff_t>(bb.sy + row) * sourceWords + bb.sx;
    uint32_t* dst = bb.destBits + static_cast<ptrdiff_t>(bb.dy + row) * destWords + bb.dx;
    int32_t x = 0;
    while (x < w) {
      uint32_t alpha = src[x] >> 24;
      if (alpha == 255) {
        int32_t start = x;
        while (x < w && (src[x] >> 24) == 255) x++;
        std::memcpy(dst + start, src + start, static_cast<size_t>(x - start) * 4);
      } else if (alpha == 0) {
        while (x < w && (src[x] >> 24) == 0) x++;
      } else {
        dst[x] = premultipliedOver(src[x], dst[x]);
        x++;
      }
    }
  }
}

namespace {
inline uint32_t dither16(uint32_t argb, int k) {
  const uint8_t* t = ditherTable16[k];
  return static_cast<uint32_t>(t[(argb >> 16) & 255]) << 10 | static_cast<uint32_t>(t[(argb >> 8) & 255]) << 5 | t[argb & 255];
}
}  // namespace

void alphaBlend32To16Dithered() {
  const int32_t sourceWords = bb.sourcePitch / 4, destWords = bb.destPitch / 4, w = bb.transferWidth;
  for (int32_t row = 0; row < bb.transferHeight; row++) {
    const uint32_t* src = bb.sourceBits + static_cast<ptrdiff_t>(bb.sy + row) * sourceWords + bb.sx;
    uint32_t* dstRow = bb.destBits + static_cast<ptrdiff_t>(bb.dy + row) * destWords;
    const uint8_t* phases = &ditherMatrix4x4[((bb.dy + row) & 3) * 4];
    for (int32_t col = 0; col < w; col++) {
      uint32_t s = src[col], alpha = s >> 24;
      if (alpha == 0) continue;
      int32_t x = bb.dx + col;
      uint32_t* word = dstRow + x / 2;
      int shift = ((x & 1) == 0) == bb.destMSB ? 16 : 0;
      int k = phases[(bb.sx + col) & 3];
      uint32_t pixel;
      if (alpha == 255) {
        pixel = dither16(s, k);
      } else {
        uint32_t d = (*word >> shift) & 0xFFFF;
        uint32_t wide = 0xFF000000u | ((d >> 10) & 31) << 19 | ((d >> 5) & 31) << 11 | (d & 31) << 3;
        pixel = dither16(premultipliedOver(s, wide), k);
      }
      if (pixel == 0) pixel = 1;
      *word = (*word & ~(0xFFFFu << shift)) | pixel << shift;
    }
  }
}

void alphaBlend32To8Mapped() {
  const int32_t sourceWords = bb.sourcePitch / 4, destWords = bb.destPitch / 4, w = bb.transferWidth;
  bool round = ((bb.dx + bb.dy) & 1) != 0;
  for (int32_t row = 0; row < bb.transferHeight; row++) {
    const uint32_t* src = bb.sourceBits + static_cast<ptrdiff_t>(bb.sy + row) * sourceWords + bb.sx;
    uint32_t* dstRow = bb.destBits + static_cast<ptrdiff_t>(bb.dy + row) * destWords;
    round = !round;
    for (int32_t col = 0; col < w; col++, round = !round) {
      uint32_t s = src[col];
      if (round) s = 0x1F1F1F1Fu + (s & ~0x1F1F1F1Fu);
      uint32_t alpha = s >> 24;
      if (alpha < 0x20) continue;
      int32_t x = bb.dx + col;
      uint32_t* word = dstRow + x / 4;
      int shift = bb.destMSB ? 24 - 8 * (x & 3) : 8 * (x & 3);
      uint32_t d = (*word >> shift) & 255;
      uint32_t value = alpha > 0xDF ? s : premultipliedOver(s, colorTable8To32[d]);
      uint32_t pixel = mapPixelThroughColorMap(value, bb.colorMapFlags) & 255;
      *word = (*word & ~(0xFFu << shift)) | pixel << shift;
    }
  }
}

}  // namespace bitBltPlugin
