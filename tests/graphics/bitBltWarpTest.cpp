// primitiveWarpBits against the reference model (lines_warps_model.py, cases generated into
// bitBltLineWarpCases.inc): identity, mirrors, rotations and scalings, samples outside the
// source, clipping, smoothing over 2 x 2 to 4 x 4 samples with rule 25's half count, 8- and
// 16-bit sources, corners at the ends of the 32-bit range. And the identity warp against
// copyBits at other depths, the refusals, and a source on a surface.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "BitBltPlugin/bitBltState.h"
#include "bitBltTestSupport.h"
#include "interpreterProxy.h"
#include "surfaceProviderAccess.h"

namespace graphicstest {
namespace {

using proctest::world;

#include "bitBltLineWarpCases.inc"

// Looks the primitive up by name on every call and keeps no pointer, so no address is carried from
// one test into the next. The cast gives the loader's generic pointer the type that callPrimitive
// takes.
PrimitiveFunction warpPrimitive() {
  return reinterpret_cast<PrimitiveFunction>(loadFunctionFromModule("primitiveWarpBits", "BitBltPlugin"));
}

// A WarpBlt on dest from source with the corners (z slots 0), rule 3 and everything else nil.
oop makeWarpBlt(BitBltWorld& w, oop dest, oop source, const long long* corners, int floats, int slots = 27) {
  // The allocations below may move objects, so both forms wait on the remap stack and are popped
  // in reverse order, source first. Reading the old locals after newInstanceOf without the pops
  // could store stale addresses.
  pushRemapStack(dest);
  pushRemapStack(source);
  oop cls = proctest::makeClass(world.object, static_cast<uint32_t>(slots), fmt::formatFixed, 0, "WarpBlt");
  oop b = newInstanceOf(cls, 0);
  source = popRemapStack();
  dest = popRemapStack();
  storePointer(0, b, dest);
  storePointer(1, b, source);
  storePointer(3, b, si(3));
  // Each corner takes three slots (x, y, z) and corners holds only x and y, so i + i / 2 steps
  // over the z: i = 0..7 gives slots 15, 16, 18, 19, 21, 22, 24, 25. The bound on slots keeps a
  // deliberately small receiver from being written past its end.
  for (int i = 0; i < 8 && 15 + i + i / 2 < slots; i++) {
    long long v = corners[i];
    // A coordinate becomes a Float when its bit in floats is set, and also when it lies outside
    // the SmallInteger range of -2^30 to 2^30 - 1, since si could not hold it.
    bool asFloat = (floats >> i & 1) != 0 || v < -1073741824LL || v > 1073741823LL;
    // makeFloat allocates, so b is protected until the value exists and is popped before the store
    // uses it.
    pushRemapStack(b);
    oop value = asFloat ? w.makeFloat(static_cast<double>(v)) : si(static_cast<sqInt>(v));
    b = popRemapStack();
    storePointer(15 + i + i / 2, b, value);  // x, y of each corner; its z stays
  }
  for (int z = 17; z < slots; z += 3) storePointer(z, b, si(0));
  return b;
}

class BitBltWarpTest : public proctest::ModuleTest {
 protected:
  // The module directory is chosen after the base set-up and before the test body first asks the
  // loader for primitiveWarpBits.
  void SetUp() override {
    ModuleTest::SetUp();
    proctest::useModuleDirectory(proctest::ModuleDirectory::empty);
  }
};

TEST_F(BitBltWarpTest, EveryCaseGivesTheModelsPixels) {
  int failures = 0;
  // Stops after ten failing cases, so that one general error does not flood the output with a
  // report for each row of the table.
  for (size_t k = 0; k < sizeof warpCases / sizeof warpCases[0] && failures < 10; k++) {
    const WarpCase& c = warpCases[k];
    SCOPED_TRACE(testing::Message() << "warp case " << k << " (gen_line_warp_cases.py x --dump-warp " << k << "): source depth "
                                    << c.source.depth << ", n " << c.n << ", rule " << c.rule);
    BitBltWorld w;
    oop dest = w.makeForm(c.dest);
    pushRemapStack(dest);
    oop source = w.makeForm(c.source);
    oop b = makeWarpBlt(w, popRemapStack(), source, c.corners, c.floats);
    // Replaces the rule 3 that makeWarpBlt stored. The loop below then fills slots 4 to 7 with the
    // destination rectangle.
    w.set(b, 3, si(c.rule));
    const int slots[] = {c.destX, c.destY, c.width, c.height};
    for (int i = 0; i < 4; i++) w.set(b, 4 + i, si(slots[i]));
    // A negative clip width marks a case without clipping: slots 10 to 13 then stay nil, which
    // also exercises the primitive's handling of absent clip values.
    if (c.clip[2] >= 0) {
      for (int i = 0; i < 4; i++) w.set(b, 10 + i, si(c.clip[i]));
    }
    std::vector<oop> arguments;
    // A case with n = 1 and no map calls the primitive with no arguments at all. Otherwise both
    // are passed, with nil for the map when only smoothing is wanted.
    if (c.n > 1 || c.mapSeed != 0) {
      pushRemapStack(b);
      // The map has one entry for each possible source pixel, for example 1 << 8 = 256 for an
      // 8-bit source. Building it allocates, hence the push and pop of b around it.
      oop map = c.mapSeed != 0 ? w.makeWordArray(fillWords(1 << c.source.depth, 32, 0, c.mapSeed)) : nilObj;
      b = popRemapStack();
      arguments = {si(c.n), map};
    }
    Outcome o = proctest::callPrimitive(warpPrimitive(), b, arguments);
    // The form may have moved since makeForm answered it, so it is read again from the receiver's
    // slot 0 before its words are hashed.
    dest = fetchPointer(0, b);
    std::vector<uint32_t> words = w.wordsOf(dest);
    const bitBltPlugin::BitBltState& s = bitBltPlugin::bb;
    // The hash covers the pixels, sentinelIntact the memory beside them, and the affected
    // rectangle is read from the module's own state after the call. A warp with the right pixels
    // but a wrong affected rectangle still counts as a failure.
    bool good = o.succeeded && o.answer == b && fnvHash(words.data(), words.size()) == c.hash && w.sentinelIntact(dest) &&
                s.affectedLeft == c.affected[0] && s.affectedTop == c.affected[1] && s.affectedRight == c.affected[2] &&
                s.affectedBottom == c.affected[3];
    if (!good) {
      failures++;
      ADD_FAILURE() << (o.succeeded ? "succeeded" : "failed") << ", hash " << std::hex << fnvHash(words.data(), words.size())
                    << " want " << c.hash << std::dec << ", affected " << s.affectedLeft << "," << s.affectedTop << ","
                    << s.affectedRight << "," << s.affectedBottom;
    }
  }
}

// The quadrilateral of the source rectangle itself copies it, through whatever conversion
// copyBits makes between the two depths and pixel orders.
TEST_F(BitBltWarpTest, TheIdentityQuadrilateralEqualsCopyBits) {
  struct Case {
    int destDepth, sourceDepth, rule, destX, destY;
    bool colorMap;
  };
  // A negative depth selects the other pixel order, with its absolute value as the bits per pixel.
  // The row at -2, -1 starts outside the destination, so both primitives must clip it: of 13
  // columns, 11 remain.
  const Case cases[] = {{32, 32, 3, 0, 0, false}, {8, 8, 3, 2, 1, false},  {8, 1, 3, 3, 0, true},  {32, 16, 3, 1, 2, false},
                        {16, 32, 3, 0, 1, false}, {-4, 4, 7, 5, 0, false}, {8, -8, 25, 1, 1, false}, {2, 2, 6, 9, 3, false},
                        {32, 8, 3, -2, -1, true}, {1, 32, 3, 0, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "depths " << c.destDepth << " <- " << c.sourceDepth << " rule " << c.rule);
    BitBltWorld w;
    const int sw = 13, sh = 5;
    // Both destinations are made from the same description and so start with equal contents. Rules
    // that combine source and destination could not be compared otherwise.
    oop warpDest = w.makeForm({24, 8, c.destDepth, 3, 1, 0});
    pushRemapStack(warpDest);
    oop copyDest = w.makeForm({24, 8, c.destDepth, 3, 1, 0});
    pushRemapStack(copyDest);
    oop source = w.makeForm({sw, sh, c.sourceDepth, 8, 1, 0});
    pushRemapStack(source);
    // The corners run top left, bottom left, bottom right, top right, in fixed point with 16384 as
    // one pixel. The width of 13 becomes 212992 and the height of 5 becomes 81920.
    const long long quad[8] = {0, 0, 0, sh * 16384LL, sw * 16384LL, sh * 16384LL, sw * 16384LL, 0};
    oop warp = makeWarpBlt(w, warpDest, source, quad, 0);
    pushRemapStack(warp);
    oop copy = w.makeBitBlt(copyDest, source, c.rule);
    pushRemapStack(copy);
    // The sign carries only the pixel order, so it is dropped before the depth is used as a shift
    // count for the map size.
    int sd = c.sourceDepth < 0 ? -c.sourceDepth : c.sourceDepth, dd = c.destDepth < 0 ? -c.destDepth : c.destDepth;
    oop map = c.colorMap ? w.makeWordArray(fillWords(1 << sd, dd == 32 ? 32 : dd, 0, 5)) : nilObj;
    copy = popRemapStack();
    warp = popRemapStack();
    source = popRemapStack();
    copyDest = popRemapStack();
    warpDest = popRemapStack();
    w.set(warp, 3, si(c.rule));
    // The warp and the copy get the same rectangle and the same map in slot 14. The warp is then
    // called without arguments, so its map comes from that slot and not from the call.
    for (oop b : {warp, copy}) {
      w.set(b, 4, si(c.destX));
      w.set(b, 5, si(c.destY));
      w.set(b, 6, si(sw));
      w.set(b, 7, si(sh));
      w.set(b, 14, map);
    }
    // A refused copy ends the test here, since two untouched destinations would compare equal and
    // prove nothing.
    ASSERT_TRUE(w.copyBits(copy).succeeded);
    ASSERT_TRUE(proctest::callPrimitive(warpPrimitive(), warp).succeeded);
    EXPECT_EQ(w.wordsOf(copyDest), w.wordsOf(warpDest));
  }
}

TEST_F(BitBltWarpTest, MalformedWarpsFailAndDrawNothing) {
  struct Objects {
    oop warp, map8, shortMap, bytes, aFloat;
  };
  // A change may store into the warp, answer the arguments to call with, or both. An empty vector
  // means a call without arguments.
  struct Case {
    const char* what;
    std::function<std::vector<oop>(Objects&)> change;
  };
  // The first nine rows spoil n or the map; the last four store a bad corner or rule and pass no
  // arguments. An 8-bit source needs 256 map entries, so 255 is one short, and the 1024-byte array
  // has the size of 256 words but the wrong format. Slots 16 and 22 are the y of the first and
  // third corners.
  const Case cases[] = {
      {"n = 0", [](Objects& o) { return std::vector<oop>{si(0), o.map8}; }},
      {"n = -1", [](Objects& o) { return std::vector<oop>{si(-1), o.map8}; }},
      {"n = 1.5", [](Objects& o) { return std::vector<oop>{o.aFloat, o.map8}; }},
      {"n nil", [](Objects& o) { return std::vector<oop>{nilObj, o.map8}; }},
      {"no map for an 8-bit source", [](Objects&) { return std::vector<oop>{si(2), nilObj}; }},
      {"no map, n = 1", [](Objects&) { return std::vector<oop>{si(1), nilObj}; }},
      {"a map one entry short", [](Objects& o) { return std::vector<oop>{si(2), o.shortMap}; }},
      {"a map of bytes", [](Objects& o) { return std::vector<oop>{si(2), o.bytes}; }},
      {"a map that is a SmallInteger", [](Objects&) { return std::vector<oop>{si(2), si(256)}; }},
      {"a corner nil", [](Objects& o) { storePointer(22, o.warp, nilObj); return std::vector<oop>{}; }},
      {"a corner a ByteArray", [](Objects& o) { storePointer(16, o.warp, o.bytes); return std::vector<oop>{}; }},
      {"rule 30 without its alpha", [](Objects& o) { storePointer(3, o.warp, si(30)); return std::vector<oop>{}; }},
      {"rule 16", [](Objects& o) { storePointer(3, o.warp, si(16)); return std::vector<oop>{}; }},
  };
  const long long quad[8] = {0, 0, 0, 6 * 16384LL, 8 * 16384LL, 6 * 16384LL, 8 * 16384LL, 0};
  // The arguments here are valid, so the receiver's size is the only thing wrong: four corners of
  // three slots from slot 15 need 27, and with 26 the last z is missing.
  const Case tooSmall = {"a WarpBlt of 26 slots", [](Objects& o) { return std::vector<oop>{si(2), o.map8}; }};
  for (int slots : {27, 26}) {
    // Both arms build a vector by value, and the range-for keeps that temporary alive for the
    // whole loop, so c stays valid.
    for (const Case& c : slots == 27 ? std::vector<Case>(std::begin(cases), std::end(cases)) : std::vector<Case>{tooSmall}) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << slots << " slots");
      BitBltWorld w;
      oop dest = w.makeForm({8, 6, 32, 1, 0, 0});
      pushRemapStack(dest);
      oop source = w.makeForm({8, 6, 8, 2, 1, 0});
      Objects o{};
      o.warp = makeWarpBlt(w, popRemapStack(), source, quad, 0, slots);
      pushRemapStack(o.warp);
      o.map8 = w.makeWordArray(std::vector<uint32_t>(256, 7));
      pushRemapStack(o.map8);
      o.shortMap = w.makeWordArray(std::vector<uint32_t>(255, 7));
      pushRemapStack(o.shortMap);
      o.bytes = newInstanceOf(world.byteArray, 1024);
      pushRemapStack(o.bytes);
      o.aFloat = w.makeFloat(1.5);
      // The Float is the last object allocated, so it needs no push. The others come back in the
      // reverse of the order they were pushed.
      o.bytes = popRemapStack();
      o.shortMap = popRemapStack();
      o.map8 = popRemapStack();
      o.warp = popRemapStack();
      // The change runs after the last allocation of the set-up, so the oops it puts in the
      // argument vector are still current when the call is made.
      std::vector<oop> arguments = c.change(o);
      dest = fetchPointer(0, o.warp);
      // The words are saved after the change and just before the call, so a difference afterwards
      // can only come from the primitive drawing before it refused.
      std::vector<uint32_t> before = w.wordsOf(dest);
      EXPECT_FALSE(proctest::callPrimitive(warpPrimitive(), o.warp, arguments).succeeded);
      EXPECT_EQ(before, w.wordsOf(dest));
    }
  }
}

class BitBltWarpSurfaceTest : public SurfaceTest {
 protected:
  // SurfaceTest::SetUp loads the provider library through the module loader, so it must run before
  // the module directory is changed.
  void SetUp() override {
    SurfaceTest::SetUp();
    proctest::useModuleDirectory(proctest::ModuleDirectory::empty);
  }
};

// A source on a surface is locked whole, once, and unlocked again, after a failing warp too; its
// pixels warp as the same pixels in memory do.
TEST_F(BitBltWarpSurfaceTest, TheWholeSourceIsLockedOnceAndUnlockedAfterEveryWarp) {
  int id = provider.newSurface(16, 8, 32, 1, 0);
  int pitch = 0;
  uint32_t* pixels = reinterpret_cast<uint32_t*>(provider.pixels(id, &pitch));
  // 16 pixels of 32 bits make 64 bytes with no padding between rows. The copy below relies on this
  // to write the 128 words in one run.
  ASSERT_EQ(64, pitch);
  std::vector<uint32_t> sourceWords = fillWords(16 * 8, 32, 2, 99);
  std::copy(sourceWords.begin(), sourceWords.end(), pixels);
  int handle = -1;
  // The smoothing of 0 is the failing warp. It must leave the same log as the good ones: the
  // source is locked before the refusal and still has to be unlocked.
  for (sqInt smoothing : {1, 2, 0}) {
    SCOPED_TRACE(smoothing);
    BitBltWorld w;
    oop surfaceSource = newInstanceOf(w.formClass, 0);
    // A SmallInteger in the bits slot names a surface. The 1s in slots 1 to 3 are not the
    // surface's real measures, and the 16 by 8 lock expected below shows that the size comes from
    // the provider's format call.
    storePointer(0, surfaceSource, si(id));
    for (int slot = 1; slot < 4; slot++) storePointer(slot, surfaceSource, si(1));
    pushRemapStack(surfaceSource);
    oop memorySource = w.makeFormWith(16, 8, 32, sourceWords);
    pushRemapStack(memorySource);
    oop d1 = w.makeForm({10, 6, 32, 4, 0, 0});
    pushRemapStack(d1);
    oop d2 = w.makeForm({10, 6, 32, 4, 0, 0});
    pushRemapStack(d2);
    const long long quad[8] = {2 * 16384LL, 1 * 16384LL, 1 * 16384LL, 7 * 16384LL, 15 * 16384LL, 8 * 16384LL, 14 * 16384LL, 0};
    oop onSurface = makeWarpBlt(w, d1, surfaceSource, quad, 0);
    pushRemapStack(onSurface);
    oop inMemory = makeWarpBlt(w, d2, memorySource, quad, 0);
    onSurface = popRemapStack();
    d2 = popRemapStack();
    d1 = popRemapStack();
    memorySource = popRemapStack();
    surfaceSource = popRemapStack();
    provider.resetLog();
    Outcome viaSurface = proctest::callPrimitive(warpPrimitive(), onSurface, {si(smoothing), nilObj});
    std::vector<std::vector<int>> log;
    for (int i = 0; i < *provider.logCount; i++) log.push_back(std::vector<int>(provider.log[i], provider.log[i] + 6));
    // The test knows only the surface id, so the handle is taken from the first log row. The
    // comparison then proves that the format, lock and unlock calls all used that same handle.
    handle = log.empty() ? -1 : log[0][1];
    EXPECT_EQ((std::vector<std::vector<int>>{{0, handle, 0, 0, 0, 0}, {1, handle, 0, 0, 16, 8}, {2, handle, 0, 0, 0, 0}}), log);
    // resetLog does not clear this counter, so a lock left open by an earlier round would show
    // here too.
    EXPECT_EQ(0, *provider.openLocks);
    Outcome viaMemory = proctest::callPrimitive(warpPrimitive(), inMemory, {si(smoothing), nilObj});
    EXPECT_EQ(smoothing > 0, viaSurface.succeeded);
    EXPECT_EQ(smoothing > 0, viaMemory.succeeded);
    // This holds for the failing round as well, where both destinations must keep their equal
    // starting contents.
    EXPECT_EQ(w.wordsOf(d2), w.wordsOf(d1));
  }
}

}  // namespace
}  // namespace graphicstest
