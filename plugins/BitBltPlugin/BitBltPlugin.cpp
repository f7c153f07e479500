// The BitBlt module: loading and checking a BitBlt object, clipping, surface locks, choosing the
// copy loop, and the entry points. The rules are in bitBltRules.cpp, the colour maps in
// bitBltColorMaps.cpp, the loops in bitBltLoops.cpp, the warp's sampling in bitBltWarp.cpp.
//
// Nothing outside a Form's bits or a locked surface is read or written: the load checks that the
// bits hold exactly pitch * height bytes (computed in 64 bits, for depths 1, 2, 4, 8, 16 and 32
// only), clipping is done in 64 bits, and the loops stay inside the rows of the transfer. A copy
// whose source and destination share memory equals a copy from a snapshot of the source: rows and
// words run in the direction that reads every source word before it is overwritten when the two
// have one layout and no conversion is needed, and otherwise the source rows are copied first.
#include "BitBltPlugin.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bitBltColorMaps.h"
#include "bitBltLoops.h"
#include "bitBltRules.h"
#include "bitBltWarp.h"
#include "moduleLoader.h"

namespace bitBltPlugin {

// Copies, fills and warps pixel rectangles between Forms in object memory or locked surfaces.
// Control runs through the one shared state bb: loadBitBlt checks a BitBlt object and fills it,
// then each copy clips the requested rectangle, locks surfaces, chooses a loop, records the
// affected rectangle and unlocks. The requested position stays in bb, so one load can serve many
// copies, as the string and line primitives do by moving destX and destY between them. Primitives
// report failure through the proxy and pop their arguments only on success, so a failed call
// leaves the stack as it was.
BitBltState bb;
// Set by setInterpreter; nearly every function below calls through it, so setInterpreter has to
// run before them.
PemraxProxy* vm;

// Indexed by the depth itself: entry d has its low d bits set, so depth 4 gives 0xF. Depths
// without a mask read as 0.
const uint32_t pixelMaskByDepth[33] = {0, 0x1, 0x3, 0, 0xF, 0x1F, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0xFFFF,
                                       0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFFu};

namespace {

// The destination's or the source's fields of the state, for the load to fill.
struct FormLayout {
  // The members are references into bb, so loadForm writes the shared state directly. A load that
  // fails half way leaves some of these fields changed; bb.loaded, still false then, is what marks
  // them as unusable.
  uint32_t*& bits;
  int32_t &width, &height, &depth, &pixelsPerWord, &pitch;
  bool& msb;
  int32_t& surfaceId;
};
FormLayout destinationLayout() {
  // The order must follow FormLayout's members exactly. Several neighbours are all int32_t, so two
  // swapped entries would still compile and silently mix up, say, width and height.
  return {bb.destBits, bb.destWidth, bb.destHeight, bb.destDepth, bb.destPixelsPerWord, bb.destPitch, bb.destMSB, bb.destSurfaceId};
}
FormLayout sourceLayout() {
  return {bb.sourceBits, bb.sourceWidth, bb.sourceHeight, bb.sourceDepth, bb.sourcePixelsPerWord, bb.sourcePitch,
          bb.sourceMSB, bb.sourceSurfaceId};
}

// These three are filled together by findSurfaceFunctions and cleared together by moduleUnloaded,
// so either all are usable or none is.
PemraxGetSurfaceFormatFunction surfaceFormat;
PemraxLockSurfaceFunction surfaceLock;
PemraxUnlockSurfaceFunction surfaceUnlock;

// The union of the rectangles a line's copies touched since it was last shown.
struct AccumulatedArea {
  // The bounds start inverted, which marks the union as empty: left is not below right, so pixels
  // answers 0 and show draws nothing.
  int64_t left = 9999, right = -9999, top = 9999, bottom = -9999;
  void add(int64_t l, int64_t t, int64_t r, int64_t b) {
    // Empty rectangles are dropped, so a copy that was clipped away entirely (all four edges 0)
    // does not stretch the union to the origin. Adding (10, 5, 20, 15) and then (18, 12, 30, 25)
    // gives (10, 5, 30, 25), which is 400 pixels.
    if (l >= r || t >= b) return;
    if (l < left) left = l;
    if (t < top) top = t;
    if (r > right) right = r;
    if (b > bottom) bottom = b;
  }
  int64_t pixels() const { return left < right && top < bottom ? (right - left) * (bottom - top) : 0; }
  // Shows the union (an empty one shows nothing) and starts a new one; false when the show failed.
  bool show() {
    if (left < right && top < bottom) {
      vm->proxyShowDisplayArea(bb.destForm, static_cast<pemraxInt>(left), static_cast<pemraxInt>(top),
                               static_cast<pemraxInt>(right), static_cast<pemraxInt>(bottom));
    }
    *this = AccumulatedArea();
    // The union is reset before this test, so a failed show does not leave the old area to be
    // shown again. The answer is also false when the primitive had already failed before the call.
    return !vm->lastPrimitiveFailed();
  }
};

bool drawsGlyphsQuickly();
void copyWithoutLocking();
bool findSurfaceFunctions();
void clipAxis(int64_t destStart, int64_t sourceStart, int64_t extent, int64_t clipStart, int64_t clipExtent,
              int64_t sourceExtent, int64_t* d, int64_t* s, int64_t* n);
bool loadForm(pemraxOop form, bool isSource, const FormLayout& layout);
bool loadHalftone();
void copyWithSource();
bool sourceAndDestinationOverlap();
bool usesRule34FastPath(bool overlap);
bool constantAlphaArgument();
void setAffectedRectangle();
// Each accepted depth divides 32, which lets the rest of the code use 32 / depth as the pixels per
// word and mask with that number less 1.
bool isDepthKnown(int64_t depth) { return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16 || depth == 32; }
// Bytes per row, rounded up to whole 32-bit words: 10 pixels of depth 8 are 80 bits, (80 + 31) /
// 32 = 3 words, so 12 bytes. The arithmetic is 64-bit, and loadForm checks the result before
// narrowing it.
int64_t pitchFor(int64_t width, int32_t depth) { return (width * depth + 31) / 32 * 4; }
// A locked surface is used only when its rows hold its pixels and start on word boundaries.
bool usableSurfaceRows(const void* pixels, int pitch, int64_t width, int32_t depth) {
  // Rows are stepped by pitch / 4 words, so a pitch that is no multiple of 4 would drift from row
  // to row. A negative pitch fails the second test, because pitchFor is never negative for the
  // widths loadForm accepts.
  return pitch % 4 == 0 && pitch >= pitchFor(width, depth) && (reinterpret_cast<uintptr_t>(pixels) & 3) == 0;
}

}  // namespace

// ---- the module ------------------------------------------------------------------------------

const char* getModuleName() { return "BitBltPlugin 8 November 2007 (i)"; }

pemraxInt setInterpreter(PemraxProxy* proxy) {
  vm = proxy;
  // The proxy is kept even when it is refused; the answer 0 is the only sign of the refusal.
  return pemraxProxyAcceptable(proxy) ? 1 : 0;
}

pemraxInt initialiseModule() {
  fillDitherTable();
  // Until a load succeeds, the exported copyBits and copyBitsFromtoat fail instead of working on
  // an empty state.
  bb.loaded = false;
  return 1;
}

void moduleUnloaded(const char* name) {
  // Pointers into an unloaded module would dangle. With them cleared, the next surface access
  // makes findSurfaceFunctions look the names up again.
  if (std::strcmp(name, "SurfacePlugin") != 0) return;
  surfaceFormat = nullptr;
  surfaceLock = nullptr;
  surfaceUnlock = nullptr;
}

// ---- primitives and exports ------------------------------------------------------------------

void primitiveCopyBits() {
  pemraxInt argumentCount = vm->currentArgumentCount();
  // The receiver lies below the arguments on the stack, so its offset from the top is the argument
  // count.
  if (!loadBitBlt(vm->stackWordAt(argumentCount), false)) {
    vm->primitiveFailAlways();
    return;
  }
  performCopy();
  if (vm->lastPrimitiveFailed()) return;
  vm->proxyShowDisplayArea(bb.destForm, bb.affectedLeft, bb.affectedTop, bb.affectedRight, bb.affectedBottom);
  if (vm->lastPrimitiveFailed()) return;
  // Rules 22 and 32 answer a number instead of changing pixels. The receiver is replaced too,
  // hence argumentCount + 1 items dropped; for the other rules only the arguments go and the
  // receiver stays as the answer.
  if (bb.combinationRule == 22 || bb.combinationRule == 32) {
    // 0x3FFFFFFF is the largest count boxed as a SmallInteger here; a larger one is passed on as
    // two halves, the low word and the bits from 32 upwards.
    pemraxOop count = bb.bitCount <= 0x3FFFFFFF ? vm->boxSmallInt(static_cast<pemraxInt>(bb.bitCount))
                                                 : vm->boxUnsigned64(static_cast<pemraxUInt>(bb.bitCount),
                                                                     static_cast<pemraxUInt>(bb.bitCount >> 32));
    vm->dropThenPush(argumentCount + 1, count);
  } else {
    vm->popStackItems(argumentCount);
  }
}

// One glyph of a strike font (the source Form) per byte of a string: glyphMap gives each byte's
// glyph, xTable each glyph's left edge and the next one's; the string's area is shown once.
void primitiveDisplayString() {
  if (vm->currentArgumentCount() != 6) return void(vm->primitiveFailAlways());
  pemraxOop kernOop = vm->stackWordAt(0), xTable = vm->stackWordAt(1), glyphMap = vm->stackWordAt(2);
  pemraxOop stopOop = vm->stackWordAt(3), startOop = vm->stackWordAt(4), string = vm->stackWordAt(5);
  auto isArray = [](pemraxOop o) { return !vm->isSmallIntegerOop(o) && vm->classOfOop(o) == vm->arrayClass(); };
  // The map needs exactly 256 slots because it is indexed below by an unchecked byte.
  if (!vm->isSmallIntegerOop(kernOop) || !isArray(xTable) || !isArray(glyphMap) || vm->slotCountOf(glyphMap) != 256 ||
      !vm->isSmallIntegerOop(stopOop) || !vm->isSmallIntegerOop(startOop)) {
    return void(vm->primitiveFailAlways());
  }
  const pemraxInt start = vm->unboxSmallInt(startOop), stop = vm->unboxSmallInt(stopOop), kern = vm->unboxSmallInt(kernOop);
  // The order of these tests matters: the string is known to be a byte object before its size is
  // read, and the rule is looked at only after loadBitBlt has filled it in. Rules 30 and 31 are
  // refused because they need exactly one argument, and this primitive has six.
  if (start <= 0 || stop <= 0 || vm->isSmallIntegerOop(string) || !vm->hasByteFormat(string) ||
      vm->slotCountOf(string) < stop || !loadBitBlt(vm->stackWordAt(6), false) || bb.combinationRule == 30 ||
      bb.combinationRule == 31) {
    return void(vm->primitiveFailAlways());
  }
  // Decided once for the whole string: between glyphs only sourceX, width and destX change, and
  // the choice depends on none of them.
  const bool quick = drawsGlyphsQuickly();
  const uint8_t* bytes = static_cast<const uint8_t*>(vm->bodyPointerOf(string));
  // Two less than the size, since each glyph reads its own entry and the following one. A table of
  // 257 entries therefore serves glyphs 0 to 255.
  const pemraxInt lastGlyph = vm->slotCountOf(xTable) - 2;
  AccumulatedArea area;
  // A failure on the way still shows the glyphs drawn before it.
  auto fail = [&area]() {
    vm->primitiveFailAlways();
    area.show();
  };
  // Positions count from 1 and stop is included. With start above stop nothing is drawn and the
  // primitive still succeeds.
  for (pemraxInt i = start; i <= stop; i++) {
    pemraxOop glyphOop = vm->slotValue(bytes[i - 1], glyphMap);
    if (!vm->isSmallIntegerOop(glyphOop)) return fail();
    pemraxInt glyph = vm->unboxSmallInt(glyphOop);
    if (glyph < 0 || glyph > lastGlyph) return fail();
    pemraxOop left = vm->slotValue(glyph, xTable), right = vm->slotValue(glyph + 1, xTable);
    if (!vm->isSmallIntegerOop(left) || !vm->isSmallIntegerOop(right)) return fail();
    // If the table holds 40 and 47 for this glyph and its successor, sourceX becomes 40 and width
    // 7; with a kern of 1 the next glyph is then placed 8 pixels further on.
    bb.sourceX = vm->unboxSmallInt(left);
    bb.width = static_cast<int64_t>(vm->unboxSmallInt(right)) - bb.sourceX;
    if (quick) {
      copyWithoutLocking();
    } else {
      performCopy();
      if (vm->lastPrimitiveFailed()) {
        area.add(bb.affectedLeft, bb.affectedTop, bb.affectedRight, bb.affectedBottom);
        return fail();
      }
    }
    area.add(bb.affectedLeft, bb.affectedTop, bb.affectedRight, bb.affectedBottom);
    // Moves on even when the glyph was clipped away, so later glyphs keep their places. The new
    // position lives only in bb; the receiver's own slots are not updated.
    bb.destX += bb.width + kern;
  }
  if (!area.show()) return;
  vm->popStackItems(6);
}

// The loaded stamp along a line of (xDelta, yDelta): every point after the start and before the
// end (the image draws those two), the changed area shown in batches of more than 4000 pixels.
void primitiveDrawLoop() {
  if (vm->currentArgumentCount() != 2) return void(vm->primitiveFailAlways());
  pemraxOop xOop = vm->stackWordAt(1), yOop = vm->stackWordAt(0);
  if (!vm->isSmallIntegerOop(xOop) || !vm->isSmallIntegerOop(yOop) || !loadBitBlt(vm->stackWordAt(2), false)) {
    return void(vm->primitiveFailAlways());
  }
  const int64_t xDelta = vm->unboxSmallInt(xOop), yDelta = vm->unboxSmallInt(yOop);
  const int64_t ax = xDelta < 0 ? -xDelta : xDelta, ay = yDelta < 0 ? -yDelta : yDelta;
  const int64_t xs = (xDelta > 0) - (xDelta < 0), ys = (yDelta > 0) - (yDelta < 0);
  // Along the major axis every step moves; the minor axis moves when the error term goes below 0.
  const bool xMajor = ay < ax;
  const int64_t major = xMajor ? ax : ay, minor = xMajor ? ay : ax;
  // References into bb, so moving along the line changes the position the next performCopy will
  // clip. Equal deltas count as y-major.
  int64_t& majorPosition = xMajor ? bb.destX : bb.destY;
  int64_t& minorPosition = xMajor ? bb.destY : bb.destX;
  const int64_t majorStep = xMajor ? xs : ys, minorStep = xMajor ? ys : xs;
  AccumulatedArea area;
  // Starting at half the major length centres the minor steps. For a delta of (5, 2) the error
  // starts at 2, the stamp is copied at offsets (1, 0), (2, 1), (3, 1) and (4, 2), and the
  // position finishes at (5, 2) without a copy.
  int64_t error = major >> 1;
  for (int64_t i = 1; i <= major; i++) {
    majorPosition += majorStep;
    error -= minor;
    if (error < 0) {
      minorPosition += minorStep;
      error += major;
    }
    // Leaves after the position has moved to the end point but before the copy, so the receiver is
    // later given the exact end of the line. A delta of (0, 0) never enters the loop.
    if (i == major) break;
    performCopy();
    if (vm->lastPrimitiveFailed()) {
      area.add(bb.affectedLeft, bb.affectedTop, bb.affectedRight, bb.affectedBottom);
      area.show();  // everything drawn since the last update, this copy's part included
      return;
    }
    area.add(bb.affectedLeft, bb.affectedTop, bb.affectedRight, bb.affectedBottom);
    // Showing in batches keeps a long diagonal from growing one huge bounding box. A show that
    // succeeds also empties the union for the next batch.
    if (area.pixels() > 4000 && !area.show()) return;
  }
  // Taken before show, which resets the union. An empty union is recorded as a rectangle of zeros.
  bb.affectedLeft = static_cast<int32_t>(area.left < area.right ? area.left : 0);
  bb.affectedRight = static_cast<int32_t>(area.left < area.right ? area.right : 0);
  bb.affectedTop = static_cast<int32_t>(area.top < area.bottom ? area.top : 0);
  bb.affectedBottom = static_cast<int32_t>(area.top < area.bottom ? area.bottom : 0);
  if (!area.show()) return;
  // Stored last: a position beyond the SmallIntegers becomes a large integer, which allocates.
  pemraxOop x = vm->signed64ToObject(bb.destX);
  // Converting y may allocate and so move objects. The remap stack keeps x reachable and up to
  // date meanwhile, and for the same reason the receiver is fetched from the stack only after both
  // conversions.
  vm->pushRemapStack(x);
  pemraxOop y = vm->signed64ToObject(bb.destY);
  x = vm->popRemapStack();
  if (vm->lastPrimitiveFailed()) return;
  pemraxOop receiver = vm->stackWordAt(2);
  vm->storePointerField(4, receiver, x);
  vm->storePointerField(5, receiver, y);
  vm->popStackItems(2);
}

// The destination rectangle filled from a quadrilateral of the source (the corners in slots
// 15-26); two arguments give the smoothing n and the map of the source's colours.
void primitiveWarpBits() {
  const pemraxInt argumentCount = vm->currentArgumentCount();
  const pemraxOop warpBlt = vm->stackWordAt(argumentCount);
  if (!loadBitBlt(warpBlt, true)) return void(vm->primitiveFailAlways());
  bb.affectedLeft = bb.affectedRight = bb.affectedTop = bb.affectedBottom = 0;
  const bool noSource = bb.noSource;
  // With noSource set, clipAxis skips the source bounds, which say nothing about a quadrilateral.
  // The real value must be back before lockBlitSurfaces, which would otherwise leave the source
  // unlocked.
  bb.noSource = true;  // the destination alone is clipped: the source is sampled, not copied
  clipBlitRectangle();
  bb.noSource = noSource;
  // With no source, or everything clipped away, no pixel is touched and the primitive still
  // succeeds, showing an empty rectangle.
  if (!noSource && bb.transferWidth > 0 && bb.transferHeight > 0) {
    if (!lockBlitSurfaces()) {
      unlockBlitSurfaces();
      return void(vm->primitiveFailAlways());
    }
    setUpDestinationMasks();
    // The alpha is read before the loop because rules 30 and 31 blend with it. Those rules need a
    // single argument, so a call that passes both the smoothing and the map fails here.
    bool done = (bb.combinationRule != 30 && bb.combinationRule != 31) || constantAlphaArgument();
    done = done && warpLoop(warpBlt, argumentCount);
    // Must come before the unlock, which hands this rectangle to the surface as its changed area.
    if (done) setAffectedRectangle();
    unlockBlitSurfaces();
    if (!done) return void(vm->primitiveFailAlways());
  }
  vm->proxyShowDisplayArea(bb.destForm, bb.affectedLeft, bb.affectedTop, bb.affectedRight, bb.affectedBottom);
  if (vm->lastPrimitiveFailed()) return;
  vm->popStackItems(argumentCount);
}

pemraxInt loadBitBltFrom(pemraxOop bitBlt) { return loadBitBlt(bitBlt, false) ? 1 : 0; }

pemraxInt copyBits() {
  // These exports run on whatever was loaded last; this one copies but leaves showing the result
  // to its caller.
  if (!bb.loaded) return vm->primitiveFailAlways(), 0;
  performCopy();
  return 0;
}

pemraxInt copyBitsFromtoat(pemraxInt startX, pemraxInt stopX, pemraxInt y) {
  if (!bb.loaded) return vm->primitiveFailAlways(), 0;
  // Copies a span in which source and destination share the same x: startX 3 and stopX 10 copy the
  // 7 pixels 3 to 9. Height and sourceY keep their loaded values, while destX, destY, sourceX and
  // width stay changed for later calls.
  bb.destX = bb.sourceX = startX;
  bb.destY = y;
  bb.width = static_cast<int64_t>(stopX) - startX;
  performCopy();
  return vm->proxyShowDisplayArea(bb.destForm, bb.affectedLeft, bb.affectedTop, bb.affectedRight, bb.affectedBottom);
}

// ---- the steps -----------------------------------------------------------------------------------

bool loadBitBlt(pemraxOop bitBlt, bool warping) {
  // Cleared first and set again only at the very end, so any early return leaves the state marked
  // unusable.
  bb.loaded = false;
  bb.isWarping = warping;
  bb.hasSurfaceLock = bb.destLocked = bb.sourceLocked = false;
  if (vm->isSmallIntegerOop(bitBlt) || !vm->hasPointerFormat(bitBlt) || vm->slotCountOf(bitBlt) < 15) return false;
  bb.bitBltOop = bitBlt;
  pemraxOop rule = vm->slotValue(3, bitBlt);
  if (!vm->isSmallIntegerOop(rule)) return false;
  uint32_t ruleNumber = static_cast<uint32_t>(vm->unboxSmallInt(rule));
  // A negative rule becomes a huge number in the unsigned cast, so the single upper bound refuses
  // it too.
  if (ruleNumber > 40 || ruleNumber == 16 || ruleNumber == 17) return false;
  bb.combinationRule = static_cast<int32_t>(ruleNumber);
  // For these four rules the source and halftone are treated as absent and not examined, so an
  // invalid one does not make the load fail.
  bool operandsIgnored = ruleNumber == 0 || ruleNumber == 5 || ruleNumber == 10 || ruleNumber == 15;
  pemraxOop nil = vm->nilOop();
  bb.destForm = vm->slotValue(0, bitBlt);
  bb.sourceForm = vm->slotValue(1, bitBlt);
  bb.halftoneForm = vm->slotValue(2, bitBlt);
  bb.noSource = bb.sourceForm == nil || operandsIgnored;
  bb.noHalftone = bb.halftoneForm == nil || operandsIgnored;

  // The destination comes first because its width and height stand in for a nil width, height or
  // clip size below.
  if (!loadForm(bb.destForm, false, destinationLayout())) return false;
  if (!readInteger(vm->slotValue(4, bitBlt), 0, &bb.destX) || !readInteger(vm->slotValue(5, bitBlt), 0, &bb.destY) ||
      !readInteger(vm->slotValue(6, bitBlt), bb.destWidth, &bb.width) ||
      !readInteger(vm->slotValue(7, bitBlt), bb.destHeight, &bb.height)) {
    return false;
  }

  // Without a source nothing else would overwrite what the previous load left. The id matters
  // most: unlockBlitSurfaces compares it with the destination's, and -1 cannot match a locked
  // surface.
  bb.colorMapFlags = 0;
  bb.sourceBits = nullptr;
  bb.sourceSurfaceId = -1;
  bb.sourceDepth = bb.sourceWidth = bb.sourceHeight = bb.sourcePitch = 0;
  bb.sourceX = bb.sourceY = 0;
  if (!bb.noSource) {
    if (!loadForm(bb.sourceForm, true, sourceLayout())) return false;
    if (!loadColorMap(bitBlt)) return false;
    if (!readInteger(vm->slotValue(8, bitBlt), 0, &bb.sourceX) || !readInteger(vm->slotValue(9, bitBlt), 0, &bb.sourceY)) {
      return false;
    }
  }
  if (!bb.noHalftone && !loadHalftone()) return false;

  if (!readInteger(vm->slotValue(10, bitBlt), 0, &bb.clipX) || !readInteger(vm->slotValue(11, bitBlt), 0, &bb.clipY) ||
      !readInteger(vm->slotValue(12, bitBlt), bb.destWidth, &bb.clipWidth) ||
      !readInteger(vm->slotValue(13, bitBlt), bb.destHeight, &bb.clipHeight)) {
    return false;
  }
  // A clip edge left of the Form shrinks the rectangle instead of shifting it: clipX -10 with
  // width 50 becomes clipX 0 with width 40.
  if (bb.clipX < 0) {
    bb.clipWidth += bb.clipX;
    bb.clipX = 0;
  }
  if (bb.clipY < 0) {
    bb.clipHeight += bb.clipY;
    bb.clipY = 0;
  }
  // A clip rectangle wholly beyond the Form ends up with a negative width; clipAxis then yields no
  // pixels, so that is not an error.
  if (bb.clipX + bb.clipWidth > bb.destWidth) bb.clipWidth = bb.destWidth - bb.clipX;
  if (bb.clipY + bb.clipHeight > bb.destHeight) bb.clipHeight = bb.destHeight - bb.clipY;
  bb.loaded = true;
  return true;
}

void clipBlitRectangle() {
  // The results go to dx, dy, sx and sy and leave the requested destX, sourceX and the rest alone.
  // They must be worked out afresh for each copy, since a backward copy moves them.
  int64_t sx, sy, dx, dy, w, h;
  clipAxis(bb.destX, bb.sourceX, bb.width, bb.clipX, bb.clipWidth, bb.sourceWidth, &dx, &sx, &w);
  clipAxis(bb.destY, bb.sourceY, bb.height, bb.clipY, bb.clipHeight, bb.sourceHeight, &dy, &sy, &h);
  if (w <= 0 || h <= 0) {
    bb.transferWidth = bb.transferHeight = 0;
    return;
  }
  // Inside the clip rectangle, which lies inside the destination: every value fits 32 bits.
  bb.dx = static_cast<int32_t>(dx);
  bb.dy = static_cast<int32_t>(dy);
  bb.sx = bb.noSource ? 0 : static_cast<int32_t>(sx);
  bb.sy = bb.noSource ? 0 : static_cast<int32_t>(sy);
  bb.transferWidth = static_cast<int32_t>(w);
  bb.transferHeight = static_cast<int32_t>(h);
}

void performCopy() {
  // Zeroed before anything can fail, so an empty or failed copy reports no changed area to its
  // callers or to a locked surface.
  bb.affectedLeft = bb.affectedRight = bb.affectedTop = bb.affectedBottom = 0;
  bb.bitCount = 0;
  clipBlitRectangle();
  if (bb.transferWidth <= 0 || bb.transferHeight <= 0) return;
  // Follows the clipping because the clipped rectangle is what gets locked. A failed lock still
  // needs the unlock call: the destination may be locked already when the source's lock fails.
  if (!lockBlitSurfaces()) {
    vm->primitiveFailAlways();
    unlockBlitSurfaces();
    return;
  }
  // Meaningful only now, since a surface has no pixel address until it is locked.
  bool overlap = sourceAndDestinationOverlap();
  if (usesRule34FastPath(overlap)) {
    if (bb.destDepth == 32) alphaBlend32To32Runs();
    else if (bb.destDepth == 16) alphaBlend32To16Dithered();
    else alphaBlend32To8Mapped();
    // Filled in directly: this path skips setUpDestinationMasks, so hDir and vDir may still hold
    // an earlier copy's directions and setAffectedRectangle could not rely on them.
    bb.affectedLeft = bb.dx;
    bb.affectedTop = bb.dy;
    bb.affectedRight = bb.dx + bb.transferWidth;
    bb.affectedBottom = bb.dy + bb.transferHeight;
    unlockBlitSurfaces();
    return;
  }
  if ((bb.combinationRule == 30 || bb.combinationRule == 31) && !constantAlphaArgument()) {
    vm->primitiveFailAlways();
    unlockBlitSurfaces();
    return;
  }
  setUpDestinationMasks();
  if (bb.noSource) {
    blitHalftoneOnly();
  } else {
    copyWithSource();
  }
  if (!vm->lastPrimitiveFailed()) setAffectedRectangle();
  unlockBlitSurfaces();
}

void setUpDestinationMasks() {
  const int32_t ppw = bb.destPixelsPerWord, depth = bb.destDepth;
  // Pixels of the row that fall in its first and last destination words. At depth 8 with dx 5 and
  // width 6, four pixels fit a word; the first word takes 3 (5 to 7) and the last 3 (8 to 10).
  int32_t startBits = ppw - (bb.dx & (ppw - 1));
  int32_t endBits = ((bb.dx + bb.transferWidth - 1) & (ppw - 1)) + 1;
  // In that example, with the leftmost pixel in the high bits, mask1 is 0x00FFFFFF and mask2
  // 0xFFFFFF00. Both counts lie between 1 and ppw, so the shifts stay within 0 to 31.
  bb.mask1 = bb.destMSB ? allOnes >> (32 - startBits * depth) : allOnes << (32 - startBits * depth);
  bb.mask2 = bb.destMSB ? allOnes << (32 - endBits * depth) : allOnes >> (32 - endBits * depth);
  // The row starts and ends inside one word, so both edges are combined into mask1: dx 5 with
  // width 2 gives 0x00FFFF00 at depth 8.
  if (bb.transferWidth < startBits) {
    bb.mask1 &= bb.mask2;
    bb.mask2 = 0;
    bb.nWords = 1;
  } else {
    bb.nWords = (bb.transferWidth - startBits + ppw - 1) / ppw + 1;
  }
  bb.hDir = bb.vDir = 1;
  bb.destIndex = bb.destBits + static_cast<ptrdiff_t>(bb.dy) * (bb.destPitch / 4) + bb.dx / ppw;
  // Words to step from just past the end of one row to the start of the next. copyWithSource
  // replaces this and destIndex when it has to run backwards.
  bb.destDelta = bb.destPitch / 4 - bb.nWords;
}

bool lockBlitSurfaces() {
  bb.hasSurfaceLock = bb.destLocked = bb.sourceLocked = false;
  const bool sourceSurface = !bb.noSource && bb.sourceSurfaceId >= 0;
  if (bb.destSurfaceId >= 0) {
    if (!findSurfaceFunctions()) return false;
    int pitch = 0;
    void* pixels;
    bool shared = sourceSurface && bb.sourceSurfaceId == bb.destSurfaceId;
    if (shared && bb.isWarping) {
      // A warp may sample anywhere in the source, so the whole surface is locked rather than a
      // part of it.
      pixels = surfaceLock(bb.destSurfaceId, &pitch, 0, 0, bb.sourceWidth, bb.sourceHeight);
    } else if (shared) {
      // One surface in both roles gets a single lock over the box around both rectangles: with sx
      // 0, dx 10 and width 20 it spans x from 0 to 30.
      int32_t left = bb.sx < bb.dx ? bb.sx : bb.dx, top = bb.sy < bb.dy ? bb.sy : bb.dy;
      int32_t right = (bb.sx > bb.dx ? bb.sx : bb.dx) + bb.transferWidth;
      int32_t bottom = (bb.sy > bb.dy ? bb.sy : bb.dy) + bb.transferHeight;
      pixels = surfaceLock(bb.destSurfaceId, &pitch, left, top, right - left, bottom - top);
    } else {
      pixels = surfaceLock(bb.destSurfaceId, &pitch, bb.dx, bb.dy, bb.transferWidth, bb.transferHeight);
    }
    if (pixels == nullptr) return false;
    // Recorded before the rows are checked, so that unlockBlitSurfaces still releases a surface
    // whose rows turn out to be unusable.
    bb.hasSurfaceLock = bb.destLocked = true;
    if (!usableSurfaceRows(pixels, pitch, bb.destWidth, bb.destDepth)) return false;
    // The pointer is taken as the address of the surface's pixel (0, 0), not of the locked
    // rectangle: later code adds dy * pitch and dx to it.
    bb.destBits = static_cast<uint32_t*>(pixels);
    bb.destPitch = pitch;
    if (shared) {
      bb.sourceBits = bb.destBits;
      bb.sourcePitch = pitch;
      // sourceLocked stays false here, so the shared surface is unlocked once, through the
      // destination.
      return true;
    }
  }
  if (sourceSurface) {
    if (!findSurfaceFunctions()) return false;
    int pitch = 0;
    void* pixels = bb.isWarping ? surfaceLock(bb.sourceSurfaceId, &pitch, 0, 0, bb.sourceWidth, bb.sourceHeight)
                                : surfaceLock(bb.sourceSurfaceId, &pitch, bb.sx, bb.sy, bb.transferWidth, bb.transferHeight);
    if (pixels == nullptr) return false;
    bb.hasSurfaceLock = bb.sourceLocked = true;
    if (!usableSurfaceRows(pixels, pitch, bb.sourceWidth, bb.sourceDepth)) return false;
    bb.sourceBits = static_cast<uint32_t*>(pixels);
    bb.sourcePitch = pitch;
  }
  return bb.destBits != nullptr && (bb.noSource || bb.sourceBits != nullptr);
}

void unlockBlitSurfaces() {
  // Copies between plain Forms leave here, with their pointers kept for the next copy.
  if (!bb.hasSurfaceLock || !findSurfaceFunctions()) return;
  if (bb.destLocked) {
    surfaceUnlock(bb.destSurfaceId, bb.affectedLeft, bb.affectedTop, bb.affectedRight - bb.affectedLeft,
                  bb.affectedBottom - bb.affectedTop);
    // The address is valid only while locked. Clearing it means every later copy has to go through
    // lockBlitSurfaces again.
    bb.destBits = nullptr;
    bb.destPitch = 0;
    if (bb.sourceSurfaceId == bb.destSurfaceId) {
      bb.sourceBits = nullptr;
      bb.sourcePitch = 0;
    }
  }
  if (bb.sourceLocked) {
    // The source was only read, so its changed area is empty.
    surfaceUnlock(bb.sourceSurfaceId, 0, 0, 0, 0);
    bb.sourceBits = nullptr;
    bb.sourcePitch = 0;
  }
  bb.hasSurfaceLock = bb.destLocked = bb.sourceLocked = false;
}

bool readInteger(pemraxOop object, int64_t missing, int64_t* value) {
  if (vm->isSmallIntegerOop(object)) {
    *value = vm->unboxSmallInt(object);
    return true;
  }
  // The caller chooses what nil stands for: 0 for a position, the destination's size for an
  // extent.
  if (object == vm->nilOop()) {
    *value = missing;
    return true;
  }
  if (!vm->hasFloatClass(object)) return false;
  double d = vm->unboxFloat(object);
  // Written as a negated range test so that a NaN, for which both comparisons are false, is
  // refused as well. The range is checked before the cast because converting an out-of-range
  // double is undefined; accepted values are cut towards zero, so -2.7 gives -2.
  if (!(d >= -2147483648.0 && d <= 2147483647.0)) return false;
  *value = static_cast<int64_t>(std::trunc(d));
  return true;
}

// ---- private ---------------------------------------------------------------------------------------

namespace {

// Text's quick mode: two Forms in memory that cannot share words, and a copy that converts
// pixels anyway, so each glyph goes straight to the converting loop. Not where copyBits would
// take a rule-34 fast path, whose pixels the converting loop does not give.
bool drawsGlyphsQuickly() {
  if (bb.noSource || bb.destSurfaceId >= 0 || bb.sourceSurfaceId >= 0 || bb.sourceForm == bb.destForm) return false;
  // The overlap test has just answered false here, so false is also the right argument for the
  // fast-path question.
  if (sourceAndDestinationOverlap() || usesRule34FastPath(false)) return false;
  return bb.colorMapFlags != 0 || bb.sourceDepth != bb.destDepth || bb.sourceMSB != bb.destMSB;
}

// One copy in quick mode: clip, then the converting loop on the Forms' own words.
void copyWithoutLocking() {
  // Cleared for every glyph, so one that is clipped away adds nothing to the string's area. The
  // alpha test of performCopy is not needed, as the caller has refused rules 30 and 31.
  bb.affectedLeft = bb.affectedRight = bb.affectedTop = bb.affectedBottom = 0;
  clipBlitRectangle();
  if (bb.transferWidth <= 0 || bb.transferHeight <= 0) return;
  setUpDestinationMasks();
  blitPixelsConverting();
  bb.affectedLeft = bb.dx;
  bb.affectedTop = bb.dy;
  bb.affectedRight = bb.dx + bb.transferWidth;
  bb.affectedBottom = bb.dy + bb.transferHeight;
}

bool findSurfaceFunctions() {
  if (surfaceFormat != nullptr && surfaceLock != nullptr && surfaceUnlock != nullptr) return true;
  auto format = reinterpret_cast<PemraxGetSurfaceFormatFunction>(vm->loadFunctionFromModule("ioGetSurfaceFormat", "SurfacePlugin"));
  auto lock = reinterpret_cast<PemraxLockSurfaceFunction>(vm->loadFunctionFromModule("ioLockSurface", "SurfacePlugin"));
  auto unlock = reinterpret_cast<PemraxUnlockSurfaceFunction>(vm->loadFunctionFromModule("ioUnlockSurface", "SurfacePlugin"));
  // Nothing is stored unless all three were found, so a partly failed search is simply repeated at
  // the next use.
  if (format == nullptr || lock == nullptr || unlock == nullptr) return false;
  surfaceFormat = format;
  surfaceLock = lock;
  surfaceUnlock = unlock;
  return true;
}

// One axis of the clipping: to the clip rectangle, then (with a source) to the source Form.
void clipAxis(int64_t destStart, int64_t sourceStart, int64_t extent, int64_t clipStart, int64_t clipExtent,
              int64_t sourceExtent, int64_t* d, int64_t* s, int64_t* n) {
  // Cutting the left edge moves source and destination together. With destStart -5, sourceStart 0,
  // extent 20 and a clip from 0, the copy begins at source 5 and destination 0 with 15 pixels
  // left.
  if (destStart < clipStart) {
    *s = sourceStart + clipStart - destStart;
    *n = extent - (clipStart - destStart);
    *d = clipStart;
  } else {
    *s = sourceStart;
    *n = extent;
    *d = destStart;
  }
  // The extent may turn zero or negative here or below; clipBlitRectangle treats both as nothing
  // to copy.
  if (*d + *n > clipStart + clipExtent) *n = clipStart + clipExtent - *d;
  if (bb.noSource) return;
  // A source start before the Form pushes the destination to the right by the same amount, so the
  // remaining pixels land where they would have without clipping.
  if (*s < 0) {
    *d -= *s;
    *n += *s;
    *s = 0;
  }
  // Continuing the example, a source 10 pixels wide leaves 10 - 5 = 5 pixels, written to
  // destination 0 to 4.
  if (*s + *n > sourceExtent) *n = sourceExtent - *s;
}

bool loadForm(pemraxOop form, bool isSource, const FormLayout& layout) {
  if (vm->isSmallIntegerOop(form) || !vm->hasPointerFormat(form) || vm->slotCountOf(form) < 4) return false;
  pemraxOop bits = vm->slotValue(0, form);
  pemraxOop widthOop = vm->slotValue(1, form), heightOop = vm->slotValue(2, form), depthOop = vm->slotValue(3, form);
  int64_t width, height;
  // A source's size may be a Float, which is truncated; a destination's must be a SmallInteger.
  // Nil is refused for both instead of being given a default.
  if (isSource) {
    if (widthOop == vm->nilOop() || heightOop == vm->nilOop()) return false;
    if (!readInteger(widthOop, 0, &width) || !readInteger(heightOop, 0, &height)) return false;
  } else {
    if (!vm->isSmallIntegerOop(widthOop) || !vm->isSmallIntegerOop(heightOop)) return false;
    width = vm->unboxSmallInt(widthOop);
    height = vm->unboxSmallInt(heightOop);
  }
  if (width < 0 || height < 0 || !vm->isSmallIntegerOop(depthOop)) return false;
  int64_t depth = vm->unboxSmallInt(depthOop);
  // The sign of the depth carries the pixel order within a word: positive puts the leftmost pixel
  // in the high bits, negative in the low bits. From here on only the magnitude is used.
  layout.msb = depth > 0;
  if (!isDepthKnown(depth < 0 ? -depth : depth)) return false;
  layout.depth = static_cast<int32_t>(depth < 0 ? -depth : depth);
  // A SmallInteger in place of the bits is a surface id. The surface's own size, depth and order
  // then replace those of the Form, and bits and pitch stay empty until it is locked.
  if (vm->isSmallIntegerOop(bits)) {
    int w = 0, h = 0, d = 0, msb = 0;
    pemraxInt id = vm->unboxSmallInt(bits);
    if (!findSurfaceFunctions() || !surfaceFormat(id, &w, &h, &d, &msb)) return false;
    if (w < 0 || h < 0 || !isDepthKnown(d)) return false;
    layout.width = w;
    layout.height = h;
    layout.depth = d;
    layout.msb = msb != 0;
    layout.pixelsPerWord = 32 / d;
    layout.pitch = 0;
    layout.bits = nullptr;
    layout.surfaceId = id;
    return true;
  }
  int64_t pitch = pitchFor(width, layout.depth);
  // Tested before the pitch is narrowed to 32 bits below.
  if (pitch > INT32_MAX || !vm->hasWordOrByteFormat(bits)) return false;
  // The size must match exactly, so bits that are too long are refused just like bits that are too
  // short.
  if (static_cast<int64_t>(vm->payloadByteCount(bits)) != pitch * height) return false;
  layout.width = static_cast<int32_t>(width);
  layout.height = static_cast<int32_t>(height);
  layout.pixelsPerWord = 32 / layout.depth;
  layout.pitch = static_cast<int32_t>(pitch);
  layout.bits = static_cast<uint32_t*>(vm->bodyPointerOf(bits));
  layout.surfaceId = -1;
  return true;
}

// A Form whose bits are words (one word per row of the pattern, as many rows as its height
// says, at least one), or a bare word array of at least one word; other Form bits turn it off.
bool loadHalftone() {
  pemraxOop halftone = bb.halftoneForm;
  if (vm->isSmallIntegerOop(halftone)) return false;
  if (vm->hasPointerFormat(halftone)) {
    if (vm->slotCountOf(halftone) < 4) return false;
    pemraxOop bits = vm->slotValue(0, halftone), height = vm->slotValue(2, halftone);
    // Bits that are not words do not fail the load: the copy simply goes ahead without a halftone.
    if (vm->isSmallIntegerOop(bits) || !vm->hasWordFormat(bits)) {
      bb.noHalftone = true;
      return true;
    }
    if (!vm->isSmallIntegerOop(height)) return false;
    pemraxInt rows = vm->unboxSmallInt(height);
    // The height is the Form's own claim, so it is checked against the words really present; a
    // larger one would let the pattern be read past its end.
    if (rows <= 0 || rows > vm->slotCountOf(bits)) return false;
    bb.halftoneBase = static_cast<const uint32_t*>(vm->bodyPointerOf(bits));
    bb.halftoneHeight = rows;
    return true;
  }
  if (!vm->hasWordFormat(halftone) || vm->slotCountOf(halftone) == 0) return false;
  bb.halftoneBase = static_cast<const uint32_t*>(vm->bodyPointerOf(halftone));
  bb.halftoneHeight = vm->slotCountOf(halftone);
  return true;
}

bool sourceAndDestinationOverlap() {
  if (bb.noSource) return false;
  auto start = [](const uint32_t* bits) { return reinterpret_cast<uintptr_t>(bits); };
  // Whole Forms are compared as memory ranges, not the two rectangles. The answer can therefore be
  // true for rectangles that do not touch, which costs a snapshot or a backward run but does not
  // change the pixels.
  uintptr_t sourceEnd = start(bb.sourceBits) + static_cast<uintptr_t>(bb.sourcePitch) * static_cast<uint32_t>(bb.sourceHeight);
  uintptr_t destEnd = start(bb.destBits) + static_cast<uintptr_t>(bb.destPitch) * static_cast<uint32_t>(bb.destHeight);
  return start(bb.sourceBits) < destEnd && start(bb.destBits) < sourceEnd;
}

bool usesRule34FastPath(bool overlap) {
  // Overlap rules the fast loops out because performCopy enters them before copyWithSource, where
  // the snapshot and the choice of direction are made.
  if (bb.noSource || bb.combinationRule != 34 || bb.sourceDepth != 32 || overlap) return false;
  return bb.destDepth == 32 || bb.destDepth == 16 || (bb.destDepth == 8 && (bb.colorMapFlags & colorMapPresent) != 0);
}

// Rules 30 and 31: exactly one argument, a SmallInteger 0..255, whatever primitive is running.
bool constantAlphaArgument() {
  if (vm->currentArgumentCount() != 1) return false;
  pemraxOop alpha = vm->stackWordAt(0);
  // The unsigned cast turns a negative alpha into a large number, so one comparison covers both
  // ends of the range.
  if (!vm->isSmallIntegerOop(alpha) || static_cast<uint32_t>(vm->unboxSmallInt(alpha)) > 255) return false;
  bb.sourceAlpha = static_cast<uint32_t>(vm->unboxSmallInt(alpha));
  return true;
}

// The same-depth loop's set-up, then the loop; the converting loop for everything else.
void copyWithSource() {
  const bool converting = bb.sourceDepth != bb.destDepth || bb.colorMapFlags != 0 || bb.sourceMSB != bb.destMSB;
  const bool overlap = sourceAndDestinationOverlap();
  const bool oneLayout = bb.sourceBits == bb.destBits && bb.sourcePitch == bb.destPitch;
  uint32_t* snapshot = nullptr;
  uint32_t* sourceBits = bb.sourceBits;
  int32_t sy = bb.sy;
  // A reversed run protects the source only when both sides address the same words at the same
  // pitch and pixels are not converted. In the other overlapping cases the source rows are saved
  // first.
  if (overlap && (converting || !oneLayout)) {
    size_t rowBytes = static_cast<size_t>(bb.sourcePitch), bytes = rowBytes * static_cast<size_t>(bb.transferHeight);
    snapshot = static_cast<uint32_t*>(std::malloc(bytes));
    if (snapshot == nullptr) {
      vm->primitiveFailAlways();
      return;
    }
    // Whole rows are saved, so sx still applies unchanged, while sy becomes 0 because the snapshot
    // begins at the first row of the transfer.
    std::memcpy(snapshot, bb.sourceBits + static_cast<ptrdiff_t>(bb.sy) * (bb.sourcePitch / 4), bytes);
    bb.sourceBits = snapshot;
    bb.sy = 0;
  }
  if (converting) {
    blitPixelsConverting();
  } else {
    // When the destination lies above the source, the plain top-down order already reads each row
    // before it is overwritten.
    if (overlap && snapshot == nullptr && bb.dy >= bb.sy) {
      // Moving down, the rows run from the bottom up: 10 rows from sy 0 to dy 3 start at source
      // row 9 and destination row 12. Within a row the direction does not matter, since the rows
      // read and written differ.
      if (bb.sy < bb.dy) {
        bb.vDir = -1;
        bb.sy += bb.transferHeight - 1;
        bb.dy += bb.transferHeight - 1;
      } else if (bb.sx < bb.dx) {
        // Same row and moving right: each row is copied from its right end, so sx and dx now name
        // the last pixel instead of the first.
        bb.hDir = -1;
        bb.sx += bb.transferWidth - 1;
        bb.dx += bb.transferWidth - 1;
        // The right edge's word is now visited first, so its mask has to come first. A single-word
        // row has both edges in mask1 already.
        if (bb.nWords > 1) std::swap(bb.mask1, bb.mask2);
      }
      // Repeats the calculation of setUpDestinationMasks from the moved dx and dy, with the row
      // step following vDir and the word step hDir.
      bb.destIndex = bb.destBits + static_cast<ptrdiff_t>(bb.dy) * (bb.destPitch / 4) + bb.dx / bb.destPixelsPerWord;
      bb.destDelta = bb.destPitch / 4 * bb.vDir - bb.nWords * bb.hDir;
    }
    const int32_t ppwLess1 = bb.destPixelsPerWord - 1;
    const int32_t sxLow = bb.sx & ppwLess1, dxLow = bb.dx & ppwLess1;
    if (bb.hDir > 0) {
      int32_t firstWordPixels = bb.destPixelsPerWord - dxLow;
      // True when the first destination word needs all the pixels left in the first source word,
      // or more. At depth 8 with sx 2 and dx 0 it wants 4 while only 2 remain, so a second source
      // word must be at hand.
      bb.preload = sxLow + (bb.transferWidth < firstWordPixels ? bb.transferWidth : firstWordPixels) > ppwLess1;
    } else {
      // The same question from the right: the source word offers the sxLow + 1 pixels up to sx,
      // and a preload is needed when the first destination word takes more than that.
      bb.preload = (bb.transferWidth < dxLow + 1 ? bb.transferWidth : dxLow + 1) - sxLow - 2 >= 0;
    }
    // The distance in bits between the source and destination positions within a word, its sign
    // depending on the pixel order. For sx 2 and dx 0 at depth 8, high bits first, it is 16, and
    // the preload below turns that into -16.
    bb.skew = (bb.sourceMSB ? sxLow - dxLow : dxLow - sxLow) * bb.destDepth;
    if (bb.preload) bb.skew += bb.skew < 0 ? 32 : -32;
    bb.sourceIndex = bb.sourceBits + static_cast<ptrdiff_t>(bb.sy) * (bb.sourcePitch / 4) + bb.sx / bb.sourcePixelsPerWord;
    // A preload consumes one extra source word in every row, which the step to the next row has to
    // take back.
    bb.sourceDelta = bb.sourcePitch / 4 * bb.vDir - bb.nWords * bb.hDir - (bb.preload ? bb.hDir : 0);
    blitWordsSameDepth();
  }
  if (snapshot != nullptr) {
    std::free(snapshot);
    // The state must point at the real source again: the next copy of the same load would
    // otherwise read freed memory.
    bb.sourceBits = sourceBits;
    bb.sy = sy;
  }
}

void setAffectedRectangle() {
  // These rules change no pixels, so there is nothing to show; primitiveCopyBits answers their
  // bitCount instead.
  if (bb.combinationRule == 22 || bb.combinationRule == 32) {
    bb.affectedLeft = bb.affectedRight = bb.affectedTop = bb.affectedBottom = 0;
    return;
  }
  if (bb.hDir > 0) {
    bb.affectedLeft = bb.dx;
    bb.affectedRight = bb.dx + bb.transferWidth;
  } else {
    // After a backward run dx and dy name the last pixel. With dx 14 and a width of 5 the
    // rectangle is 10 to 15, the same as a forward run from 10 would give.
    bb.affectedLeft = bb.dx - bb.transferWidth + 1;
    bb.affectedRight = bb.dx + 1;
  }
  if (bb.vDir > 0) {
    bb.affectedTop = bb.dy;
    bb.affectedBottom = bb.dy + bb.transferHeight;
  } else {
    bb.affectedTop = bb.dy - bb.transferHeight + 1;
    bb.affectedBottom = bb.dy + 1;
  }
}

}  // namespace
}  // namespace bitBltPlugin

extern "C" {

// Maps each exported name to its function; the row of null pointers marks the end and must stay
// last.
const ModuleExportRow BitBltPluginExports[] = {
  {"BitBltPlugin", "primitiveCopyBits", exportAddress(bitBltPlugin::primitiveCopyBits)},
  {"BitBltPlugin", "primitiveDisplayString", exportAddress(bitBltPlugin::primitiveDisplayString)},
  {"BitBltPlugin", "primitiveDrawLoop", exportAddress(bitBltPlugin::primitiveDrawLoop)},
  {"BitBltPlugin", "primitiveWarpBits", exportAddress(bitBltPlugin::primitiveWarpBits)},
  {"BitBltPlugin", "loadBitBltFrom", exportAddress(bitBltPlugin::loadBitBltFrom)},
  {"BitBltPlugin", "copyBits", exportAddress(bitBltPlugin::copyBits)},
  {"BitBltPlugin", "copyBitsFromtoat", exportAddress(bitBltPlugin::copyBitsFromtoat)},
  {"BitBltPlugin", "initialiseModule", exportAddress(bitBltPlugin::initialiseModule)},
  {"BitBltPlugin", "setInterpreter", exportAddress(bitBltPlugin::setInterpreter)},
  {"BitBltPlugin", "getModuleName", exportAddress(bitBltPlugin::getModuleName)},
  {"BitBltPlugin", "moduleUnloaded", exportAddress(bitBltPlugin::moduleUnloaded)},
  {nullptr, nullptr, nullptr},
};

}  // extern "C"
