// The copy loops of copyBits, run on the loaded and clipped state with the edge masks, nWords,
// destIndex and destDelta set up (and, for the same-depth loop, skew, preload, sourceIndex and
// sourceDelta). They touch no word outside the rows of the transfer.
#pragma once
#include "bitBltRules.h"
#include "bitBltState.h"

namespace bitBltPlugin {

// The halftone word of a destination row: all ones without a halftone.
inline uint32_t halftoneWordAt(int64_t row) {
  if (bb.noHalftone) return allOnes;
  int64_t h = bb.halftoneHeight;
  int64_t i = row % h;
  return bb.halftoneBase[i < 0 ? i + h : i];
}

// One row of the clipped rectangle (dx, transferWidth, the edge masks and nWords as set up) made
// of pixels that nextPixel() answers left to right, gathered into destination words and merged:
// the rule gets the whole destination word under a full mask and (mask & word) under an edge
// mask. Shared by the converting loop and the warp, whose pixels come from a sampler.
template <typename NextPixel>
inline void mergeGatheredRow(uint32_t* dst, uint32_t halftone, NextPixel&& nextPixel) {
  const int32_t dppw = bb.destPixelsPerWord, depth = bb.destDepth, w = bb.transferWidth, nWords = bb.nWords;
  const RuleFunction merge = ruleTable[bb.combinationRule];
  if (dppw == 1 && bb.combinationRule == 3 && halftone == allOnes) {
    bb.destMask = allOnes;  // 32 bits: every word is one pixel under a full mask
    for (int32_t i = 0; i < w; i++) dst[i] = nextPixel();
    return;
  }
  const uint32_t pixelMask = pixelMaskByDepth[depth];
  const bool msb = bb.destMSB;
  const int32_t dxLow = bb.dx & (dppw - 1);
  const int32_t firstCount = w < dppw - dxLow ? w : dppw - dxLow, lastCount = ((bb.dx + w - 1) & (dppw - 1)) + 1;
  const int32_t firstShift = msb ? 32 - dxLow * depth - depth : dxLow * depth, step = msb ? -depth : depth;
  for (int32_t i = 0; i < nWords; i++, dst++) {
    int32_t count = i == 0 ? firstCount : i == nWords - 1 ? lastCount : dppw;
    int32_t shift = i == 0 ? firstShift : msb ? 32 - depth : 0;
    uint32_t gathered = 0;
    for (int32_t n = 0; n < count; n++, shift += step) gathered |= (nextPixel() & pixelMask) << shift;
    uint32_t mask = i == 0 ? bb.mask1 : i == nWords - 1 ? bb.mask2 : allOnes;
    bb.destMask = mask;
    uint32_t old = *dst;
    if (mask == allOnes) {
      *dst = merge(halftone & gathered, old);
    } else {
      *dst = (merge(halftone & gathered, old & mask) & mask) | (old & ~mask);
    }
  }
}

void blitWordsSameDepth();
void blitHalftoneOnly();
void blitPixelsConverting();

// The rule-34 fast paths: a 32-bit source blended straight into a 32-, 16- or 8-bit destination.
void alphaBlend32To32Runs();
void alphaBlend32To16Dithered();
void alphaBlend32To8Mapped();

}  // namespace bitBltPlugin
