// The warp loop of primitiveWarpBits: the clipped destination rectangle filled from a
// quadrilateral of the source given in 14-bit fixed point, one sample per pixel or the average of
// n x n samples.
#pragma once
#include "bitBltState.h"

namespace bitBltPlugin {

// Runs on the loaded, clipped, locked state with the destination masks set up. Reads the corners
// from the WarpBlt object (at least 27 slots) and, with two arguments, the smoothing and the
// source map from the stack; false (nothing drawn) when one of them is unusable.
bool warpLoop(pemraxOop warpBlt, pemraxInt argumentCount);

}  // namespace bitBltPlugin
