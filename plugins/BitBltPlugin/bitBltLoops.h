// The copy loops of copyBits, run on the loaded and clipped state with the edge masks, nWords,
// destIndex and destDelta set up (and, for the same-depth loop, skew, preload, sourceIndex and
// sourceDelta). They touch no word outside the rows of the transfer.
#pragma once
#include "bitBltState.h"

namespace bitBltPlugin {

void blitWordsSameDepth();
void blitHalftoneOnly();
void blitPixelsConverting();

// The rule-34 fast paths: a 32-bit source blended straight into a 32-, 16- or 8-bit destination.
void alphaBlend32To32Runs();
void alphaBlend32To16Dithered();
void alphaBlend32To8Mapped();

}  // namespace bitBltPlugin
