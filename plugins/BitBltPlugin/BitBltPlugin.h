// "BitBltPlugin": moves rectangles of pixels between Forms. The core reaches loadBitBltFrom,
// copyBits and copyBitsFromtoat by name through its proxy; the image through primitiveCopyBits
// (also the old primitive 96), primitiveDrawLoop (104), primitiveDisplayString and
// primitiveWarpBits (147).
#pragma once
#include "bitBltState.h"

namespace bitBltPlugin {

// ---- the module ------------------------------------------------------------------------------
const char* getModuleName();
pemraxInt setInterpreter(PemraxProxy* proxy);
pemraxInt initialiseModule();
void moduleUnloaded(const char* name);

// ---- primitives and exports, in the order of the export table -------------------------------
void primitiveCopyBits();
void primitiveDisplayString();
void primitiveDrawLoop();
void primitiveWarpBits();
pemraxInt loadBitBltFrom(pemraxOop bitBlt);
pemraxInt copyBits();
pemraxInt copyBitsFromtoat(pemraxInt startX, pemraxInt stopX, pemraxInt y);

// ---- the steps, for the other primitives of this module ------------------------------------
// Reads and checks the BitBlt object into bb; false refuses it.
bool loadBitBlt(pemraxOop bitBlt, bool warping);
// Clips the requested rectangle to the clip rectangle and (unless noSource) the source Form.
void clipBlitRectangle();
// The loaded copy: clip, lock, copy, affected rectangle, unlock. Fails the primitive on a failed
// lock or a bad constant alpha.
void performCopy();
// mask1, mask2, nWords, hDir = vDir = 1, destIndex and destDelta for the clipped rectangle.
void setUpDestinationMasks();
bool lockBlitSurfaces();
void unlockBlitSurfaces();
// A SmallInteger, nil (then `missing`), or a Float in the 32-bit range truncated toward zero.
bool readInteger(pemraxOop object, int64_t missing, int64_t* value);

}  // namespace bitBltPlugin
