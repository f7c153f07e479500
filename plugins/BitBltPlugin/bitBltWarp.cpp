// The warp. The left edge of the quadrilateral runs from p1 to p2 and the right edge from p4 to
// p3, one step per destination row; each row samples the line between the two edge points, one
// step per destination pixel. Everything is 14-bit fixed point in 64 bits: corners reach 2^31,
// so differences and products of steps do not fit 32 bits, and for a visible rectangle every
// edge point and sample point stays within a few times the corners' range. A row whose sample
// points all fit 32 bits runs in 32 bits, which is what makes the plain warp fast.
//
// Outside the source a sample is pixel 0. Without smoothing that pixel, like every other, goes
// through the colour map; with smoothing a sample outside counts as a 0 in the average (under
// rule 25 it does not count), and the average, ARGB with 8 bits a component, goes through the
// colour map converted for the destination: component masks to the table's bits per colour, to
// 5-5-5 for a 16-bit destination, or none (a 32-bit destination takes the average as it is; the
// 5-to-8 masks a 16-bit source loads with would shift the averaged components again).
#include "bitBltWarp.h"

#include <climits>

#include "BitBltPlugin.h"
#include "bitBltColorMaps.h"
#include "bitBltLoops.h"

namespace bitBltPlugin {

namespace {

constexpr int fixedShift = 14;

int64_t deltaFrom(int64_t a, int64_t b, int64_t n) {
  if (a < b) return (b - a + 16384) / n + 1;
  if (a == b) return 0;
  return -((a - b + 16384) / n) - 1;
}

// The source as the samplers read it: pixel (x, y) is its word's bits at shifts[x & indexMask].
struct SourcePixels {
  const uint32_t* bits;
  int32_t pitchWords, width, height, wordShift;
  uint32_t pixelMask, indexMask;
  uint8_t shifts[32];

  // The pixel at the fixed-point point (u, v), or -1 outside the source.
  template <typename Coord>
  int64_t at(Coord u, Coord v) const {
    Coord x = u >> fixedShift, y = v >> fixedShift;
    if (x < 0 || y < 0 || x >= width || y >= height) return -1;
    uint32_t word = bits[static_cast<ptrdiff_t>(y) * pitchWords + (static_cast<int32_t>(x) >> wordShift)];
    return (word >> shifts[static_cast<uint32_t>(x) & indexMask]) & pixelMask;
  }
};

SourcePixels sourcePixels() {
  SourcePixels s{};
  int32_t shiftLog = 0;
  while ((1 << shiftLog) < bb.sourceDepth) shiftLog++;
  s.bits = bb.sourceBits;
  s.pitchWords = bb.sourcePitch / 4;
  s.width = bb.sourceWidth;
  s.height = bb.sourceHeight;
  s.wordShift = 5 - shiftLog;
  s.indexMask = (1u << s.wordShift) - 1;
  s.pixelMask = pixelMaskByDepth[bb.sourceDepth];
  for (uint32_t i = 0; i <= s.indexMask; i++) {
    s.shifts[i] = static_cast<uint8_t>(bb.sourceMSB ? 32 - (i + 1) * bb.sourceDepth : i * bb.sourceDepth);
  }
  return s;
}

inline uint32_t mapped(uint32_t pixel, uint32_t flags) {
  if ((flags & ~colorMapNewStyle) == (colorMapPresent | colorMapIndexed)) return bb.colorMapTable[pixel & bb.colorMapMask];
  return flags != 0 ? mapPixelThroughColorMap(pixel, flags) : pixel;
}

// One sample per pixel, the point moving by (du, dv): Coord is int32_t where the row fits.
template <typename Coord, bool direct32>
struct PlainSampler {
  const SourcePixels& source;
  uint32_t flags;
  Coord u, v, du, dv;
  uint32_t operator()() {
    uint32_t pixel;
    if (direct32) {  // 32 bits in, no colour map
      uint32_t x = static_cast<uint32_t>(u >> fixedShift), y = static_cast<uint32_t>(v >> fixedShift);
      pixel = x < static_cast<uint32_t>(source.width) && y < static_cast<uint32_t>(source.height)
                  ? source.bits[static_cast<ptrdiff_t>(y) * source.pitchWords + x]
                  : 0;
    } else {
      int64_t p = source.at(u, v);
      pixel = mapped(p < 0 ? 0 : static_cast<uint32_t>(p), flags);
    }
    u += du;
    v += dv;
    return pixel;
  }
};

// n x n samples per pixel, averaged per ARGB component. Coord is int32_t where every sample point
// of the row fits; Sum is 32 bits while 255 * n * n does (n below 4104), else 64.
template <typename Coord, typename Sum>
struct SmoothingSampler {
  const SourcePixels& source;
  uint32_t flags;
  const uint32_t* sourceMap;  // for sources of 1 to 8 bits
  int32_t sourceDepth;
  bool paint;  // rule 25: zero samples do not count
  Coord n, u, v, du, dv, subU, subV, subDownU, subDownV;
  uint32_t operator()() {
    Sum a = 0, r = 0, g = 0, b = 0, used = 0;
    Coord rowU = u, rowV = v;
    for (Coord j = 0; j < n; j++, rowU += subDownU, rowV += subDownV) {
      Coord su = rowU, sv = rowV;
      for (Coord i = 0; i < n; i++, su += subU, sv += subV) {
        int64_t p = source.at(su, sv);
        uint32_t argb = 0;
        if (p >= 0) {
          uint32_t raw = static_cast<uint32_t>(p);
          argb = sourceDepth <= 8 ? sourceMap[raw]
                 : sourceDepth == 16 ? ((raw >> 10) & 31) << 19 | ((raw >> 5) & 31) << 11 | (raw & 31) << 3
                                     : raw;
        }
        if (paint && argb == 0) continue;
        a += argb >> 24;
        r += (argb >> 16) & 255;
        g += (argb >> 8) & 255;
        b += argb & 255;
        used++;
      }
    }
    u += du;
    v += dv;
    if (used == 0 || (paint && static_cast<uint64_t>(used) < static_cast<uint64_t>(n) * static_cast<uint64_t>(n) / 2)) return 0;
    uint32_t average = static_cast<uint32_t>(a / used) << 24 | static_cast<uint32_t>(r / used) << 16 |
                       static_cast<uint32_t>(g / used) << 8 | static_cast<uint32_t>(b / used);
    return flags != 0 ? mapPixelThroughColorMap(average, flags) : average;
  }
};

bool fitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }
int64_t magnitude(int64_t v) { return v < 0 ? -v : v; }

// A corner coordinate: a SmallInteger or a Float in the 32-bit range; nil is not one.
bool readCorner(pemraxOop warpBlt, int slot, int64_t* value) {
  pemraxOop o = vm->slotValue(slot, warpBlt);
  return o != vm->nilOop() && readInteger(o, 0, value);
}

// For smoothing: the colour map's component masks rebuilt for an 8-bit-per-component average.
void convertMapForAverages() {
  if ((bb.colorMapFlags & colorMapNewStyle) != 0) return;
  bb.colorMapFlags &= ~colorMapShiftsMasks;
  if ((bb.colorMapFlags & colorMapIndexed) != 0) {
    buildComponentMasks(8, bb.colorMapBitsPerColor);
  } else if (bb.destDepth == 16) {
    buildComponentMasks(8, 5);
  }
  if (bb.colorMapFlags == colorMapPresent) bb.colorMapFlags = 0;
}

}  // namespace

bool warpLoop(pemraxOop warpBlt, pemraxInt argumentCount) {
  if (vm->slotCountOf(warpBlt) < 27) return false;
  int64_t p1x, p1y, p2x, p2y, p3x, p3y, p4x, p4y;
  if (!readCorner(warpBlt, 15, &p1x) || !readCorner(warpBlt, 16, &p1y) || !readCorner(warpBlt, 18, &p2x) ||
      !readCorner(warpBlt, 19, &p2y) || !readCorner(warpBlt, 21, &p3x) || !readCorner(warpBlt, 22, &p3y) ||
      !readCorner(warpBlt, 24, &p4x) || !readCorner(warpBlt, 25, &p4y)) {
    return false;
  }
  const int64_t nSteps = bb.height < 2 ? 1 : bb.height - 1;
  const int64_t dLx = deltaFrom(p1x, p2x, nSteps + 1), dLy = deltaFrom(p1y, p2y, nSteps + 1);
  const int64_t dRx = deltaFrom(p4x, p3x, nSteps + 1), dRy = deltaFrom(p4y, p3y, nSteps + 1);

  int64_t n = 1;
  const uint32_t* sourceMap = nullptr;
  if (argumentCount == 2) {
    pemraxOop smoothing = vm->stackWordAt(1), map = vm->stackWordAt(0);
    if (!vm->isSmallIntegerOop(smoothing) || vm->unboxSmallInt(smoothing) < 1) return false;
    n = vm->unboxSmallInt(smoothing);
    if (map == vm->nilOop()) {
      if (bb.sourceDepth < 16) return false;
    } else {
      if (vm->isSmallIntegerOop(map) || !vm->hasWordFormat(map)) return false;
      int64_t needed = bb.sourceDepth == 32 ? 1 : int64_t{1} << bb.sourceDepth;
      if (vm->slotCountOf(map) < needed) return false;
      sourceMap = static_cast<const uint32_t*>(vm->bodyPointerOf(map));
    }
  }
  // A negative step starts from the far end, so that the last row lands on it.
  if (dLx < 0) p1x = p2x - nSteps * dLx;
  if (dLy < 0) p1y = p2y - nSteps * dLy;
  if (dRx < 0) p4x = p3x - nSteps * dRx;
  if (dRy < 0) p4y = p3y - nSteps * dRy;
  if (bb.destY < bb.clipY) {
    int64_t skipped = bb.clipY - bb.destY;
    p1x += skipped * dLx;
    p1y += skipped * dLy;
    p4x += skipped * dRx;
    p4y += skipped * dRy;
  }

  const SourcePixels source = sourcePixels();
  if (n > 1) convertMapForAverages();
  const uint32_t flags = bb.colorMapFlags;
  const bool direct32 = bb.sourceDepth == 32 && flags == 0;
  const int64_t hSteps = bb.width < 2 ? 1 : bb.width - 1;
  const int64_t skippedColumns = bb.destX < bb.clipX ? bb.clipX - bb.destX : 0;
  const int32_t rowWords = bb.destPitch / 4;
  int64_t lx = p1x, ly = p1y, rx = p4x, ry = p4y;
  for (int32_t row = 0; row < bb.transferHeight; row++, lx += dLx, ly += dLy, rx += dRx, ry += dRy) {
    const int64_t du = deltaFrom(lx, rx, hSteps + 1), dv = deltaFrom(ly, ry, hSteps + 1);
    int64_t u = du < 0 ? rx - hSteps * du : lx, v = dv < 0 ? ry - hSteps * dv : ly;
    u += skippedColumns * du;
    v += skippedColumns * dv;
    uint32_t* dst = bb.destIndex + static_cast<ptrdiff_t>(row) * rowWords;
    const uint32_t halftone = halftoneWordAt(static_cast<int64_t>(bb.dy) + row);
    const int64_t count = bb.transferWidth;
    if (n > 1) {
      const int64_t subU = n == 2 ? du >> 1 : du / n, subV = n == 2 ? dv >> 1 : dv / n;
      const int64_t subDownU = n == 2 ? dLx >> 1 : dLx / n, subDownV = n == 2 ? dLy >> 1 : dLy / n;
      const bool paint = bb.combinationRule == 25;
      // every sample point of the row, one pixel past the last included, inside 32 bits?
      const int64_t reachU = magnitude(u) + (count + 1) * magnitude(du) + n * (magnitude(subU) + magnitude(subDownU));
      const int64_t reachV = magnitude(v) + (count + 1) * magnitude(dv) + n * (magnitude(subV) + magnitude(subDownV));
      if (n < 4104 && reachU <= INT32_MAX && reachV <= INT32_MAX) {
        auto c = [](int64_t x) { return static_cast<int32_t>(x); };
        mergeGatheredRow(dst, halftone, SmoothingSampler<int32_t, uint32_t>{source, flags, sourceMap, bb.sourceDepth, paint,
                                                                            c(n), c(u), c(v), c(du), c(dv), c(subU), c(subV),
                                                                            c(subDownU), c(subDownV)});
      } else {
        mergeGatheredRow(dst, halftone, SmoothingSampler<int64_t, uint64_t>{source, flags, sourceMap, bb.sourceDepth, paint,
                                                                            n, u, v, du, dv, subU, subV, subDownU, subDownV});
      }
      continue;
    }
    // the row's points, one past the last included, inside 32 bits?
    if (fitsInt32(u) && fitsInt32(v) && fitsInt32(u + count * du) && fitsInt32(v + count * dv)) {
      const int32_t u32 = static_cast<int32_t>(u), v32 = static_cast<int32_t>(v);
      const int32_t du32 = static_cast<int32_t>(du), dv32 = static_cast<int32_t>(dv);
      if (direct32) {
        mergeGatheredRow(dst, halftone, PlainSampler<int32_t, true>{source, flags, u32, v32, du32, dv32});
      } else {
        mergeGatheredRow(dst, halftone, PlainSampler<int32_t, false>{source, flags, u32, v32, du32, dv32});
      }
    } else {
      mergeGatheredRow(dst, halftone, PlainSampler<int64_t, false>{source, flags, u, v, du, dv});
    }
  }
  return true;
}

}  // namespace bitBltPlugin
