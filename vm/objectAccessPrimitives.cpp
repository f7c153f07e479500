// Primitives that read, write, size, create and copy objects: indexed and stream access, slots and
// literals, instantiation, bulk fill and replace, typed access to the bytes of byte objects, and
// the generic indexed access that the at-cache and the interpreter proxy fall back on.
//
// Indexed elements count from 1: pointer objects after their fixed slots (a context up to its
// stack pointer), word objects by word, byte objects by byte (a compiled method from the first byte
// of its header). No write here ever reaches the header or the literals of a compiled method
// through its bytes: those are pointers the collector traces.
#include <cstdint>
#include <cstring>
#include "contexts.h"
#include "gc.h"
#include "imageVerification.h"
#include "primitives.h"
#include "sends.h"

namespace {

inline oop classOf(oop object) { return fetchClassOf(object); }

// The first 1-based byte index of a compiled method that a byte write may touch: its bytecodes.
inline usqInt firstWritableMethodByte(oop compiledMethod) { return (literalCountOf(compiledMethod) + 1) * 4 + 1; }

// Fixed slots before the indexable ones, and the number of indexable elements, of a non-integer.
struct IndexableShape {
  usqInt format;
  usqInt fixed;  // slots before the first indexable element (pointer formats only)
  usqInt size;   // indexable elements
};

// Inline, since the sizes and copies of Arrays and Strings and the temporaries of contexts are hot.
[[gnu::always_inline]] inline IndexableShape indexableShapeOf(oop object) {
  usqInt header = longAt(object);
  usqInt format = fmt::formatOfHeader(header);
  usqInt total = slotOrByteCountOfHeader(object, header);
  IndexableShape shape{format, 0, 0};
  switch (format) {
    case fmt::formatEmpty:
    case fmt::formatFixed:
      shape.fixed = total;
      return shape;
    case fmt::formatIndexable:
    case fmt::formatWords:
      shape.size = total;
      return shape;
    case fmt::formatFixedIndexable:
    case fmt::formatWeak: {
      usqInt fixed = fixedSlotCountOfClass(classOf(object));
      if (fixed > total) fixed = total;
      shape.fixed = fixed;
      shape.size = total - fixed;
      if (isContextHeader(header)) {
        sqInt depth = contextStackDepth(object);
        shape.size = depth < 0 ? 0 : static_cast<usqInt>(depth) < shape.size ? static_cast<usqInt>(depth) : shape.size;
      }
      return shape;
    }
    default:
      if (format >= fmt::formatBytes) shape.size = total;
      return shape;  // 5 and 7 are unused formats: nothing indexable
  }
}

inline bool isWordOrByteFormat(usqInt format) { return format == fmt::formatWords || (format >= 8 && format <= 11); }

// A receiver that can be instantiated: a pointer object of three slots or more whose
// instanceSpecification is a SmallInteger naming a format in use. Compiled methods are made by 79 only,
// which gives them a header; formats 5 and 7 do not exist.
// A class whose instanceSpecification names a compact index must be that compact class, or its
// instances would get another class (or nil) from the header.
bool instantiableFormat(oop classOop, usqInt& format) {
  if (isIntegerObject(classOop) || !isPointersObject(classOop) || slotCount(classOop) <= fmt::classInstSpec) return false;
  oop spec = fetchPointer(fmt::classInstSpec, classOop);
  if (!isIntegerObject(spec)) return false;
  format = (spec >> fmt::formatShift) & 0xF;
  return format != 5 && format != 7 && compactIndexIsOwn(classOop);
}

inline void answer(sqInt nPopped, oop value) { popThenPush(nPopped, value); }

// The receiver of a stream primitive: a pointer object of three slots or more whose position
// (slot 1) and limit (slot 2) are SmallIntegers.
bool streamFields(oop stream, sqInt& position, sqInt& limit) {
  if (isIntegerObject(stream) || !isPointersObject(stream) || slotCount(stream) < 3) return false;
  oop p = fetchPointer(1, stream), l = fetchPointer(2, stream);
  if (!isIntegerObject(p) || !isIntegerObject(l)) return false;
  position = fmt::unboxSmallInt(p);
  limit = fmt::unboxSmallInt(l);
  return true;
}

// The address of byte (index - 1) of a byte object with `size` bytes from there on, or 0.
usqInt byteArrayAddressAt(oop object, sqInt index, sqInt size) {
  if (isIntegerObject(object) || !isBytesObject(object) || index < 1) return 0;
  if (static_cast<uint64_t>(index) + size - 1 > slotOrByteCount(object)) return 0;
  return object + 4 + static_cast<usqInt>(index - 1);
}

// The same for a write: never into a compiled method's header or literals.
usqInt writableByteAddressAt(oop object, sqInt index, sqInt size) {
  usqInt address = byteArrayAddressAt(object, index, size);
  if (address != 0 && isCompiledMethod(object) && static_cast<usqInt>(index) < firstWritableMethodByte(object)) return 0;
  return address;
}

inline sqInt byteIndexArgument(oop value) { return isIntegerObject(value) ? fmt::unboxSmallInt(value) : 0; }

}  // namespace

extern "C" {

// ---- generic indexed access (proxy slots 30-32; the at-cache's slow path) ---------------------------

oop proxyIndexedAt(oop object, sqInt index) {
  if (isIntegerObject(object)) return primitiveFail(), 0;
  IndexableShape shape = indexableShapeOf(object);
  if (index < 1 || static_cast<usqInt>(index) > shape.size) return primitiveFail(), 0;
  usqInt i = static_cast<usqInt>(index) - 1;
  if (shape.format <= fmt::formatWeak) return fetchPointer(shape.fixed + i, object);
  if (shape.format == fmt::formatWords) return boxUnsigned32(fetchWord(i, object));
  return fmt::boxSmallInt(fetchByte(i, object));
}

void proxyIndexedAtPut(oop object, sqInt index, oop value) {
  if (isIntegerObject(object)) return primitiveFail();
  IndexableShape shape = indexableShapeOf(object);
  if (index < 1 || static_cast<usqInt>(index) > shape.size) return primitiveFail();
  usqInt i = static_cast<usqInt>(index) - 1;
  if (shape.format <= fmt::formatWeak) {
    storePointer(shape.fixed + i, object, value);
    return;
  }
  if (shape.format == fmt::formatWords) {
    usqInt word = unboxUnsigned32(value);
    if (!primitiveSuccess) return;
    storeWord(i, object, word);
    return;
  }
  if (!isIntegerObject(value) || static_cast<usqInt>(fmt::unboxSmallInt(value)) > 255) return primitiveFail();
  if (fmt::isMethodFormat(shape.format) && static_cast<usqInt>(index) < firstWritableMethodByte(object))
    return primitiveFail();
  storeByte(i, object, static_cast<uint8_t>(fmt::unboxSmallInt(value)));
}

sqInt proxyIndexedSize(oop object) {
  if (isIntegerObject(object)) return 0;
  return static_cast<sqInt>(indexableShapeOf(object).size);
}

// ---- indexed and stream access --------------------------------------------------------------------

void primitiveIndexedAt(void) {
  if (argumentCountIs(1)) indexedReadViaCache(0);
}

void primitiveIndexedAtPut(void) {
  if (argumentCountIs(2)) indexedWriteViaCache(0);
}

void primitiveStringAt(void) {
  if (argumentCountIs(1)) indexedReadViaCache(1);
}

void primitiveStringAtPut(void) {
  if (argumentCountIs(2)) indexedWriteViaCache(1);
}

void primitiveObjectSize(void) {
  if (!argumentCountIs(0)) return;
  oop r = stackValue(0);
  if (isIntegerObject(r) || formatOf(r) <= fmt::formatFixed) return primitiveFail();
  answer(1, boxUnsigned32(indexableShapeOf(r).size));
}

// Streams over collections already in the at-cache: a pair of slot updates. The first access to a
// collection fails here and its at: or at:put: fills the cache entry.
void primitiveStreamNext(void) {
  if (!argumentCountIs(0)) return;
  oop stream = stackValue(0);
  sqInt position, limit;
  if (!streamFields(stream, position, limit) || position >= limit || position < 0) return primitiveFail();
  oop collection = fetchPointer(0, stream);
  usqInt entry = isIntegerObject(collection) ? 0 : atCacheReadEntryFor(collection);
  if (isIntegerObject(collection) || atCache[entry].object != collection) return primitiveFail();
  oop element = cachedIndexedFetch(collection, position + 1, static_cast<sqInt>(entry));  // may allocate
  if (element == 0) return primitiveFail();
  stream = stackValue(0);
  storePointerUnchecked(1, stream, fmt::boxSmallInt(position + 1));
  answer(1, element);
}

void primitiveStreamNextPut(void) {
  if (!argumentCountIs(1)) return;
  oop stream = stackValue(1), value = stackValue(0);
  sqInt position, limit;
  if (!streamFields(stream, position, limit) || position >= limit || position < 0) return primitiveFail();
  oop collection = fetchPointer(0, stream);
  usqInt entry = isIntegerObject(collection) ? 0 : atCacheWriteEntryFor(collection);
  if (isIntegerObject(collection) || atCache[entry].object != collection) return primitiveFail();
  if (!cachedIndexedStore(collection, position + 1, value, static_cast<sqInt>(entry))) return primitiveFail();
  storePointerUnchecked(1, stream, fmt::boxSmallInt(position + 1));
  answer(2, value);
}

void primitiveStreamAtEnd(void) {
  if (!argumentCountIs(0)) return;
  sqInt position, limit;
  if (!streamFields(stackValue(0), position, limit)) return primitiveFail();
  answer(1, boolObject(position >= limit));
}

// ---- slots, literals and structure -----------------------------------------------------------------

// Fixed slots only: all slots of formats 0 and 1, the class's fixed count for 3 and 4, none else.
static usqInt fixedSlotsOf(oop object) {
  usqInt format = formatOf(object);
  if (format == fmt::formatEmpty || format == fmt::formatFixed) return slotCount(object);
  if (format == fmt::formatFixedIndexable || format == fmt::formatWeak) return indexableShapeOf(object).fixed;
  return 0;
}

void primitiveSlotAt(void) {
  if (!argumentCountIs(1)) return;
  oop r = stackValue(1), index = stackValue(0);
  if (isIntegerObject(r) || !isIntegerObject(index)) return primitiveFail();
  sqInt i = fmt::unboxSmallInt(index);
  if (i < 1 || static_cast<usqInt>(i) > fixedSlotsOf(r)) return primitiveFail();
  answer(2, fetchPointer(static_cast<usqInt>(i) - 1, r));
}

void primitiveSlotAtPut(void) {
  if (!argumentCountIs(2)) return;
  oop r = stackValue(2), index = stackValue(1), value = stackValue(0);
  if (isIntegerObject(r) || !isIntegerObject(index)) return primitiveFail();
  sqInt i = fmt::unboxSmallInt(index);
  if (i < 1 || static_cast<usqInt>(i) > fixedSlotsOf(r)) return primitiveFail();
  if (isContextObject(r) && !contextAcceptsSlotValue(r, static_cast<usqInt>(i) - 1, value)) return primitiveFail();
  storePointer(static_cast<usqInt>(i) - 1, r, value);
  answer(3, value);
}

void primitiveMethodLiteralAt(void) {
  if (!argumentCountIs(1)) return;
  oop m = stackValue(1), index = stackValue(0);
  if (isIntegerObject(m) || !isCompiledMethod(m) || !isIntegerObject(index)) return primitiveFail();
  sqInt i = fmt::unboxSmallInt(index);
  if (i < 1 || static_cast<usqInt>(i) > literalCountOf(m) + 1) return primitiveFail();
  answer(2, fetchPointer(static_cast<usqInt>(i) - 1, m));
}

// Index 1 is the header: it may only be replaced by a header of the same literal count, or the
// collector would trace bytecodes as pointers (or miss literals).
void primitiveMethodLiteralAtPut(void) {
  if (!argumentCountIs(2)) return;
  oop m = stackValue(2), index = stackValue(1), value = stackValue(0);
  if (isIntegerObject(m) || !isCompiledMethod(m) || !isIntegerObject(index)) return primitiveFail();
  sqInt i = fmt::unboxSmallInt(index);
  if (i < 1 || static_cast<usqInt>(i) > literalCountOf(m) + 1) return primitiveFail();
  if (i == 1 && (!isIntegerObject(value) || literalCountOfMethodHeaderWord(value) != literalCountOf(m) ||
                 !methodHeaderFitsFrame(static_cast<usqInt>(fmt::unboxSmallInt(value)))))
    return primitiveFail();
  // A new header must leave the bytecodes sound (its temporaries and frame move every depth), and
  // a literal the bytecodes use as a variable must stay an association.
  if (i == 1 && methodBytecodeProblem(m, static_cast<usqInt>(fmt::unboxSmallInt(value))) != nullptr &&
      methodBytecodeProblem(m, methodHeaderOf(m)) == nullptr)
    return primitiveFail();
  if (i > 1 && (isIntegerObject(value) || !isPointersObject(value) || slotCount(value) <= fmt::assocValue) &&
      methodUsesLiteralAsVariable(m, static_cast<usqInt>(i) - 2))
    return primitiveFail();
  // The method cache keeps what an activation reads from the header (smallFrameOfMethod): a new
  // header that says otherwise empties the method's entries.
  if (i == 1 && smallFrameOfHeader(methodHeaderOf(m)) != smallFrameOfHeader(static_cast<usqInt>(fmt::unboxSmallInt(value))))
    flushMethodCacheForMethod(m);
  storePointer(static_cast<usqInt>(i) - 1, m, value);
  answer(3, value);
}

void primitiveClassOf(void) {
  if (argumentCountIs(0)) answer(1, classOfOop(stackValue(0)));
}

// The arguments go into receiver slots that the running method's literals name, a byte each
// (least significant first, four to a literal, the last argument first). Everything is checked
// before the first store.
void primitiveStoreSlotsFromStack(void) {
  sqInt n = argumentCount;
  oop r = stackValue(n);
  if (isIntegerObject(r) || !isPointersObject(r)) return primitiveFail();
  oop m = foundMethod;
  if (isIntegerObject(m) || !isCompiledMethod(m) || static_cast<usqInt>((n + 3) / 4) > literalCountOf(m))
    return primitiveFail();
  usqInt slots = slotCount(r);
  for (sqInt i = 0; i < n; i += 4) {
    usqInt indices = unboxUnsigned32(literalOf(static_cast<usqInt>(i / 4), m));
    if (!primitiveSuccess) return;
    for (sqInt j = i; j < n && j < i + 4; j++)
      if (((indices >> (8 * (j % 4))) & 0xFF) >= slots) return primitiveFail();
  }
  if (isOld(r)) rememberIfOld(r);
  for (sqInt i = 0; i < n; i++) {
    usqInt indices = unboxUnsigned32(literalOf(static_cast<usqInt>(i / 4), m));
    storePointerUnchecked((indices >> (8 * (i % 4))) & 0xFF, r, stackValue(i));
  }
  pop(n);
}

void primitiveCopyPointerSlots(void) {
  if (!argumentCountIs(1)) return;
  oop r = stackValue(1), source = stackValue(0);
  if (isIntegerObject(r) || isIntegerObject(source) || !isPointersObject(r) || !isPointersObject(source))
    return primitiveFail();
  // A context copied over another (the running one among them) would swap its sender, pc and
  // stack under the interpreter's feet.
  if (isContextHeader(longAt(r))) return primitiveFail();
  if (classOf(r) != classOf(source) || slotCount(r) != slotCount(source)) return primitiveFail();
  for (usqInt i = 0, n = slotCount(r); i < n; i++) storePointer(i, r, fetchPointer(i, source));
  pop(1);
}

// ---- instantiation and copying -------------------------------------------------------------------

void primitiveInstantiate(void) {
  if (!argumentCountIs(0)) return;
  usqInt format;
  if (!instantiableFormat(stackValue(0), format) || fmt::isMethodFormat(format)) return primitiveFail();
  if (!roomForInstance(instanceByteSize(stackValue(0), 0))) return primitiveFail();
  oop classOop = stackValue(0);  // read again: making room may have moved it
  answer(1, newInstanceOf(classOop, 0));
}

void primitiveInstantiateWithSize(void) {
  if (!argumentCountIs(1)) return;
  usqInt format;
  oop classOop = stackValue(1);
  if (!instantiableFormat(classOop, format) || fmt::isMethodFormat(format)) return primitiveFail();
  usqInt size = unboxUnsigned32(stackValue(0));
  if (!primitiveSuccess) return;
  if (size >= 0x80000000u || (size > 0 && format <= fmt::formatFixed)) return primitiveFail();
  uint64_t bytes = instanceByteSize(classOop, size);
  if (bytes > 0x7FFFFFF0u || !roomForInstance(bytes)) return primitiveFail();
  classOop = stackValue(1);
  answer(2, newInstanceOf(classOop, size));
}

// A method of `byteCount` bytecodes for `header`: header slot, nil literals, zero bytecodes.
void primitiveNewCompiledMethod(void) {
  if (!argumentCountIs(2)) return;
  oop classOop = stackValue(2), byteCountOop = stackValue(1), header = stackValue(0);
  usqInt format;
  if (!isIntegerObject(byteCountOop) || !isIntegerObject(header) ||
      !methodHeaderFitsFrame(static_cast<usqInt>(fmt::unboxSmallInt(header))))
    return primitiveFail();
  if (!instantiableFormat(classOop, format) || !fmt::isMethodFormat(format)) return primitiveFail();
  sqInt byteCount = fmt::unboxSmallInt(byteCountOop);
  if (byteCount < 0) return primitiveFail();
  usqInt literals = literalCountOfMethodHeaderWord(header);
  uint64_t size = (static_cast<uint64_t>(literals) + 1) * 4 + static_cast<uint64_t>(byteCount);
  uint64_t bytes = instanceByteSize(classOop, static_cast<usqInt>(size));
  if (bytes > 0x7FFFFFF0u || !roomForInstance(bytes)) return primitiveFail();
  classOop = stackValue(2);
  oop m = newInstanceOf(classOop, static_cast<usqInt>(size));
  storePointerUnchecked(0, m, header);
  for (usqInt i = 1; i <= literals; i++) storePointerUnchecked(i, m, nilObj);
  answer(3, m);
}

void primitiveShallowCopy(void) {
  if (!argumentCountIs(0)) return;
  oop r = stackValue(0);
  if (isIntegerObject(r)) return primitiveFail();
  oop copy = cloneObject(r);
  if (copy == 0) return primitiveFail();
  answer(1, copy);
}

void primitivePointFromCoordinates(void) {
  if (!argumentCountIs(1)) return;
  oop x = stackValue(1);
  oop floatClass = fetchPointer(fmt::soClassFloat, specialObjectsOop);
  if (!isIntegerObject(x) && classOf(x) != floatClass) return primitiveFail();
  oop pointClass = fetchPointer(fmt::soClassPoint, specialObjectsOop);
  oop point = newWordObject(pointClass, 12);  // may move a Float x and a y: read them again
  storePointerUnchecked(fmt::pointX, point, stackValue(1));
  storePointerUnchecked(fmt::pointY, point, stackValue(0));
  answer(2, point);
}

void primitiveFillWith(void) {
  if (!argumentCountIs(1)) return;
  oop r = stackValue(1);
  if (isIntegerObject(r) || !isWordOrByteFormat(formatOf(r))) return primitiveFail();
  usqInt value = unboxUnsigned32(stackValue(0));
  if (!primitiveSuccess) return;
  if (isBytesObject(r)) {
    if (value > 255) return primitiveFail();
    value *= 0x01010101u;  // every byte of the body, the unused ones of the last word too
  }
  for (usqInt i = 0, n = slotCount(r); i < n; i++) storeWord(i, r, value);
  pop(1);
}

// Elements start..stop of the receiver := those of the replacement from replacementStart on, in
// ascending order. Byte formats of one group mix (8-11, or 12-15), other formats only with their own.
void primitiveReplaceRange(void) {
  if (!argumentCountIs(4)) return;
  oop r = stackValue(4), startOop = stackValue(3), stopOop = stackValue(2);
  oop replacement = stackValue(1), replStartOop = stackValue(0);
  if (isIntegerObject(r) || isIntegerObject(replacement) || !isIntegerObject(startOop) ||
      !isIntegerObject(stopOop) || !isIntegerObject(replStartOop))
    return primitiveFail();
  sqInt start = fmt::unboxSmallInt(startOop), stop = fmt::unboxSmallInt(stopOop);
  sqInt replStart = fmt::unboxSmallInt(replStartOop);
  IndexableShape to = indexableShapeOf(r), from = indexableShapeOf(replacement);
  bool compatible = to.format >= fmt::formatBytes
                        ? from.format >= fmt::formatBytes && (to.format & ~3u) == (from.format & ~3u)
                        : to.format == from.format;
  if (!compatible || start < 1 || stop < start - 1 || static_cast<usqInt>(stop) > to.size || replStart < 1)
    return primitiveFail();
  sqInt count = stop - start + 1;  // 0 .. 2^30: start is positive
  if (static_cast<usqInt>(replStart - 1) + static_cast<usqInt>(count) > from.size) return primitiveFail();
  if (count > 0 && fmt::isMethodFormat(to.format) && static_cast<usqInt>(start) < firstWritableMethodByte(r))
    return primitiveFail();
  usqInt dst = static_cast<usqInt>(start - 1), src = static_cast<usqInt>(replStart - 1), n = static_cast<usqInt>(count);
  if (to.format <= fmt::formatWeak) {
    for (usqInt i = 0; i < n; i++) storePointer(to.fixed + dst + i, r, fetchPointer(from.fixed + src + i, replacement));
  } else {
    // Words and bytes: a copy of the memory, except that a copy of an object onto itself a little
    // further on repeats its first elements, as the ascending order does.
    usqInt unit = to.format == fmt::formatWords ? 4 : 1;
    auto* d = reinterpret_cast<uint8_t*>(firstFixedFieldAddress(r) + dst * unit);
    auto* s = reinterpret_cast<const uint8_t*>(firstFixedFieldAddress(replacement) + src * unit);
    if (r == replacement && dst > src && dst < src + n) {
      for (usqInt i = 0; i < n * unit; i++) d[i] = s[i];
    } else {
      std::memmove(d, s, n * unit);
    }
  }
  pop(4);
}

// ---- typed element access ------------------------------------------------------------------------

// 16-bit units over the whole body, the padding of the last word included.
static bool int16Unit(oop r, oop index, usqInt& address) {
  if (isIntegerObject(r) || !isWordOrByteFormat(formatOf(r)) || !isIntegerObject(index)) return false;
  sqInt i = fmt::unboxSmallInt(index);
  if (i < 1 || static_cast<usqInt>(i) > (bodyByteSize(r) - 4) / 2) return false;
  address = r + 4 + 2 * static_cast<usqInt>(i - 1);
  return true;
}

void primitiveInt16At(void) {
  if (!argumentCountIs(1)) return;
  usqInt address;
  if (!int16Unit(stackValue(1), stackValue(0), address)) return primitiveFail();
  int16_t unit;
  std::memcpy(&unit, reinterpret_cast<void*>(address), sizeof unit);
  answer(2, fmt::boxSmallInt(unit));
}

void primitiveInt16AtPut(void) {
  if (!argumentCountIs(2)) return;
  usqInt address;
  oop value = stackValue(0);
  if (!int16Unit(stackValue(2), stackValue(1), address) || !isIntegerObject(value)) return primitiveFail();
  sqInt v = fmt::unboxSmallInt(value);
  if (v < -32768 || v > 32767) return primitiveFail();
  int16_t unit = static_cast<int16_t>(v);
  std::memcpy(reinterpret_cast<void*>(address), &unit, sizeof unit);
  pop(2);
}

static bool signedWordIndex(oop r, oop index, usqInt& i) {
  if (isIntegerObject(r) || formatOf(r) != fmt::formatWords || !isIntegerObject(index)) return false;
  sqInt n = fmt::unboxSmallInt(index);
  if (n < 1 || static_cast<usqInt>(n) > slotCount(r)) return false;
  i = static_cast<usqInt>(n - 1);
  return true;
}

void primitiveSignedWordAt(void) {
  if (!argumentCountIs(1)) return;
  usqInt i;
  if (!signedWordIndex(stackValue(1), stackValue(0), i)) return primitiveFail();
  answer(2, signed32ToObject(static_cast<sqInt>(fetchWord(i, stackValue(1)))));
}

// The value must be a signed 32-bit integer: a SmallInteger or a large integer in range.
void primitiveSignedWordAtPut(void) {
  if (!argumentCountIs(2)) return;
  usqInt i;
  if (!signedWordIndex(stackValue(2), stackValue(1), i)) return primitiveFail();
  int64_t v = objectToSigned64(stackValue(0));
  if (!primitiveSuccess) return;
  if (v < INT32_MIN || v > INT32_MAX) return primitiveFail();
  storeWord(i, stackValue(2), static_cast<usqInt>(static_cast<uint32_t>(v)));
  answer(3, stackValue(0));
}

// ---- exported byte-array primitives (named primitives of the core) ----------------------------------

void primitiveByteArrayDoubleAt(void) {
  if (!argumentCountIs(1)) return;
  usqInt address = byteArrayAddressAt(stackValue(1), byteIndexArgument(stackValue(0)), 8);
  if (address == 0) return primitiveFail();
  double d;
  std::memcpy(&d, reinterpret_cast<void*>(address), sizeof d);
  answer(2, boxFloat(d));
}

void primitiveByteArrayDoubleAtPut(void) {
  if (!argumentCountIs(2)) return;
  usqInt address = writableByteAddressAt(stackValue(2), byteIndexArgument(stackValue(1)), 8);
  if (address == 0) return primitiveFail();
  double d = numberAsDouble(stackValue(0));
  if (!primitiveSuccess) return;
  std::memcpy(reinterpret_cast<void*>(address), &d, sizeof d);
  answer(3, stackValue(0));
}

void primitiveByteArrayFloatAt(void) {
  if (!argumentCountIs(1)) return;
  usqInt address = byteArrayAddressAt(stackValue(1), byteIndexArgument(stackValue(0)), 4);
  if (address == 0) return primitiveFail();
  float f;
  std::memcpy(&f, reinterpret_cast<void*>(address), sizeof f);
  answer(2, boxFloat(f));
}

void primitiveByteArrayFloatAtPut(void) {
  if (!argumentCountIs(2)) return;
  usqInt address = writableByteAddressAt(stackValue(2), byteIndexArgument(stackValue(1)), 4);
  if (address == 0) return primitiveFail();
  double d = numberAsDouble(stackValue(0));
  if (!primitiveSuccess) return;
  float f = static_cast<float>(d);
  std::memcpy(reinterpret_cast<void*>(address), &f, sizeof f);
  answer(3, stackValue(0));
}

// byte index, size (1, 2 or 4), signed flag
void primitiveByteArrayNByteIntegerAt(void) {
  if (!argumentCountIs(3)) return;
  sqInt isSigned = truthValueOf(stackValue(0));
  if (!primitiveSuccess) return;
  oop sizeOop = stackValue(1);
  sqInt size = isIntegerObject(sizeOop) ? fmt::unboxSmallInt(sizeOop) : 0;
  if (size != 1 && size != 2 && size != 4) return primitiveFail();
  usqInt address = byteArrayAddressAt(stackValue(3), byteIndexArgument(stackValue(2)), size);
  if (address == 0) return primitiveFail();
  uint32_t bits = 0;
  std::memcpy(&bits, reinterpret_cast<void*>(address), static_cast<size_t>(size));  // little-endian host
  oop result;
  if (size == 4) {
    result = isSigned ? signed32ToObject(static_cast<sqInt>(bits)) : boxUnsigned32(bits);
  } else {
    sqInt v = static_cast<sqInt>(bits);
    if (isSigned && (bits >> (8 * size - 1)) != 0) v -= 1 << (8 * size);
    result = fmt::boxSmallInt(v);
  }
  answer(4, result);
}

// byte index, value, size (1, 2 or 4), signed flag
void primitiveByteArrayNByteIIntegerAtPut(void) {
  if (!argumentCountIs(4)) return;
  sqInt isSigned = truthValueOf(stackValue(0));
  if (!primitiveSuccess) return;
  oop sizeOop = stackValue(1), value = stackValue(2);
  sqInt size = isIntegerObject(sizeOop) ? fmt::unboxSmallInt(sizeOop) : 0;
  if (size != 1 && size != 2 && size != 4) return primitiveFail();
  usqInt address = writableByteAddressAt(stackValue(4), byteIndexArgument(stackValue(3)), size);
  if (address == 0) return primitiveFail();
  uint32_t bits;
  if (size == 4) {
    bits = isSigned ? static_cast<uint32_t>(objectToSigned32(value)) : unboxUnsigned32(value);
    if (!primitiveSuccess) return;
  } else {
    if (!isIntegerObject(value)) return primitiveFail();
    sqInt v = fmt::unboxSmallInt(value), span = 1 << (8 * size);
    if (isSigned ? (v < -span / 2 || v >= span / 2) : (v < 0 || v >= span)) return primitiveFail();
    bits = static_cast<uint32_t>(v);
  }
  std::memcpy(reinterpret_cast<void*>(address), &bits, static_cast<size_t>(size));
  answer(5, value);
}

void primitiveIsEventualObject(void) {
  oop top = stackValue(0);
  oop cls = classOfOop(top);
  bool eventual = false;
  for (usqInt i = 0; i < 3; i++) eventual |= cls == fetchPointer(fmt::soClassEventualFirst + i, specialObjectsOop);
  answer(argumentCount + 1, boolObject(eventual));
}

}  // extern "C"
