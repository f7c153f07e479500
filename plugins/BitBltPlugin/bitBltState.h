// The one loaded transfer of "BitBltPlugin", process-wide: loadBitBltFrom fills it, copyBits
// consumes it, and callers in other modules rely on it surviving between the two calls (the 2-D
// renderer loads once and copies once per scan line). Pixel addresses in it are valid only until
// the next allocation in the image, so a load and its copies happen within one primitive.
#pragma once
#include <cstdint>

#include "../../include/pemraxProxy.h"
#include "../../include/pemraxSurface.h"

namespace bitBltPlugin {

constexpr uint32_t allOnes = 0xFFFFFFFFu;

// The colour map's flags.
enum : uint32_t {
  colorMapPresent = 1,       // a map is in use
  colorMapShiftsMasks = 2,   // component shifts and masks apply
  colorMapIndexed = 4,       // a lookup table applies
  colorMapNewStyle = 8,      // it came as {shifts, masks, table}
};

struct BitBltState {
  bool loaded;  // a load succeeded and no load failed since
  pemraxOop bitBltOop, destForm, sourceForm, halftoneForm;

  // Destination and source as the loops see them: bits are 0 for a surface until it is locked.
  uint32_t* destBits;
  int32_t destWidth, destHeight, destDepth, destPixelsPerWord, destPitch;  // pitch in bytes
  bool destMSB;
  int32_t destSurfaceId;  // -1: in memory
  uint32_t* sourceBits;
  int32_t sourceWidth, sourceHeight, sourceDepth, sourcePixelsPerWord, sourcePitch;
  bool sourceMSB;
  int32_t sourceSurfaceId;

  int32_t combinationRule;
  bool noSource, noHalftone;
  const uint32_t* halftoneBase;
  int32_t halftoneHeight;

  uint32_t colorMapFlags;
  int32_t colorMapBitsPerColor;
  uint32_t colorMapMask;
  uint32_t* colorMapTable;
  int32_t colorMapShiftTable[4];
  uint32_t colorMapMaskTable[4];

  // Requested geometry; the clip is already cut to the destination. 64 bits, so that Floats near
  // 2^31 and their sums cannot wrap.
  int64_t destX, destY, width, height, sourceX, sourceY;
  int64_t clipX, clipY, clipWidth, clipHeight;

  // Per copy.
  int32_t dx, dy, sx, sy, transferWidth, transferHeight;
  int32_t hDir, vDir;
  uint32_t mask1, mask2, destMask;
  int32_t nWords;
  int32_t skew;
  bool preload;
  uint32_t* sourceIndex;
  uint32_t* destIndex;
  int32_t sourceDelta, destDelta;  // in words

  // Results.
  int32_t affectedLeft, affectedRight, affectedTop, affectedBottom;
  uint64_t bitCount;
  uint32_t sourceAlpha;

  bool hasSurfaceLock, destLocked, sourceLocked;
  bool isWarping;
};

extern BitBltState bb;
extern PemraxProxy* vm;

// pixelMaskByDepth[d]: the low d bits for the depths the rules know, else 0.
extern const uint32_t pixelMaskByDepth[33];

}  // namespace bitBltPlugin
