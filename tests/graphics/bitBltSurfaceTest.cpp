// BitBlt into and out of surfaces of the provider library, whose pixels are malloc'd to their
// exact size: the same copies as in memory, the lock and unlock rectangles, one lock for one
// surface on both sides, and the failures.
#include <gtest/gtest.h>

#include <cstring>

#include "BitBltPlugin/bitBltState.h"
#include "SurfacePlugin/SurfacePlugin.h"
#include "bitBltTestSupport.h"
#include "interpreterProxy.h"
#include "moduleLoader.h"
#include "surfaceProviderAccess.h"

namespace graphicstest {
namespace {

// Heights are kept in rowsOf because the provider reports a surface's pixels and pitch but
// surfaceWords also needs the number of rows. A surface must therefore be made through newSurface
// here, or its words come back as an empty vector. The id serves as the key for the provider and
// the bits of a Form, while the log names surfaces by handle.
class BitBltSurfaceTest : public SurfaceTest {
 protected:
  void SetUp() override {
    SurfaceTest::SetUp();
    proctest::useModuleDirectory(proctest::ModuleDirectory::empty);  // the machine's BitBltPlugin
  }
  // The result of the lookup is ignored: handle starts at -1, so an id for which nothing is stored
  // comes back as -1.
  int handleOf(int id) {
    int handle = -1;
    surfacePlugin::ioFindSurface(id, nullptr, &handle);
    return handle;
  }
  // The pitch is in bytes, so pitch times rows over 4 is the word count: 8 x 2 at 32 bits with a
  // pitch of 32 gives 16 words. The words are a copy and stay valid after later copies or a free.
  std::vector<uint32_t> surfaceWords(int id) {
    int pitch = 0;
    unsigned char* pixels = provider.pixels(id, &pitch);
    std::vector<uint32_t> words(static_cast<size_t>(pitch) * rowsOf[id] / 4);
    std::memcpy(words.data(), pixels, words.size() * 4);
    return words;
  }
  // The sign of depth is the pixel order, as in a Form: -4 is passed on as depth 4 with the flag
  // false, 4 as depth 4 with the flag true.
  int newSurface(int width, int height, int depth) {
    int id = provider.newSurface(width, height, depth < 0 ? -depth : depth, depth > 0, 0);
    rowsOf[id] = height;
    return id;
  }
  // A Form whose bits are the surface id (its own width, height and depth say nothing).
  oop surfaceForm(BitBltWorld& w, int id) {
    // This allocates, and an allocation may move objects, so callers park the oops they still need
    // on the remap stack first.
    oop f = newInstanceOf(w.formClass, 0);
    storePointer(0, f, si(id));
    storePointer(1, f, si(1));
    storePointer(2, f, si(1));
    storePointer(3, f, si(1));
    return f;
  }
  std::vector<std::vector<int>> logRows() {
    std::vector<std::vector<int>> rows;
    // A row is the kind of call (0 format, 1 lock, 2 unlock), the handle, then x, y, width and
    // height.
    for (int i = 0; i < *provider.logCount; i++) rows.push_back(std::vector<int>(provider.log[i], provider.log[i] + 6));
    return rows;
  }
  std::map<int, int> rowsOf;
};

// Slots 4 to 9 are destination x and y, width and height, source x and y. The clip slots 10 to 13
// stay nil.
void placeCopy(BitBltWorld& w, oop bitBlt, int dx, int dy, int width, int height, int sx, int sy) {
  w.set(bitBlt, 4, si(dx));
  w.set(bitBlt, 5, si(dy));
  w.set(bitBlt, 6, si(width));
  w.set(bitBlt, 7, si(height));
  w.set(bitBlt, 8, si(sx));
  w.set(bitBlt, 9, si(sy));
}

// The same copy twice, once with surfaces and once with memory Forms of the same pixels: the
// same words come out. Destination, source or both on surfaces, several rules and depths.
TEST_F(BitBltSurfaceTest, CopiesWithSurfacesEqualCopiesInMemory) {
  struct Case {
    int rule, destDepth, sourceDepth, where;  // where: 1 dest, 2 source, 3 both (two surfaces)
    int dx, dy, width, height, sx, sy;
  };
  // All the surfaces are 40 x 4. The fourth case asks for 4 rows from source row 1, one more than
  // the source has, so the two sides must also agree on clipping.
  const Case cases[] = {
      {3, 32, 32, 1, 2, 1, 5, 2, 1, 0},   {3, 8, 8, 1, 3, 0, 9, 3, 2, 1},   {3, 8, 8, 2, 1, 1, 12, 2, 5, 0},
      {7, -4, -4, 3, 0, 0, 17, 4, 3, 1},  {34, 16, 32, 1, 1, 0, 6, 3, 0, 1}, {34, 32, 32, 3, 0, 1, 9, 2, 2, 0},
      {25, 1, 1, 2, 5, 2, 20, 2, 7, 0},   {3, 16, 8, 1, 2, 2, 7, 2, 0, 0},   {20, 32, 16, 3, 1, 1, 4, 3, 2, 1},
      {3, 8, 8, 3, 0, 0, 40, 4, 0, 0},    {3, 2, 2, 2, 30, 3, 7, 1, 1, 3},   {24, 32, 32, 2, 0, 0, 3, 1, 6, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rule " << c.rule << " depths " << c.destDepth << " <- " << c.sourceDepth << " where " << c.where);
    int destId = newSurface(40, 4, c.destDepth), sourceId = newSurface(40, 4, c.sourceDepth);
    BitBltWorld w;
    // The surface's words become the Form's bits unchanged, which needs a pitch equal to a Form's
    // row: 10 words for 40 pixels of 8 bits, 2 words for 40 pixels of 1 bit.
    oop destMemory = w.makeFormWith(40, 4, c.destDepth, surfaceWords(destId));
    pushRemapStack(destMemory);
    oop sourceMemory = w.makeFormWith(40, 4, c.sourceDepth, surfaceWords(sourceId));
    pushRemapStack(sourceMemory);
    // Without bit 1 in where, this is the very Form the in-memory copy writes to, so the two
    // copies share a destination and the first result has to be saved before the second runs.
    oop destSurface = c.where & 1 ? surfaceForm(w, destId) : destMemory;
    pushRemapStack(destSurface);
    oop sourceSurface = c.where & 2 ? surfaceForm(w, sourceId) : w.makeFormWith(40, 4, c.sourceDepth, surfaceWords(sourceId));
    pushRemapStack(sourceSurface);
    oop inMemory = w.makeBitBlt(destMemory, sourceMemory, c.rule);
    pushRemapStack(inMemory);
    oop onSurfaces = w.makeBitBlt(destSurface, sourceSurface, c.rule);
    // The pops run in the reverse order of the pushes; swapping two of them would silently
    // exchange the objects.
    inMemory = popRemapStack();
    sourceSurface = popRemapStack();
    destSurface = popRemapStack();
    sourceMemory = popRemapStack();
    destMemory = popRemapStack();
    placeCopy(w, inMemory, c.dx, c.dy, c.width, c.height, c.sx, c.sy);
    placeCopy(w, onSurfaces, c.dx, c.dy, c.width, c.height, c.sx, c.sy);
    if (!(c.where & 1)) {
      // the memory destination must start from the surface's pixels again after this copy
      ASSERT_TRUE(w.copyBits(onSurfaces).succeeded);
      std::vector<uint32_t> viaSurfaceSource = w.wordsOf(destMemory);
      // The destination surface still holds the starting pixels, since with where 2 the copy wrote
      // to the Form and not to it.
      std::memcpy(getProxyTable()->bodyPointerOf(fetchPointer(0, destMemory)), surfaceWords(destId).data(), viaSurfaceSource.size() * 4);
      ASSERT_TRUE(w.copyBits(inMemory).succeeded);
      EXPECT_EQ(w.wordsOf(destMemory), viaSurfaceSource);
    } else {
      ASSERT_TRUE(w.copyBits(onSurfaces).succeeded);
      ASSERT_TRUE(w.copyBits(inMemory).succeeded);
      // Whole surfaces are compared, so a stray write outside the rectangle shows up as well.
      EXPECT_EQ(w.wordsOf(destMemory), surfaceWords(destId));
    }
    EXPECT_EQ(0, *provider.openLocks);
    provider.freeSurface(destId);
    provider.freeSurface(sourceId);
  }
}

TEST_F(BitBltSurfaceTest, TheDestinationIsLockedWithItsRectangleAndUnlockedWithTheAffectedOne) {
  int dest = newSurface(16, 8, 32), source = newSurface(16, 8, 32);
  BitBltWorld w;
  oop d = surfaceForm(w, dest);
  pushRemapStack(d);
  oop s = surfaceForm(w, source);
  oop b = w.makeBitBlt(popRemapStack(), s, 3);
  // Columns 3 to 15 leave 16 - 3 = 13. The source needs columns 1 to 13 of its 16, so it cuts
  // nothing further, and rows 2 to 4 fit in 8.
  placeCopy(w, b, 3, 2, 20, 3, 1, 1);  // clipped to 13 wide
  // Entries from before the copy would shift the rows compared below.
  provider.resetLog();
  ASSERT_TRUE(w.copyBits(b).succeeded);
  // The source was not changed, so its unlock row carries an empty rectangle, while the
  // destination's repeats the 13 x 3 area that was written.
  int hd = handleOf(dest), hs = handleOf(source);
  // format of each at the load, the destination's lock, the source's, then the unlocks
  EXPECT_EQ((std::vector<std::vector<int>>{{0, hd, 0, 0, 0, 0}, {0, hs, 0, 0, 0, 0}, {1, hd, 3, 2, 13, 3},
                                           {1, hs, 1, 1, 13, 3}, {2, hd, 3, 2, 13, 3}, {2, hs, 0, 0, 0, 0}}),
            logRows());
  EXPECT_EQ(0, *provider.openLocks);
}

// The source covers columns 0-4 and rows 0-1, the destination columns 1-5 and rows 1-2. Together
// they span 0,0 with size 6 x 3, which is the one lock expected; the unlock names just the written
// 5 x 2 at 1,1.
TEST_F(BitBltSurfaceTest, OneSurfaceOnBothSidesIsLockedOnceWithTheUnion) {
  int id = newSurface(16, 8, 8);
  BitBltWorld w;
  oop f = surfaceForm(w, id);
  pushRemapStack(f);
  oop other = surfaceForm(w, id);  // a second Form on the same surface
  f = popRemapStack();
  // A row of 16 8-bit pixels is 4 words, leftmost pixel in the top byte: x 5 is in word 1, shifted
  // down by 16.
  auto pixel = [](const std::vector<uint32_t>& words, int x, int y) { return (words[y * 4 + x / 4] >> (24 - 8 * (x % 4))) & 255; };
  // The first pass has the same Form on both sides, the second two Forms with one id, so comparing
  // the Forms alone would not detect the shared surface.
  for (oop source : {f, other}) {
    std::vector<uint32_t> before = surfaceWords(id);
    oop b = w.makeBitBlt(f, source, 3);
    placeCopy(w, b, 1, 1, 5, 2, 0, 0);
    provider.resetLog();
    ASSERT_TRUE(w.copyBits(b).succeeded);
    int h = handleOf(id);
    EXPECT_EQ((std::vector<std::vector<int>>{{0, h, 0, 0, 0, 0}, {0, h, 0, 0, 0, 0}, {1, h, 0, 0, 6, 3}, {2, h, 1, 1, 5, 2}}),
              logRows());
    // as from a snapshot: rows 1-2, columns 1-5 hold what rows 0-1, columns 0-4 held
    std::vector<uint32_t> after = surfaceWords(id);
    // The areas overlap: the pixel at 1,1 is overwritten and is also the source of 2,2. Copying
    // top left first would spread new pixels, which the comparison with before catches.
    for (int y = 1; y < 3; y++) {
      for (int x = 1; x < 6; x++) EXPECT_EQ(pixel(before, x - 1, y - 1), pixel(after, x, y)) << x << "," << y;
    }
  }
}

// The destination is locked before the source, so the failure comes while one lock is already held
// and has to be given back.
TEST_F(BitBltSurfaceTest, AFailingSourceLockUnlocksTheDestinationAndChangesNothing) {
  int dest = newSurface(8, 2, 32), source = newSurface(8, 2, 32);
  std::vector<uint32_t> before = surfaceWords(dest);
  BitBltWorld w;
  oop d = surfaceForm(w, dest);
  pushRemapStack(d);
  oop s = surfaceForm(w, source);
  oop b = w.makeBitBlt(popRemapStack(), s, 3);
  *provider.failingLock = handleOf(source);
  EXPECT_FALSE(w.copyBits(b).succeeded);
  EXPECT_EQ(0, *provider.openLocks);
  EXPECT_EQ(1, provider.calls[2]) << "the destination was unlocked";
  EXPECT_EQ(before, surfaceWords(dest));
}

TEST_F(BitBltSurfaceTest, ACopyOntoAFreedSurfaceFailsCleanly) {
  int id = newSurface(8, 2, 32);
  BitBltWorld w;
  oop d = surfaceForm(w, id);
  pushRemapStack(d);
  oop s = w.makeFormWith(8, 2, 32, std::vector<uint32_t>(16, 7));
  oop b = w.makeBitBlt(popRemapStack(), s, 3);
  // The surface is freed after the BitBlt is built, so the Form still holds an id that was valid
  // when it was stored.
  ASSERT_EQ(1, provider.freeSurface(id));
  EXPECT_FALSE(w.copyBits(b).succeeded);
  EXPECT_FALSE(w.copyBits(w.makeBitBlt(surfaceForm(w, -1), s, 3)).succeeded);
  EXPECT_FALSE(w.copyBits(w.makeBitBlt(surfaceForm(w, 1000), s, 3)).succeeded);
}

TEST_F(BitBltSurfaceTest, TheRegistryStaysWhileASurfaceIsRegisteredAndBitBltKeepsUsingIt) {
  int id = newSurface(8, 2, 32);
  BitBltWorld w;
  oop s = w.makeFormWith(8, 2, 32, std::vector<uint32_t>(16, 0x01020304u));
  pushRemapStack(s);
  // No placement is set: with those slots nil the copy covers the whole 8 x 2 destination, as the
  // 16 equal words expected at the end show.
  oop b = w.makeBitBlt(surfaceForm(w, id), s, 3);
  s = popRemapStack();
  ASSERT_TRUE(w.copyBits(b).succeeded);
  // The unload must be refused while the surface is registered; the second copy with the same
  // BitBlt then shows that the registry still works.
  EXPECT_FALSE(proctest::callPrimitive(primitiveUnloadModule, si(0), {proctest::makeString("SurfacePlugin")}).succeeded);
  int pitch = 0;
  // Without this change the pixels of the first copy would satisfy the final comparison even if
  // the second copy wrote nothing.
  std::memset(provider.pixels(id, &pitch), 0, 4);  // change one pixel, then copy again
  ASSERT_TRUE(w.copyBits(b).succeeded);
  EXPECT_EQ(std::vector<uint32_t>(16, 0x01020304u), surfaceWords(id));
}

}  // namespace
}  // namespace graphicstest
