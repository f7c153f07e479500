// The allocator and the accessors: header shapes, sizes, hashes, clones, low space and the
// sizes no heap can hold.
#include <gtest/gtest.h>
#include "headless.h"
#include "memoryTestHeap.h"
#include "primitives.h"
#include "processes.h"

using namespace memtest;

namespace {

#include "hashSequence.inc"

class ObjectMemory : public testing::Test {
 protected:
  void SetUp() override { buildHeap(); }
  void TearDown() override { releaseHeap(); }
};

TEST_F(ObjectMemory, HashSequenceFromSeedZeroMatchesPython) {
  lastHash = 0;
  for (uint32_t seed : seedsFromZero) {
    oop o = newInstanceOf(classes.plain2, 0);
    EXPECT_EQ(lastHash, seed);
    EXPECT_EQ(hashBitsOf(o), seed & 0xFFF);
  }
}

TEST_F(ObjectMemory, EveryAllocatorAdvancesTheHash) {
  oop made[4];
  lastHash = 0;
  made[0] = newInstanceOf(classes.array, 3);
  made[1] = newContextObject(classes.methodContext, 92);
  made[2] = newWordObject(classes.point, 12);
  made[3] = cloneObject(made[0]);
  for (int i = 0; i < 4; i++) EXPECT_EQ(hashBitsOf(made[i]), seedsFromZero[i] & 0xFFF) << i;
}

struct ShapeCase {
  const char* what;
  oop (*make)();
  usqInt headerWords, byteSize, format, slotOrBytes;
};

const ShapeCase shapeCases[] = {
    // 62 slots: 252 bytes with the base header, still one word with a compact class.
    {"Array of 62", [] { return newInstanceOf(classes.array, 62); }, 1, 252, 2, 62},
    // the same size without a compact class: two words
    {"62 fixed slots, no compact class",
     [] { return newInstanceOf(makeClass(62, fmt::formatFixed, 0), 0); }, 2, 252, 1, 62},
    {"Array of 63", [] { return newInstanceOf(classes.array, 63); }, 3, 256, 2, 63},
    {"5-byte String", [] { return makeBytes("abcde"); }, 1, 12, 11, 5},
    {"4-byte String", [] { return makeBytes("abcd"); }, 1, 8, 8, 4},
    {"empty ByteArray", [] { return newInstanceOf(classes.byteArray, 0); }, 2, 4, 8, 0},
    {"70 fixed slots", [] { return newInstanceOf(classes.plain70, 0); }, 3, 284, 1, 70},
    {"large context", [] { return newContextObject(classes.methodContext, 348); }, 3, 348, 3, 86},
};

TEST_F(ObjectMemory, HeaderShapes) {
  for (const ShapeCase& c : shapeCases) {
    SCOPED_TRACE(c.what);
    oop o = c.make();
    usqInt header = longAt(o);
    usqInt type = header & 3;
    EXPECT_EQ(c.headerWords, type == 3 ? 1u : type == 1 ? 2u : 3u);
    EXPECT_EQ(bodyByteSize(o), c.byteSize);
    EXPECT_EQ(formatOf(o), c.format);
    EXPECT_EQ(slotOrByteCount(o), c.slotOrBytes);
    if (type == 0) {
      EXPECT_EQ(header & fmt::sizeMask, 0u);
      EXPECT_EQ(longAt(o - 8), c.byteSize);
    }
    EXPECT_EQ(chunkAfter(o), freeBlock) << "the next chunk is the free chunk";
  }
}

TEST_F(ObjectMemory, PlainClassGetsClassWordWithTypeOne) {
  oop o = newInstanceOf(classes.plain2, 0);
  EXPECT_EQ(longAt(o - 4), classes.plain2 | 1);
  EXPECT_EQ(classOfOop(o), classes.plain2);
  EXPECT_EQ(fetchPointer(0, o), nilObj);
  oop a = newInstanceOf(classes.array, 2);
  EXPECT_EQ(classOfOop(a), classes.array) << "through the compact classes";
  EXPECT_EQ(classOfOop(si(3)), specialObjectAt(fmt::soClassSmallInteger));
}

TEST_F(ObjectMemory, FillsPointersWithNilAndTheRestWithZero) {
  oop words = newInstanceOf(classes.wordArray, 3);
  oop bytes = newInstanceOf(classes.byteArray, 7);
  oop array = newInstanceOf(classes.array, 3);
  for (usqInt i = 0; i < 3; i++) {
    EXPECT_EQ(fetchWord(i, words), 0u);
    EXPECT_EQ(fetchPointer(i, array), nilObj);
  }
  EXPECT_EQ(fetchWord(0, bytes), 0u);
  EXPECT_EQ(fetchWord(1, bytes), 0u);
}

TEST_F(ObjectMemory, CloneOfAnOldRootDropsRootAndMarkBitsAndGetsANewHash) {
  oop source = newInstanceOf(classes.plain40, 0);
  storePointerUnchecked(3, source, si(77));
  youngBoundary = freeBlock;  // make it old
  storeCheck(source, newInstanceOf(classes.array, 1));
  ASSERT_TRUE(longAt(source) & fmt::rootBit);
  oop copy = cloneObject(source);
  ASSERT_NE(copy, 0u);
  EXPECT_EQ(longAt(copy) & 0x1FFFF, longAt(source) & 0x1FFFF);
  EXPECT_EQ(longAt(copy) & 0xE0000000u, 0u);
  EXPECT_EQ(hashBitsOf(copy), lastHash & 0xFFF);
  EXPECT_NE(hashBitsOf(copy), hashBitsOf(source));
  EXPECT_EQ(longAt(copy - 4), longAt(source - 4));
  EXPECT_EQ(fetchPointer(3, copy), si(77));
}

TEST_F(ObjectMemory, AccessorsOfFormats) {
  oop ctx = newContextObject(classes.methodContext, 92);
  storePointerUnchecked(fmt::ctxStackPointer, ctx, si(3));
  EXPECT_TRUE(isContextObject(ctx));
  EXPECT_EQ(lastTracedSlotOffset(ctx), 3u * 4 + 24);
  storePointerUnchecked(fmt::ctxStackPointer, ctx, nilObj);
  EXPECT_EQ(lastTracedSlotOffset(ctx), 24u) << "a stack pointer that is no SmallInteger counts as 0";
  storePointerUnchecked(fmt::ctxStackPointer, ctx, si(1000));
  EXPECT_EQ(lastTracedSlotOffset(ctx), 88u) << "never beyond the object";
  EXPECT_EQ(lastTracedSlotOffset(makeBytes("xyz")), 0u);
  oop weak = newInstanceOf(classes.weakArray, 4);
  EXPECT_EQ(indexableStart(weak), weak + 8);
  oop plain = newInstanceOf(classes.plain2, 0);
  EXPECT_EQ(indexableStart(plain), plain + 12) << "no indexable part: just after the last slot";
  oop words = newInstanceOf(classes.wordArray, 5);
  EXPECT_EQ(bodyElementCount(reinterpret_cast<void*>(words + 4)), 5);
  primitiveSuccess = 1;
  EXPECT_EQ(bodyElementCount(reinterpret_cast<void*>(weak + 4)), 0);
  EXPECT_EQ(primitiveSuccess, 0);
  primitiveSuccess = 1;
}

TEST_F(ObjectMemory, ContextsComeFromTheFreeListsFirst) {
  oop fresh = allocateContext(0);
  EXPECT_EQ(bodyByteSize(fresh), 92u);
  EXPECT_EQ(fetchPointer(fmt::ctxInitialPC, fresh), nilObj);
  storePointerUnchecked(fmt::ctxSender, fresh, fmt::boxSmallInt(0));
  freeSmallContexts = fresh;
  EXPECT_EQ(allocateContext(0), fresh);
  EXPECT_EQ(freeSmallContexts, fmt::boxSmallInt(0));
  EXPECT_EQ(bodyByteSize(allocateContext(1)), 348u);
}

TEST_F(ObjectMemory, HeapWalkVisitsEveryObjectAndSkipsFreeChunks) {
  oop a = newInstanceOf(classes.array, 1);
  oop b = newInstanceOf(classes.plain70, 0);
  oop c = makeBytes("hello");
  EXPECT_EQ(nextLiveObjectAfter(a), b);
  EXPECT_EQ(nextLiveObjectAfter(b), c);
  EXPECT_EQ(nextLiveObjectAfter(c), 0u);
  // b's chunk turned free: the walk steps over it.
  usqInt bChunk = b - 8;
  longAtPut(bChunk, (bodyByteSize(b) + 8) | 2);
  EXPECT_EQ(nextLiveObjectAfter(a), c);
  EXPECT_EQ(firstFreeChunkAfter(a), bChunk);
  EXPECT_EQ(firstFreeChunkAfter(c - 0), freeBlock);
}

TEST_F(ObjectMemory, BumpAllocationKeepsTheFreeChunkAndSentinel) {
  usqInt before = freeBlock;
  oop o = newInstanceOf(classes.plain2, 0);
  EXPECT_EQ(o, before + 4);
  EXPECT_EQ(freeBlock, before + 16);
  EXPECT_EQ(longAt(freeBlock), (objectsEnd - freeBlock) | 2);
  EXPECT_EQ(longAt(objectsEnd), 6u);
  EXPECT_EQ(allocationCount, 1);
  EXPECT_EQ(gcHeapProblem(memoryStart), nullptr);
}

// ---- sizes no heap could hold, low space, out of memory ----------------------------------------

TEST_F(ObjectMemory, InstanceSizeArithmeticDoesNotWrap) {
  EXPECT_EQ(instanceByteSize(classes.array, 0x40000000u), 4ull + 4ull * 0x40000000u);
  EXPECT_EQ(instanceByteSize(classes.byteArray, 0xFFFFFFFFu), (4ull + 0xFFFFFFFFull + 3) & ~3ull);
  std::string out;
  int status = runExpectingExit([] { newInstanceOf(classes.array, 0x40000001u); }, &out);
  EXPECT_EQ(status, -1);
  EXPECT_NE(out.find("out of memory"), std::string::npos) << out;
  status = runExpectingExit([] { newInstanceOf(classes.byteArray, 0xFFFFFFFEu); }, &out);
  EXPECT_EQ(status, -1) << "a byte size that would wrap to a small object";
  EXPECT_EQ(ensureAllocationSpace(0xFFFFFFF0u), 0) << "a space check with a huge count refuses";
}

TEST_F(ObjectMemory, LowSpaceSignalsWhenTheObjectStillFits) {
  // A free chunk of which only a little more than the object is left after the threshold.
  usqInt free = objectsEnd - freeBlock;
  lowSpaceThreshold = free - 100;
  headlessCommitLimit = 1;
  oop o = newInstanceOf(classes.plain40, 0);
  headlessCommitLimit = 0;
  EXPECT_NE(o, 0u);
  EXPECT_EQ(signalLowSpace, 1);
  EXPECT_EQ(lowSpaceThreshold, 0u);
  EXPECT_EQ(specialObjectAt(fmt::soProcessSignalingLowSpace), activeProcessOop);
  EXPECT_LT(pollCountdown.load(), 0) << "an interrupt check is forced";
  // While low space is pending only the young collection is tried.
  sqInt fulls = statFullGCs;
  EXPECT_EQ(ensureFreeSpace(objectsEnd - freeBlock + 1000), 0);
  EXPECT_EQ(statFullGCs, fulls);
  signalLowSpace = 0;
}

// The instantiation primitives' space check and the clone's keep the same reserve as the
// allocator, and signal low space as it does, so that the image hears of it whichever comes first.
TEST_F(ObjectMemory, SpaceChecksSignalLowSpaceWhenOnlyTheThresholdIsShort) {
  struct Case {
    const char* what;
    bool (*check)(usqInt bytes);
  } cases[] = {
      {"roomForInstance", [](usqInt bytes) { return roomForInstance(bytes); }},
      {"ensureAllocationSpace", [](usqInt bytes) { return ensureAllocationSpace(bytes) != 0; }},
  };
  headlessCommitLimit = 1;
  for (const Case& c : cases) {
    usqInt free = objectsEnd - freeBlock;
    signalLowSpace = 0;
    lowSpaceThreshold = free;
    EXPECT_TRUE(c.check(free - 4000)) << c.what << ": it fits without the threshold";
    EXPECT_EQ(signalLowSpace, 1) << c.what;
    EXPECT_EQ(lowSpaceThreshold, 0u) << c.what;
    signalLowSpace = 0;
    lowSpaceThreshold = 1000;
    EXPECT_FALSE(c.check(objectsEnd - freeBlock + 8)) << c.what << ": it does not fit at all";
    EXPECT_EQ(signalLowSpace, 0) << c.what << ": that is a failure of its own, not low space";
    EXPECT_EQ(lowSpaceThreshold, 1000u) << c.what;
  }
  headlessCommitLimit = 0;
  lowSpaceThreshold = 0;
  signalLowSpace = 0;
}

// A heap that stays full: after three full collections in a row that could not provide the space,
// only young ones are tried, until the image arms a threshold again.
TEST_F(ObjectMemory, FullCollectionsStopAfterThreeThatCouldNotProvideTheSpace) {
  headlessCommitLimit = 1;
  sqInt fulls = statFullGCs;
  for (int i = 0; i < 5; i++) EXPECT_EQ(ensureFreeSpace(objectsEnd - freeBlock + 100000), 0);
  EXPECT_EQ(statFullGCs, fulls + 3);
  EXPECT_EQ(roomForInstance(objectsEnd - freeBlock + 100000), false);
  EXPECT_EQ(statFullGCs, fulls + 3) << "the primitives' check meets the same limit";
  setLowSpaceThreshold(1000);
  EXPECT_EQ(ensureFreeSpace(objectsEnd - freeBlock + 100000), 0);
  EXPECT_EQ(statFullGCs, fulls + 4);
  setLowSpaceThreshold(0);
  EXPECT_EQ(ensureFreeSpace(1000), 1) << "space that is there is found";
  headlessCommitLimit = 0;
}

// Low space is signalled with the threshold's room even when a full collection has just enlarged
// the forwarding reserve beyond objectsEnd past it: the allocator borrows that room from the
// reserve, at most half of it, until the image arms a threshold again. More than that is fatal.
TEST_F(ObjectMemory, LowSpaceBorrowsFromTheForwardingReserve) {
  struct Case {
    usqInt beyondFree;  // the request exceeds the free chunk by this much
    bool fits;
  } cases[] = {{100000, true}, {300000, false}};
  for (const Case& c : cases) {
    buildHeap();
    headlessCommitLimit = 1;
    totalObjectCount = 400000;
    rebuildFreeArea(freeBlock);
    ASSERT_EQ(memoryLimit - objectsEnd, 400000u);
    lowSpaceThreshold = 1000;
    signalLowSpace = 1;  // pending: only young collections, which keep the reserve as it is
    usqInt free = objectsEnd - freeBlock, end = objectsEnd;
    if (c.fits) {
      oop o = newInstanceOf(classes.byteArray, free + c.beyondFree);
      EXPECT_NE(o, 0u);
      EXPECT_EQ(lowSpaceThreshold, 0u);
      EXPECT_GT(objectsEnd, end + c.beyondFree);
      EXPECT_LE(objectsEnd, end + 200000) << "at most half the reserve";
      incrementalGarbageCollect();
      EXPECT_LT(memoryLimit - objectsEnd, 400000u) << "the loan outlives a collection";
      setLowSpaceThreshold(1000);
      incrementalGarbageCollect();
      EXPECT_EQ(memoryLimit - objectsEnd, 400000u) << "and is repaid once a threshold is armed";
      EXPECT_EQ(gcHeapProblem(memoryStart), nullptr);
    } else {
      std::string out;
      EXPECT_EQ(runExpectingExit([] { newInstanceOf(classes.byteArray, (objectsEnd - freeBlock) + 300000); }, &out), -1);
      EXPECT_EQ(out, "\nout of memory\n\n");
    }
    headlessCommitLimit = 0;
    signalLowSpace = 0;
  }
}

// Young collections examine every field of their roots: while one old root is large against
// the allocations between collections, they come proportionally less often.
TEST_F(ObjectMemory, YoungCollectionsWaitWhileALargeRootMakesThemCostly) {
  struct Case {
    usqInt rootSlots;
    sqInt fewest, most;  // young collections in 2000 allocations
  } cases[] = {{100, 19, 21}, {200000, 1, 2}};
  for (const Case& c : cases) {
    buildHeap(8u << 20);
    oop holder = makeArray(c.rootSlots);
    youngBoundary = freeBlock;  // old
    keepAlive(0, holder);
    storePointer(0, holder, makeArray(1));  // a root now, and stays one: nothing tenures
    allocationsPerYoungCollection = 100;
    sqInt before = statYoungGCs;
    for (int i = 0; i < 2000; i++) makeArray(1);
    EXPECT_GE(statYoungGCs - before, c.fewest) << c.rootSlots;
    EXPECT_LE(statYoungGCs - before, c.most) << c.rootSlots;
    EXPECT_NE(longAt(kept(0)) & fmt::rootBit, 0u) << c.rootSlots;
  }
}

TEST_F(ObjectMemory, OutOfMemoryWhenEvenGrowthCannotHoldTheObject) {
  headlessCommitLimit = 1;
  std::string out;
  int status = runExpectingExit([] { newInstanceOf(classes.array, (objectsEnd - freeBlock) / 4); }, &out);
  headlessCommitLimit = 0;
  EXPECT_EQ(status, -1);
  EXPECT_EQ(out, "\nout of memory\n\n");
}

TEST_F(ObjectMemory, NewWordObjectRefusesAnUnevenSize) {
  std::string out;
  EXPECT_EQ(runExpectingExit([] { newWordObject(classes.point, 13); }, &out), -1);
  EXPECT_NE(out.find("size must be integral number of words"), std::string::npos);
}

TEST_F(ObjectMemory, FatalErrorPrintsTheStackOnlyOnce) {
  static int printed;
  printed = 0;
  printCallStackHook = [] { printed += 1; };
  std::string out;
  EXPECT_EQ(runExpectingExit([] { vmFatalError("first"); }, &out), -1);
  EXPECT_EQ(out, "\nfirst\n\n");
  EXPECT_EQ(runExpectingExit([] { vmFatalError("second"); }, &out), -1);
  EXPECT_EQ(out, "\nsecond\n\n");
  printCallStackHook = nullptr;
  EXPECT_EQ(printed, 1);
}

TEST_F(ObjectMemory, MakePointObject) {
  oop p = makePointObject(-3, 1 << 20);
  EXPECT_EQ(classOfOop(p), classes.point);
  EXPECT_EQ(fetchPointer(0, p), si(-3));
  EXPECT_EQ(fetchPointer(1, p), si(1 << 20));
  EXPECT_EQ(longAt(p) & 3, 3u);
}

}  // namespace
