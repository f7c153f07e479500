// Consistency checks of objects and of the heap, in two forms over one set of tests: the answering
// form (a message or null, a 1 or 0) for code that must go on after finding a fault, and the fatal
// form the debugging aids and the collector's stress switch use. Every read of a header word, a
// class word or a field is bounded by the heap first, so the checks are safe on a damaged heap.
#include "heapVerification.h"
#include "gc.h"

// Tests object headers, class words, fields and whole chunk sequences against the heap bounds, the
// free chunk and the young boundary. The per-object tests build on each other: oopProblem judges
// one header, classOfProblem applies it to an object and then to its class, and the verify
// functions turn the resulting message into the end of the process. The heap walks go from chunk
// to chunk and use headerExtraBytes to get from a chunk's first word to its base header, so that
// table must be filled first. Heap and root table are only read.
constexpr usqInt typeMask = fmt::typeMask;
constexpr usqInt freeType = fmt::headerTypeFree;
// Bit 29 counted from 0; the message in oopProblem counts from 1 and calls it 30. The image reader
// clears this bit in each object it loads.
constexpr usqInt unusedHeaderBit = 0x20000000u;

// ---- reading without trusting ------------------------------------------------------------------

// The byte size of an object from its base header, or 0 when its size word lies before the heap.
static uint64_t extentOf(oop object, usqInt header) {
  if ((header & typeMask) == fmt::headerTypeSizeAndClass) {
    // The size word lies 8 bytes before the base header. The 0 makes objectLooksValid and
    // validateHeap reject the object, while oopProblem catches it in its header word tests.
    if (object - memoryStart < 8) return 0;
    return longAt(object - 8) & ~typeMask;
  }
  return byteSizeOfHeader(object, header);
}

static inline bool addressInObjects(usqInt address) {
  return address >= memoryStart && address < objectsEnd && (address & 3) == 0;
}

extern "C" {

sqInt objectLooksValid(oop object) {
  if (isIntegerObject(object) || !addressInObjects(object)) return 0;
  usqInt header = longAt(object);
  usqInt type = header & typeMask;
  if (type == freeType) return 0;
  // The extra header words must also lie inside the heap: an object at memoryStart + 4 whose type
  // needs 8 extra bytes is refused.
  if (object - memoryStart < headerExtraBytes[type]) return 0;
  uint64_t size = extentOf(object, header);
  // The sum is taken in 64 bits so that a huge damaged size cannot wrap round and look small.
  return size >= 4 && static_cast<uint64_t>(object) + size < objectsEnd ? 1 : 0;
}

oop classOfObjectChecked(oop object) {
  usqInt header = longAt(object);
  // Every type but the short one keeps a class word just before the base header, with the type in
  // its low bits.
  if ((header & typeMask) != fmt::headerTypeShort) return longAt(object - 4) & ~typeMask;
  if (!objectLooksValid(specialObjectsOop) || !isPointersObject(specialObjectsOop) ||
      slotCount(specialObjectsOop) <= fmt::soCompactClasses)
    return 0;
  oop classes = fetchPointer(fmt::soCompactClasses, specialObjectsOop);
  usqInt index = fmt::compactIndexOfHeader(header);
  // Compact indexes count from 1: index 5 reads slot 4, an index equal to the slot count is still
  // good, and 0 means no compact class. The class answered is itself unchecked, so callers test it
  // before following it.
  if (!objectLooksValid(classes) || !isPointersObject(classes) || index == 0 || index > slotCount(classes))
    return 0;
  return fetchPointer(index - 1, classes);
}

oop fetchPointerChecked(usqInt index, oop object) {
  if (!isPointersObject(object) || index >= slotCount(object)) return 0;
  return fetchPointer(index, object);
}

sqInt contextLooksValid(oop object) {
  if (!objectLooksValid(object)) return 0;
  usqInt header = longAt(object);
  // The kind of context is told from the header's compact index alone, so this works even when the
  // compact classes array is damaged.
  usqInt cc = fmt::compactIndexOfHeader(header);
  if (fmt::formatOfHeader(header) != fmt::formatFixedIndexable) return 0;
  if (cc != fmt::methodContextCompactIndex && cc != fmt::blockContextCompactIndex) return 0;
  return slotCount(object) >= fmt::ctxTempFrameStart ? 1 : 0;
}

// The first failing test picks the message. Range and alignment come first because everything
// after them reads the header word.
const char* oopProblem(oop object) {
  if (isIntegerObject(object)) return nullptr;
  if (object < memoryStart || object >= objectsEnd) return "oop is not a valid address";
  if (object & 3) return "oop is not a word-aligned address";
  usqInt header = longAt(object);
  usqInt type = header & typeMask;
  if (static_cast<uint64_t>(object) + extentOf(object, header) >= objectsEnd)
    return "oop size would make it extend beyond the end of memory";
  if (type == freeType) return "oop is a free chunk, not an object";
  // A short header has no class word, so without a compact index the class could not be found.
  if (type == fmt::headerTypeShort && fmt::compactIndexOfHeader(header) == 0)
    return "cannot have zero compact class field in a short header";
  // The class word repeats the object's type bits. The distance test comes first so that the word
  // is not read from before the heap.
  if (type == fmt::headerTypeClass &&
      (object - memoryStart < 4 || (longAt(object - 4) & typeMask) != fmt::headerTypeClass))
    return "class header word has wrong type";
  if (type == fmt::headerTypeSizeAndClass &&
      (object - memoryStart < 8 || (longAt(object - 8) & typeMask) != 0 || (longAt(object - 4) & typeMask) != 0))
    return "class header word has wrong type";
  usqInt format = fmt::formatOfHeader(header);
  if (format == 5 || format == 7) return "oop has an unknown format type";
  if (header & unusedHeaderBit) return "unused header bit 30 is set; should be zero";
  if ((header & fmt::rootBit) && object >= youngBoundary) return "root bit is set in a young object";
  return nullptr;
}

}  // extern "C"

// The format bits an object and its class must share: bits 10-11 for byte objects (their low
// bits count unused bytes), bits 8-11 otherwise.
static inline bool formatsAgree(usqInt header, oop classOop) {
  // Subtracting 1 takes off the SmallInteger tag, leaving the format bits where a header has them.
  // Callers must have checked that the class is a pointers object with at least 3 slots.
  usqInt spec = fetchPointer(fmt::classInstSpec, classOop) - 1;
  // For a byte object, format bits 0x900 against the class's 0x800 differ only by 0x100, which
  // lies outside 0xC00, so they agree; under the full mask they would not.
  usqInt mask = fmt::isByteFormat(fmt::formatOfHeader(header)) ? 0xC00u : fmt::formatMask;
  return ((spec ^ header) & mask) == 0;
}

extern "C" {

const char* classOfProblem(oop object) {
  if (const char* problem = oopProblem(object)) return problem;
  if (isIntegerObject(object)) return nullptr;
  oop classOop = classOfObjectChecked(object);
  if (isIntegerObject(classOop)) return "a SmallInteger is not a valid class or behavior";
  // A class that could not be read arrives here as 0 and fails as an invalid address.
  if (const char* problem = oopProblem(classOop)) return problem;
  if (!isPointersObject(classOop) || slotCount(classOop) < 3)
    return "a class (behavior) must be a pointers object of size >= 3";
  if (!formatsAgree(longAt(object), classOop)) return "object and its class (behavior) formats differ";
  return nullptr;
}

// Looser than classOfProblem: objectLooksValid does not test the type bits of the extra header
// words, unknown formats or a misplaced root bit.
sqInt classLooksValid(oop object) {
  if (isIntegerObject(object)) return 1;
  if (!objectLooksValid(object)) return 0;
  oop classOop = classOfObjectChecked(object);
  if (!objectLooksValid(classOop) || !isPointersObject(classOop) || slotCount(classOop) <= 2) return 0;
  return formatsAgree(longAt(object), classOop) ? 1 : 0;
}

// ---- fatal checks ----------------------------------------------------------------------------------

void verifyOop(oop object) {
  if (const char* problem = oopProblem(object)) vmFatalError(problem);
}

void verifyClassOf(oop object) {
  if (const char* problem = classOfProblem(object)) vmFatalError(problem);
}

void verifyObjectSlots(oop object) {
  if (object == 0 || isIntegerObject(object)) return;
  verifyClassOf(object);  // verifyOop of the object first
  if (!isPointersObject(object)) return;
  usqInt last = lastTracedSlotOffset(object);
  // Slot n lies at offset 4 * n + 4 from the base header, and last is inclusive. Fields are
  // checked one level deep, so cycles do no harm.
  for (usqInt offset = 4; offset <= last; offset += 4) {
    oop field = longAt(object + offset);
    if (isNonIntegerObject(field)) verifyClassOf(field);
  }
}

// A chunk walk that cannot go on (a size of 0, a chunk running past objectsEnd) ends it too.
void validateHeap(void) {
  usqInt address = memoryStart;
  while (address < objectsEnd) {
    usqInt word = longAt(address);
    usqInt type = word & typeMask;
    uint64_t size;
    if (type == freeType) {
      size = word & ~typeMask;
      // Only the chunk that ends exactly at objectsEnd may be free; one that ends earlier lies
      // between objects.
      if (static_cast<uint64_t>(address) + size != objectsEnd) vmFatalError("Invalid obj with HeaderTypeBits = Free.");
    } else {
      oop object = address + headerExtraBytes[type];
      if (object >= objectsEnd) vmFatalError("oop is not a valid address");
      usqInt header = longAt(object);
      if (header & fmt::markBit) vmFatalError("Invalid obj with MarkBit set.");
      uint64_t extent = extentOf(object, header);
      // A bad extent becomes 0 before the header bytes are added; otherwise an extent of 0 with 8
      // extra bytes would pass as a chunk of 8.
      size = extent < 4 ? 0 : extent + headerExtraBytes[type];
    }
    if (size < 4 || static_cast<uint64_t>(address) + size > objectsEnd)
      vmFatalError("oop size would make it extend beyond the end of memory");
    address += static_cast<usqInt>(size);
  }
}

// Walks only the old part of the heap. The answer 0 also covers a walk stopped by a chunk of size
// 0, which would otherwise loop forever.
sqInt checkYoungPointers(void) {
  for (usqInt address = memoryStart; address < youngBoundary;) {
    usqInt word = longAt(address);
    usqInt type = word & typeMask;
    if (type == freeType) {
      if ((word & ~typeMask) == 0) return 0;  // not walkable; validateHeap says why
      address += word & ~typeMask;
      continue;
    }
    oop object = address + headerExtraBytes[type];
    usqInt header = longAt(object);
    usqInt size = byteSizeOfHeader(object, header);
    if (size == 0) return 0;
    // An object with its root bit set is already remembered, so it may hold young pointers.
    if (!(header & fmt::rootBit)) {
      auto young = [](oop value) { return isNonIntegerObject(value) && value >= youngBoundary; };
      // Types up to headerTypeClass carry a class word, which is a pointer like the fields once
      // its type bits are removed.
      if (type <= fmt::headerTypeClass && young(longAt(object - 4) & ~typeMask)) return 1;
      usqInt last = lastPointerOffsetOf(object, header);
      for (usqInt offset = 4; offset <= last; offset += 4)
        if (young(longAt(object + offset))) return 1;
    }
    address = object + size;
  }
  return 0;
}

usqInt boundedHeapWordAt(usqInt address) {
  if (address < memoryStart) vmFatalError("bad address: negative");  // and so its last byte
  // With memoryLimit at 0x2000, address 0x1FFC passes because its last byte is 0x1FFF, and 0x1FFD
  // fails. The 64-bit sum keeps addresses near the top from wrapping.
  if (static_cast<uint64_t>(address) + 3 >= memoryLimit) vmFatalError("bad address: past end of heap");
  return longAt(address);
}

void fatalCannotHappen(void) { vmFatalError("This cannot happen."); }

}  // extern "C"

// ---- the collector's heap check ------------------------------------------------------------------

using fmt::headerTypeImplied;

// Stricter than oopProblem on range: a pointer must lie below freeBlock, not just below
// objectsEnd, and its target must be unmarked.
static const char* pointerProblem(oop value) {
  if (isIntegerObject(value)) return nullptr;
  if (value < memoryStart || value >= freeBlock || (value & 3)) return "a pointer outside the objects";
  usqInt header = longAt(value);
  if ((header & typeMask) == freeType) return "a pointer to a free chunk";
  if (header & fmt::markBit) return "a pointer to a marked object";
  return nullptr;
}

// chunkType comes from the chunk's first word, which is the base header itself only when there are
// no extra header words.
static const char* objectProblem(oop object, usqInt chunkType) {
  usqInt header = longAt(object);
  if (header & fmt::markBit) return "Invalid obj with MarkBit set.";
  if ((header & typeMask) != chunkType) return "base header and first header word disagree on the type";
  if (const char* problem = oopProblem(object)) return problem;
  if (headerTypeImplied(header) != chunkType) return "header type does not match size and compact index";
  usqInt size = byteSizeOfHeader(object, header);
  if (size < 4 || (size & 3)) return "an object size below 4 or not a multiple of 4";
  // The second test catches a wrapped sum: 0xFFFFFFF0 + 0x20 gives 0x10, which lies below
  // freeBlock.
  if (object + size > freeBlock || object + size < object) return "an object reaching past the objects";
  // (A SmallInteger among the compact classes passes: the collector never follows it.)
  oop classOop = classOfObjectChecked(object);
  if (classOop == 0) return "a class that cannot be read";
  if (const char* problem = pointerProblem(classOop)) return problem;
  usqInt last = lastPointerOffsetOf(object, header);
  for (usqInt offset = 4; offset <= last; offset += 4)
    if (const char* problem = pointerProblem(longAt(object + offset))) return problem;
  return nullptr;
}

extern "C" {

// `from` must be the start of a chunk, since its word is read as a header. Chunks below it are not
// walked.
const char* gcHeapProblem(usqInt from) {
  // The boundaries are tested first because the next two tests read the words at freeBlock and
  // objectsEnd.
  if (freeBlock < memoryStart || objectsEnd < freeBlock + 4 || objectsEnd > memoryLimit + 4)
    return "heap boundaries out of order";
  // With freeBlock at 0x1000 and objectsEnd at 0x1400, the word must be 0x400 combined with the
  // free type.
  if (longAt(freeBlock) != ((objectsEnd - freeBlock) | freeType)) return "the free chunk's header is wrong";
  if (longAt(objectsEnd) != (4 | freeType)) return "the sentinel at objectsEnd is missing";
  usqInt address = from;
  while (address < freeBlock) {
    usqInt word = longAt(address);
    usqInt type = word & typeMask;
    if (type == freeType) {
      usqInt size = word & ~typeMask;
      // Free chunks between objects are accepted here, unlike in validateHeap. The minimum of 4
      // keeps the walk moving.
      if (size < 4 || address + size > freeBlock) return "a free chunk of a bad size";
      address += size;
      continue;
    }
    oop object = address + headerExtraBytes[type];
    if (object >= freeBlock) return "a header reaching past the objects";
    if (const char* problem = objectProblem(object, type)) return problem;
    address = object + byteSizeOfHeader(object, longAt(object));
  }
  if (address != freeBlock) return "the chunks do not end at freeBlock";
  for (sqInt i = 1; i <= rootCount; i++) {
    oop root = rootTable[i];
    if (pointerProblem(root) || root >= youngBoundary) return "a root that is no old object";
    if (!(longAt(root) & fmt::rootBit)) return "a root without its root bit";
    // Roots are checked in full here because they may lie below `from`, where the walk did not go.
    if (const char* problem = objectProblem(root, longAt(root) & typeMask)) return problem;
  }
  if (const char* problem = pointerProblem(specialObjectsOop)) return problem;
  return nullptr;
}

void gcCheckHeapOrDie(usqInt from) {
  if (const char* problem = gcHeapProblem(from)) vmFatalError(problem);
}

}  // extern "C"
