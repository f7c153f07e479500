// The collector on hand-built heaps: survival, identity, the root table and write barrier, weak
// slots, compaction, tenuring, growth and shrinking, the remap buffer's bound.
#include <gtest/gtest.h>
#include <map>
#include "headless.h"
#include "memoryTestHeap.h"
#include "processes.h"

using namespace memtest;

namespace {

class Collector : public testing::Test {
 protected:
  void SetUp() override { buildHeap(); }
  void TearDown() override { releaseHeap(); }

  // An old Array of n slots (made old by moving youngBoundary over it), kept alive.
  oop oldArray(usqInt n) {
    oop a = makeArray(n);
    youngBoundary = freeBlock;
    keepAlive(nextKept++, a);
    return a;
  }
  usqInt nextKept = 8;
  static void expectSound() {
    const char* problem = gcHeapProblem(memoryStart);
    EXPECT_EQ(problem, nullptr) << problem;
  }
  static usqInt freeBytes() { return objectsEnd - freeBlock; }
  static usqInt freeChunksAmongObjects() {
    usqInt count = 0;
    for (usqInt a = memoryStart; a < freeBlock;) {
      usqInt w = longAt(a);
      if ((w & 3) == 2) {
        count += 1;
        a += w & ~3u;
      } else {
        oop o = a + headerExtraBytes[w & 3];
        a = o + bodyByteSize(o);
      }
    }
    return count;
  }
};

// A young object graph hung from an old Array, with garbage in between: contents, identity
// hashes and the shape of the graph survive, the garbage goes.
TEST_F(Collector, SurvivalOfContentsAndHashesThroughYoungAndFull) {
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "full" : "young");
    oop holder = oldArray(3);
    makeArray(50);  // garbage
    oop text = makeBytes("the quick brown fox");
    pushRemapStack(text);
    makeArray(70);  // garbage
    oop pair = newInstanceOf(classes.plain2, 0);
    text = popRemapStack();
    storePointer(0, pair, text);
    storePointer(1, pair, pair);  // a cycle
    storePointer(0, holder, pair);
    storePointer(1, holder, si(42));
    usqInt pairHash = hashBitsOf(pair), textHash = hashBitsOf(text);
    usqInt before = freeBytes() + (totalObjectCount & ~3);
    pushRemapStack(holder);  // the first round's objects are garbage by now: the holder moves too
    if (full) fullGarbageCollect();
    else incrementalGarbageCollect();
    holder = popRemapStack();
    expectSound();
    oop pair2 = fetchPointer(0, holder);
    EXPECT_LT(pair2, pair) << "compaction moved it down over the garbage";
    EXPECT_EQ(hashBitsOf(pair2), pairHash);
    EXPECT_EQ(fetchPointer(1, pair2), pair2);
    oop text2 = fetchPointer(0, pair2);
    EXPECT_EQ(hashBitsOf(text2), textHash);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text2 + 4), slotOrByteCount(text2)), "the quick brown fox");
    EXPECT_EQ(fetchPointer(1, holder), si(42));
    // (a full collection also sizes the forwarding reserve beyond objectsEnd to the survivors)
    EXPECT_GT(freeBytes() + (totalObjectCount & ~3), before + 50 * 4 + 70 * 4) << "the garbage was reclaimed";
    EXPECT_EQ(freeChunksAmongObjects(), 0u);
  }
}

TEST_F(Collector, YoungObjectsReferencedOnlyFromAnOldObjectSurviveThroughTheRootTable) {
  oop holder = oldArray(2);
  EXPECT_EQ(rootCount, 0);
  oop young = makeBytes("young");
  storePointer(0, holder, young);
  EXPECT_EQ(rootCount, 1);
  EXPECT_TRUE(longAt(holder) & fmt::rootBit);
  storePointer(1, holder, makeBytes("second"));
  EXPECT_EQ(rootCount, 1) << "an old object is recorded once";
  makeArray(30);
  incrementalGarbageCollect();
  expectSound();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(fetchPointer(0, holder) + 4), 5), "young");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(fetchPointer(1, holder) + 4), 6), "second");
  forceTenureFlag = 1;
  incrementalGarbageCollect();
  EXPECT_EQ(rootCount, 0);
  EXPECT_FALSE(longAt(holder) & fmt::rootBit);
  EXPECT_EQ(youngBoundary, freeBlock);
  EXPECT_EQ(statTenures, 1);
  EXPECT_EQ(forceTenureFlag, 0);
}

TEST_F(Collector, StoresOfOldOrIntegerValuesAreNotRecorded) {
  oop holder = oldArray(2);
  storePointer(0, holder, nilObj);
  storePointer(1, holder, si(5));
  EXPECT_EQ(rootCount, 0);
  oop young = makeArray(1);
  storePointer(0, young, holder);  // a young object pointing at an old one
  EXPECT_EQ(rootCount, 0);
}

TEST_F(Collector, RootTableThresholdsAndOverflow) {
  buildHeap(8u << 20);
  std::vector<oop> olds;
  for (int i = 0; i < 2501; i++) olds.push_back(makeArray(1));
  youngBoundary = freeBlock;
  allocationCount = 0;
  oop young = makeArray(0);
  for (int i = 0; i < 2400; i++) storePointer(0, olds[i], young);
  EXPECT_EQ(rootCount, 2400);
  EXPECT_LT(allocationCount, allocationsPerYoungCollection) << "2400 roots listed: no collection yet";
  storePointer(0, olds[2400], young);
  EXPECT_EQ(rootCount, 2401);
  EXPECT_GT(allocationCount, allocationsPerYoungCollection) << "the next allocation collects";
  for (int i = 2401; i < 2500; i++) storePointer(0, olds[i], young);
  EXPECT_EQ(rootCount, 2500);
  storePointer(0, olds[2500], young);
  EXPECT_EQ(rootCount, 2500) << "a full table records nothing more";
  EXPECT_FALSE(longAt(olds[2500]) & fmt::rootBit);
  sqInt fulls = statFullGCs;
  incrementalGarbageCollect();
  EXPECT_EQ(statRootTableOverflows, 1);
  EXPECT_EQ(statFullGCs, fulls + 1) << "the young collection became a full one";
  EXPECT_EQ(rootCount, 0);
  expectSound();
}

TEST_F(Collector, NearlyFullRootTableMakesTheNextCollectionTenure) {
  buildHeap(8u << 20);
  std::vector<oop> olds;
  for (int i = 0; i < 2401; i++) olds.push_back(makeArray(1));
  youngBoundary = freeBlock;
  oop young = makeArray(0);
  for (oop o : olds) storePointer(0, o, young);
  makeArray(0);  // this allocation collects
  EXPECT_EQ(statYoungGCs, 1);
  EXPECT_EQ(statTenures, 1);
  EXPECT_EQ(rootCount, 0);
  expectSound();
}

TEST_F(Collector, TenuresAfterMoreSurvivorsThanTheThreshold) {
  oop holder = oldArray(2001);
  for (int i = 0; i < 2000; i++) {
    oop a = makeArray(0);
    storePointer(i, holder, a);
  }
  incrementalGarbageCollect();
  EXPECT_EQ(statSurvivorsOfYoung, 2000);
  EXPECT_EQ(statTenures, 0) << "2000 survivors stay young";
  oop last = makeArray(0);
  storePointer(2000, holder, last);
  incrementalGarbageCollect();
  EXPECT_EQ(statSurvivorsOfYoung, 2001);
  EXPECT_EQ(statTenures, 1);
  EXPECT_EQ(youngBoundary, freeBlock);
  expectSound();
}

TEST_F(Collector, YoungCollectionRunsEveryNAllocations) {
  allocationsPerYoungCollection = 10;
  for (int i = 0; i < 10; i++) makeArray(1);
  EXPECT_EQ(statYoungGCs, 0);
  makeArray(1);
  EXPECT_EQ(statYoungGCs, 1);
  EXPECT_EQ(statAllocationsBeforeYoung, 10);
  EXPECT_EQ(allocationCount, 1);
}

TEST_F(Collector, WeakSlotsOfAnOldWeakArray) {
  oop weak = newInstanceOf(classes.weakArray, 3);
  keepAlive(0, weak);
  oop oldReferent = makeBytes("old and only weakly held");
  oop strongHolder = makeArray(1);
  keepAlive(1, strongHolder);
  youngBoundary = freeBlock;
  oop weaklyHeld = makeBytes("weak");
  oop stronglyHeld = makeBytes("strong");
  storePointer(1, weak, weaklyHeld);
  storePointer(2, weak, stronglyHeld);
  storePointer(3, weak, oldReferent);
  storePointer(0, strongHolder, stronglyHeld);
  oop fixed = makeBytes("fixed slot is strong");
  storePointer(0, weak, fixed);
  pendingFinalizations = 0;
  pollCountdown = 100;
  incrementalGarbageCollect();
  expectSound();
  EXPECT_EQ(fetchPointer(1, weak), nilObj);
  EXPECT_EQ(fetchPointer(2, weak), fetchPointer(0, strongHolder));
  EXPECT_EQ(fetchPointer(3, weak), oldReferent) << "a young collection keeps old referents";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(fetchPointer(0, weak) + 4), 5), "fixed");
  EXPECT_EQ(pendingFinalizations, 1);
  EXPECT_LT(pollCountdown.load(), 0);
  fullGarbageCollect();
  expectSound();
  weak = kept(0);
  EXPECT_EQ(fetchPointer(3, weak), nilObj) << "a full collection clears it";
  EXPECT_EQ(pendingFinalizations, 2);
  EXPECT_EQ(fetchPointer(2, weak), fetchPointer(0, kept(1)));
  EXPECT_NE(fetchPointer(2, weak), nilObj);
}

// A young weak Array is handled by the sweep, with referents both below and above it.
TEST_F(Collector, WeakSlotsOfAYoungWeakArrayReferentsOnBothSides) {
  oop holder = oldArray(2);
  oop below = makeBytes("below");
  oop belowKept = makeBytes("below, kept");
  pushRemapStack(below);
  pushRemapStack(belowKept);
  oop weak = newInstanceOf(classes.weakArray, 4);
  belowKept = popRemapStack();
  below = popRemapStack();
  storePointer(0, holder, weak);
  storePointer(1, weak, below);
  storePointer(2, weak, belowKept);
  pushRemapStack(belowKept);
  oop above = makeBytes("above");
  weak = fetchPointer(0, holder);
  storePointer(3, weak, above);
  oop aboveKept = makeBytes("above, kept");
  weak = fetchPointer(0, holder);
  storePointer(4, weak, aboveKept);
  storePointer(0, weak, aboveKept);  // the fixed slot holds it strongly
  belowKept = popRemapStack();
  storePointer(1, holder, belowKept);
  pendingFinalizations = 0;
  for (bool full : {false, true}) {
    if (full) fullGarbageCollect();
    else incrementalGarbageCollect();
    expectSound();
    weak = fetchPointer(0, holder);
    EXPECT_EQ(fetchPointer(1, weak), nilObj);
    EXPECT_EQ(fetchPointer(2, weak), fetchPointer(1, holder));
    EXPECT_EQ(fetchPointer(3, weak), nilObj);
    EXPECT_EQ(fetchPointer(4, weak), fetchPointer(0, weak));
    EXPECT_EQ(pendingFinalizations, 2);
  }
}

// Dead referents below a young weak Array, of every header size: each is recognised as swept,
// not only the one whose first header word is its base header.
TEST_F(Collector, WeakReferentsBelowOfEveryHeaderSizeAreCleared) {
  oop holder = oldArray(1);
  oop referents[] = {makeBytes("one header word"), newInstanceOf(classes.byteArray, 3), makeArray(100)};
  for (oop r : referents) pushRemapStack(r);
  oop weak = newInstanceOf(classes.weakArray, 3);
  storePointer(0, holder, weak);
  for (int i = 2; i >= 0; i--) storePointer(1 + i, weak, popRemapStack());
  ASSERT_EQ(longAt(fetchPointer(1, weak)) & 3, 3u);
  ASSERT_EQ(longAt(fetchPointer(2, weak)) & 3, 1u);
  ASSERT_EQ(longAt(fetchPointer(3, weak)) & 3, 0u);
  pendingFinalizations = 0;
  incrementalGarbageCollect();
  expectSound();
  weak = fetchPointer(0, holder);
  for (int i = 1; i <= 3; i++) EXPECT_EQ(fetchPointer(i, weak), nilObj) << "slot " << i;
  EXPECT_EQ(pendingFinalizations, 3);
}

TEST_F(Collector, AContextIsTracedOnlyUpToItsStackPointer) {
  oop holder = oldArray(1);
  oop context = newContextObject(classes.methodContext, 92);
  storePointer(0, holder, context);
  for (usqInt i = 0; i < slotCount(context); i++) storePointerUnchecked(i, context, nilObj);
  pushRemapStack(context);
  oop onStack = makeBytes("on the stack");
  oop aboveStack = makeBytes("above the stack pointer");
  context = popRemapStack();
  storePointerUnchecked(6, context, onStack);
  storePointerUnchecked(7, context, aboveStack);
  storePointerUnchecked(fmt::ctxStackPointer, context, si(1));
  fullGarbageCollect();
  context = fetchPointer(0, holder);
  oop kept = fetchPointer(6, context);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(kept + 4), 12), "on the stack");
  // The slot above the stack pointer was not traced: its object was reclaimed, and nothing of
  // the heap lies where it was (the compacted objects end below it).
  EXPECT_GE(aboveStack, freeBlock);
  expectSound();
}

TEST_F(Collector, RegistersAndRemapBufferFollowTheirObjects) {
  oop garbage = makeArray(40);
  (void)garbage;
  oop a = makeBytes("remapped");
  pushRemapStack(a);
  oop b = makeArray(2);
  receiver = b;
  currentSelector = makeBytes("selector");
  incrementalGarbageCollect();
  EXPECT_NE(receiver, b);
  EXPECT_EQ(formatOf(receiver), fmt::formatIndexable);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(currentSelector + 4), 8), "selector");
  oop a2 = popRemapStack();
  EXPECT_NE(a2, a);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a2 + 4), 8), "remapped");
  receiver = currentSelector = 0;
}

TEST_F(Collector, TheActiveContextMovesWithItsStackPointer) {
  makeArray(30);  // garbage below the context
  oop context = newContextObject(classes.methodContext, 92);
  for (usqInt i = 0; i < slotCount(context); i++) storePointerUnchecked(i, context, nilObj);
  oop methodObject = fetchPointer(fmt::ctxMethod,
      fetchPointer(fmt::procSuspendedContext, activeProcessOop));
  storePointerUnchecked(fmt::ctxMethod, context, methodObject);
  storePointerUnchecked(fmt::ctxPC, context, si(6));
  storePointerUnchecked(fmt::ctxStackPointer, context, si(2));
  loadContextRegisters(context);
  push(si(99));
  oop oldContext = activeContext;
  usqInt depth = stackPointer - activeContext;
  incrementalGarbageCollect();
  EXPECT_NE(activeContext, oldContext);
  EXPECT_EQ(stackPointer - activeContext, depth);
  EXPECT_EQ(stackTop(), si(99));
  EXPECT_EQ(fetchPointer(fmt::ctxStackPointer, activeContext), si(3)) << "stored before the collection";
  activeContext = homeContext = method = receiver = 0;
  stackPointer = instructionPointer = 0;
}

TEST_F(Collector, ContextFreeListsAreEmptiedByACollection) {
  oop context = allocateContext(0);
  storePointerUnchecked(0, context, fmt::boxSmallInt(0));
  freeSmallContexts = context;
  incrementalGarbageCollect();
  EXPECT_EQ(freeSmallContexts, fmt::boxSmallInt(0));
}

TEST_F(Collector, FullCollectionCompactsInSeveralRoundsWhenBlocksRunShort) {
  buildHeap(1u << 20);
  allocationsPerYoungCollection = 1 << 30;
  const int live = 12000;
  oop holder = makeArray(live);
  keepAlive(1, holder);
  youngBoundary = memoryStart;  // everything young, nothing to remember
  for (int i = 0; i < live; i++) {
    makeArray(1);  // garbage between the survivors
    oop o = newInstanceOf(classes.plain2, 0);
    storePointerUnchecked(0, o, si(i));
    storePointerUnchecked(i, holder, o);
  }
  // A live object over nearly all the rest: little free space, so few forwarding blocks.
  keepAlive(0, newInstanceOf(classes.byteArray, objectsEnd - freeBlock - 40000));
  youngBoundary = freeBlock;
  totalObjectCount = 0;
  headlessCommitLimit = 1;  // and the heap may not grow
  fullGarbageCollect();
  headlessCommitLimit = 0;
  expectSound();
  EXPECT_EQ(freeChunksAmongObjects(), 0u) << "compacted completely";
  EXPECT_GE(heapGrowthCount, 1) << "growth was asked for";
  for (int i = 0; i < live; i += 997) {
    oop o = fetchPointer(i, holder);
    EXPECT_EQ(fetchPointer(0, o), si(i));
  }
}

// Short of forwarding blocks, a young collection compacts where the free chunk begins: the
// survivors past the budget keep their places, and the last one moves down over the garbage just
// before it, so that the bytes freed join the free chunk.
TEST_F(Collector, AYoungCollectionShortOfForwardingBlocksCompactsWhereTheFreeChunkBegins) {
  buildHeap(1u << 20);
  allocationsPerYoungCollection = 1 << 30;
  totalObjectCount = 0;
  rebuildFreeArea(freeBlock);  // no forwarding reserve beyond the free chunk
  const int live = 3000;
  oop holder = oldArray(live + 1);
  for (int i = 0; i < live; i++) {
    makeArray(1);  // garbage between the survivors
    oop o = newInstanceOf(classes.plain2, 0);
    storePointerUnchecked(0, o, si(i));
    storePointer(i, holder, o);
  }
  oop garbage = makeArray(40);
  usqInt garbageBytes = bodyByteSize(garbage) + headerExtraBytes[longAt(garbage) & 3];
  oop last = newInstanceOf(classes.byteArray, objectsEnd - freeBlock - 3000);
  storeByte(0, last, 77);
  storePointer(live, holder, last);
  usqInt blocks = forwardingBlocksFrom(((freeBlock + 4 + 11) & ~7u) + 8, 8);
  ASSERT_GT(blocks, 0u);
  ASSERT_LT(blocks, static_cast<usqInt>(live)) << "the fixture must run short of blocks";
  oop first = fetchPointer(0, holder), middle = fetchPointer(live / 2, holder);
  usqInt freeBefore = freeBytes();
  headlessCommitLimit = 1;
  incrementalGarbageCollect();
  headlessCommitLimit = 0;
  expectSound();
  EXPECT_EQ(statYoungGCs, 1);
  EXPECT_EQ(fetchPointer(0, holder), first) << "past the budget, the first survivors stay";
  EXPECT_EQ(fetchPointer(live / 2, holder), middle);
  EXPECT_EQ(fetchPointer(live, holder), last - garbageBytes) << "the last survivor moved down over the garbage";
  EXPECT_EQ(fetchByte(0, fetchPointer(live, holder)), 77);
  EXPECT_EQ(freeBytes(), freeBefore + garbageBytes) << "the bytes freed joined the free chunk";
  for (int i = 0; i < live; i += 499) EXPECT_EQ(fetchPointer(0, fetchPointer(i, holder)), si(i));
}

TEST_F(Collector, GrowsWhenAFullCollectionCannotFreeEnough) {
  usqInt limit = memoryLimit;
  oop holder = oldArray(400);
  for (int i = 0; i < 400; i++) {  // about 3.2 MB live
    oop a = makeArray(2000);
    storePointer(i, holder, a);
  }
  EXPECT_GT(memoryLimit, limit);
  EXPECT_GE(heapGrowthCount, 1);
  expectSound();
  for (int i = 0; i < 400; i++) EXPECT_EQ(slotCount(fetchPointer(i, holder)), 2000u);
}

// After the full collection the object fits, but without the 15000 bytes to spare: the heap
// grows by the headroom less what is already there.
TEST_F(Collector, GrowsWhenAFullCollectionLeavesTooLittleToSpare) {
  makeArray(2500);  // 10 KB that only a full collection frees
  youngBoundary = freeBlock;
  usqInt limit = memoryLimit;
  usqInt wanted = (objectsEnd - freeBlock) + 5000;
  EXPECT_EQ(ensureFreeSpace(wanted), 1);
  EXPECT_EQ(statFullGCs, 1);
  EXPECT_GT(memoryLimit, limit);
  EXPECT_GE(objectsEnd - freeBlock, wanted + 15000);
  expectSound();
}

// Near the end of the reservation the heap takes what is left when the headroom does not fit.
TEST_F(Collector, GrowsByWhatIsLeftWhenTheHeadroomDoesNotFit) {
  headlessCommitLimit = headlessCommittedBytes() + growHeadroom / 2;
  if (headlessReservedBytes() < headlessCommitLimit) {
    headlessCommitLimit = 0;
    GTEST_SKIP() << "the host reserved no more than it committed";  // a crowded 32-bit address space
  }
  usqInt limit = memoryLimit;
  usqInt wanted = (objectsEnd - freeBlock) + 200000;
  EXPECT_EQ(ensureFreeSpace(wanted), 1);
  EXPECT_GT(memoryLimit, limit + 200000);
  EXPECT_LE(headlessCommittedBytes(), headlessCommitLimit);
  EXPECT_GE(objectsEnd - freeBlock, wanted + 15000);
  headlessCommitLimit = 0;
}

TEST_F(Collector, ShrinksWhenMostOfTheHeapIsFree) {
  buildHeap(16u << 20);
  usqInt limit = memoryLimit;
  oop garbage = makeArray((10u << 20) / 4);
  (void)garbage;
  fullGarbageCollect();
  EXPECT_EQ(heapShrinkCount, 1);
  EXPECT_LT(memoryLimit, limit);
  EXPECT_LE(objectsEnd - freeBlock, growHeadroom + 2 * 4096) << "the host rounds to pages";
  EXPECT_GE(objectsEnd - freeBlock, growHeadroom - 0x10000);
  expectSound();
}

TEST_F(Collector, RemapBufferOverflowIsFatal) {
  std::string out;
  EXPECT_EQ(runExpectingExit([] {
              for (int i = 0; i < 28; i++) pushRemapStack(nilObj);
            }, &out), -1);
  EXPECT_NE(out.find("remap buffer overflow"), std::string::npos);
  EXPECT_EQ(remapBufferCount, remapBufferSize) << "never written past the array";
  remapBufferCount = 0;
}

TEST_F(Collector, FollowForwardingLeavesOrdinaryOopsAlone) {
  oop a = makeArray(1);
  EXPECT_EQ(followForwarding(a), a);
  EXPECT_EQ(followForwarding(si(7)), si(7));
}

// Allocation-heavy work under the stress switch: a young collection before every allocation,
// a full one every 7th, a heap check after each.
TEST_F(Collector, StressCollectionsKeepAListBuiltAcrossThemIntact) {
#ifdef NDEBUG
  GTEST_SKIP() << "the stress switch exists in the native test build only";
#endif
  gcStressInterval = 7;
  oop head = nilObj;
  for (int i = 0; i < 300; i++) {
    pushRemapStack(head);
    oop cell = newInstanceOf(classes.plain2, 0);
    head = popRemapStack();
    storePointerUnchecked(0, cell, si(i));
    storePointerUnchecked(1, cell, head);
    head = cell;
    if (i % 3 == 0) {
      pushRemapStack(head);
      makeBytes("garbage");
      head = popRemapStack();
    }
  }
  gcStressInterval = 0;
  for (int i = 299; i >= 0; i--) {
    ASSERT_EQ(fetchPointer(0, head), si(i));
    head = fetchPointer(1, head);
  }
  EXPECT_EQ(head, nilObj);
  EXPECT_GT(statFullGCs, 40);
}

}  // namespace
