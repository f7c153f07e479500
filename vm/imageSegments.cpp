// Image segments, primitives 98 and 99.
//
// Storing. First every object the rest of the system reaches is marked, with the roots Array and
// its elements marked beforehand so that the marker stops at them; their marks are then cleared.
// An unmarked object met while copying is reached only through the roots and goes into the
// segment; a marked one stays in the heap and becomes an out-pointer. The segment itself is the
// queue of a breadth-first copy: the objects copied so far are converted in the order they stand,
// and each one's references copy what they reach. While this runs, the heap header of a copied or
// out-pointer object says where it went, with header type 2, which no live header has, so one
// look tells "done" from "still to do"; the true headers wait in the last eighth of the segment
// and in the second half of the out-pointers Array. Every end of a store, failed or not, gives the
// headers back and clears every mark before anything else reads the heap; nothing is allocated
// meanwhile, so no collection can meet the borrowed headers.
//
// Loading. A segment may come from a file: nothing in it is trusted until checked. Before any
// reference is touched, a chunk walk must tile the segment exactly and notes where each copied
// object starts; a reference must then name one of those starts, or a slot of the out-pointers
// Array, and every copied object's class must be a class. The word array stays a word array, whose
// words nobody traces, until all of that holds: no store goes through the write barrier before,
// so a failed load leaves no root-table entry pointing into it. Only then do the old copied
// objects that hold young ones become roots, and the segment shrinks to its version word, so the
// copied objects behind it are ordinary heap objects.
#include "imageSegments.h"
#include <cstdlib>
#include "gc.h"
#include "heapVerification.h"
#include "imageFile.h"
#include "imageVerification.h"
#include "interpreter.h"
#include "primitives.h"

namespace {

constexpr usqInt typeMask = fmt::typeMask;
constexpr usqInt movedType = fmt::headerTypeFree;  // a heap header saying where its object went
constexpr usqInt headerFlagBits = fmt::markBit | fmt::rootBit | 0x20000000u;
constexpr usqInt remainderHeaderBytes = 12;  // the three header words of a split-off remainder

inline bool hasThreeWordHeader(oop object) {
  return (longAt(object) & typeMask) == fmt::headerTypeSizeAndClass;
}

inline bool isObjectOfFormat(oop object, usqInt format) {
  return isNonIntegerObject(object) && formatOf(object) == format;
}

using fmt::headerTypeImplied;

// ---- storing ---------------------------------------------------------------------------------

// The store in progress: where copies go, the two scratch areas and how much of each is used.
struct SegmentStore {
  oop segment, outPointers;
  usqInt lastWritten;  // address of the last word written into the segment
  usqInt copyLimit;    // the scratch eighth starts here; copies end at or below it
  usqInt oopSaves, headerSaves, saved, maxSaved;
  usqInt outSlots, outHeaderSaves, outCount, maxOut;
};

SegmentStore store;

// The roots and their elements, so that the marker stops at them. nil, true and false stay out:
// copied, they would come back as a second nil, true or false.
void setMarks(oop roots, bool on) {
  usqInt n = slotCount(roots);
  for (usqInt i = 0; i <= n; i++) {
    oop object = i < n ? fetchPointer(i, roots) : roots;
    if (isIntegerObject(object) || object == nilObj || object == falseObj || object == trueObj) continue;
    longAtPut(object, on ? longAt(object) | fmt::markBit : longAt(object) & ~fmt::markBit);
  }
}

// The segment word a reference to object becomes, copying the object first when it belongs in
// the segment; 0 when the segment or the out-pointers are full.
usqInt segmentReference(oop object) {
  usqInt header = longAt(object);
  if ((header & typeMask) == movedType) return header & ~typeMask;
  if (header & fmt::markBit) {  // reached from outside: an out-pointer
    if (store.outCount >= store.maxOut) return 0;
    longAtPut(store.outSlots + 4 * store.outCount, object);
    longAtPut(store.outHeaderSaves + 4 * store.outCount, header);
    store.outCount += 1;
    usqInt reference = segmentOutPointerTag | (4 * store.outCount);
    longAtPut(object, reference | movedType);
    return reference;
  }
  if (store.saved >= store.maxSaved) return 0;
  usqInt last = copyIntoSegmentBuffer(object, store.segment, store.lastWritten, store.copyLimit,
                                      store.oopSaves + 4 * store.saved, store.headerSaves + 4 * store.saved);
  if (last == 0) return 0;
  store.saved += 1;
  store.lastWritten = last;
  return longAt(object) & ~typeMask;
}

// Convert the references of every copied object, in segment order; the conversion appends the
// objects it copies, so the loop ends when the conversion has caught up with the copying.
bool convertCopiedObjects() {
  for (usqInt chunk = store.segment + 8; chunk <= store.lastWritten;) {
    usqInt type = longAt(chunk) & typeMask;
    oop copy = chunk + headerExtraBytes[type];
    usqInt header = longAt(copy);
    usqInt last = lastPointerOffsetOf(copy, header);
    for (usqInt offset = 4; offset <= last; offset += 4) {
      oop value = longAt(copy + offset);
      if (isIntegerObject(value)) continue;
      usqInt reference = segmentReference(value);
      if (reference == 0) return false;
      longAtPut(copy + offset, reference);
    }
    if (type <= fmt::headerTypeClass) {
      usqInt classWord = longAt(copy - 4);
      usqInt reference = segmentReference(classWord & ~typeMask);
      if (reference == 0) return false;
      longAtPut(copy - 4, reference | (classWord & typeMask));
    }
    usqInt end = byteSizeOfHeader(copy, header);
    if (isContextHeader(header))  // what lies above the stack pointer is stale: no heap addresses out
      for (usqInt offset = last + 4; offset < end; offset += 4) longAtPut(copy + offset, fmt::boxSmallInt(0));
    chunk = copy + end;
  }
  return true;
}

void restoreStoredHeaders() {
  restoreSegmentHeaders(store.oopSaves, store.oopSaves + 4 * store.saved - 4, store.headerSaves, store.outSlots,
                        store.outSlots + 4 * store.outCount - 4, store.outHeaderSaves);
}

void nilFill(oop array) {
  for (usqInt i = 0, n = slotCount(array); i < n; i++) storePointerUnchecked(i, array, nilObj);
}

// Cut a three-word-header object down to usedBytes of body; the rest becomes a word object of its
// own whose header words are the segment's (the caller made sure the rest holds them).
void splitOff(oop object, usqInt usedBytes, oop segment) {
  usqInt oldBytes = longAt(object - 8) & ~typeMask;
  usqInt newBytes = 4 + usedBytes;
  usqInt rest = object + newBytes;
  longAtPut(object - 8, newBytes);
  longAtPut(rest, oldBytes - newBytes - 8);
  longAtPut(rest + 4, longAt(segment - 4));
  longAtPut(rest + 8, longAt(segment) & ~headerFlagBits);
}

}  // namespace

extern "C" {

usqInt segmentVersionWord(void) {
  oop selector = specialObjectAt(fmt::soSelectorDoesNotUnderstand);
  usqInt high = 0;
  if (isNonIntegerObject(selector) && isBytesObject(selector) && bodyByteSize(selector) >= 8)
    high = fetchWord(0, selector) & 0xFF000000u;
  return fmt::imageVersion | high;
}

usqInt copyIntoSegmentBuffer(oop object, oop segment, usqInt lastWritten, usqInt limit, usqInt oopSaveSlot,
                             usqInt headerSaveSlot) {
  usqInt header = longAt(object);
  usqInt extra = headerExtraBytes[header & typeMask];
  usqInt bytes = extra + byteSizeOfHeader(object, header);
  usqInt chunk = lastWritten + 4;
  if (static_cast<uint64_t>(chunk) + bytes > limit) {
    primitiveFail();
    return 0;
  }
  std::memcpy(reinterpret_cast<void*>(chunk), reinterpret_cast<void*>(object - extra), bytes);
  oop copy = chunk + extra;
  longAtPut(copy, header & ~(fmt::markBit | fmt::rootBit));
  longAtPut(oopSaveSlot, object);
  longAtPut(headerSaveSlot, header);
  longAtPut(object, (copy - segment) | movedType);
  return chunk + bytes - 4;
}

void restoreSegmentHeaders(usqInt oopSaves, usqInt lastOopSave, usqInt headerSaves, usqInt firstOut, usqInt lastOut,
                           usqInt outHeaderSaves) {
  for (usqInt slot = oopSaves, saved = headerSaves; slot <= lastOopSave; slot += 4, saved += 4)
    longAtPut(longAt(slot), longAt(saved));
  for (usqInt slot = firstOut, saved = outHeaderSaves; slot <= lastOut; slot += 4, saved += 4)
    longAtPut(longAt(slot), longAt(saved));
  for (usqInt address = memoryStart; address < objectsEnd;) {
    usqInt word = longAt(address);
    usqInt type = word & typeMask;
    if (type == fmt::headerTypeFree) {
      address += word & ~typeMask;
      continue;
    }
    oop object = address + headerExtraBytes[type];
    usqInt header = longAt(object);
    if (header & fmt::markBit) longAtPut(object, header & ~fmt::markBit);
    address = object + byteSizeOfHeader(object, header);
  }
}

sqInt storeImageSegment(oop roots, oop segment, oop outPointers) {
  if (!isObjectOfFormat(roots, fmt::formatIndexable) || !isObjectOfFormat(segment, fmt::formatWords) ||
      !isObjectOfFormat(outPointers, fmt::formatIndexable) || !hasThreeWordHeader(segment) ||
      !hasThreeWordHeader(outPointers))
    return 0;
  usqInt words = slotCount(segment), outSlots = slotCount(outPointers);
  if (words < 2) return 0;
  // Copying the segment or the out-pointers into the segment would overwrite what is being read.
  if (segment == outPointers || roots == segment || roots == outPointers) return 0;
  for (usqInt i = 0, n = slotCount(roots); i < n; i++)
    if (fetchPointer(i, roots) == segment || fetchPointer(i, roots) == outPointers) return 0;

  storeWord(0, segment, segmentVersionWord());
  usqInt scratch = words / 8;
  store = SegmentStore{};
  store.segment = segment;
  store.outPointers = outPointers;
  store.lastWritten = segment + 4;
  store.copyLimit = segment + 4 + 4 * (words - scratch);
  store.oopSaves = store.copyLimit;
  store.maxSaved = scratch / 2;
  store.headerSaves = store.oopSaves + 4 * store.maxSaved;
  store.outSlots = outPointers + 4;
  store.maxOut = outSlots / 2;
  store.outHeaderSaves = store.outSlots + 4 * store.maxOut;

  setMarks(roots, true);
  markAllReachableFromInterpreter();
  setMarks(roots, false);

  bool copied = segmentReference(roots) != 0 && convertCopiedObjects();
  restoreStoredHeaders();
  usqInt usedBytes = store.lastWritten - segment;
  bool roomToSplit = words * 4 - usedBytes >= remainderHeaderBytes &&
                     (outSlots - store.outCount) * 4 >= remainderHeaderBytes;
  if (!copied || !roomToSplit) {
    nilFill(outPointers);
    return 0;
  }
  splitOff(segment, usedBytes, segment);
  splitOff(outPointers, 4 * store.outCount, segment);
  rememberIfOld(outPointers);  // its slots were written without the barrier
  flushAtCache();              // entries remember the old sizes
  return 1;
}

}  // extern "C"

// ---- loading ---------------------------------------------------------------------------------

namespace {

// The segment being loaded: its words' addresses and one bit per word that starts a copied object.
struct SegmentLoad {
  oop segment, outPointers;
  usqInt end;  // address after the segment's last word
  uint32_t* objectStarts;
};

SegmentLoad load;

void swapSegmentWords(oop segment, usqInt words) {
  for (usqInt i = 0; i < words; i++) storeWord(i, segment, swapWordBytes(fetchWord(i, segment)));
}

// Bring word 0 to 6502 in this machine's order; false (and the segment as it was) when neither
// order gives it. otherOrder: the byte objects still need their bytes swapped back.
bool adoptByteOrder(oop segment, usqInt words, bool* otherOrder) {
  if ((fetchWord(0, segment) & 0xFFFF) != fmt::imageVersion) {
    swapSegmentWords(segment, words);
    if ((fetchWord(0, segment) & 0xFFFF) != fmt::imageVersion) {
      swapSegmentWords(segment, words);
      return false;
    }
  }
  *otherOrder = fetchWord(0, segment) != segmentVersionWord();
  return true;
}

inline void noteObjectStart(oop object) {
  usqInt index = (object - load.segment) >> 2;
  load.objectStarts[index >> 5] |= 1u << (index & 31);
}

inline bool isObjectStart(usqInt offset) {
  usqInt index = offset >> 2;
  return (load.objectStarts[index >> 5] >> (index & 31)) & 1;
}

// The chunks after word 0 must tile the segment exactly, each a whole object of a known format
// whose header words agree on its header type. Answers the first object, or 0.
oop checkChunks() {
  oop first = 0;
  usqInt chunk = load.segment + 8;
  while (chunk < load.end) {
    usqInt type = longAt(chunk) & typeMask;
    if (type == fmt::headerTypeFree) return 0;
    usqInt extra = headerExtraBytes[type];
    if (load.end - chunk < extra + 4) return 0;
    oop object = chunk + extra;
    usqInt header = longAt(object);
    if ((header & typeMask) != type || headerTypeImplied(header) != type) return 0;
    if (type == fmt::headerTypeSizeAndClass && (longAt(chunk + 4) & typeMask) != 0) return 0;
    usqInt format = fmt::formatOfHeader(header);
    if (format == 5 || format == 7) return 0;
    usqInt size = byteSizeOfHeader(object, header);
    if (size < 4 || (size & 3) || size > load.end - object) return 0;
    longAtPut(object, header & ~headerFlagBits);
    noteObjectStart(object);
    if (!first) first = object;
    chunk = object + size;
  }
  return first;
}

// What a reference word of the segment stands for in the heap, or 0 when it names nothing the
// segment may refer to.
oop relocatedReference(usqInt value) {
  if (value & 1) return value;
  if (value & 2) return 0;
  if (value & segmentOutPointerTag) {
    usqInt offset = value & ~segmentOutPointerTag;
    if (offset == 0 || offset / 4 > slotCount(load.outPointers)) return 0;
    oop object = fetchPointer(offset / 4 - 1, load.outPointers);
    return classLooksValid(object) ? object : 0;
  }
  if (value >= load.end - load.segment || !isObjectStart(value)) return 0;
  return load.segment + value;
}

template <typename Visit>
bool eachCopiedObject(oop first, Visit visit) {
  for (oop object = first; object < load.end; object = chunkAfter(object))
    if (!visit(object, longAt(object))) return false;
  return true;
}

// Every reference field (as the collector traces them) and class word, stored without the barrier.
bool relocateReferences(oop object, usqInt header) {
  usqInt last = lastPointerOffsetOf(object, header);
  for (usqInt offset = 4; offset <= last; offset += 4) {
    oop target = relocatedReference(longAt(object + offset));
    if (target == 0) return false;
    longAtPut(object + offset, target);
  }
  if ((header & typeMask) <= fmt::headerTypeClass) {
    usqInt classWord = longAt(object - 4);
    oop classOop = relocatedReference(classWord & ~typeMask);
    if (classOop == 0 || isIntegerObject(classOop)) return false;
    longAtPut(object - 4, classOop | (classWord & typeMask));
  }
  return true;
}

// The class, from the class word or a non-zero compact index that names one, must be a class
// (classLooksValid alone takes an Array for one) with a SmallInteger instanceSpecification.
bool hasValidClass(oop object, usqInt) {
  if (!classLooksValid(object)) return false;
  oop classOop = classOfObjectChecked(object);
  return isIntegerObject(fetchPointer(fmt::classInstSpec, classOop));
}

// A context's slots above its stack pointer are not references in a segment: they become nil.
bool clearAboveStackPointer(oop object, usqInt header) {
  if (!isContextHeader(header)) return true;
  usqInt end = byteSizeOfHeader(object, header);
  for (usqInt offset = lastPointerOffsetOf(object, header) + 4; offset < end; offset += 4)
    longAtPut(object + offset, nilObj);
  return true;
}

// Old copied objects that hold young ones become roots, as the write barrier would have made them.
bool rememberYoungReferences(oop object, usqInt header) {
  auto young = [](oop value) { return isNonIntegerObject(value) && value >= youngBoundary; };
  bool holdsYoung = (header & typeMask) <= fmt::headerTypeClass && young(longAt(object - 4) & ~typeMask);
  for (usqInt offset = 4, last = lastPointerOffsetOf(object, header); !holdsYoung && offset <= last; offset += 4)
    holdsYoung = young(longAt(object + offset));
  if (holdsYoung) rememberIfOld(object);
  return true;
}

oop loadCheckedSegment(bool otherOrder) {
  oop first = checkChunks();
  if (first == 0) return 0;
  if (otherOrder) swapBackByteObjects(first, load.end);
  if (!eachCopiedObject(first, relocateReferences) || !eachCopiedObject(first, hasValidClass)) return 0;
  if (objectsProblemBetween(first, load.end) != nullptr) return 0;
  eachCopiedObject(first, clearAboveStackPointer);
  if (load.segment < youngBoundary) eachCopiedObject(first, rememberYoungReferences);
  // Shrink the segment to its version word: what follows it is now a run of ordinary objects.
  if (hasThreeWordHeader(load.segment)) longAtPut(load.segment - 8, 8);
  else longAtPut(load.segment, (longAt(load.segment) & ~fmt::sizeMask) | 8);
  flushAtCache();  // an entry would still allow the old size
  return first;
}

}  // namespace

extern "C" {

oop loadImageSegment(oop segment, oop outPointers) {
  if (!isObjectOfFormat(segment, fmt::formatWords) || !isObjectOfFormat(outPointers, fmt::formatIndexable)) return 0;
  usqInt words = slotCount(segment);
  if (words < 2) return 0;
  bool otherOrder = false;
  if (!adoptByteOrder(segment, words, &otherOrder)) return 0;
  load = SegmentLoad{segment, outPointers, segment + 4 + 4 * words, nullptr};
  load.objectStarts = static_cast<uint32_t*>(std::calloc(words / 32 + 2, sizeof(uint32_t)));
  oop roots = load.objectStarts ? loadCheckedSegment(otherOrder) : 0;
  std::free(load.objectStarts);
  load.objectStarts = nullptr;
  // A segment that failed part way may be half relocated: it must never be taken for one again.
  if (roots == 0) storeWord(0, segment, 0);
  return roots;
}

// ---- primitives ------------------------------------------------------------------------------------

void primitiveStoreSegment(void) {
  if (!argumentCountIs(3)) return;
  if (!storeImageSegment(stackValue(2), stackValue(1), stackValue(0))) return primitiveFail();
  pop(3);
}

void primitiveLoadSegment(void) {
  if (!argumentCountIs(2)) return;
  oop roots = loadImageSegment(stackValue(1), stackValue(0));
  if (roots == 0) return primitiveFail();
  popThenPush(3, roots);
}

}  // extern "C"
