// The object memory: heap boundaries, the allocator, object accessors and heap walks.
// Addresses are usqInt and always compared unsigned: on Linux -m32 the heap may lie above 2 GB.
// The core is 32-bit only, so an oop that is not a SmallInteger is the address of its base header.
#pragma once
#include <cstring>
#include "objectFormat.h"

extern "C" {

// ---- heap boundaries (low to high): old objects, young objects, the free chunk, the sentinel,
// the forwarding reserve ---------------------------------------------------------------------
extern usqInt memoryStart, youngBoundary, freeBlock, objectsEnd, memoryLimit;
// The heap starts at or above this address (no system maps the first 64 KB), so that no object's
// address reads as a small number: the return's quick check relies on it.
constexpr usqInt lowestHeapAddress = 0x10000;
extern usqInt headerExtraBytes[4];  // {8, 4, 0, 0}

// ---- objects the core keeps at hand (reloaded after every collection) ------------------------
extern oop nilObj, falseObj, trueObj, specialObjectsOop;

// ---- allocation state ------------------------------------------------------------------------
extern usqInt lastHash;
extern sqInt totalObjectCount;
extern sqInt allocationCount, allocationsPerYoungCollection, tenuringThreshold;
extern usqInt growHeadroom, shrinkThreshold, lowSpaceThreshold;
extern sqInt signalLowSpace;
extern sqInt heapGrowthCount, heapShrinkCount;

// ---- allocation (every call may collect: hold other oops on the remap buffer) ---------------
oop allocateObject(usqInt byteSize, sqInt headerCount, usqInt baseHeader, oop classOop,
                   usqInt sizeWord, sqInt fill, usqInt fillWord);
oop newInstanceOf(oop classOop, usqInt indexableSize);
oop newContextObject(oop classOop, usqInt byteSize);
oop newWordObject(oop classOop, usqInt byteSize);
oop cloneObject(oop object);
oop makePointObject(sqInt x, sqInt y);
oop allocateContext(sqInt large);
sqInt ensureFreeSpace(usqInt bytes);
// Room for bytes and the low-space threshold; when only the threshold cannot be kept, low space is
// signalled and the answer is still 1.
sqInt ensureAllocationSpace(usqInt bytes);
// Primitive 125: a threshold armed again also lets full collections be tried again.
void setLowSpaceThreshold(usqInt bytes);
usqInt carveRawChunk(usqInt bytes);
// The byte size (base header included) an instance with this indexable size would have; 64 bits,
// so that a caller can refuse a size no heap could hold before asking for space.
uint64_t instanceByteSize(oop classOop, usqInt indexableSize);
sqInt ensureFreeSpace64(uint64_t bytes);
// Room for a new object of `bytes` with the margin the instantiation primitives keep, growing the
// heap when it must (so it may collect) and signalling low space as the allocator does.
bool roomForInstance(uint64_t bytes);
// Grow the committed heap at its end; true when memoryLimit moved (counted as a growth either way).
bool growObjectHeap(uint64_t bytes);
// The allocator's slow path: collections, growth, low space, "out of memory". Answers the chunk.
usqInt carveChunkSlow(usqInt totalBytes);
// Image start-up: allocation settings and statistics to their initial values.
void initialiseObjectMemoryState(void);
// Native test builds: PEMRAX_GC_STRESS=N collects young space at every allocation and the whole
// heap at every Nth, checking the heap after each (0: off; always 0 in release builds).
extern sqInt gcStressInterval;
// Prints the Smalltalk call stack the first time vmFatalError runs, and from the Windows exit
// handler: printCurrentStack (stackPrinter.h), which is safe on a damaged heap.
extern void (*printCallStackHook)(void);
// Rebuild the free chunk from start: objectsEnd, the sentinel and the forwarding reserve.
void rebuildFreeArea(usqInt start);

// ---- access ------------------------------------------------------------------------------------
usqInt lastPointerOffsetOf(oop object, usqInt header);  // lastTracedSlotOffset for a given header
oop classOfOop(oop object);
oop classOfHeapObject(oop object);
usqInt bodyByteSize(oop object);
usqInt slotCount(oop object);
usqInt slotOrByteCount(oop object);
usqInt slotCountOf(oop object);
sqInt bodyElementCount(void* bodyAddress);
usqInt indexableStart(oop object);
usqInt lastTracedSlotOffset(oop object);
sqInt contextStackDepth(oop context);
usqInt fixedSlotCountOfClass(oop classOop);
oop characterValueOf(oop character);
oop characterFromTable(sqInt index);
oop specialObjectAt(sqInt index);

// ---- heap walks --------------------------------------------------------------------------------
oop firstChunkOop(void);
oop chunkAfter(oop object);
oop nextLiveObjectAfter(oop object);  // 0 at objectsEnd
oop firstLiveObject(void);            // 0 when the heap is empty
usqInt firstFreeChunkAfter(usqInt chunkAddress);

// ---- failure -----------------------------------------------------------------------------------
[[noreturn]] void vmFatalError(const char* message);
sqInt exceptionHookAnswer(void* exceptionRecord);

}  // extern "C"

// ---- inline accessors used everywhere (no checks) ------------------------------------------------
inline usqInt longAt(usqInt address) { return *reinterpret_cast<usqInt*>(address); }
inline void longAtPut(usqInt address, usqInt value) { *reinterpret_cast<usqInt*>(address) = value; }
inline uint8_t byteAt(usqInt address) { return *reinterpret_cast<uint8_t*>(address); }
inline void byteAtPut(usqInt address, uint8_t value) { *reinterpret_cast<uint8_t*>(address) = value; }

inline usqInt baseHeader(oop o) { return longAt(o); }
inline usqInt formatOf(oop o) { return fmt::formatOfHeader(longAt(o)); }
inline usqInt compactIndexOf(oop o) { return fmt::compactIndexOfHeader(longAt(o)); }
inline usqInt hashBitsOf(oop o) { return fmt::hashOfHeader(longAt(o)); }
inline bool isYoung(oop o) { return o >= youngBoundary; }
inline bool isOld(oop o) { return o < youngBoundary; }
inline bool isIntegerObject(oop o) { return (o & 1) != 0; }
inline bool isNonIntegerObject(oop o) { return (o & 1) == 0; }
inline bool isPointersObject(oop o) { return fmt::isPointerFormat(formatOf(o)); }
inline bool isBytesObject(oop o) { return fmt::isByteFormat(formatOf(o)); }
inline bool isWordsObject(oop o) { return formatOf(o) == fmt::formatWords; }
inline bool isCompiledMethod(oop o) { return fmt::isMethodFormat(formatOf(o)); }

// Byte size from the base header to the object's end, for a header read (or saved) by the caller.
inline usqInt byteSizeOfHeader(oop o, usqInt header) {
  static_assert((fmt::headerTypeShort & fmt::headerTypeClass & 1) == 1 && (fmt::headerTypeFree & 1) == 0 &&
                    (fmt::headerTypeSizeAndClass & 1) == 0,
                "bit 0 tells the headers that hold their size in the base header");
  if (header & 1) return header & fmt::sizeMask;  // short or class header: the commonest first
  return (header & fmt::typeMask) == fmt::headerTypeFree ? header & ~fmt::typeMask : longAt(o - 8) & ~fmt::typeMask;
}
// Bytes of a byte object, slots of any other (slotOrByteCount), for a header read by the caller:
// inline for the indexed primitives, which read it on every call.
inline usqInt slotOrByteCountOfHeader(oop o, usqInt header) {
  usqInt format = fmt::formatOfHeader(header);
  usqInt bytes = byteSizeOfHeader(o, header) - 4;
  return format >= fmt::formatBytes ? bytes - (format & 3) : bytes >> 2;
}
inline usqInt literalCountOfMethodHeaderWord(oop headerWord) {
  return fmt::literalCountOfMethodHeader(static_cast<usqInt>(fmt::unboxSmallInt(headerWord)));
}

// ---- the allocation fast path: a bump of freeBlock behind a few comparisons ----------------------
// Room for totalBytes with the low-space threshold and the next free header to spare
// (free >= totalBytes + lowSpaceThreshold + 4), in 32-bit steps that cannot wrap whatever the
// threshold and the size: freeBlock never passes objectsEnd.
inline bool carveFastPathOpen(usqInt totalBytes) {
#ifndef NDEBUG
  if (gcStressInterval) return false;
#endif
  usqInt free = objectsEnd - freeBlock;
  if (allocationCount >= allocationsPerYoungCollection || free < lowSpaceThreshold) return false;
  usqInt spare = free - lowSpaceThreshold;
  return spare >= 4 && spare - 4 >= totalBytes;
}
inline usqInt carveFast(usqInt totalBytes) {
  usqInt chunk = freeBlock;
  freeBlock = chunk + totalBytes;
  longAtPut(freeBlock, (objectsEnd - freeBlock) | fmt::headerTypeFree);
  allocationCount += 1;
  return chunk;
}
// A headerless chunk of totalBytes (all header words included); may collect.
inline usqInt carveChunk(usqInt totalBytes) {
  return carveFastPathOpen(totalBytes) ? carveFast(totalBytes) : carveChunkSlow(totalBytes);
}
// Advances lastHash, answers the 12-bit hash of a new object.
inline usqInt newObjectHash() {
  lastHash = fmt::nextHashSeed(lastHash);
  return lastHash & 0xFFF;
}
// newWordObject for the small boxes the arithmetic makes (byteSize a multiple of 4, at most
// fmt::maxShortBytes): an instance of a compact class is carved here, one header word; anything
// else, or no room, takes newWordObject. May collect.
[[gnu::always_inline]] inline oop newSmallWordObject(oop classOop, usqInt byteSize) {
  usqInt spec = longAt(classOop + 4 + fmt::classInstSpec * 4);
  if (fmt::compactIndexOfHeader(spec) == 0 || !carveFastPathOpen(byteSize)) return newWordObject(classOop, byteSize);
  oop object = carveFast(byteSize);
  longAtPut(object, (spec & 0x1FF00) | (newObjectHash() << fmt::hashShift) | byteSize | fmt::headerTypeShort);
  return object;
}

// Slot i (0-based) of a pointer object.
inline oop fetchPointer(usqInt index, oop o) { return longAt(o + 4 + (index << 2)); }
inline sqInt fetchInteger(usqInt index, oop o) { return fmt::unboxSmallInt(fetchPointer(index, o)); }
// Store without the write barrier: only for young objects, roots, or non-pointer values.
inline void storePointerUnchecked(usqInt index, oop o, oop value) { longAtPut(o + 4 + (index << 2), value); }
inline void storeInteger(usqInt index, oop o, sqInt value) {
  storePointerUnchecked(index, o, fmt::boxSmallInt(value));
}
inline usqInt fetchWord(usqInt index, oop o) { return longAt(o + 4 + (index << 2)); }
inline void storeWord(usqInt index, oop o, usqInt value) { longAtPut(o + 4 + (index << 2), value); }
inline uint8_t fetchByte(usqInt index, oop o) { return byteAt(o + 4 + index); }
inline void storeByte(usqInt index, oop o, uint8_t value) { byteAtPut(o + 4 + index, value); }
inline usqInt firstFixedFieldAddress(oop o) { return o + 4; }

// Compiled-method header fields (slot 0 holds a SmallInteger).
inline usqInt methodHeaderOf(oop m) { return static_cast<usqInt>(fmt::unboxSmallInt(fetchPointer(0, m))); }
inline usqInt literalCountOf(oop m) { return fmt::literalCountOfMethodHeader(methodHeaderOf(m)); }
inline oop literalOf(usqInt index, oop m) { return fetchPointer(index + 1, m); }
inline usqInt primitiveIndexOf(oop m) { return fmt::primitiveOfMethodHeader(methodHeaderOf(m)); }
inline usqInt argumentCountOfMethod(oop m) { return fmt::argCountOfMethodHeader(methodHeaderOf(m)); }
inline usqInt tempCountOfMethod(oop m) { return fmt::tempCountOfMethodHeader(methodHeaderOf(m)); }
