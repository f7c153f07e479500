// The object memory: the heap's boundaries, the one allocator every object of the core goes
// through, the accessors that read object headers, heap walks and the fatal-error exit.
//
// Allocation cuts chunks from the bottom of the single free chunk at the top of the objects.
// The fast path (objectMemory.h, carveChunk) is a bump of freeBlock behind two comparisons; this
// file holds the slow path: collections, growth, the low-space signal and "out of memory".
// Sizes are computed in 64 bits wherever a caller's count enters them, so a request no heap could
// hold ends as "out of memory" and never wraps round to a small object.
#include "objectMemory.h"
#include <cstdlib>
#include "contexts.h"
#include "gc.h"
#include "heapVerification.h"
#include "host.h"
#include "interpreter.h"
#include "primitives.h"
#include "processes.h"

usqInt memoryStart, youngBoundary, freeBlock, objectsEnd, memoryLimit;
usqInt headerExtraBytes[4] = {8, 4, 0, 0};
oop nilObj, falseObj, trueObj, specialObjectsOop;

usqInt lastHash = 999;
sqInt totalObjectCount;
sqInt allocationCount, allocationsPerYoungCollection = 4000, tenuringThreshold = 2000;
usqInt growHeadroom = 0x400000, shrinkThreshold = 0x800000, lowSpaceThreshold;
sqInt signalLowSpace;
sqInt heapGrowthCount, heapShrinkCount;
sqInt gcStressInterval;
void (*printCallStackHook)(void);

// ---- the fatal exit --------------------------------------------------------------------------

void vmFatalError(const char* message) {
  static bool stackPrinted = false;
  vmPrintf("\n%s\n\n", message);
  if (!stackPrinted && printCallStackHook) {
    stackPrinted = true;  // a failure while printing the stack must not print it again
    printCallStackHook();
  }
  ioExitWithStatus(-1);
}

sqInt exceptionHookAnswer(void* exceptionRecord) {
  (void)exceptionRecord;
  return 1;
}

// ---- the allocator's slow path ----------------------------------------------------------------

static inline uint64_t freeChunkBytes() { return objectsEnd - freeBlock; }

// Low space is not an error: the image hears of it through its semaphore and the process that
// was running is recorded for it, once, until the image clears special object 22.
static void signalLowSpaceCondition() {
  signalLowSpace = 1;
  lowSpaceThreshold = 0;
  if (specialObjectAt(fmt::soProcessSignalingLowSpace) == nilObj) {
    oop scheduler = fetchPointer(fmt::assocValue, specialObjectAt(fmt::soSchedulerAssociation));
    storePointer(fmt::soProcessSignalingLowSpace, specialObjectsOop,
                 fetchPointer(fmt::schedActiveProcess, scheduler));
  }
  requestPollSoon();
}

static void stressCollect() {
#ifndef NDEBUG
  static sqInt stressCount;
  if (++stressCount % gcStressInterval == 0) {
    fullGarbageCollect();
    gcCheckHeapOrDie(memoryStart);
  } else {
    incrementalGarbageCollect();
    gcCheckHeapOrDie(youngBoundary);
  }
#endif
}

// A full collection sets the forwarding reserve to its survivor count, which can take more than
// the low-space threshold from the free chunk at once: a runaway would pass from room to spare to
// none without an allocation seeing low space. So when low space is signalled the allocator
// borrows what the threshold promised from the reserve, at most half of it (compaction then takes
// a round or two more, never thousands), and keeps it until the image arms a threshold again.
static usqInt forwardingReserveLoan;

static void borrowFromForwardingReserve(uint64_t wanted) {
  uint64_t lend = (memoryLimit - objectsEnd) / 2;
  if (wanted < lend) lend = wanted;
  lend &= ~3ull;
  if (lend == 0) return;
  forwardingReserveLoan += static_cast<usqInt>(lend);
  objectsEnd += static_cast<usqInt>(lend);
  longAtPut(freeBlock, (objectsEnd - freeBlock) | fmt::headerTypeFree);
  longAtPut(objectsEnd, 4 | fmt::headerTypeFree);
}

// Room for bytes with the low-space threshold to spare, collecting and growing the heap when it
// must. When the threshold cannot be kept but the bytes still fit in what it held back, low space
// is signalled and the request succeeds: the image hears of it while that memory remains. A
// request that does not fit even so signals nothing; it fails (or is fatal) on its own.
static bool roomKeepingLowSpaceReserve(uint64_t bytes) {
  uint64_t needed = bytes + lowSpaceThreshold;
  if (freeChunkBytes() >= needed || ensureFreeSpace64(needed)) return true;
  if (lowSpaceThreshold > 0 && freeChunkBytes() < needed) borrowFromForwardingReserve(needed - freeChunkBytes());
  if (freeChunkBytes() < bytes) return false;
  signalLowSpaceCondition();
  return true;
}

// A young collection examines every field of every root as well as the young objects, so an old
// root as large as the array of a collection that grows without end makes each collection cost
// in proportion to that array: quadratic over the run, minutes on a large heap. While the last
// young collection spent more than youngMarkStepsPerAllocation marking steps per allocation, the
// next one waits for proportionally more allocations, so that marking stays within that budget,
// up to youngSpaceLimit bytes of young space. A root table near full never waits.
constexpr sqInt youngMarkStepsPerAllocation = 16;
constexpr usqInt youngSpaceLimit = 0x800000;  // 8 MB
static sqInt deferredAllocations, lastYoungMarkSteps, collectionsSeen;

static bool youngCollectionMayWait() {
  if (statYoungGCs + statFullGCs != collectionsSeen) deferredAllocations = 0;  // one ran meanwhile
  return rootCount < 2400 && freeBlock - youngBoundary < youngSpaceLimit &&
         static_cast<int64_t>(deferredAllocations + allocationCount) * youngMarkStepsPerAllocation < lastYoungMarkSteps;
}

static void youngCollectionByCount() {
  if (youngCollectionMayWait()) {
    deferredAllocations += allocationCount;
    allocationCount = 0;  // the fast path opens for another round
    collectionsSeen = statYoungGCs + statFullGCs;
    return;
  }
  allocationCount += deferredAllocations;  // the collection reports every allocation since the last
  deferredAllocations = 0;
  incrementalGarbageCollect();
  lastYoungMarkSteps = statMarkSteps;
  collectionsSeen = statYoungGCs + statFullGCs;
}

usqInt carveChunkSlow(usqInt total) {
  if (gcStressInterval > 0) {
    stressCollect();
  } else if (allocationCount >= allocationsPerYoungCollection) {
    youngCollectionByCount();
  }
  if (!roomKeepingLowSpaceReserve(static_cast<uint64_t>(total) + 4)) vmFatalError("out of memory");
  usqInt chunk = freeBlock;
  freeBlock += total;
  longAtPut(freeBlock, (objectsEnd - freeBlock) | fmt::headerTypeFree);
  allocationCount += 1;
  return chunk;
}

// Grow the committed heap at its end by bytes; answers whether memoryLimit moved.
bool growObjectHeap(uint64_t bytes) {
  heapGrowthCount += 1;
  if (bytes == 0 || bytes > 0xFFFFFFFFu - (memoryLimit + 24)) return false;
  char* oldEnd = reinterpret_cast<char*>(memoryLimit + 24);
  char* newEnd = ioGrowObjectHeap(oldEnd, static_cast<usqInt>(bytes));
  if (newEnd == oldEnd || newEnd == nullptr) return false;
  memoryLimit = reinterpret_cast<usqInt>(newEnd) - 24;
  rebuildFreeArea(freeBlock);
  return true;
}

// Full collections in a row that could not provide what was asked (see ensureFreeSpace64).
static sqInt futileFullCollections;
constexpr sqInt futileFullCollectionLimit = 3;

// A heap that stays full however often it is collected (a runaway that was told of low space and
// goes on, or live data that fills it all) would otherwise run a full collection for every few
// kilobytes allocated, for minutes on a large heap. After three full collections in a row that
// could not provide the space, only young collections are tried, as while low space is pending:
// allocation goes on from what is free, and the truly exhausted heap ends as "out of memory" at
// once. A full collection that provides the space, or the image arming a threshold again (it
// found memory back), lifts this.
sqInt ensureFreeSpace64(uint64_t bytes) {
  incrementalGarbageCollect();
  if (freeChunkBytes() >= bytes) return 1;
  // while low space is pending only the young collection is tried
  if (signalLowSpace || futileFullCollections >= futileFullCollectionLimit) return 0;
  fullGarbageCollect();
  if (freeChunkBytes() >= bytes + 15000) {
    futileFullCollections = 0;
    return 1;
  }
  // The shortfall may be negative (enough space, but not the 15000 bytes to spare). Near the end
  // of the reservation the whole headroom may not fit: then the heap takes what the host has left
  // (less a page, which its rounding adds), when that covers the shortfall.
  int64_t shortfall = static_cast<int64_t>(bytes) - static_cast<int64_t>(freeChunkBytes());
  if (shortfall + static_cast<int64_t>(growHeadroom) > 0 &&
      !growObjectHeap(static_cast<uint64_t>(shortfall + growHeadroom))) {
    uint64_t left = ioAvailableMemory(0);
    left = left > 0x20000 ? (left - 0x10000) & ~0xFFFFull : 0;
    if (static_cast<int64_t>(left) >= shortfall + 15000 && left < growHeadroom) growObjectHeap(left);
  }
  if (freeChunkBytes() >= bytes + 15000) {
    futileFullCollections = 0;
    return 1;
  }
  futileFullCollections += 1;
  return 0;
}

sqInt ensureFreeSpace(usqInt bytes) { return ensureFreeSpace64(bytes); }

sqInt ensureAllocationSpace(usqInt bytes) { return roomKeepingLowSpaceReserve(static_cast<uint64_t>(bytes) + 4); }

bool roomForInstance(uint64_t bytes) { return roomKeepingLowSpaceReserve(bytes + 2504); }

void setLowSpaceThreshold(usqInt bytes) {
  lowSpaceThreshold = bytes;
  if (bytes == 0) return;
  futileFullCollections = 0;
  forwardingReserveLoan = 0;  // repaid at the next collection
}

usqInt carveRawChunk(usqInt bytes) { return carveChunk(bytes); }

// ---- making objects ---------------------------------------------------------------------------

oop allocateObject(usqInt byteSize, sqInt headerCount, usqInt header, oop classOop, usqInt sizeWord,
                   sqInt fill, usqInt fillWord) {
  usqInt extra = static_cast<usqInt>(headerCount - 1) * 4;
  usqInt total = byteSize + extra;
  usqInt chunk;
  if (carveFastPathOpen(total)) {
    chunk = carveFast(total);
  } else {
    if (headerCount > 1) pushRemapStack(classOop);  // a collection may move the class
    chunk = carveChunkSlow(total);
    if (headerCount > 1) classOop = popRemapStack();
  }
  oop object = chunk + extra;
  switch (headerCount) {
    case 3:
      longAtPut(chunk, sizeWord);
      longAtPut(chunk + 4, classOop);
      longAtPut(object, header & ~fmt::typeMask);
      break;
    case 2:
      longAtPut(chunk, classOop | fmt::headerTypeClass);
      longAtPut(object, (header & ~fmt::typeMask) | fmt::headerTypeClass);
      break;
    default:
      longAtPut(object, header | fmt::headerTypeShort);
      break;
  }
  if (fill) {
    usqInt* p = reinterpret_cast<usqInt*>(object + 4);
    usqInt* end = reinterpret_cast<usqInt*>(object + byteSize);
    while (p < end) *p++ = fillWord;
  }
  return object;
}

static inline usqInt instanceSpecOf(oop classOop) { return fetchPointer(fmt::classInstSpec, classOop); }

uint64_t instanceByteSize(oop classOop, usqInt indexableSize) {
  usqInt spec = instanceSpecOf(classOop);
  uint64_t bytes = fmt::fixedBytesOfSpec(spec);
  if (((spec >> fmt::formatShift) & 0xF) >= fmt::formatBytes) return (bytes + indexableSize + 3) & ~3ull;
  return bytes + 4ull * indexableSize;
}

// The header-word count and base header for an object of `bytes` bytes (base header included).
static inline sqInt headerCountFor(usqInt bytes, usqInt header) {
  if (bytes > fmt::maxShortBytes) return 3;
  return fmt::compactIndexOfHeader(header) != 0 ? 1 : 2;
}

oop newInstanceOf(oop classOop, usqInt indexableSize) {
  usqInt spec = instanceSpecOf(classOop);
  usqInt format = (spec >> fmt::formatShift) & 0xF;
  uint64_t bytes64 = instanceByteSize(classOop, indexableSize);
  // No heap of a 32-bit machine holds this; the chunk size must not wrap in 32 bits either.
  if (bytes64 > 0x7FFFFFF0u) vmFatalError("out of memory");
  usqInt bytes = static_cast<usqInt>(bytes64);
  usqInt header = (spec & 0x1FF00) | (newObjectHash() << fmt::hashShift);
  if (format >= fmt::formatBytes) header |= ((4 - (indexableSize & 3)) & 3) << fmt::formatShift;
  sqInt headers = headerCountFor(bytes, header);
  if (headers < 3) header |= bytes;
  usqInt fillWord = fmt::isPointerFormat(format) ? nilObj : 0;
  return allocateObject(bytes, headers, header, classOop, bytes, 1, fillWord);
}

oop newContextObject(oop classOop, usqInt byteSize) {
  usqInt header = (instanceSpecOf(classOop) & 0x1FF00) | (newObjectHash() << fmt::hashShift);
  sqInt headers = headerCountFor(byteSize, header);
  if (headers < 3) header |= byteSize;
  return allocateObject(byteSize, headers, header, classOop, byteSize, 0, 0);
}

oop newWordObject(oop classOop, usqInt byteSize) {
  if (byteSize & 3) vmFatalError("size must be integral number of words");
  usqInt header = (instanceSpecOf(classOop) & 0x1FF00) | (newObjectHash() << fmt::hashShift);
  sqInt headers = headerCountFor(byteSize, header);
  if (headers < 3) header |= byteSize;
  return allocateObject(byteSize, headers, header, classOop, byteSize, 0, 0);
}

oop cloneObject(oop object) {
  usqInt extra = headerExtraBytes[longAt(object) & fmt::typeMask];
  usqInt total = bodyByteSize(object) + extra;
  pushRemapStack(object);
  if (!ensureAllocationSpace(total + 2500)) {
    popRemapStack();
    return 0;
  }
  usqInt chunk = carveChunk(total);
  object = popRemapStack();
  std::memcpy(reinterpret_cast<void*>(chunk), reinterpret_cast<void*>(object - extra), total);
  oop copy = chunk + extra;
  longAtPut(copy, (longAt(object) & 0x1FFFF) | (newObjectHash() << fmt::hashShift));
  return copy;
}

oop makePointObject(sqInt x, sqInt y) {
  oop pointClass = specialObjectAt(fmt::soClassPoint);
  oop point = newWordObject(pointClass, fmt::fixedBytesOfSpec(instanceSpecOf(pointClass)));
  storePointerUnchecked(fmt::pointX, point, fmt::boxSmallInt(x));
  storePointerUnchecked(fmt::pointY, point, fmt::boxSmallInt(y));
  return point;
}

oop allocateContext(sqInt large) {
  if (oop context = takeFreeContext(large != 0)) return context;
  oop contextClass = specialObjectAt(fmt::soClassMethodContext);
  // A small context of the compact class has one header word: carved in place.
  oop context = large ? newContextObject(contextClass, fmt::largeContextBytes)
                      : newSmallWordObject(contextClass, fmt::smallContextBytes);
  storePointerUnchecked(fmt::ctxInitialPC, context, nilObj);
  return context;
}

// ---- the free area ------------------------------------------------------------------------------

// The forwarding reserve (one byte per object counted at the last relocation or full collection)
// stays beyond objectsEnd; the collector's forwarding blocks use it together with the free chunk.
void rebuildFreeArea(usqInt start) {
  usqInt reserve = static_cast<usqInt>(totalObjectCount) & ~3u;
  reserve = reserve > forwardingReserveLoan ? reserve - forwardingReserveLoan : 0;
  usqInt end = memoryLimit - start >= reserve + 4 ? memoryLimit - reserve : start + 4;
  objectsEnd = end;
  freeBlock = start;
  longAtPut(start, (end - start) | fmt::headerTypeFree);
  longAtPut(end, 4 | fmt::headerTypeFree);  // the sentinel: a free chunk of 4 bytes
}

// ---- access ----------------------------------------------------------------------------------

oop specialObjectAt(sqInt index) { return fetchPointer(index, specialObjectsOop); }

oop classOfHeapObject(oop object) {
  usqInt compactIndex = compactIndexOf(object);
  if (compactIndex != 0) return fetchPointer(compactIndex - 1, specialObjectAt(fmt::soCompactClasses));
  return longAt(object - 4) & ~fmt::typeMask;
}

oop classOfOop(oop object) {
  if (isIntegerObject(object)) return specialObjectAt(fmt::soClassSmallInteger);
  return classOfHeapObject(object);
}

usqInt bodyByteSize(oop object) { return byteSizeOfHeader(object, longAt(object)); }

usqInt slotCount(oop object) { return (bodyByteSize(object) - 4) >> 2; }

usqInt slotOrByteCount(oop object) { return slotOrByteCountOfHeader(object, longAt(object)); }

usqInt slotCountOf(oop object) { return isIntegerObject(object) ? 0 : slotOrByteCount(object); }

sqInt bodyElementCount(void* bodyAddress) {
  oop object = reinterpret_cast<usqInt>(bodyAddress) - 4;
  if (fmt::isWordOrByteFormatNoTag(formatOf(object))) return static_cast<sqInt>(slotOrByteCount(object));
  primitiveSuccess = 0;
  return 0;
}

usqInt fixedSlotCountOfClass(oop classOop) { return fmt::fixedSlotsOfSpec(instanceSpecOf(classOop)); }

usqInt indexableStart(oop object) {
  switch (formatOf(object)) {
    case fmt::formatEmpty:
    case fmt::formatFixed:
      return object + bodyByteSize(object);
    case fmt::formatFixedIndexable:
    case fmt::formatWeak:
      return object + 4 + 4 * fixedSlotCountOfClass(classOfHeapObject(object));
    default:
      return object + 4;
  }
}


sqInt contextStackDepth(oop context) {
  oop sp = fetchPointer(fmt::ctxStackPointer, context);
  return isIntegerObject(sp) ? fmt::unboxSmallInt(sp) : 0;
}

usqInt lastTracedSlotOffset(oop object) { return lastPointerOffsetOf(object, longAt(object)); }

usqInt lastPointerOffsetOf(oop object, usqInt header) { return lastPointerOffsetInline(object, header); }

oop characterValueOf(oop character) {
  if (isNonIntegerObject(character) && classOfHeapObject(character) == specialObjectAt(fmt::soClassCharacter))
    return fetchPointer(0, character);
  primitiveSuccess = 0;
  return fmt::boxSmallInt(0);
}

oop characterFromTable(sqInt index) { return fetchPointer(index, specialObjectAt(fmt::soCharacterTable)); }

// ---- heap walks -------------------------------------------------------------------------------

oop firstChunkOop(void) { return memoryStart + headerExtraBytes[longAt(memoryStart) & fmt::typeMask]; }

oop chunkAfter(oop object) {
  usqInt next = object + bodyByteSize(object);
  return next + headerExtraBytes[longAt(next) & fmt::typeMask];
}

oop nextLiveObjectAfter(oop object) {
  oop next = chunkAfter(object);
  while (next < objectsEnd && (longAt(next) & fmt::typeMask) == fmt::headerTypeFree) next = chunkAfter(next);
  return next < objectsEnd ? next : 0;
}

oop firstLiveObject(void) {
  oop first = firstChunkOop();
  if (first >= objectsEnd) return 0;
  if ((longAt(first) & fmt::typeMask) != fmt::headerTypeFree) return first;
  return nextLiveObjectAfter(first);
}

usqInt firstFreeChunkAfter(usqInt chunkAddress) {
  usqInt address = chunkAddress;
  while (address < objectsEnd) {
    usqInt word = longAt(address);
    if ((word & fmt::typeMask) == fmt::headerTypeFree) return address;
    oop object = address + headerExtraBytes[word & fmt::typeMask];
    address = object + bodyByteSize(object);
  }
  vmFatalError("expected to find at least one free object");
}

// ---- start-up --------------------------------------------------------------------------------

void initialiseObjectMemoryState(void) {
  allocationCount = 0;
  lowSpaceThreshold = 0;
  signalLowSpace = 0;
  futileFullCollections = 0;
  forwardingReserveLoan = 0;
  deferredAllocations = lastYoungMarkSteps = collectionsSeen = 0;
  allocationsPerYoungCollection = 4000;
  tenuringThreshold = 2000;
  growHeadroom = 0x400000;
  shrinkThreshold = 0x800000;
  heapGrowthCount = heapShrinkCount = 0;
  emptyContextFreeLists();
  const char* stress = std::getenv("PEMRAX_GC_STRESS");
#ifndef NDEBUG
  gcStressInterval = stress ? std::atoi(stress) : 0;
  if (gcStressInterval < 0) gcStressInterval = 0;
#else
  (void)stress;
  gcStressInterval = 0;
#endif
  resetCollectorState();
}
