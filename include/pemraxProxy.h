/* The interpreter proxy: the binary interface between the machine and every module, internal or
 * external. A module receives one PemraxProxy in its setInterpreter and does everything through
 * it: reads its receiver and arguments from the stack, tests and converts objects, allocates,
 * protects oops across allocations, finds functions of other modules, and answers.
 *
 * Plain C (C99; the layout checks need C11 or C++11). Slot k of the record
 * is its k-th function pointer, called with the platform's standard calling convention; the order
 * never changes, new slots are only ever appended (raising the minor version).
 *
 * Conventions: "depth" counts stack items from the top (0 = top); field indices are 0-based. A
 * checked operation that fails clears the primitive's success flag and answers 0 (0.0, null);
 * test lastPrimitiveFailed afterwards. Operations that allocate may move every object: keep the
 * oops still needed on the remap stack (pushRemapStack/popRemapStack) or on the Smalltalk stack.
 * Every operation runs on the interpreter thread only; other threads may only call the host's
 * signalSemaphoreFromThread. A primitive answers with dropThenPush(argumentCount + 1, answer), or
 * popStackItems(argumentCount) to answer its receiver; a failing one leaves the stack untouched.
 */
#ifndef PEMRAX_PROXY_H
#define PEMRAX_PROXY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sets out a table of C function pointers and the means by which two separately built sides agree
   on its shape. The typedefs fix the width of the integers and object references that cross the
   boundary, the enum holds the numbers to compare, and the record gives each function its place. A
   module receives a pointer to the table in its setInterpreter, can test it with
   pemraxProxyAcceptable, and makes its later calls through the same pointer. The assertions after
   it yield no code; they stop the build when a member has left its place. Members, slot count,
   minor version and assertions therefore change together. */
typedef uint32_t pemraxOop; /* an object reference or a tagged SmallInteger */
/* Signed, for counts, indices, flags and integer values. It has the same width as pemraxOop and C
   converts between the two silently, so passing an object where an index belongs compiles without
   an error. */
typedef int32_t pemraxInt;
/* For whole 32-bit words whose top bit is data and not a sign: 0xFFFFFFFF is 4294967295 here but
   would read as -1 in a pemraxInt. */
typedef uint32_t pemraxUInt;

/* Compile-time constants, so a module carries the values of the header it was built with, while
   slots 0 and 1 report those of the machine it is running in. pemraxProxyAcceptable compares the
   two sets. */
enum {
  pemraxProxyMajorVersion = 1,
  /* This is the lowest minor version a module built with this header accepts. Raising it to 8
     makes newly built modules refuse a machine that reports 7, while modules built earlier still
     accept a machine that reports 8. */
  pemraxProxyMinorVersion = 7,
  /* Counts the slots, so it is one more than the last slot number: slots 0 to 114 make 115. The
     size assertion below uses it and fails if a member is added without raising it. */
  pemraxProxySlotCount = 115
};

/* A module compiles each call into a load from a fixed offset, so moving a member would make
   existing binaries call a different function with the wrong arguments. The order of the
   declarations is thus part of the interface, while the member names matter only when compiling.
   The size of a slot is that of a function pointer, so a module and its machine must be built for
   the same pointer width. */
struct PemraxProxy {
  /*   0 */ pemraxInt (*proxyMinorVersion)(void);
  /*   1 */ pemraxInt (*proxyMajorVersion)(void);
  /*   2 */ pemraxInt (*popStackItems)(pemraxInt count);
  /*   3 */ pemraxInt (*dropThenPush)(pemraxInt count, pemraxOop value);
  /*   4 */ pemraxInt (*proxyPushObject)(pemraxOop object);
  /*   5 */ pemraxInt (*proxyPushBoolean)(pemraxInt flag);
  /*   6 */ pemraxInt (*proxyPushFloat)(double value);
  /*   7 */ pemraxInt (*proxyPushSmallInteger)(pemraxInt value);
  /*   8 */ double (*stackFloatAt)(pemraxInt depth);
  /*   9 */ pemraxInt (*stackSmallIntegerAt)(pemraxInt depth);
  /*  10 */ pemraxOop (*stackObjectAt)(pemraxInt depth);
  /*  11 */ pemraxOop (*stackWordAt)(pemraxInt depth);
  /*  12 */ pemraxInt (*methodArgCountOf)(pemraxOop method);
  /*  13 */ void* (*bodyPointerOf)(pemraxOop object);
  /*  14 */ pemraxInt (*payloadByteCount)(pemraxOop object);
  /*  15 */ void* (*fetchBodyPointerOf)(pemraxInt index, pemraxOop object);
  /*  16 */ pemraxOop (*classOfOop)(pemraxOop object);
  /*  17 */ double (*fetchFloatSlot)(pemraxInt index, pemraxOop object);
  /*  18 */ pemraxInt (*fetchSmallIntegerSlot)(pemraxInt index, pemraxOop object);
  /*  19 */ pemraxOop (*slotValue)(pemraxInt index, pemraxOop object);
  /*  20 */ pemraxOop (*slotWordAtOld)(pemraxInt index, pemraxOop object);
  /*  21 */ void* (*slotsStart)(pemraxOop object);
  /*  22 */ void* (*indexableStart)(pemraxOop object);
  /*  23 */ pemraxOop (*methodLiteralAt)(pemraxInt index, pemraxOop method);
  /*  24 */ pemraxInt (*methodLiteralCount)(pemraxOop method);
  /*  25 */ pemraxInt (*currentArgumentCount)(void);
  /*  26 */ pemraxInt (*currentPrimitiveIndex)(void);
  /*  27 */ pemraxInt (*methodPrimitiveIndexOf)(pemraxOop method);
  /*  28 */ pemraxInt (*bodyElementCount)(void* body);
  /*  29 */ pemraxInt (*slotCountOf)(pemraxOop object);
  /*  30 */ pemraxOop (*proxyIndexedAt)(pemraxOop object, pemraxInt index);
  /*  31 */ pemraxInt (*proxyIndexedAtPut)(pemraxOop object, pemraxInt index, pemraxOop value);
  /*  32 */ pemraxInt (*proxyIndexedSize)(pemraxOop object);
  /*  33 */ pemraxInt (*storeSmallIntegerField)(pemraxInt index, pemraxOop object, pemraxInt value);
  /*  34 */ pemraxOop (*storePointerField)(pemraxInt index, pemraxOop object, pemraxOop value);
  /*  35 */ pemraxInt (*chainHasClassNamed)(pemraxOop object, const char* name);
  /*  36 */ pemraxInt (*classIsNamed)(pemraxOop object, const char* name);
  /*  37 */ pemraxInt (*hasByteFormat)(pemraxOop object);
  /*  38 */ pemraxInt (*hasFloatClass)(pemraxOop object);
  /*  39 */ pemraxInt (*hasIndexableFormat)(pemraxOop object);
  /*  40 */ pemraxInt (*isSmallIntegerOop)(pemraxOop object);
  /*  41 */ pemraxInt (*fitsSmallInteger)(pemraxInt value);
  /*  42 */ pemraxInt (*hasPointerFormat)(pemraxOop object);
  /*  43 */ pemraxInt (*hasWeakFormat)(pemraxOop object);
  /*  44 */ pemraxInt (*hasWordFormat)(pemraxOop object);
  /*  45 */ pemraxInt (*hasWordOrByteFormat)(pemraxOop object);
  /*  46 */ pemraxInt (*truthValueOf)(pemraxOop object);
  /*  47 */ pemraxInt (*smallIntValueChecked)(pemraxOop object);
  /*  48 */ pemraxOop (*boxFloat)(double value);
  /*  49 */ double (*unboxFloat)(pemraxOop object);
  /*  50 */ pemraxOop (*boxSmallInt)(pemraxInt value);
  /*  51 */ pemraxInt (*unboxSmallInt)(pemraxOop object);
  /*  52 */ pemraxOop (*boxUnsigned32)(pemraxUInt value);
  /*  53 */ pemraxUInt (*unboxUnsigned32)(pemraxOop object);
  /*  54 */ pemraxOop (*charTableOop)(void);
  /*  55 */ pemraxOop (*displayFormOop)(void);
  /*  56 */ pemraxOop (*falseOop)(void);
  /*  57 */ pemraxOop (*nilOop)(void);
  /*  58 */ pemraxOop (*trueOop)(void);
  /*  59 */ pemraxOop (*arrayClass)(void);
  /*  60 */ pemraxOop (*formBitsClass)(void);
  /*  61 */ pemraxOop (*byteArrayClass)(void);
  /*  62 */ pemraxOop (*characterClass)(void);
  /*  63 */ pemraxOop (*floatClass)(void);
  /*  64 */ pemraxOop (*largePositiveIntegerClass)(void);
  /*  65 */ pemraxOop (*pointClass)(void);
  /*  66 */ pemraxOop (*semaphoreClass)(void);
  /*  67 */ pemraxOop (*smallIntegerClass)(void);
  /*  68 */ pemraxOop (*stringClass)(void);
  /*  69 */ pemraxOop (*cloneObject)(pemraxOop object);
  /*  70 */ pemraxOop (*newInstanceOf)(pemraxOop classOop, pemraxInt indexableSize);
  /*  71 */ pemraxOop (*makePointObject)(pemraxInt x, pemraxInt y);
  /*  72 */ pemraxOop (*popRemapStack)(void);
  /*  73 */ pemraxInt (*pushRemapStack)(pemraxOop object);
  /*  74 */ pemraxInt (*becomeBothWays)(pemraxOop array1, pemraxOop array2);
  /*  75 */ pemraxUInt (*swapWordBytes)(pemraxUInt word);
  /*  76 */ pemraxInt (*lastPrimitiveFailed)(void);
  /*  77 */ pemraxInt (*showWholeDisplay)(void);
  /*  78 */ pemraxInt (*fullGarbageCollect)(void);
  /*  79 */ pemraxInt (*incrementalGarbageCollect)(void);
  /*  80 */ pemraxInt (*primitiveFailAlways)(void);
  /*  81 */ pemraxInt (*proxyShowDisplayArea)(pemraxOop form, pemraxInt left, pemraxInt top, pemraxInt right, pemraxInt bottom);
  /*  82 */ pemraxInt (*signalExternalSemaphore)(pemraxInt index);
  /*  83 */ pemraxInt (*failUnless)(pemraxInt flag);
  /*  84 */ pemraxOop (*proxyFirstSlotOf)(pemraxOop object);
  /*  85 */ void* (*compilerHookTable)(void);
  /*  86 */ pemraxInt (*setCompilerHooksActive)(pemraxInt flag);
  /*  87 */ pemraxInt (*bitBltLoadFrom)(pemraxOop bitBlt);
  /*  88 */ pemraxInt (*bitBltCopyBits)(void);
  /*  89 */ pemraxInt (*bitBltCopyBitsFromToAt)(pemraxInt startX, pemraxInt stopX, pemraxInt y);
  /*  90 */ pemraxOop (*largeNegativeIntegerClass)(void);
  /*  91 */ pemraxOop (*signed32ToObject)(pemraxInt value);
  /*  92 */ pemraxInt (*objectToSigned32)(pemraxOop object);
  /*  93 */ pemraxInt (*isSameOrSubclass)(pemraxOop classOop, pemraxOop ancestor);
  /*  94 */ pemraxOop (*proxyPrimitiveMethod)(void);
  /*  95 */ pemraxOop (*ffiAddressClass)(void);
  /*  96 */ pemraxOop (*ffiDataClass)(void);
  /*  97 */ pemraxOop (*ffiFunctionClass)(void);
  /*  98 */ pemraxOop (*ffiLibraryClass)(void);
  /*  99 */ pemraxOop (*ffiStructureClass)(void);
  /* 100 */ void* (*proxyLoadModuleCounted)(const char* name, pemraxInt length);
  /* 101 */ void* (*proxyFindSymbolCounted)(const char* name, pemraxInt length, void* library);
  /* 102 */ pemraxInt (*isInsideHeap)(const void* address);
  /* 103 */ void* (*loadFunctionFromModule)(const char* function, const char* module);
  /* 104 */ pemraxInt (*proxyMillisecondTime)(void);
  /* 105 */ pemraxOop (*boxUnsigned64)(pemraxUInt low, pemraxUInt high);
  /* 106 */ uint64_t (*unboxUnsigned64)(pemraxOop object);
  /* 107 */ pemraxOop (*signed64ToObject)(int64_t value);
  /* 108 */ int64_t (*objectToSigned64)(pemraxOop object);
  /* 109 */ pemraxInt (*isPlainArrayFormat)(pemraxOop object);
  /* 110 */ pemraxInt (*requestPollSoon)(void);
  /* 111 */ pemraxOop (*slotWord32)(pemraxInt index, pemraxOop object);
  /* 112 */ pemraxInt (*sessionIdentifier)(void);
  /* 113 */ pemraxInt (*copyFileNameString)(char* destination, const char* source, pemraxInt length, pemraxInt flag);
  /* 114 */ pemraxInt (*hostIsBigEndian)(void);
};
/* Lets C code write PemraxProxy without the struct keyword, as C++ already allows. */
typedef struct PemraxProxy PemraxProxy;

/* The entry points the loader looks up in a module (an external library exports them by these
 * names, undecorated). getModuleName and the last three are optional. */
typedef const char* (*PemraxGetModuleNameFunction)(void);
/* The record is passed by pointer, so a module that wants to use it in its primitives has to keep
   that pointer: a PemraxPrimitiveFunction receives no arguments. The result tells whether the
   module accepts the proxy, and the answer of pemraxProxyAcceptable can be returned as it is. */
typedef pemraxInt (*PemraxSetInterpreterFunction)(struct PemraxProxy* proxy);
typedef pemraxInt (*PemraxInitialiseModuleFunction)(void);
/* Takes no arguments, so whatever has to be released must be reachable from the module's own
   variables. */
typedef pemraxInt (*PemraxShutdownModuleFunction)(void);
/* Receives a module's name as a C string. A module that holds pointers obtained through
   loadFunctionFromModule can compare the name and drop those that belong to it, since code in an
   unloaded library can no longer be called. */
typedef void (*PemraxModuleUnloadedFunction)(const char* moduleName);
/* A named primitive: no arguments, everything through the proxy. */
typedef void (*PemraxPrimitiveFunction)(void);

/* What every setInterpreter decides: accept major version 1 from minor version 7 on. */
static inline int pemraxProxyAcceptable(struct PemraxProxy* proxy) {
  /* The order of the tests matters: null is ruled out before the first call, and the minor version
     is asked for only once the major one matches. Major must be equal but minor may be higher,
     because appended slots leave the known ones in place. So 1.7 and 1.9 are accepted, and 1.6 and
     2.7 are refused. Only slots 0 and 1 are called, so the test needs nothing else of the record
     to match. */
  return proxy != NULL && proxy->proxyMajorVersion() == pemraxProxyMajorVersion &&
         proxy->proxyMinorVersion() >= pemraxProxyMinorVersion;
}

/* The layout is the interface: every slot at its fixed offset. */
#ifdef __cplusplus
#define PEMRAX_LAYOUT_CHECK(condition, message) static_assert(condition, message)
#else
/* C11 spells the assertion as a keyword of its own, which needs no include. The macro gives both
   languages one form for the checks below and is undefined after them, so that it does not leak
   into files that include this header. */
#define PEMRAX_LAYOUT_CHECK(condition, message) _Static_assert(condition, message)
#endif
/* Catches what the offset checks cannot: a member added after the last one, or padding at the end.
   With 4-byte function pointers the record is 460 bytes, with 8-byte ones 920. */
PEMRAX_LAYOUT_CHECK(sizeof(struct PemraxProxy) == pemraxProxySlotCount * sizeof(void (*)(void)),
                    "the proxy is 115 function pointers");
/* Each of these lines ties a member's name to its number. Many neighbours share one signature, so
   two swapped declarations would still compile at every call, and only these checks would notice.
   They compare positions alone: a changed parameter or result type passes them, although it breaks
   existing modules just as surely. */
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, proxyMinorVersion) == 0 * sizeof(void (*)(void)), "slot 0");
/* Together with slot 0 this is what a module calls before it knows whether the rest of the record
   suits it, so these two places have to hold across versions. */
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, proxyMajorVersion) == 1 * sizeof(void (*)(void)), "slot 1");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, popStackItems) == 2 * sizeof(void (*)(void)), "slot 2");
/* The count covers the receiver as well as the arguments. With two arguments the receiver lies at
   depth 2 and the arguments at depths 1 and 0, so dropThenPush(3, answer) removes all three and
   leaves the answer in their place. */
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, dropThenPush) == 3 * sizeof(void (*)(void)), "slot 3");
/* The push functions in slots 4 to 7 take no count of items to drop. A primitive that answers
   through one of them has to pop its receiver and arguments first; popping afterwards would remove
   the answer too. */
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, proxyPushObject) == 4 * sizeof(void (*)(void)), "slot 4");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, proxyPushBoolean) == 5 * sizeof(void (*)(void)), "slot 5");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, proxyPushFloat) == 6 * sizeof(void (*)(void)), "slot 6");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, proxyPushSmallInteger) == 7 * sizeof(void (*)(void)), "slot 7");
/* A failed read answers 0.0, which is also a valid Float, so the value alone cannot show the
   failure. */
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, stackFloatAt) == 8 * sizeof(void (*)(void)), "slot 8");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, stackSmallIntegerAt) == 9 * sizeof(void (*)(void)), "slot 9");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, stackObjectAt) == 10 * sizeof(void (*)(void)), "slot 10");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, stackWordAt) == 11 * sizeof(void (*)(void)), "slot 11");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, methodArgCountOf) == 12 * sizeof(void (*)(void)), "slot 12");
/* Answers a raw address into the object, as slots 15, 21 and 22 also do. The remap stack keeps
   oops up to date, not such addresses, so after anything that may allocate the pointer must be
   fetched again from the object. */
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, bodyPointerOf) == 13 * sizeof(void (*)(void)), "slot 13");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, payloadByteCount) == 14 * sizeof(void (*)(void)), "slot 14");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, fetchBodyPointerOf) == 15 * sizeof(void (*)(void)), "slot 15");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, classOfOop) == 16 * sizeof(void (*)(void)), "slot 16");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, fetchFloatSlot) == 17 * sizeof(void (*)(void)), "slot 17");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, fetchSmallIntegerSlot) == 18 * sizeof(void (*)(void)), "slot 18");
/* Index first, then object. Slots 20 and 111 have exactly this signature. */
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, slotValue) == 19 * sizeof(void (*)(void)), "slot 19");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, slotWordAtOld) == 20 * sizeof(void (*)(void)), "slot 20");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, slotsStart) == 21 * sizeof(void (*)(void)), "slot 21");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, indexableStart) == 22 * sizeof(void (*)(void)), "slot 22");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, methodLiteralAt) == 23 * sizeof(void (*)(void)), "slot 23");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, methodLiteralCount) == 24 * sizeof(void (*)(void)), "slot 24");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, currentArgumentCount) == 25 * sizeof(void (*)(void)), "slot 25");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, currentPrimitiveIndex) == 26 * sizeof(void (*)(void)), "slot 26");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, methodPrimitiveIndexOf) == 27 * sizeof(void (*)(void)), "slot 27");
/* Takes an address such as bodyPointerOf answers, not an oop; slotCountOf in the next slot takes
   the object itself. */
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, bodyElementCount) == 28 * sizeof(void (*)(void)), "slot 28");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, slotCountOf) == 29 * sizeof(void (*)(void)), "slot 29");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, proxyIndexedAt) == 30 * sizeof(void (*)(void)), "slot 30");
/* Object first, then index, as in slots 30 and 32 to the extent they take both, but the reverse of
   slots 33 and 34. Storing v at index 2 is proxyIndexedAtPut(o, 2, v) here and
   storePointerField(2, o, v) there, and the compiler accepts either order in both. */
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, proxyIndexedAtPut) == 31 * sizeof(void (*)(void)), "slot 31");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, proxyIndexedSize) == 32 * sizeof(void (*)(void)), "slot 32");
/* The value is a plain C integer, not a tagged one, whereas storePointerField takes an oop. */
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, storeSmallIntegerField) == 33 * sizeof(void (*)(void)), "slot 33");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, storePointerField) == 34 * sizeof(void (*)(void)), "slot 34");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, chainHasClassNamed) == 35 * sizeof(void (*)(void)), "slot 35");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, classIsNamed) == 36 * sizeof(void (*)(void)), "slot 36");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, hasByteFormat) == 37 * sizeof(void (*)(void)), "slot 37");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, hasFloatClass) == 38 * sizeof(void (*)(void)), "slot 38");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, hasIndexableFormat) == 39 * sizeof(void (*)(void)), "slot 39");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, isSmallIntegerOop) == 40 * sizeof(void (*)(void)), "slot 40");
/* An oop is 32 bits wide and has to tell integers from references, so a tagged SmallInteger cannot
   hold every pemraxInt. This is the test to make before boxSmallInt; signed32ToObject in slot 91
   takes a full 32-bit value. */
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, fitsSmallInteger) == 41 * sizeof(void (*)(void)), "slot 41");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, hasPointerFormat) == 42 * sizeof(void (*)(void)), "slot 42");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, hasWeakFormat) == 43 * sizeof(void (*)(void)), "slot 43");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, hasWordFormat) == 44 * sizeof(void (*)(void)), "slot 44");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, hasWordOrByteFormat) == 45 * sizeof(void (*)(void)), "slot 45");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, truthValueOf) == 46 * sizeof(void (*)(void)), "slot 46");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, smallIntValueChecked) == 47 * sizeof(void (*)(void)), "slot 47");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, boxFloat) == 48 * sizeof(void (*)(void)), "slot 48");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, unboxFloat) == 49 * sizeof(void (*)(void)), "slot 49");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, boxSmallInt) == 50 * sizeof(void (*)(void)), "slot 50");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, unboxSmallInt) == 51 * sizeof(void (*)(void)), "slot 51");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, boxUnsigned32) == 52 * sizeof(void (*)(void)), "slot 52");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, unboxUnsigned32) == 53 * sizeof(void (*)(void)), "slot 53");
/* The well-known objects and classes are functions rather than constants because these objects can
   move like others. An oop read from one of them before an allocation has to be read again after
   it. */
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, charTableOop) == 54 * sizeof(void (*)(void)), "slot 54");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, displayFormOop) == 55 * sizeof(void (*)(void)), "slot 55");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, falseOop) == 56 * sizeof(void (*)(void)), "slot 56");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, nilOop) == 57 * sizeof(void (*)(void)), "slot 57");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, trueOop) == 58 * sizeof(void (*)(void)), "slot 58");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, arrayClass) == 59 * sizeof(void (*)(void)), "slot 59");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, formBitsClass) == 60 * sizeof(void (*)(void)), "slot 60");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, byteArrayClass) == 61 * sizeof(void (*)(void)), "slot 61");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, characterClass) == 62 * sizeof(void (*)(void)), "slot 62");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, floatClass) == 63 * sizeof(void (*)(void)), "slot 63");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, largePositiveIntegerClass) == 64 * sizeof(void (*)(void)), "slot 64");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, pointClass) == 65 * sizeof(void (*)(void)), "slot 65");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, semaphoreClass) == 66 * sizeof(void (*)(void)), "slot 66");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, smallIntegerClass) == 67 * sizeof(void (*)(void)), "slot 67");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, stringClass) == 68 * sizeof(void (*)(void)), "slot 68");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, cloneObject) == 69 * sizeof(void (*)(void)), "slot 69");
/* Both the class and any other oop held in a C variable may be out of date once this returns,
   since creating an object can move the rest. */
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, newInstanceOf) == 70 * sizeof(void (*)(void)), "slot 70");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, makePointObject) == 71 * sizeof(void (*)(void)), "slot 71");
/* The remap stack gives oops back in reverse order: after pushing a and then b, the first pop
   answers b and the second a. Assign the popped value to the variable, because the old one may
   point to where the object used to be, and match every push with a pop on each path, failures
   included. */
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, popRemapStack) == 72 * sizeof(void (*)(void)), "slot 72");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, pushRemapStack) == 73 * sizeof(void (*)(void)), "slot 73");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, becomeBothWays) == 74 * sizeof(void (*)(void)), "slot 74");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, swapWordBytes) == 75 * sizeof(void (*)(void)), "slot 75");
/* Test this after reading the arguments and before popping or storing anything, because a failing
   primitive has to leave the stack as it found it. */
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, lastPrimitiveFailed) == 76 * sizeof(void (*)(void)), "slot 76");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, showWholeDisplay) == 77 * sizeof(void (*)(void)), "slot 77");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, fullGarbageCollect) == 78 * sizeof(void (*)(void)), "slot 78");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, incrementalGarbageCollect) == 79 * sizeof(void (*)(void)), "slot 79");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, primitiveFailAlways) == 80 * sizeof(void (*)(void)), "slot 80");
/* The edges come as left, top, right, bottom. The host's ioShowDisplayBits, as the draw benchmark
   calls it, takes left, right, top, bottom: a whole 1024 x 768 display is 0, 0, 1024, 768 here and
   0, 1024, 0, 768 there. */
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, proxyShowDisplayArea) == 81 * sizeof(void (*)(void)), "slot 81");
/* Takes an index, not a Semaphore object, so the caller has no oop to keep up to date between
   signals. */
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, signalExternalSemaphore) == 82 * sizeof(void (*)(void)), "slot 82");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, failUnless) == 83 * sizeof(void (*)(void)), "slot 83");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, proxyFirstSlotOf) == 84 * sizeof(void (*)(void)), "slot 84");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, compilerHookTable) == 85 * sizeof(void (*)(void)), "slot 85");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, setCompilerHooksActive) == 86 * sizeof(void (*)(void)), "slot 86");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, bitBltLoadFrom) == 87 * sizeof(void (*)(void)), "slot 87");
/* Has no parameters, so what it copies is state held on the machine's side and not passed by the
   caller. bitBltLoadFrom in the slot before is the one of the three that takes the BitBlt object. */
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, bitBltCopyBits) == 88 * sizeof(void (*)(void)), "slot 88");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, bitBltCopyBitsFromToAt) == 89 * sizeof(void (*)(void)), "slot 89");
/* Lies apart from the other class functions in slots 59 to 68. Moving it beside
   largePositiveIntegerClass would shift every slot in between. */
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, largeNegativeIntegerClass) == 90 * sizeof(void (*)(void)), "slot 90");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, signed32ToObject) == 91 * sizeof(void (*)(void)), "slot 91");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, objectToSigned32) == 92 * sizeof(void (*)(void)), "slot 92");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, isSameOrSubclass) == 93 * sizeof(void (*)(void)), "slot 93");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, proxyPrimitiveMethod) == 94 * sizeof(void (*)(void)), "slot 94");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, ffiAddressClass) == 95 * sizeof(void (*)(void)), "slot 95");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, ffiDataClass) == 96 * sizeof(void (*)(void)), "slot 96");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, ffiFunctionClass) == 97 * sizeof(void (*)(void)), "slot 97");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, ffiLibraryClass) == 98 * sizeof(void (*)(void)), "slot 98");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, ffiStructureClass) == 99 * sizeof(void (*)(void)), "slot 99");
/* The name comes with its length, which suits the bytes of a Smalltalk String, as these have no
   terminating zero. The same holds for slot 101, where the library pointer comes last. */
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, proxyLoadModuleCounted) == 100 * sizeof(void (*)(void)), "slot 100");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, proxyFindSymbolCounted) == 101 * sizeof(void (*)(void)), "slot 101");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, isInsideHeap) == 102 * sizeof(void (*)(void)), "slot 102");
/* No lengths are passed, so both names have to be zero-terminated C strings. The function comes
   first and the module second, and as both have the same type, swapping them compiles. */
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, loadFunctionFromModule) == 103 * sizeof(void (*)(void)), "slot 103");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, proxyMillisecondTime) == 104 * sizeof(void (*)(void)), "slot 104");
/* Takes the value as two 32-bit halves, the low one first: 0x0000000100000002 is passed as (2, 1).
   The other 64-bit functions, slots 106 to 108, pass or answer it whole. */
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, boxUnsigned64) == 105 * sizeof(void (*)(void)), "slot 105");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, unboxUnsigned64) == 106 * sizeof(void (*)(void)), "slot 106");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, signed64ToObject) == 107 * sizeof(void (*)(void)), "slot 107");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, objectToSigned64) == 108 * sizeof(void (*)(void)), "slot 108");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, isPlainArrayFormat) == 109 * sizeof(void (*)(void)), "slot 109");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, requestPollSoon) == 110 * sizeof(void (*)(void)), "slot 110");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, slotWord32) == 111 * sizeof(void (*)(void)), "slot 111");
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, sessionIdentifier) == 112 * sizeof(void (*)(void)), "slot 112");
/* Destination first, as with memcpy. The call carries one length and no separate size for the
   destination, so the caller has to provide enough room. */
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, copyFileNameString) == 113 * sizeof(void (*)(void)), "slot 113");
/* The last slot. A new one goes after it as number 115, with its own line here,
   pemraxProxySlotCount at 116 and the minor version raised, and nothing above it moves. */
PEMRAX_LAYOUT_CHECK(offsetof(struct PemraxProxy, hostIsBigEndian) == 114 * sizeof(void (*)(void)), "slot 114");
#undef PEMRAX_LAYOUT_CHECK

#ifdef __cplusplus
}
#endif

#endif /* PEMRAX_PROXY_H */
