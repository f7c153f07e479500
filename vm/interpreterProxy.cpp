// The interpreter proxy: the record of 115 operations every module works through, in the slot
// order of include/pemraxProxy.h. Most slots are the core's own functions; the wrappers here
// adapt an answer type, add the checks the interface promises, or stand in for a feature of the
// machine that is not there yet (those fail cleanly: primitiveSuccess cleared, answer 0).
#include "interpreterProxy.h"

#include <cstring>

#include "become.h"
#include "compilerHooks.h"
#include "displayInputPrimitives.h"
#include "gc.h"
#include "host.h"
#include "imageFile.h"
#include "moduleLoader.h"
#include "primitives.h"
#include "processes.h"
#include "sends.h"
#include "imageVerification.h"

using namespace fmt;

extern "C" {
// Gives plugin modules one table of plain function pointers through which they reach the stack,
// the heap, class tests, conversions and allocation. A module gets the table from getProxyTable
// and calls by slot; the call lands either in a core function or in one of the small adapters
// below. The adapters share the interpreter's registers, so pushes and pops move the same
// stackPointer the running primitive uses. Where an adapter refuses a request it clears
// primitiveSuccess and mostly answers 0, so a caller has to look at that flag, not just at the
// answer.
PemraxProxy* interpreterProxy;
}

namespace {


// The 0 can also be a legitimate answer or, after a cast, a null pointer, so only the cleared
// primitiveSuccess marks the failure. Nothing here sets the flag back, so a later successful call
// does not hide an earlier failure.
sqInt failWithZero() {
  primitiveSuccess = 0;
  return 0;
}

// The tag test has to come first: a SmallInteger is a value rather than an address, so it has no
// header from which a format could be read.
bool isWordOrByteObject(oop o) { return isNonIntegerObject(o) && fmt::isWordOrByteFormatNoTag(formatOf(o)); }

// ---- stack -------------------------------------------------------------------------------------
sqInt minorVersion() { return pemraxProxyMinorVersion; }
sqInt majorVersion() { return pemraxProxyMajorVersion; }
sqInt popStackItems(sqInt n) { pop(n); return 0; }
// Works for n = 0 too, where it is a plain push. With n = 2 the pointer drops 8 bytes and rises 4,
// so the value lands in the slot of the deeper of the two dropped items.
sqInt dropThenPush(sqInt n, oop value) { pop(n); push(value); return 0; }
sqInt pushObject(oop object) { push(object); return 0; }
// Any nonzero flag, such as 2 or -1, pushes the true object, because the flag is reduced to a bool
// before the lookup.
sqInt pushBoolean(sqInt flag) { push(boolObject(flag != 0)); return 0; }
sqInt pushFloat(double value) { push(boxFloat(value)); return 0; }
sqInt pushSmallInteger(sqInt value) { push(boxSmallInt(value)); return 0; }
oop stackWordAt(sqInt depth) { return stackValue(depth); }

// ---- object access -----------------------------------------------------------------------------
sqInt methodArgCountOf(oop m) { return static_cast<sqInt>(argumentCountOfMethod(m)); }
// Answers the address just past the 4-byte header, and only for word or byte objects.
// SmallIntegers and pointer objects give null with primitiveSuccess cleared; slotsStart does the
// same arithmetic without that test.
void* bodyPointerOf(oop o) {
  if (!isWordOrByteObject(o)) return reinterpret_cast<void*>(failWithZero());
  return reinterpret_cast<void*>(static_cast<uintptr_t>(o + 4));
}
// Byte objects answer their byte count and others their slots times 4, so three slots give 12. A
// SmallInteger has no body and answers 0 without failing the primitive.
sqInt payloadByteCount(oop o) {
  if (isIntegerObject(o)) return 0;
  return static_cast<sqInt>(isBytesObject(o) ? slotOrByteCount(o) : slotCount(o) * 4);
}
// The slot's content goes through bodyPointerOf, so a slot holding a SmallInteger or a pointer
// object fails the primitive and gives null.
void* fetchBodyPointerOf(sqInt index, oop o) { return bodyPointerOf(fetchPointer(index, o)); }
double fetchFloatSlot(sqInt index, oop o) { return unboxFloat(fetchPointer(index, o)); }
sqInt fetchSmallIntegerSlot(sqInt index, oop o) { return smallIntValueChecked(fetchPointer(index, o)); }
oop slotValue(sqInt index, oop o) { return fetchPointer(index, o); }
void* slotsStart(oop o) { return reinterpret_cast<void*>(static_cast<uintptr_t>(o + 4)); }
void* proxyIndexableStart(oop o) { return reinterpret_cast<void*>(static_cast<uintptr_t>(indexableStart(o))); }
oop methodLiteralAt(sqInt index, oop m) { return literalOf(index, m); }
sqInt methodLiteralCount(oop m) { return static_cast<sqInt>(literalCountOf(m)); }
sqInt currentArgumentCount() { return argumentCount; }
sqInt currentPrimitiveIndex() { return currentPrimitive; }
sqInt methodPrimitiveIndexOf(oop m) { return static_cast<sqInt>(primitiveIndexOf(m)); }
// Read the header in front of the pointer only once the pointer is known to be in the heap.
sqInt checkedBodyElementCount(void* body) {
  usqInt address = static_cast<usqInt>(reinterpret_cast<uintptr_t>(body));
  // A body starts 4 bytes after its header, so the lowest possible body address is memoryStart +
  // 4; anything lower would put the header read before the heap. Headers are word-aligned, hence
  // the test of the two low bits.
  if ((address & 3) != 0 || address < memoryStart + 4 || address >= objectsEnd) return failWithZero();
  return bodyElementCount(body);
}
sqInt proxySlotCountOf(oop o) { return static_cast<sqInt>(slotCountOf(o)); }
sqInt storeSmallIntegerField(sqInt index, oop o, sqInt value) {
  // The range test comes before the store, so a value that does not fit leaves the slot as it was.
  // Both paths answer 0; primitiveSuccess tells them apart.
  if (!fitsSmallInt(value)) return failWithZero();
  storeInteger(index, o, value);
  return 0;
}
oop storePointerField(sqInt index, oop o, oop value) {
  storePointer(index, o, value);
  return value;
}
oop firstSlotOf(oop o) { return fetchPointer(0, o); }
// The 0 is fixed and says nothing about whether the store succeeded.
sqInt indexedAtPut(oop o, sqInt index, oop value) { proxyIndexedAtPut(o, index, value); return 0; }

// ---- tests ---------------------------------------------------------------------------------------
sqInt chainHasClassNamed(oop o, const char* name) {
  oop c = classOfOop(o);
  for (sqInt depth = 0; c != nilObj && depth < maxClassChainLength && isClassShaped(c); depth++) {
    if (classNameEquals(c, name)) return 1;
    c = fetchPointer(classSuperclass, c);
  }
  return 0;
}
// Looks at the object's own class only; an instance of a subclass answers 0 here but 1 from
// chainHasClassNamed.
sqInt classIsNamed(oop o, const char* name) { return classNameEquals(classOfOop(o), name); }
// Common body of the format tests. SmallIntegers answer 0 before formatOf is reached, so each test
// passed in sees only the format of a real header.
sqInt hasFormat(oop o, bool (*test)(uint32_t)) { return isNonIntegerObject(o) && test(formatOf(o)) ? 1 : 0; }
sqInt hasByteFormat(oop o) { return hasFormat(o, [](uint32_t f) { return f >= formatBytes; }); }
// Compares class identity, so an instance of a subclass of Float answers 0.
sqInt hasFloatClass(oop o) { return classOfOop(o) == specialObjectAt(soClassFloat) ? 1 : 0; }
sqInt hasIndexableFormat(oop o) { return hasFormat(o, [](uint32_t f) { return f >= formatIndexable; }); }
sqInt isSmallIntegerOop(oop o) { return isIntegerObject(o) ? 1 : 0; }
sqInt fitsSmallInteger(sqInt value) { return fitsSmallInt(value) ? 1 : 0; }
// The upper bound includes formatWeak, so a weak object passes both this test and hasWeakFormat.
sqInt hasPointerFormat(oop o) { return hasFormat(o, [](uint32_t f) { return f <= formatWeak; }); }
sqInt hasWeakFormat(oop o) { return hasFormat(o, [](uint32_t f) { return f == formatWeak; }); }
sqInt hasWordFormat(oop o) { return hasFormat(o, [](uint32_t f) { return f == formatWords; }); }
sqInt hasWordOrByteFormat(oop o) { return hasFormat(o, fmt::isWordOrByteFormatNoTag); }
sqInt isPlainArrayFormat(oop o) { return hasFormat(o, [](uint32_t f) { return f == formatIndexable; }); }

// ---- conversions ---------------------------------------------------------------------------------
oop boxSmallInteger(sqInt value) { return boxSmallInt(value); }
sqInt unboxSmallInteger(oop o) { return unboxSmallInt(o); }

// ---- special objects -----------------------------------------------------------------------------
template <uint32_t index>
oop special() { return specialObjectAt(index); }
oop falseOop() { return falseObj; }
oop nilOop() { return nilObj; }
oop trueOop() { return trueObj; }

// ---- allocation ----------------------------------------------------------------------------------
// A module's size is a signed int: a negative one is no small object but a request no heap
// holds (the allocator takes every size it cannot satisfy the same way).
oop proxyNewInstanceOf(oop classOop, sqInt indexableSize) {
  if (indexableSize < 0) vmFatalError("out of memory");
  return newInstanceOf(classOop, static_cast<usqInt>(indexableSize));
}
sqInt proxyFullGarbageCollect() { fullGarbageCollect(); return 0; }
sqInt proxyIncrementalGarbageCollect() { incrementalGarbageCollect(); return 0; }
sqInt proxyPrimitiveFailAlways() { primitiveSuccess = 0; return 0; }

// ---- features of the machine that are not built yet ----------------------------------------------

// ---- BitBlt, looked up on every call -------------------------------------------------------------
void* bitBltFunction(const char* name) {
  void* fn = loadFunctionFromModule(name, "BitBltPlugin");
  if (fn == nullptr) primitiveSuccess = 0;
  return fn;
}
sqInt bitBltLoadFrom(oop bitBlt) {
  void* fn = bitBltFunction("loadBitBltFrom");
  // The loader hands back an untyped pointer, so the cast must agree with the signature the
  // module's function really has; the compiler cannot check it.
  return fn ? reinterpret_cast<sqInt (*)(oop)>(fn)(bitBlt) : 0;
}
sqInt bitBltCopyBits() {
  void* fn = bitBltFunction("copyBits");
  return fn ? reinterpret_cast<sqInt (*)()>(fn)() : 0;
}
sqInt bitBltCopyBitsFromToAt(sqInt startX, sqInt stopX, sqInt y) {
  void* fn = bitBltFunction("copyBitsFromtoat");
  return fn ? reinterpret_cast<sqInt (*)(sqInt, sqInt, sqInt)>(fn)(startX, stopX, y) : 0;
}

// ---- the rest ------------------------------------------------------------------------------------
oop primitiveMethod() { return foundMethod; }
sqInt insideHeap(const void* address) { return isInsideHeap(address); }
sqInt proxyRequestPollSoon() { requestPollSoon(); return 0; }
// The source needs no terminator, but the destination needs length + 1 bytes: a length of 3 fills
// bytes 0 to 2 and puts the zero in byte 3. The last argument is ignored and the answer is always
// 1.
sqInt copyFileNameString(char* destination, const char* source, sqInt length, sqInt) {
  std::memcpy(destination, source, static_cast<size_t>(length));
  destination[length] = 0;
  return 1;
}

// Filled by position, so an entry's place is its slot number and must match the record in the
// header. Swapping two entries of the same type would still compile and silently send modules to
// the wrong function. slotValue serves slots 19, 20 and 111.
PemraxProxy proxyTable = {
  /*   0 */ minorVersion,
  /*   1 */ majorVersion,
  /*   2 */ popStackItems,
  /*   3 */ dropThenPush,
  /*   4 */ pushObject,
  /*   5 */ pushBoolean,
  /*   6 */ pushFloat,
  /*   7 */ pushSmallInteger,
  /*   8 */ stackFloatAt,
  /*   9 */ stackSmallIntegerAt,
  /*  10 */ stackObjectAt,
  /*  11 */ stackWordAt,
  /*  12 */ methodArgCountOf,
  /*  13 */ bodyPointerOf,
  /*  14 */ payloadByteCount,
  /*  15 */ fetchBodyPointerOf,
  /*  16 */ classOfOop,
  /*  17 */ fetchFloatSlot,
  /*  18 */ fetchSmallIntegerSlot,
  /*  19 */ slotValue,
  /*  20 */ slotValue,
  /*  21 */ slotsStart,
  /*  22 */ proxyIndexableStart,
  /*  23 */ methodLiteralAt,
  /*  24 */ methodLiteralCount,
  /*  25 */ currentArgumentCount,
  /*  26 */ currentPrimitiveIndex,
  /*  27 */ methodPrimitiveIndexOf,
  /*  28 */ checkedBodyElementCount,
  /*  29 */ proxySlotCountOf,
  /*  30 */ proxyIndexedAt,
  /*  31 */ indexedAtPut,
  /*  32 */ proxyIndexedSize,
  /*  33 */ storeSmallIntegerField,
  /*  34 */ storePointerField,
  /*  35 */ chainHasClassNamed,
  /*  36 */ classIsNamed,
  /*  37 */ hasByteFormat,
  /*  38 */ hasFloatClass,
  /*  39 */ hasIndexableFormat,
  /*  40 */ isSmallIntegerOop,
  /*  41 */ fitsSmallInteger,
  /*  42 */ hasPointerFormat,
  /*  43 */ hasWeakFormat,
  /*  44 */ hasWordFormat,
  /*  45 */ hasWordOrByteFormat,
  /*  46 */ truthValueOf,
  /*  47 */ smallIntValueChecked,
  /*  48 */ boxFloat,
  /*  49 */ unboxFloat,
  /*  50 */ boxSmallInteger,
  /*  51 */ unboxSmallInteger,
  /*  52 */ boxUnsigned32,
  /*  53 */ unboxUnsigned32,
  /*  54 */ special<soCharacterTable>,
  /*  55 */ special<soTheDisplay>,
  /*  56 */ falseOop,
  /*  57 */ nilOop,
  /*  58 */ trueOop,
  /*  59 */ special<soClassArray>,
  /*  60 */ special<soClassBitmap>,
  /*  61 */ special<soClassByteArray>,
  /*  62 */ special<soClassCharacter>,
  /*  63 */ special<soClassFloat>,
  /*  64 */ special<soClassLargePositiveInteger>,
  /*  65 */ special<soClassPoint>,
  /*  66 */ special<soClassSemaphore>,
  /*  67 */ special<soClassSmallInteger>,
  /*  68 */ special<soClassString>,
  /*  69 */ cloneObject,
  /*  70 */ proxyNewInstanceOf,
  /*  71 */ makePointObject,
  /*  72 */ popRemapStack,
  /*  73 */ pushRemapStack,
  /*  74 */ becomeBothWays,
  /*  75 */ swapWordBytes,
  /*  76 */ lastPrimitiveFailed,
  /*  77 */ showWholeDisplay,
  /*  78 */ proxyFullGarbageCollect,
  /*  79 */ proxyIncrementalGarbageCollect,
  /*  80 */ proxyPrimitiveFailAlways,
  /*  81 */ proxyShowDisplayArea,
  /*  82 */ signalExternalSemaphore,
  /*  83 */ failUnless,
  /*  84 */ firstSlotOf,
  /*  85 */ compilerHookTable,
  /*  86 */ setCompilerHooksActive,
  /*  87 */ bitBltLoadFrom,
  /*  88 */ bitBltCopyBits,
  /*  89 */ bitBltCopyBitsFromToAt,
  /*  90 */ special<soClassLargeNegativeInteger>,
  /*  91 */ signed32ToObject,
  /*  92 */ objectToSigned32,
  /*  93 */ isSameOrSubclass,
  /*  94 */ primitiveMethod,
  /*  95 */ special<soClassExternalAddress>,
  /*  96 */ special<soClassExternalData>,
  /*  97 */ special<soClassExternalFunction>,
  /*  98 */ special<soClassExternalLibrary>,
  /*  99 */ special<soClassExternalStructure>,
  /* 100 */ proxyLoadModuleCounted,
  /* 101 */ proxyFindSymbolCounted,
  /* 102 */ insideHeap,
  /* 103 */ loadFunctionFromModule,
  /* 104 */ proxyMillisecondTime,
  /* 105 */ boxUnsigned64,
  /* 106 */ unboxUnsigned64,
  /* 107 */ signed64ToObject,
  /* 108 */ objectToSigned64,
  /* 109 */ isPlainArrayFormat,
  /* 110 */ proxyRequestPollSoon,
  /* 111 */ slotValue,
  /* 112 */ sessionIdentifier,
  /* 113 */ copyFileNameString,
  /* 114 */ hostIsBigEndian,
};

}  // namespace

extern "C" {

// Hands out the address of the single shared table, not a copy, so a change made through the
// pointer is seen by every holder.
PemraxProxy* getProxyTable(void) { return &proxyTable; }

// Answers 0, without failing the primitive, for anything that cannot be a named class: a
// SmallInteger, a non-pointer object, one too short to have a className slot, or one whose name is
// not a byte object.
sqInt classNameEquals(oop classOop, const char* name) {
  if (isIntegerObject(classOop) || !isPointersObject(classOop) || slotCount(classOop) <= className) return 0;
  oop nameOop = fetchPointer(className, classOop);
  if (isIntegerObject(nameOop) || !isBytesObject(nameOop)) return 0;
  usqInt length = slotOrByteCount(nameOop);
  const char* bytes = reinterpret_cast<const char*>(static_cast<uintptr_t>(nameOop + 4));
  // The heap name has a length but no terminator, so the order of the tests matters. Heap name
  // "Point" has length 5: against "PointArray" the first five bytes agree, but name[5] is 'A', so
  // the answer is 0. The memchr test rejects a heap name with a zero byte inside, where strncmp
  // would stop early and report equality; it also guarantees that name has at least length
  // characters before name[length] is read.
  return std::strncmp(bytes, name, length) == 0 && std::memchr(bytes, 0, length) == nullptr &&
                 name[length] == 0 ? 1 : 0;
}

sqInt isSameOrSubclass(oop classOop, oop ancestor) {
  // Nil counts as an ancestor of everything, since superclass chains end there. Both cases are
  // settled before any slot of classOop is read.
  if (classOop == ancestor || ancestor == nilObj) return 1;
  oop c = classOop;
  for (sqInt depth = 0; c != nilObj && depth < maxClassChainLength && isClassShaped(c); depth++) {
    // Steps up before comparing, because classOop itself was compared above. The loop condition
    // has already checked the shape of c, so its superclass slot can be read.
    c = fetchPointer(classSuperclass, c);
    if (c == ancestor) return 1;
  }
  return 0;
}

sqInt isInsideHeap(const void* address) {
  usqInt a = static_cast<usqInt>(reinterpret_cast<uintptr_t>(address));
  // The range is half-open: memoryStart is inside, objectsEnd is not. A 1 says nothing about
  // alignment or about an object starting at that address.
  return a >= memoryStart && a < objectsEnd ? 1 : 0;
}

}  // extern "C"
