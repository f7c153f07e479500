/* A module outside the machine, written against include/pemraxProxy.h alone, as any external
 * module would be. Its primitives exercise every slot of the proxy and answer what they observe,
 * so the tests (C-level, and an image through primitive 117) can compare that with what the
 * machine knows. Built several times with different PROBE_* definitions for the loader's cases:
 *   PROBE_NAME             the name the module answers from getModuleName
 *   PROBE_ACCEPTS          0: setInterpreter refuses every proxy
 *   PROBE_SHUTDOWN_ANSWER  0: shutdownModule refuses to let the module go
 *   PROBE_MARKER           what primitiveWhoAmI answers, to tell libraries of one name apart
 *   PROBE_BITBLT           also export the three BitBlt functions and primitiveCopyBits
 *   PROBE_SECURITY         also export secHasFileAccess and secCanRenameImage, answering
 *                          PROBE_SECURITY - 1, and the five socket hooks (refusing as
 *                          probeSocketRefusals says)
 *   PROBE_SECURITY_FILES   also export the file module's ten hooks: every name holding
 *                          "forbidden" is refused, and file access can be switched off
 *   PROBE_MATRIX           also export primitiveIsIdentity (an old name maps to it)
 *   PROBE_FFI              also export primitiveCallout (primitive 120 forwards to it)
 */
#ifndef _WIN32
#define _POSIX_C_SOURCE 200809L  /* nanosleep, clock_gettime */
#endif
#include <string.h>

#include "pemraxProxy.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <time.h>
#endif

#ifdef _WIN32
#define PROBE_EXPORT __declspec(dllexport)
#else
#define PROBE_EXPORT __attribute__((visibility("default")))
#endif

#ifndef PROBE_NAME
#define PROBE_NAME "PemraxProbe 1 (test)"
#endif
#ifndef PROBE_ACCEPTS
#define PROBE_ACCEPTS 1
#endif
#ifndef PROBE_SHUTDOWN_ANSWER
#define PROBE_SHUTDOWN_ANSWER 1
#endif
#ifndef PROBE_MARKER
#define PROBE_MARKER 1
#endif

static struct PemraxProxy* vm;

/* Counters the tests read through the library's symbols. */
PROBE_EXPORT int probeInitialiseCount, probeShutdownCount, probeSetInterpreterCount;
PROBE_EXPORT int probeShutdownAnswer = PROBE_SHUTDOWN_ANSWER;
PROBE_EXPORT char probeLastUnloaded[64];
/* The raw answer of the last check that was meant to fail (as a double, whatever its type). */
PROBE_EXPORT double probeLastFailureAnswer = -1;

/* ---- the module interface ------------------------------------------------------------------ */

PROBE_EXPORT const char* getModuleName(void) { return PROBE_NAME; }

PROBE_EXPORT pemraxInt setInterpreter(struct PemraxProxy* proxy) {
  probeSetInterpreterCount++;
  if (!PROBE_ACCEPTS || !pemraxProxyAcceptable(proxy)) return 0;
  vm = proxy;
  return 1;
}

PROBE_EXPORT pemraxInt initialiseModule(void) {
  probeInitialiseCount++;
  return 1;
}

PROBE_EXPORT pemraxInt shutdownModule(void) {
  probeShutdownCount++;
  return probeShutdownAnswer;
}

PROBE_EXPORT void moduleUnloaded(const char* name) {
  strncpy(probeLastUnloaded, name, sizeof probeLastUnloaded - 1);
}

/* ---- helpers ------------------------------------------------------------------------------- */

/* An Array of n elements, filled from values; the values are on the remap stack meanwhile. */
static pemraxOop newArray(const pemraxOop* values, int n) {
  int i;
  pemraxOop array;
  for (i = 0; i < n; i++) vm->pushRemapStack(values[i]);
  array = vm->newInstanceOf(vm->arrayClass(), n);
  for (i = n - 1; i >= 0; i--) vm->storePointerField(i, array, vm->popRemapStack());
  return array;
}

static void answer(pemraxOop value) { vm->dropThenPush(vm->currentArgumentCount() + 1, value); }

static pemraxOop small(pemraxInt value) { return vm->boxSmallInt(value); }

/* The bytes of a String argument as a C string (at most 255 bytes). */
static int stringArgument(pemraxInt depth, char* buffer) {
  pemraxOop s = vm->stackObjectAt(depth);
  pemraxInt n;
  if (vm->lastPrimitiveFailed() || !vm->hasWordOrByteFormat(s) || vm->hasWordFormat(s)) return 0;
  n = vm->slotCountOf(s);
  if (n > 255) return 0;
  vm->copyFileNameString(buffer, (const char*)vm->bodyPointerOf(s), n, 0);
  return 1;
}

static void fail(void) { vm->primitiveFailAlways(); }

/* ---- primitives ---------------------------------------------------------------------------- */

PROBE_EXPORT void primitiveWhoAmI(void) { answer(small(PROBE_MARKER)); }

PROBE_EXPORT void primitiveAnswerSeven(void) { answer(small(7)); }

/* An address no program owns (read from a variable, so the compiler cannot see the fault coming). */
static volatile uintptr_t nowhereAddress = 16;

/* A write to it: how the host's crash path looks from outside. */
PROBE_EXPORT void primitiveCrash(void) {
  *(volatile int*)nowhereAddress = 1;
  answer(small(0));
}

/* A read of it. */
PROBE_EXPORT void primitiveCrashRead(void) { answer(small(*(volatile int*)nowhereAddress)); }

/* 1.0 / 0.0 with the zero-divide exception unmasked, on the x87 unit and in SSE2: the host's filter
 * must resume each; answers what the division left (the control words are put back after). */
PROBE_EXPORT void primitiveDivideByZeroX87(void) {
  unsigned short saved, unmasked;
  static const double zero = 0.0;
  double result;
  __asm__ volatile("fnstcw %0" : "=m"(saved));
  unmasked = (unsigned short)(saved & ~0x04);
  __asm__ volatile("fldcw %0" : : "m"(unmasked));
  __asm__ volatile("fld1\n\tfdivl %1\n\tfstpl %0" : "=m"(result) : "m"(zero));  /* the fault is at the store */
  __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(saved));
  answer(vm->boxFloat(result));
}

PROBE_EXPORT void primitiveDivideByZeroSSE(void) {
  unsigned int saved, unmasked;
  static volatile double zero = 0.0;
  double result = 1.0, divisor = zero;
  __asm__ volatile("stmxcsr %0" : "=m"(saved));
  unmasked = saved & ~0x200u;
  __asm__ volatile("ldmxcsr %0" : : "m"(unmasked));
  __asm__ volatile("divsd %1, %0" : "+x"(result) : "x"(divisor));
  __asm__ volatile("ldmxcsr %0" : : "m"(saved));
  answer(vm->boxFloat(result));
}

/* receiver primitiveVersions -> {minor. major. bigEndian} */
PROBE_EXPORT void primitiveVersions(void) {
  pemraxOop values[3];
  values[0] = small(vm->proxyMinorVersion());
  values[1] = small(vm->proxyMajorVersion());
  values[2] = small(vm->hostIsBigEndian());
  answer(newArray(values, 3));
}

/* receiver primitiveStackReads: anInteger with: aFloat with: anObject
 * -> {anInteger. aFloat * 2. anObject. receiver. argumentCount. primitiveIndex. methodArgCount.
 *     literalCount. literal 0. methodPrimitiveIndex. primitiveMethod} */
PROBE_EXPORT void primitiveStackReads(void) {
  pemraxInt i = vm->stackSmallIntegerAt(2);
  double f = vm->stackFloatAt(1);
  pemraxOop o = vm->stackObjectAt(0), method = vm->proxyPrimitiveMethod(), values[11];
  if (vm->lastPrimitiveFailed()) return;
  values[0] = small(i);
  values[1] = vm->boxFloat(f * 2);
  values[2] = o;
  values[3] = vm->stackWordAt(3);
  values[4] = small(vm->currentArgumentCount());
  values[5] = small(vm->currentPrimitiveIndex());
  values[6] = small(vm->methodArgCountOf(method));
  values[7] = small(vm->methodLiteralCount(method));
  values[8] = vm->methodLiteralAt(0, method);
  values[9] = small(vm->methodPrimitiveIndexOf(method));
  values[10] = method;
  answer(newArray(values, 11));
}

/* receiver primitivePush: kind with: anInteger — each push slot once:
 * 0 the object, 1 a Boolean of it, 2 the Float anInteger / 4, 3 the SmallInteger. */
PROBE_EXPORT void primitivePush(void) {
  pemraxInt kind = vm->stackSmallIntegerAt(1);
  pemraxOop value = vm->stackWordAt(0);
  if (vm->lastPrimitiveFailed()) return;
  vm->popStackItems(3);
  switch (kind) {
    case 0: vm->proxyPushObject(value); break;
    case 1: vm->proxyPushBoolean(vm->isSmallIntegerOop(value) ? vm->unboxSmallInt(value) : 0); break;
    case 2: vm->proxyPushFloat(vm->unboxSmallInt(value) / 4.0); break;
    default: vm->proxyPushSmallInteger(vm->unboxSmallInt(value)); break;
  }
}

/* receiver primitiveDescribe: anObject -> {class. slotCountOf. payloadByteCount. indexedSize.
 *   flags (bit k: byte, float class, indexable, SmallInteger, pointer, weak, word, word-or-byte,
 *   plain array). slotsStart - oop. indexableStart - oop. bodyElementCount or -1. inside heap} */
PROBE_EXPORT void primitiveDescribe(void) {
  pemraxOop o = vm->stackWordAt(0), values[9];
  pemraxInt flags = 0, small0 = vm->isSmallIntegerOop(o);
  flags |= vm->hasByteFormat(o) << 0;
  flags |= vm->hasFloatClass(o) << 1;
  flags |= (small0 ? 0 : vm->hasIndexableFormat(o)) << 2;
  flags |= small0 << 3;
  flags |= vm->hasPointerFormat(o) << 4;
  flags |= vm->hasWeakFormat(o) << 5;
  flags |= vm->hasWordFormat(o) << 6;
  flags |= vm->hasWordOrByteFormat(o) << 7;
  flags |= vm->isPlainArrayFormat(o) << 8;
  values[0] = vm->classOfOop(o);
  values[1] = small(vm->slotCountOf(o));
  values[2] = small(vm->payloadByteCount(o));
  values[3] = small(small0 ? -1 : vm->proxyIndexedSize(o));
  values[4] = small(flags);
  values[5] = small(small0 ? -1 : (pemraxInt)((char*)vm->slotsStart(o) - (char*)(uintptr_t)o));
  values[6] = small(small0 ? -1 : (pemraxInt)((char*)vm->indexableStart(o) - (char*)(uintptr_t)o));
  values[7] = small(vm->hasWordOrByteFormat(o) ? vm->bodyElementCount(vm->bodyPointerOf(o)) : -1);
  values[8] = small(small0 ? -1 : vm->isInsideHeap(vm->slotsStart(o)));
  answer(newArray(values, 9));
}

/* receiver primitiveFields: anObject at: index -> {slot 19. slot 20. slot 111. first slot.
 *   body pointer of that field's object - its oop, or -1} */
PROBE_EXPORT void primitiveFields(void) {
  pemraxOop o = vm->stackObjectAt(1), values[5], field;
  pemraxInt index = vm->stackSmallIntegerAt(0);
  if (vm->lastPrimitiveFailed()) return;
  field = vm->slotValue(index, o);
  values[0] = field;
  values[1] = vm->slotWordAtOld(index, o);
  values[2] = vm->slotWord32(index, o);
  values[3] = vm->proxyFirstSlotOf(o);
  values[4] = small(vm->hasWordOrByteFormat(field)
                        ? (pemraxInt)((char*)vm->fetchBodyPointerOf(index, o) - (char*)(uintptr_t)field)
                        : -1);
  answer(newArray(values, 5));
}

/* receiver primitiveSlotNumbers: anObject -> {fetchSmallIntegerSlot 0. fetchFloatSlot 1 * 2} */
PROBE_EXPORT void primitiveSlotNumbers(void) {
  pemraxOop o = vm->stackObjectAt(0), values[2];
  pemraxInt i;
  double f;
  if (vm->lastPrimitiveFailed()) return;
  i = vm->fetchSmallIntegerSlot(0, o);
  f = vm->fetchFloatSlot(1, o);
  if (vm->lastPrimitiveFailed()) return;
  values[0] = small(i);
  values[1] = vm->boxFloat(f * 2);
  answer(newArray(values, 2));
}

/* receiver primitiveRoundTrip: kind with: aNumber — through a pair of conversion slots:
 * 0 unsigned 32, 1 signed 32, 2 unsigned 64, 3 signed 64, 4 Float (doubled), 5 SmallInteger
 * (checked), 6 truth value (answers 0/1), 7 fitsSmallInteger of the SmallInteger. */
PROBE_EXPORT void primitiveRoundTrip(void) {
  pemraxInt kind = vm->stackSmallIntegerAt(1);
  pemraxOop x = vm->stackWordAt(0), result = 0;
  if (vm->lastPrimitiveFailed()) return;
  switch (kind) {
    case 0: { pemraxUInt v = vm->unboxUnsigned32(x); if (!vm->lastPrimitiveFailed()) result = vm->boxUnsigned32(v); break; }
    case 1: { pemraxInt v = vm->objectToSigned32(x); if (!vm->lastPrimitiveFailed()) result = vm->signed32ToObject(v); break; }
    case 2: {
      uint64_t v = vm->unboxUnsigned64(x);
      if (!vm->lastPrimitiveFailed()) result = vm->boxUnsigned64((pemraxUInt)v, (pemraxUInt)(v >> 32));
      break;
    }
    case 3: { int64_t v = vm->objectToSigned64(x); if (!vm->lastPrimitiveFailed()) result = vm->signed64ToObject(v); break; }
    case 4: { double v = vm->unboxFloat(x); if (!vm->lastPrimitiveFailed()) result = vm->boxFloat(v * 2); break; }
    case 5: { pemraxInt v = vm->smallIntValueChecked(x); if (!vm->lastPrimitiveFailed()) result = small(v); break; }
    case 6: { pemraxInt v = vm->truthValueOf(x); if (!vm->lastPrimitiveFailed()) result = small(v); break; }
    default: result = small(vm->fitsSmallInteger(vm->unboxSmallInt(x) * 2)); break;
  }
  if (vm->lastPrimitiveFailed()) return;
  answer(result);
}

/* receiver primitiveSpecialObjects -> the getters' answers in slot order 54-68, 90, 95-99 */
PROBE_EXPORT void primitiveSpecialObjects(void) {
  pemraxOop values[21];
  values[0] = vm->charTableOop();
  values[1] = vm->displayFormOop();
  values[2] = vm->falseOop();
  values[3] = vm->nilOop();
  values[4] = vm->trueOop();
  values[5] = vm->arrayClass();
  values[6] = vm->formBitsClass();
  values[7] = vm->byteArrayClass();
  values[8] = vm->characterClass();
  values[9] = vm->floatClass();
  values[10] = vm->largePositiveIntegerClass();
  values[11] = vm->pointClass();
  values[12] = vm->semaphoreClass();
  values[13] = vm->smallIntegerClass();
  values[14] = vm->stringClass();
  values[15] = vm->largeNegativeIntegerClass();
  values[16] = vm->ffiAddressClass();
  values[17] = vm->ffiDataClass();
  values[18] = vm->ffiFunctionClass();
  values[19] = vm->ffiLibraryClass();
  values[20] = vm->ffiStructureClass();
  answer(newArray(values, 21));
}

/* receiver primitiveAllocate: aClass size: n -> {a new instance. a clone of the argument class's
 * first instance... (a clone of the new instance). a Point n@(n+1)} */
PROBE_EXPORT void primitiveAllocate(void) {
  pemraxOop cls = vm->stackObjectAt(1), instance, clone, point, values[3];
  pemraxInt n = vm->stackSmallIntegerAt(0);
  if (vm->lastPrimitiveFailed()) return;
  instance = vm->newInstanceOf(cls, n);
  vm->pushRemapStack(instance);
  clone = vm->cloneObject(instance);
  vm->pushRemapStack(clone);
  point = vm->makePointObject(n, n + 1);
  values[2] = point;
  values[1] = vm->popRemapStack();
  values[0] = vm->popRemapStack();
  answer(newArray(values, 3));
}

/* receiver primitiveKeepAcross: anObject full: aBoolean — holds anObject and a new ByteArray of
 * 3 bytes (1 2 3) on the remap stack across a full (or young) collection requested through the
 * proxy -> {anObject as it is now. the ByteArray. remap position of the first push} */
PROBE_EXPORT void primitiveKeepAcross(void) {
  pemraxOop o = vm->stackWordAt(1), bytes, values[3];
  pemraxInt full = vm->truthValueOf(vm->stackWordAt(0)), position;
  unsigned char* body;
  if (vm->lastPrimitiveFailed()) return;
  position = vm->pushRemapStack(o);
  bytes = vm->newInstanceOf(vm->byteArrayClass(), 3);
  body = (unsigned char*)vm->bodyPointerOf(bytes);
  body[0] = 1, body[1] = 2, body[2] = 3;
  vm->pushRemapStack(bytes);
  if (full) vm->fullGarbageCollect(); else vm->incrementalGarbageCollect();
  values[1] = vm->popRemapStack();
  values[0] = vm->popRemapStack();
  values[2] = small(position);
  answer(newArray(values, 3));
}

/* receiver primitiveStore: kind into: anObject at: index value: v — 0 storeSmallIntegerField of
 * v (a SmallInteger, doubled first so that 2^29 leaves 31 bits), 1 storePointerField, 2 indexed
 * at:put: (1-based) -> the indexed at: or the slot afterwards */
PROBE_EXPORT void primitiveStore(void) {
  pemraxInt kind = vm->stackSmallIntegerAt(3), index = vm->stackSmallIntegerAt(1);
  pemraxOop o = vm->stackObjectAt(2), v = vm->stackWordAt(0);
  if (vm->lastPrimitiveFailed()) return;
  switch (kind) {
    case 0: probeLastFailureAnswer = vm->storeSmallIntegerField(index, o, vm->unboxSmallInt(v) * 2); break;
    case 1: vm->storePointerField(index, o, v); break;
    default: vm->proxyIndexedAtPut(o, index, v); break;
  }
  if (vm->lastPrimitiveFailed()) return;
  answer(kind == 2 ? vm->proxyIndexedAt(o, index) : vm->slotValue(index, o));
}

/* receiver primitiveAt: anObject index: i -> proxyIndexedAt (fails as at: does) */
PROBE_EXPORT void primitiveAt(void) {
  pemraxOop o = vm->stackObjectAt(1), result;
  pemraxInt index = vm->stackSmallIntegerAt(0);
  if (vm->lastPrimitiveFailed()) return;
  result = vm->proxyIndexedAt(o, index);
  probeLastFailureAnswer = result;
  if (vm->lastPrimitiveFailed()) return;
  answer(result);
}

/* receiver primitiveNames: anObject name: aString ancestor: aClass
 * -> {chainHasClassNamed. classIsNamed. isSameOrSubclass of the object's class} */
PROBE_EXPORT void primitiveNames(void) {
  char name[256];
  pemraxOop o = vm->stackWordAt(2), ancestor = vm->stackWordAt(0), values[3];
  if (!stringArgument(1, name)) { fail(); return; }
  values[0] = small(vm->chainHasClassNamed(o, name));
  values[1] = small(vm->classIsNamed(o, name));
  values[2] = small(vm->isSameOrSubclass(vm->classOfOop(o), ancestor));
  answer(newArray(values, 3));
}

/* receiver primitiveFind: function in: module -> {loadFunctionFromModule found. library handle
 * from proxyLoadModuleCounted non-null. symbol found through proxyFindSymbolCounted} */
PROBE_EXPORT void primitiveFind(void) {
  char function[256], module[256];
  void* library;
  pemraxOop values[3];
  if (!stringArgument(1, function) || !stringArgument(0, module)) { fail(); return; }
  values[0] = small(vm->loadFunctionFromModule(function, module) != NULL);
  library = vm->proxyLoadModuleCounted(module, (pemraxInt)strlen(module));
  values[1] = small(library != NULL);
  values[2] = small(vm->proxyFindSymbolCounted(function, (pemraxInt)strlen(function), library) != NULL);
  answer(newArray(values, 3));
}

/* receiver primitiveMisc: aWord -> {swapWordBytes of it (unsigned). millisecond clock fits 30
 * bits. session id non-zero. signalExternalSemaphore 0 (ignored). failUnless 1 answer} */
PROBE_EXPORT void primitiveMisc(void) {
  pemraxUInt word = vm->unboxUnsigned32(vm->stackWordAt(0));
  pemraxInt clock = vm->proxyMillisecondTime();
  pemraxOop values[5];
  if (vm->lastPrimitiveFailed()) return;
  values[0] = vm->boxUnsigned32(vm->swapWordBytes(word));
  values[1] = small(clock >= 0 && clock <= 0x3FFFFFFF);
  values[2] = small(vm->sessionIdentifier() != 0);
  values[3] = small(vm->signalExternalSemaphore(0));
  values[4] = small(vm->failUnless(1));
  answer(newArray(values, 5));
}

/* receiver primitiveSignal: index -> queues external semaphore index, forces a check */
PROBE_EXPORT void primitiveSignal(void) {
  pemraxInt index = vm->stackSmallIntegerAt(0), count;
  if (vm->lastPrimitiveFailed()) return;
  count = vm->signalExternalSemaphore(index);
  vm->requestPollSoon();
  answer(small(count));
}

/* receiver primitiveMustFail: k with: x — one operation that has to fail on x; its answer goes to
 * probeLastFailureAnswer and the primitive fails with the stack as it was.
 *   0 stackObjectAt of a SmallInteger   1 stackSmallIntegerAt of x   2 stackFloatAt of x
 *   3 bodyPointerOf x                   4 bodyElementCount of x's first field
 *   5 truthValueOf x                    6 unboxFloat x    7 unboxUnsigned32 x
 *   8 objectToSigned32 x                9 unboxUnsigned64 x   10 objectToSigned64 x
 *   11 smallIntValueChecked x           12 failUnless 0   13 primitiveFailAlways
 *   14 becomeBothWays of x with x (nil with nil is refused: 0, and no failure)
 *   15 showWholeDisplay (it never fails: there to show that)
 *   16 proxyShowDisplayArea of x over (0, 0)-(1, 1), with x the display and not a Form
 *   17 compilerHookTable, 18 setCompilerHooksActive(0) (both answer, neither fails)
 *   19-21 the slots whose features are not built: bitBltLoadFrom, bitBltCopyBits,
 *   bitBltCopyBitsFromToAt;  22 bodyElementCount of the address x */
PROBE_EXPORT void primitiveMustFail(void) {
  pemraxInt k = vm->stackSmallIntegerAt(1);
  pemraxOop x = vm->stackWordAt(0);
  double a = 0;
  if (vm->lastPrimitiveFailed()) return;
  switch (k) {
    case 0: a = vm->stackObjectAt(1); break;
    case 1: a = vm->stackSmallIntegerAt(0); break;
    case 2: a = vm->stackFloatAt(0); break;
    case 3: a = (double)(uintptr_t)vm->bodyPointerOf(x); break;
    case 4: a = vm->bodyElementCount(vm->slotsStart(x)); break;
    case 5: a = vm->truthValueOf(x); break;
    case 6: a = vm->unboxFloat(x); break;
    case 7: a = vm->unboxUnsigned32(x); break;
    case 8: a = vm->objectToSigned32(x); break;
    case 9: a = (double)vm->unboxUnsigned64(x); break;
    case 10: a = (double)vm->objectToSigned64(x); break;
    case 11: a = vm->smallIntValueChecked(x); break;
    case 12: a = vm->failUnless(0); break;
    case 13: a = vm->primitiveFailAlways(); break;
    case 14: a = vm->becomeBothWays(x, x); break;
    case 15: a = vm->showWholeDisplay(); break;
    case 16: a = vm->proxyShowDisplayArea(x, 0, 0, 1, 1); break;
    case 17: a = (double)(uintptr_t)vm->compilerHookTable(); break;
    case 18: a = vm->setCompilerHooksActive(0); break;
    case 19: a = vm->bitBltLoadFrom(x); break;
    case 20: a = vm->bitBltCopyBits(); break;
    case 21: a = vm->bitBltCopyBitsFromToAt(0, 1, 2); break;
    default: a = vm->bodyElementCount((void*)(uintptr_t)vm->unboxSmallInt(x)); break;
  }
  probeLastFailureAnswer = a;
  if (!vm->lastPrimitiveFailed()) answer(small(-1)); /* did not fail: the test sees -1 */
}

/* receiver primitiveShowArea: form left: l top: t right: r bottom: b -> what proxy slot 81 answers,
 * failing when it failed; with no arguments, slot 77 (the whole display), answering 77. */
PROBE_EXPORT void primitiveShowArea(void) {
  pemraxInt shown;
  if (vm->currentArgumentCount() == 0) {
    vm->showWholeDisplay();
    if (!vm->lastPrimitiveFailed()) answer(small(77));
    return;
  }
  if (vm->currentArgumentCount() != 5) {
    fail();
    return;
  }
  shown = vm->proxyShowDisplayArea(vm->stackWordAt(4), vm->stackSmallIntegerAt(3), vm->stackSmallIntegerAt(2),
                                   vm->stackSmallIntegerAt(1), vm->stackSmallIntegerAt(0));
  if (!vm->lastPrimitiveFailed()) answer(small(shown));
}

/* receiver primitiveLastFailureAnswer -> probeLastFailureAnswer truncated to a SmallInteger */
PROBE_EXPORT void primitiveLastFailureAnswer(void) { answer(small((pemraxInt)probeLastFailureAnswer)); }

/* receiver primitiveLastUnloaded -> the name the last moduleUnloaded call gave, as a String */
PROBE_EXPORT void primitiveLastUnloaded(void) {
  pemraxInt n = (pemraxInt)strlen(probeLastUnloaded);
  pemraxOop s = vm->newInstanceOf(vm->stringClass(), n);
  memcpy(vm->bodyPointerOf(s), probeLastUnloaded, (size_t)n);
  answer(s);
}

/* ---- a thread that signals, as a socket's or a sound card's would -------------------------- */

typedef pemraxInt (*SignalFromThreadFunction)(pemraxInt index);
static SignalFromThreadFunction signalFromThread;
static volatile pemraxInt signallerIndex, signallerCount, signallerSent, signallerDelayMs;
static volatile long long signalledAtMicroseconds;  /* just before the last signal */

static long long microsecondClock(void) {
#ifdef _WIN32
  LARGE_INTEGER t, f;
  QueryPerformanceCounter(&t);
  QueryPerformanceFrequency(&f);
  return (long long)(t.QuadPart / (f.QuadPart / 1000000 ? f.QuadPart / 1000000 : 1));
#else
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
#endif
}
#ifdef _WIN32
static HANDLE signaller;
#else
static pthread_t signaller;
#endif
static int signallerRunning;

static void pauseMicroseconds(long us) {
#ifdef _WIN32
  Sleep((DWORD)(us / 1000 ? us / 1000 : 1));
#else
  struct timespec t = {us / 1000000, (us % 1000000) * 1000L};
  nanosleep(&t, NULL);
#endif
}

/* None may be dropped at 500 queued: the answer of each signal is the length of the list it
 * joined, and from 400 on the pause before the next one doubles (to 100 ms), so a busy machine
 * that leaves the interpreter unscheduled for a while still drains the list first. */
static void signalAll(void) {
  pemraxInt i;
  long pause = 200;
#ifdef _WIN32
  Sleep((DWORD)signallerDelayMs);
#else
  struct timespec delay = {signallerDelayMs / 1000, (signallerDelayMs % 1000) * 1000000L};
  nanosleep(&delay, NULL);
#endif
  for (i = 0; i < signallerCount; i++) {
    signalledAtMicroseconds = microsecondClock();
    if (signalFromThread(signallerIndex) >= 400) {
      pauseMicroseconds(pause);
      if (pause < 100000) pause *= 2;
    } else {
      pause = 200;
    }
    signallerSent++;
  }
}

#ifdef _WIN32
static DWORD WINAPI signallerMain(LPVOID unused) { (void)unused; signalAll(); return 0; }
#else
static void* signallerMain(void* unused) { (void)unused; signalAll(); return NULL; }
#endif

static void startSignaller(pemraxInt index, pemraxInt count, pemraxInt delayMs) {
  signalFromThread = (SignalFromThreadFunction)vm->loadFunctionFromModule("signalSemaphoreFromThread", "");
  if (signalFromThread == NULL) { fail(); return; }
  signallerIndex = index;
  signallerCount = count;
  signallerDelayMs = delayMs;
  signallerSent = 0;
#ifdef _WIN32
  signaller = CreateThread(NULL, 0, signallerMain, NULL, 0, NULL);
  if (signaller == NULL) { fail(); return; }
#else
  if (pthread_create(&signaller, NULL, signallerMain, NULL) != 0) { fail(); return; }
#endif
  signallerRunning = 1;
  vm->popStackItems(2);
}

/* receiver primitiveStartSignaller: index count: n — a thread signals external semaphore index
 * n times through the host's signalSemaphoreFromThread; answers the receiver */
PROBE_EXPORT void primitiveStartSignaller(void) {
  pemraxInt index = vm->stackSmallIntegerAt(1), count = vm->stackSmallIntegerAt(0);
  if (vm->lastPrimitiveFailed() || signallerRunning) { fail(); return; }
  startSignaller(index, count, 0);
}

/* receiver primitiveSignalLater: index after: ms — a thread signals external semaphore index once,
 * ms milliseconds from now; answers the receiver */
PROBE_EXPORT void primitiveSignalLater(void) {
  pemraxInt index = vm->stackSmallIntegerAt(1), delayMs = vm->stackSmallIntegerAt(0);
  if (vm->lastPrimitiveFailed() || signallerRunning || delayMs < 0 || delayMs > 60000) { fail(); return; }
  startSignaller(index, 1, delayMs);
}

/* receiver primitiveMicrosecondsSinceSignal -> microseconds since the signaller's last signal */
PROBE_EXPORT void primitiveMicrosecondsSinceSignal(void) {
  answer(small((pemraxInt)(microsecondClock() - signalledAtMicroseconds)));
}

/* receiver primitiveJoinSignaller -> how many signals the thread sent */
PROBE_EXPORT void primitiveJoinSignaller(void) {
  if (!signallerRunning) { fail(); return; }
#ifdef _WIN32
  WaitForSingleObject(signaller, INFINITE);
  CloseHandle(signaller);
#else
  pthread_join(signaller, NULL);
#endif
  signallerRunning = 0;
  answer(small(signallerSent));
}

/* ---- threads that log, as a socket's or a sound card's do ------------------------------------ */

typedef int (*PrintfFunction)(const char* format, ...);
#define maxLoggers 8
static PrintfFunction hostPrintf;
static volatile pemraxInt loggerLines;
static int loggerCount;
#ifdef _WIN32
static HANDLE loggers[maxLoggers];
#else
static pthread_t loggers[maxLoggers];
#endif

static void logLines(int thread) {
  pemraxInt i;
  for (i = 1; i <= loggerLines; i++) hostPrintf("thread %d line %d of the probe's logger\n", thread, (int)i);
}

#ifdef _WIN32
static DWORD WINAPI loggerMain(LPVOID thread) { logLines((int)(intptr_t)thread); return 0; }
#else
static void* loggerMain(void* thread) { logLines((int)(intptr_t)thread); return NULL; }
#endif

/* receiver primitiveStartLoggers: threads lines: n — each thread prints n lines "thread T line L of
 * the probe's logger" (T from 1) through the host's printf; answers the receiver */
PROBE_EXPORT void primitiveStartLoggers(void) {
  pemraxInt threads = vm->stackSmallIntegerAt(1), lines = vm->stackSmallIntegerAt(0);
  int i;
  if (vm->lastPrimitiveFailed() || loggerCount || threads < 1 || threads > maxLoggers || lines < 0) { fail(); return; }
  hostPrintf = (PrintfFunction)vm->loadFunctionFromModule("printf", "");
  if (hostPrintf == NULL) { fail(); return; }
  loggerLines = lines;
  for (i = 0; i < threads; i++) {
#ifdef _WIN32
    loggers[i] = CreateThread(NULL, 0, loggerMain, (LPVOID)(intptr_t)(i + 1), 0, NULL);
    if (loggers[i] == NULL) break;
#else
    if (pthread_create(&loggers[i], NULL, loggerMain, (void*)(intptr_t)(i + 1)) != 0) break;
#endif
    loggerCount++;
  }
  vm->popStackItems(2);
}

/* receiver primitiveLogLines: n — the calling thread (the interpreter's) prints n lines "thread 0
 * line L of the probe's logger"; answers the receiver */
PROBE_EXPORT void primitiveLogLines(void) {
  pemraxInt lines = vm->stackSmallIntegerAt(0), i;
  PrintfFunction print = (PrintfFunction)vm->loadFunctionFromModule("printf", "");
  if (vm->lastPrimitiveFailed() || lines < 0 || print == NULL) { fail(); return; }
  for (i = 1; i <= lines; i++) print("thread 0 line %d of the probe's logger\n", (int)i);
  vm->popStackItems(1);
}

/* receiver primitiveJoinLoggers -> how many threads ran */
PROBE_EXPORT void primitiveJoinLoggers(void) {
  int i, count = loggerCount;
  for (i = 0; i < count; i++) {
#ifdef _WIN32
    WaitForSingleObject(loggers[i], INFINITE);
    CloseHandle(loggers[i]);
#else
    pthread_join(loggers[i], NULL);
#endif
  }
  loggerCount = 0;
  answer(small(count));
}

/* ---- counting compiler hooks ----------------------------------------------------------------- */
/* probeInstallCountingHooks fills the machine's compiler hook table (proxy slot 85) with hooks that
 * count their calls and keep the arguments of the last one; the tests switch the hooks on (slot 86)
 * around one event at a time. Entry k is the k-th pointer from the table's address. */
PROBE_EXPORT int probeHookCalls[15];
PROBE_EXPORT pemraxInt probeHookArguments[15][2];

static void counted(int k, pemraxInt a, pemraxInt b) {
  probeHookCalls[k]++;
  probeHookArguments[k][0] = a;
  probeHookArguments[k][1] = b;
}
static void hookNone1(void) { counted(1, 0, 0); }
static void hookOop2(pemraxOop method) { counted(2, (pemraxInt)method, 0); }
static void hookInt3(pemraxInt full) { counted(3, full, 0); }
static void hookRange4(pemraxOop start, pemraxOop end) { counted(4, (pemraxInt)start, (pemraxInt)end); }
static void hookNone5(void) { counted(5, 0, 0); }
static void hookTwo6(pemraxOop from, pemraxOop to) { counted(6, (pemraxInt)from, (pemraxInt)to); }
static void hookNone7(void) { counted(7, 0, 0); }
static void hookNone8(void) { counted(8, 0, 0); }
static void hookNone9(void) { counted(9, 0, 0); }
static void hookTwo14(pemraxOop message, pemraxOop arguments) { counted(14, (pemraxInt)message, (pemraxInt)arguments); }

PROBE_EXPORT void probeInstallCountingHooks(void) {
  void (**table)(void) = (void (**)(void))vm->compilerHookTable();
  table[1] = hookNone1;
  table[2] = (void (*)(void))hookOop2;
  table[3] = (void (*)(void))hookInt3;
  table[4] = (void (*)(void))hookRange4;
  table[5] = hookNone5;
  table[6] = (void (*)(void))hookTwo6;
  table[7] = hookNone7;
  table[8] = hookNone8;
  table[9] = hookNone9;
  table[14] = (void (*)(void))hookTwo14;
  memset(probeHookCalls, 0, sizeof probeHookCalls);
}

PROBE_EXPORT pemraxInt probeSetHooksActive(pemraxInt flag) { return vm->setCompilerHooksActive(flag); }

#ifdef PROBE_BITBLT
/* Stand-ins for the BitBlt module's functions, so the proxy's three BitBlt slots find them. */
PROBE_EXPORT pemraxInt loadBitBltFrom(pemraxOop bitBlt) { return vm->isSmallIntegerOop(bitBlt) ? 11 : 12; }
PROBE_EXPORT pemraxInt copyBits(void) { return 21; }
PROBE_EXPORT pemraxInt copyBitsFromtoat(pemraxInt startX, pemraxInt stopX, pemraxInt y) {
  return startX * 100 + stopX * 10 + y;
}
/* The old primitive 96 reaches this through the obsolete table. */
PROBE_EXPORT void primitiveCopyBits(void) { answer(small(96)); }
/* receiver primitiveBitBlt -> {loadBitBltFrom 3. copyBits. copyBitsFromtoat 1 2 3} */
PROBE_EXPORT void primitiveBitBlt(void) {
  pemraxOop values[3];
  values[0] = small(vm->bitBltLoadFrom(small(3)));
  values[1] = small(vm->bitBltCopyBits());
  values[2] = small(vm->bitBltCopyBitsFromToAt(1, 2, 3));
  if (vm->lastPrimitiveFailed()) return;
  answer(newArray(values, 3));
}
#endif

#ifdef PROBE_MATRIX
PROBE_EXPORT void primitiveIsIdentity(void) { answer(small(23)); }
#endif

#ifdef PROBE_FFI
PROBE_EXPORT void primitiveCallout(void) { answer(small(120)); }
#endif

#ifdef PROBE_SECURITY
PROBE_EXPORT pemraxInt secHasFileAccess(void) { return PROBE_SECURITY - 1; }
PROBE_EXPORT pemraxInt secCanRenameImage(void) { return PROBE_SECURITY - 1; }
/* The socket hooks: bit k of probeSocketRefusals set refuses hook k (create, connect, listen,
 * access; 1 << 4 counts the disable calls in probeSocketDisables instead). All refuse at first. */
PROBE_EXPORT int probeSocketRefusals = 0xF, probeSocketDisables;
PROBE_EXPORT pemraxInt secCanCreateSocketOfType(pemraxInt netType, pemraxInt socketType) {
  (void)netType, (void)socketType;
  return !(probeSocketRefusals & 1);
}
PROBE_EXPORT pemraxInt secCanConnectToPort(pemraxInt address, pemraxInt port) {
  (void)address, (void)port;
  return !(probeSocketRefusals & 2);
}
PROBE_EXPORT pemraxInt secCanListenOnPort(pemraxInt socket, pemraxInt port) {
  (void)socket, (void)port;
  return !(probeSocketRefusals & 4);
}
PROBE_EXPORT pemraxInt secHasSocketAccess(void) { return !(probeSocketRefusals & 8); }
PROBE_EXPORT pemraxInt secDisableSocketAccess(void) {
  probeSocketDisables++;
  probeSocketRefusals |= 0xF;
  return 1;
}
#endif

#ifdef PROBE_SECURITY_FILES
/* A sandbox stand-in for the file module: it refuses every name that holds "forbidden". */
static pemraxInt probeFileAccess = 1;
static pemraxInt allowedName(const char* name, pemraxInt length) {
  static const char word[] = "forbidden";
  pemraxInt i, n = (pemraxInt)(sizeof word - 1);
  for (i = 0; i + n <= length; i++)
    if (memcmp(name + i, word, (size_t)n) == 0) return 0;
  return 1;
}
PROBE_EXPORT pemraxInt secCanOpenFileOfSizeWritable(const char* name, pemraxInt length, pemraxInt writable) {
  (void)writable;
  return allowedName(name, length);
}
PROBE_EXPORT pemraxInt secCanDeleteFileOfSize(const char* name, pemraxInt length) { return allowedName(name, length); }
PROBE_EXPORT pemraxInt secCanRenameFileOfSize(const char* name, pemraxInt length) { return allowedName(name, length); }
PROBE_EXPORT pemraxInt secCanCreatePathOfSize(const char* name, pemraxInt length) { return allowedName(name, length); }
PROBE_EXPORT pemraxInt secCanDeletePathOfSize(const char* name, pemraxInt length) { return allowedName(name, length); }
PROBE_EXPORT pemraxInt secCanListPathOfSize(const char* name, pemraxInt length) { return allowedName(name, length); }
PROBE_EXPORT pemraxInt secCanGetFileTypeOfSize(const char* name, pemraxInt length) { return allowedName(name, length); }
PROBE_EXPORT pemraxInt secCanSetFileTypeOfSize(const char* name, pemraxInt length) { return allowedName(name, length); }
PROBE_EXPORT pemraxInt secHasFileAccess(void) { return probeFileAccess; }
PROBE_EXPORT pemraxInt secDisableFileAccess(void) {
  probeFileAccess = 0;
  return 1;
}
#endif
