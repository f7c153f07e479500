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

sqInt pushRemapStack(oop object);
oop popRemapStack(void);
oop followForwarding(oop object);

// Statistics the VM-parameters primitive reports.
extern sqInt statFullGCs, statFullGCMs, statYoungGCs, statYoungGCMs, statLastYoungGCMs;
extern sqInt statTenures, statRootTableOverflows;
extern sqInt pendingFinalizations;
extern sqInt forceTenureFlag, gcBiasToGrow, gcBiasToGrowGCLimit, gcBiasGrowBase;

}  // extern "C"

// Store a pointer into field index of o through the write barrier.
inline void storePointer(usqInt index, oop o, oop value) {
  if (isOld(o) && isNonIntegerObject(value) && isYoung(value)) storeCheck(o, value);
  storePointerUnchecked(index, o, value);
}
