// The at-cache: sixteen entries that remember the shape of recently indexed objects, so that at:
// and at:put: (bytecodes 192 and 193, primitives 60/61/63/64) skip the send and the format
// decoding. Entries 0-7 serve reads, 8-15 writes; an object's entry is chosen by its address.
#include "sends.h"
#include "primitives.h"

namespace {
// An index: a SmallInteger read in place (the callers refuse a negative one), anything else as a
// positive 32-bit integer (unboxUnsigned32 fails the primitive when it is none).
inline sqInt indexOfOop(oop indexOop) {
  return isIntegerObject(indexOop) ? fmt::unboxSmallInt(indexOop) : static_cast<sqInt>(unboxUnsigned32(indexOop));
}
}  // namespace

extern "C" {

// Remember the shape of object in entry. Contexts are refused (their size is their stack pointer,
// which changes), the string variants take byte objects only, and write entries refuse compiled
// methods: at:put: must never reach a method's header and literals.
sqInt fillAtCacheEntry(oop object, sqInt entry, sqInt stringFlag) {
  usqInt header = longAt(object);
  if (isContextHeader(header)) return 0;
  usqInt format = fmt::formatOfHeader(header);
  if (stringFlag && !fmt::isByteFormat(format)) return 0;
  if (fmt::isMethodFormat(format) && entry >= static_cast<sqInt>(atCacheWriteBase)) return 0;
  usqInt total = slotOrByteCount(object);
  usqInt fixed = 0;
  if (format <= fmt::formatFixed) fixed = total;
  else if (format == fmt::formatFixedIndexable || format == fmt::formatWeak)
    fixed = fixedSlotCountOfClass(fetchClassOf(object));
  if (fixed > total) return 0;
  usqInt size = total - fixed;
  atCache[entry] = AtCacheEntry{object, size, format + (stringFlag ? atCacheStringFlag : 0), fixed,
                                format <= fmt::formatWeak ? 2 * size : 0,
                                static_cast<sqInt>(4 * fixed) - 2, {0, 0}};
  return 1;
}

// Element index (1-based) of object through its entry; 0 when the index is out of range.
oop cachedIndexedFetch(oop object, sqInt index, sqInt entry) {
  const AtCacheEntry& e = atCache[entry];
  if (index < 1 || static_cast<usqInt>(index) > e.size) return 0;
  usqInt i = static_cast<usqInt>(index) - 1;
  if (e.format <= fmt::formatWeak) return fetchPointer(e.fixedFields + i, object);
  if (e.format < fmt::formatBytes) return boxUnsigned32(fetchWord(i, object));
  if (e.format < atCacheStringFlag) return fmt::boxSmallInt(fetchByte(i, object));
  return fetchPointer(fetchByte(i, object), specialObjectAt(fmt::soCharacterTable));
}

// Store value at element index of object through its entry; 0 when out of range or not storable.
sqInt cachedIndexedStore(oop object, sqInt index, oop value, sqInt entry) {
  const AtCacheEntry& e = atCache[entry];
  if (index < 1 || static_cast<usqInt>(index) > e.size) return 0;
  usqInt i = static_cast<usqInt>(index) - 1;
  if (e.format <= fmt::formatWeak) {
    storePointer(e.fixedFields + i, object, value);
    return 1;
  }
  if (e.format < fmt::formatBytes) {
    sqInt saved = primitiveSuccess;
    primitiveSuccess = 1;
    usqInt word = unboxUnsigned32(value);
    bool ok = primitiveSuccess != 0;
    primitiveSuccess = saved;
    if (!ok) return 0;
    storeWord(i, object, word);
    return 1;
  }
  oop byteValue = value;
  if (e.format >= atCacheStringFlag) {
    if (isIntegerObject(value) || fetchClassOf(value) != specialObjectAt(fmt::soClassCharacter))
      return 0;
    byteValue = fetchPointer(0, value);
  }
  if (!isIntegerObject(byteValue)) return 0;
  sqInt v = fmt::unboxSmallInt(byteValue);
  if (v < 0 || v > 255) return 0;
  storeByte(i, object, static_cast<uint8_t>(v));
  return 1;
}

// The body of primitives 60 (at:) and 63 (string at:). The cache is used only for the at: send
// itself on the receiver's own class, never for super sends or basicAt:.
void indexedReadViaCache(sqInt stringFlag) {
  oop indexOop = stackValue(0), object = stackValue(1);
  sqInt index = indexOfOop(indexOop);
  if (!primitiveSuccess || isIntegerObject(object) || index < 0) {
    primitiveSuccess = 0;
    return;
  }
  oop specialSelectors = fetchPointer(fmt::soSpecialSelectors, specialObjectsOop);
  if (currentSelector == fetchPointer(32, specialSelectors) && lookupClass == fetchClassOf(object)) {
    sqInt entry = static_cast<sqInt>(atCacheReadEntryFor(object));
    if (atCache[entry].object == object || fillAtCacheEntry(object, entry, stringFlag)) {
      oop element = cachedIndexedFetch(object, index, entry);  // may allocate: reread the stack
      if (element != 0) {
        popThenPush(2, element);
        return;
      }
    }
  }
  primitiveSuccess = 1;
  object = stackValue(1);
  if (stringFlag && !isBytesObject(object)) {
    primitiveSuccess = 0;
    return;
  }
  oop element = proxyIndexedAt(object, index);
  if (!primitiveSuccess) return;
  if (stringFlag) element = fetchPointer(fmt::unboxSmallInt(element), specialObjectAt(fmt::soCharacterTable));
  popThenPush(2, element);
}

// The body of primitives 61 (at:put:) and 64 (string at:put:); answers the stored value.
void indexedWriteViaCache(sqInt stringFlag) {
  oop value = stackValue(0), indexOop = stackValue(1), object = stackValue(2);
  sqInt index = indexOfOop(indexOop);
  if (!primitiveSuccess || isIntegerObject(object) || index < 0) {
    primitiveSuccess = 0;
    return;
  }
  oop specialSelectors = fetchPointer(fmt::soSpecialSelectors, specialObjectsOop);
  if (currentSelector == fetchPointer(34, specialSelectors) && lookupClass == fetchClassOf(object)) {
    sqInt entry = static_cast<sqInt>(atCacheWriteEntryFor(object));
    if (atCache[entry].object == object || fillAtCacheEntry(object, entry, stringFlag)) {
      if (cachedIndexedStore(object, index, value, entry)) {
        popThenPush(3, value);
        return;
      }
    }
  }
  primitiveSuccess = 1;
  oop stored = value;
  if (stringFlag) {
    if (!isBytesObject(object) || isIntegerObject(value) ||
        fetchClassOf(value) != specialObjectAt(fmt::soClassCharacter) ||
        !isIntegerObject(fetchPointer(0, value)) ||
        static_cast<usqInt>(fmt::unboxSmallInt(fetchPointer(0, value))) > 255) {
      primitiveSuccess = 0;
      return;
    }
    stored = fetchPointer(0, value);
  }
  proxyIndexedAtPut(object, index, stored);
  if (!primitiveSuccess) return;
  popThenPush(3, value);
}

}  // extern "C"
