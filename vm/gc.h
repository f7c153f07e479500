// The garbage collector's interface: collections, the root table and write barrier, the remap
// buffer that keeps native-held oops valid across an allocation, and the statistics.
#pragma once
#include "objectMemory.h"

extern "C" {

constexpr sqInt rootTableSize = 2500;
constexpr sqInt remapBufferSize = 27;

extern oop rootTable[rootTableSize + 1];  // used from 1
extern sqInt rootCount;
extern oop remapBuffer[remapBufferSize + 1];  // used from 1
extern sqInt remapBufferCount;

void incrementalGarbageCollect(void);
void fullGarbageCollect(void);

// Record an old object that is about to point at value (the write barrier's slow half).
void storeCheck(oop object, oop value);
void rememberIfOld(oop object);
void emptyRootTable(void);  // clears every root bit (a snapshot holds no roots)

// Set the mark bit of every object the interpreter's roots reach (the root table aside), old ones
// included, leaving objects already marked and what only they reach unmarked. Nothing is swept:
// the caller clears every mark before anything else reads the headers.
void markAllReachableFromInterpreter(void);

sqInt pushRemapStack(oop object);
oop popRemapStack(void);
oop followForwarding(oop object);

// Forwarding for become (the machinery compaction uses): open the forwarding area above the free
// chunk, answering the address of its first block; the blocks of blockBytes that fit from there;
// then update every reference to an object forwarded at or above start (the interpreter's
// pointers are stored into the active context first). rebuildFreeArea(freeBlock) closes the area.
usqInt openForwardingArea(void);
usqInt forwardingBlocksFrom(usqInt firstBlock, usqInt blockBytes);
void remapForwardedReferences(usqInt start);

// Statistics the VM-parameters primitive reports.
extern sqInt statFullGCs, statFullGCMs, statYoungGCs, statYoungGCMs, statLastYoungGCMs;
extern sqInt statTenures, statRootTableOverflows;
extern sqInt pendingFinalizations;
extern sqInt forceTenureFlag, gcBiasToGrow, gcBiasToGrowGCLimit, gcBiasGrowBase;
// Of the last collection: marking steps (27), of them on the interpreter's roots (37), chunks
// swept (28), visited while forwarding (29) and while moving (30), end tick (36), pending
// finalizations at its end (39); of the last young one: roots after it (33), allocations before
// it (34), survivors (35).
extern sqInt statMarkSteps, statRootMarkSteps, statSweptChunks, statForwardedChunks, statMovedChunks;
extern sqInt statLastGCTick, statPendingFinalizationsAtEnd;
extern sqInt statRootCountAfterYoung, statAllocationsBeforeYoung, statSurvivorsOfYoung;

constexpr sqInt weakListSize = 2627;

// Image start-up: empty root table, remap buffer and weak list, statistics 0, defaults.
void resetCollectorState(void);
// ---- primitives (gcPrimitives.cpp) -----------------------------------------------------------
void primitiveFreeBytes(void);      // 112
void primitiveCollectAll(void);     // 130
void primitiveCollectYoung(void);   // 131
void primitiveForceTenure(void);    // the rest are named primitives of the core
void primitiveIsRoot(void);
void primitiveIsYoung(void);
void primitiveRootTable(void);
void primitiveRootTableAt(void);
void primitiveSetGCBiasToGrow(void);
void primitiveSetGCBiasToGrowGCLimit(void);
void primitiveSetGCSemaphore(void);

}  // extern "C"

// Store a pointer into field index of o through the write barrier.
[[gnu::always_inline]] inline void storePointer(usqInt index, oop o, oop value) {
  if (isOld(o) && isNonIntegerObject(value) && isYoung(value)) storeCheck(o, value);
  storePointerUnchecked(index, o, value);
}
