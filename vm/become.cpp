// Become: the collector's forwarding without the move. Each object to be forwarded gets a block in
// the forwarding area above the free chunk and a forwarded header pointing at it, exactly as in
// compaction; the collector's pointer update then replaces every reference to it by the block's
// target, and the headers come back from the blocks. Nothing is allocated and nothing moves.
//
// Blocks: two-way, 8 bytes {the other object, the object's own header} for each object of a pair,
// taken a pair at a time (so the pair can be read back from its two blocks alone); one-way, 16
// bytes {target, the object's own header, the object}. A forwarded header has the mark bit set,
// which no header has between collections: meeting it while forwarding means the object was
// already forwarded, and such a become is refused before anything else changes.
#include "become.h"
#include <initializer_list>
#include "gc.h"
#include "interpreter.h"
#include "primitives.h"
#include "processes.h"

constexpr usqInt twoWayBlockBytes = 8, oneWayBlockBytes = 16;
constexpr usqInt forwardingMask = 0x7FFFFFFCu;

static usqInt firstBlock, blocksUsed;  // of the become in progress

static inline bool isForwarded(oop object) { return (longAt(object) & fmt::markBit) != 0; }

static inline usqInt blockOf(oop object) { return (longAt(object) & forwardingMask) << 1; }

static void forward(oop object, usqInt block, oop target) {
  usqInt header = longAt(object);
  longAtPut(block, target);
  longAtPut(block + 4, header);
  longAtPut(object, fmt::markBit | (block >> 1) | (header & fmt::typeMask));
}

static inline void restoreHeader(oop object) { longAtPut(object, longAt(blockOf(object) + 4)); }

static inline bool isArrayObject(oop object) {
  return isNonIntegerObject(object) && formatOf(object) == fmt::formatIndexable;
}

extern "C" {

sqInt slotsAreAllObjects(oop array1, oop array2) {
  for (oop array : {array1, array2}) {
    usqInt n = slotCount(array);
    for (usqInt i = 0; i < n; i++)
      if (isIntegerObject(fetchPointer(i, array))) return 0;
  }
  return 1;
}

sqInt allFieldsYoung(oop array1, oop array2) {
  for (oop array : {array1, array2}) {
    if (array < youngBoundary) return 0;
    usqInt n = slotCount(array);
    for (usqInt i = 0; i < n; i++)
      if (fetchPointer(i, array) < youngBoundary) return 0;
  }
  return 1;
}

// From the last pair to the first, as the restore reads them back. A pair of one object is left
// alone; a second forwarding of any object undoes the ones made so far.
sqInt allotBecomeForwarders(oop array1, oop array2, sqInt twoWay) {
  usqInt n = slotCount(array1);
  usqInt blockBytes = twoWay ? twoWayBlockBytes : oneWayBlockBytes;
  firstBlock = openForwardingArea();
  blocksUsed = 0;
  if (forwardingBlocksFrom(firstBlock, blockBytes) < (twoWay ? 2 * n : n)) return 0;
  for (usqInt i = n; i-- > 0;) {
    oop a = fetchPointer(i, array1), b = fetchPointer(i, array2);
    if (a == b) continue;
    if (isForwarded(a) || (twoWay && isForwarded(b))) {
      for (usqInt k = 0; k < blocksUsed; k++) {
        usqInt block = firstBlock + k * blockBytes;
        // two-way: each object is the target in its partner's block; one-way: it is in its own
        oop object;
        if (!twoWay) object = longAt(block + 8);
        else if (k % 2 == 0) object = longAt(block + twoWayBlockBytes);
        else object = longAt(block - twoWayBlockBytes);
        longAtPut(object, longAt(block + 4));
      }
      blocksUsed = 0;
      return 0;
    }
    usqInt block = firstBlock + blocksUsed * blockBytes;
    if (twoWay) {
      forward(a, block, b);
      forward(b, block + twoWayBlockBytes, a);
      blocksUsed += 2;
    } else {
      forward(a, block, b);
      longAtPut(block + 8, a);
      blocksUsed += 1;
    }
  }
  return 1;
}

sqInt becomeElements(oop array1, oop array2, sqInt twoWay, sqInt copyHash) {
  if (!isArrayObject(array1) || !isArrayObject(array2)) return 0;
  if (slotCount(array1) != slotCount(array2) || !slotsAreAllObjects(array1, array2)) return 0;
  usqInt updateStart = allFieldsYoung(array1, array2) ? youngBoundary : memoryStart;
  if (!allotBecomeForwarders(array1, array2, twoWay)) {
    rebuildFreeArea(freeBlock);
    return 0;
  }
  remapForwardedReferences(updateStart);
  if (twoWay) {
    for (usqInt k = 0; k < blocksUsed; k += 2) {
      usqInt blockA = firstBlock + k * twoWayBlockBytes, blockB = blockA + twoWayBlockBytes;
      oop a = longAt(blockB), b = longAt(blockA);
      usqInt headerA = longAt(blockA + 4), headerB = longAt(blockB + 4);
      if (copyHash) {  // each reference keeps seeing the hash it saw
        usqInt hashes = fmt::hashMask;
        headerA = (headerA & ~hashes) | (longAt(blockB + 4) & hashes);
        headerB = (headerB & ~hashes) | (longAt(blockA + 4) & hashes);
      }
      longAtPut(a, headerA);
      longAtPut(b, headerB);
    }
  } else {
    for (usqInt k = 0; k < blocksUsed; k++) {
      usqInt block = firstBlock + k * oneWayBlockBytes;
      oop object = longAt(block + 8), target = longAt(block);
      usqInt header = longAt(block + 4);
      longAtPut(object, header);
      if (copyHash) {
        usqInt* targetHeader = isForwarded(target) ? reinterpret_cast<usqInt*>(blockOf(target) + 4)
                                                   : reinterpret_cast<usqInt*>(target);
        *targetHeader = (*targetHeader & ~fmt::hashMask) | (header & fmt::hashMask);
      }
    }
  }
  blocksUsed = 0;
  rebuildFreeArea(freeBlock);
  requestPollSoon();
  return 1;
}

sqInt becomeBothWays(oop array1, oop array2) { return becomeElements(array1, array2, 1, 1); }

void adoptClass(oop object, oop classOop) {
  if (isIntegerObject(classOop) || !isPointersObject(classOop) || slotCount(classOop) < 3 ||
      !isIntegerObject(fetchPointer(fmt::classInstSpec, classOop)))
    return primitiveFail();
  usqInt spec = fetchPointer(fmt::classInstSpec, classOop) - 1;
  usqInt header = longAt(object);
  usqInt format = fmt::formatOfHeader(header), classFormat = (spec >> fmt::formatShift) & 0xF;
  // The low bits of byte and method formats count unused bytes: those formats agree as a group.
  bool sameFormat = fmt::isByteFormat(format) ? (format & 0xC) == (classFormat & 0xC) : format == classFormat;
  if (!sameFormat) return primitiveFail();
  if (format <= fmt::formatFixed && fmt::fixedBytesOfSpec(spec) - 4 != bodyByteSize(object) - 4)
    return primitiveFail();
  usqInt type = header & fmt::typeMask;
  usqInt compactIndex = fmt::compactIndexOfHeader(spec);
  if (type == fmt::headerTypeShort && compactIndex == 0) return primitiveFail();
  if (type != fmt::headerTypeShort) {
    if (isOld(object)) storeCheck(object, classOop);
    longAtPut(object - 4, classOop | (longAt(object - 4) & fmt::typeMask));
  }
  // A compact index in the header wins over the class word, so it follows the class. A two-word
  // header keeps none: with one, the collector would take the header for a one-word header.
  if (type != fmt::headerTypeClass)
    longAtPut(object, (header & ~fmt::compactClassMask) | (compactIndex << fmt::compactClassShift));
  flushMethodCache();
}

// ---- primitives -----------------------------------------------------------------------------------

// 72: one-way, the hash copied; answers the receiver.
void primitiveBecomeOneWay(void) {
  if (!argumentCountIs(1)) return;
  if (!becomeElements(stackValue(1), stackValue(0), 0, 1)) return primitiveFail();
  pop(1);
}

// 115: the receiver becomes an instance of the argument's class.
void primitiveAdoptClassOf(void) {
  if (!argumentCountIs(1)) return;
  oop object = stackValue(1), other = stackValue(0);
  if (isIntegerObject(object) || isIntegerObject(other)) return primitiveFail();
  adoptClass(object, classOfHeapObject(other));
  if (primitiveSuccess) pop(1);
}

// 128: two-way, the hashes following the objects; answers the receiver.
void primitiveBecomeTwoWay(void) {
  if (!argumentCountIs(1)) return;
  if (!becomeElements(stackValue(1), stackValue(0), 1, 1)) return primitiveFail();
  pop(1);
}

// 249: one-way, the hash copied when the last argument is true; answers the receiver.
void primitiveBecomeOneWayCopyHash(void) {
  if (!argumentCountIs(2)) return;
  oop flag = stackValue(0);
  if (flag != trueObj && flag != falseObj) return primitiveFail();
  if (!becomeElements(stackValue(2), stackValue(1), 0, flag == trueObj)) return primitiveFail();
  pop(2);
}

// The receiver becomes an instance of the argument, a class.
void primitiveChangeClassWithClass(void) {
  if (!argumentCountIs(1)) return;
  oop object = stackValue(1), classOop = stackValue(0);
  if (isIntegerObject(object) || isIntegerObject(classOop)) return primitiveFail();
  adoptClass(object, classOop);
  if (primitiveSuccess) pop(1);
}

}  // extern "C"
