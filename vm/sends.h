// The send machinery shared by the interpreter loop and the out-of-line send path: the method
// cache and the at-cache as records, the inline probes the loop uses, the context free lists and
// the helpers that activate methods and return from them.
#pragma once
#include "gc.h"
#include "interpreter.h"

// ---- method cache -----------------------------------------------------------------------------
constexpr usqInt methodCacheEntries = 512;
constexpr usqInt methodCacheMask = methodCacheEntries - 1;

// What an activation in a small context reads from its method's header, each field ready to be
// loaded or stored as it is: the argument count (255 for a method that needs a large context or
// whose counts do not fit its frame, and for a non-method: the out-of-line activation takes
// those), the temporaries after the arguments (nil at the start), the pc of the first bytecode,
// and the new context's pc and stack pointer as SmallInteger words. The method cache keeps it
// beside the method; primitive 69 empties the entries of a method whose new header changes it.
// In a cache entry whose method has a primitive, the argument count says none and the nil count
// says instead what the send runs (cachedFrameOfMethod): a quick primitive (whose index less 256
// is then in initialPC), another primitive called at once, or the general path. A byte of its own:
// read from the same byte, the activation's test of the argument count would take a register.
struct MethodFrame {
  uint8_t argCount;
  uint8_t nilCount;
  uint16_t initialPC;
  uint16_t boxedInitialPC;
  uint16_t boxedTempCount;
};
constexpr bool operator==(const MethodFrame& a, const MethodFrame& b) {
  return a.argCount == b.argCount && a.nilCount == b.nilCount && a.initialPC == b.initialPC &&
         a.boxedInitialPC == b.boxedInitialPC && a.boxedTempCount == b.boxedTempCount;
}
constexpr bool operator!=(const MethodFrame& a, const MethodFrame& b) { return !(a == b); }

struct MethodCacheEntry {
  oop selector;  // 0: the entry is empty
  oop classOop;
  oop method;
  sqInt primitiveIndex;
  oop reserved;  // kept nil
  PrimitiveFunction function;
  MethodFrame frame;  // cachedFrameOfMethod, so that a cached send does not decode the header
};  // 32 bytes an entry

// ---- at-cache: 0-7 serve reads, 8-15 writes ---------------------------------------------------
constexpr usqInt atCacheEntries = 16;
constexpr usqInt atCacheWriteBase = 8;
constexpr usqInt atCacheStringFlag = 16;  // added to the format of an entry the string variants filled

struct AtCacheEntry {
  oop object;  // 0: the entry is empty
  usqInt size;
  usqInt format;
  usqInt fixedFields;
  // Worked out when the entry is filled, for the inline paths of 192 and 193, which take a
  // SmallInteger index 2i + 1 as it is tagged: for the pointer formats twice the size, so that i
  // is in range exactly when index - 3 < pointerSpan (unsigned), else 0; and the offset from the
  // object's address to element i's slot at twice the tagged index.
  usqInt pointerSpan;
  sqInt elementOffset;
  usqInt unused[2];  // 32 bytes an entry: a line's offset is its oop shifted and masked
};
static_assert(sizeof(AtCacheEntry) == 32, "an at-cache line is 32 bytes");

// Debug switches exist in the native test build (the sanitizer build) only.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool debugSwitchesBuilt = true;
#else
constexpr bool debugSwitchesBuilt = false;
#endif

extern "C" {
extern MethodCacheEntry methodCache[methodCacheEntries];
extern AtCacheEntry atCache[atCacheEntries];

sqInt fillAtCacheEntry(oop object, sqInt entry, sqInt stringFlag);   // 0 when refused
oop cachedIndexedFetch(oop object, sqInt index, sqInt entry);       // 0 when it fails; may allocate
sqInt cachedIndexedStore(oop object, sqInt index, oop value, sqInt entry);  // 0 when not storable

void loadActiveProcessContext(void);
sqInt checkStackDepthAfterPrimitive(sqInt delta, sqInt primitiveIndex, sqInt argCount);

// Debug switches of the native test build: empty the method cache before every send
// (PEMRAX_FLUSH_CACHE_EVERY_SEND=1); count bytecodes and sends, which the quit primitive prints
// (PEMRAX_COUNT_BYTECODES=1) for the benchmarks' rates.
extern bool flushCacheEverySend;
extern uint64_t debugBytecodeCount, debugSendCount;
}

inline usqInt atCacheReadEntryFor(oop object) { return (object >> 2) & 7; }
inline usqInt atCacheWriteEntryFor(oop object) { return atCacheWriteBase + ((object >> 2) & 7); }

// No sound image has a class chain this long; a longer one has a cycle in it. Every walk up a
// superclass chain stops after this many steps, at nil, or at a superclass that is not a class.
constexpr int maxClassChainLength = 4096;

// The class of any oop, as the send path needs it.
[[gnu::always_inline]] inline oop fetchClassOf(oop object) {
  if (isIntegerObject(object)) return fetchPointer(fmt::soClassSmallInteger, specialObjectsOop);
  usqInt header = longAt(object);
  if ((header & fmt::compactClassMask) == 0) return longAt(object - 4) & ~static_cast<usqInt>(fmt::typeMask);
  return fetchPointer(fmt::compactIndexOfHeader(header) - 1, fetchPointer(fmt::soCompactClasses, specialObjectsOop));
}

// The three probes of (selector, class), in order; 0 on a miss.
[[gnu::always_inline]] inline MethodCacheEntry* probeMethodCache(oop selector, oop classOop) {
  // ((hash >> k) & mask) entries of 32 bytes, as byte offsets: one shift and one mask each
  static_assert(sizeof(MethodCacheEntry) == 32, "the offsets below count 32-byte entries");
  constexpr usqInt offsetMask = methodCacheMask * sizeof(MethodCacheEntry);
  auto at = [](usqInt offset) {
    return reinterpret_cast<MethodCacheEntry*>(reinterpret_cast<char*>(methodCache) + offset);
  };
  usqInt hash = selector ^ classOop;
  MethodCacheEntry* entry = at((hash << 2) & offsetMask);
  if (entry->selector == selector && entry->classOop == classOop) return entry;
  entry = at((hash << 1) & offsetMask);
  if (entry->selector == selector && entry->classOop == classOop) return entry;
  entry = at(hash & offsetMask);
  if (entry->selector == selector && entry->classOop == classOop) return entry;
  return nullptr;
}

// Quick primitives answer without a context: 256 self, 257-259 true false nil, 260-263 the
// integers -1..2, 264-519 an instance variable.
constexpr sqInt firstQuickPrimitive = 256, lastQuickPrimitive = 519, firstQuickSlotLoad = 264;
inline bool isQuickPrimitiveIndex(sqInt index) {
  return static_cast<usqInt>(index - firstQuickPrimitive) <= lastQuickPrimitive - firstQuickPrimitive;
}
inline oop quickPrimitiveResult(sqInt index, oop receiverOop) {
  if (index >= firstQuickSlotLoad) return fetchPointer(index - firstQuickSlotLoad, receiverOop);  // the commonest
  switch (index) {
    case 256: return receiverOop;
    case 257: return trueObj;
    case 258: return falseObj;
    case 259: return nilObj;
    default: return fmt::boxSmallInt(index - 261);
  }
}

// The primitive a found method runs: 248 for a non-method, none above the table.
inline sqInt primitiveIndexOfFoundMethod(oop found) {
  if (isIntegerObject(found) || !isCompiledMethod(found)) return 248;
  usqInt index = primitiveIndexOf(found);
  return index > fmt::maxPrimitiveIndex ? 0 : static_cast<sqInt>(index);
}


constexpr uint8_t notASmallFrame = 0xFF;
// The frame of a method of this header in a context of either size.
constexpr MethodFrame frameOfHeader(usqInt header) {
  usqInt args = fmt::argCountOfMethodHeader(header), temps = fmt::tempCountOfMethodHeader(header);
  usqInt pc = static_cast<usqInt>(initialPCOfHeader(header));
  return MethodFrame{static_cast<uint8_t>(args), static_cast<uint8_t>(temps > args ? temps - args : 0),
                     static_cast<uint16_t>(pc), static_cast<uint16_t>(2 * pc + 1), static_cast<uint16_t>(2 * temps + 1)};
}
constexpr MethodFrame smallFrameOfHeader(usqInt header) {
  MethodFrame frame = frameOfHeader(header);
  if (fmt::largeContextOfMethodHeader(header) || !methodHeaderFitsFrame(header)) frame.argCount = notASmallFrame;
  return frame;
}
inline MethodFrame smallFrameOfMethod(oop m) {
  return isIntegerObject(m) || !isCompiledMethod(m) ? MethodFrame{notASmallFrame, 0, 0, 0, 0}
                                                    : smallFrameOfHeader(methodHeaderOf(m));
}
// The frame a cache entry keeps. A method with a primitive never says an argument count, so that
// the send's one test of it also tells that no primitive runs first; its nil count says
// quickPrimitiveFrame for a quick primitive, calledPrimitiveFrame for any other that a cached send
// may call at once (the block evaluation, which may enter the block in place, takes the general
// path).
constexpr uint8_t quickPrimitiveFrame = 0xFF, calledPrimitiveFrame = 0xFE;
inline MethodFrame cachedFrameOfMethod(oop m, sqInt primitiveIndex) {
  MethodFrame frame = smallFrameOfMethod(m);
  if (primitiveIndex == 0) return frame;
  frame.argCount = notASmallFrame;
  if (isQuickPrimitiveIndex(primitiveIndex)) {
    frame.nilCount = quickPrimitiveFrame;
    frame.initialPC = static_cast<uint16_t>(primitiveIndex - firstQuickPrimitive);
  } else {
    frame.nilCount = primitiveIndex == blockValuePrimitive ? 0 : calledPrimitiveFrame;
  }
  return frame;
}
// Change the primitive a cache entry runs (the named-primitive dispatch binds its function late),
// with the frame that says so.
inline void setCacheEntryPrimitive(MethodCacheEntry* entry, sqInt primitiveIndex, PrimitiveFunction fn) {
  entry->primitiveIndex = primitiveIndex;
  entry->function = fn;
  entry->frame = cachedFrameOfMethod(entry->method, primitiveIndex);
}
// The answer of a quick primitive to receiverOop, from its cache entry's frame.
[[gnu::always_inline]] inline oop quickPrimitiveResultOfFrame(const MethodFrame& frame, oop receiverOop) {
  return quickPrimitiveResult(static_cast<sqInt>(frame.initialPC) + firstQuickPrimitive, receiverOop);
}

// Fill a fresh or recycled method context for a send whose receiver stands at receiverAddress on
// the sender's stack, followed by its arguments. Slot 4 is left as it is (nil in every method
// context).
[[gnu::always_inline]] inline void initialiseMethodContext(oop context, oop sender, oop newMethod, const MethodFrame& frame,
                                                           usqInt receiverAddress, sqInt argCount) {
  storePointerUnchecked(fmt::ctxSender, context, sender);
  storePointerUnchecked(fmt::ctxPC, context, frame.boxedInitialPC);
  storePointerUnchecked(fmt::ctxStackPointer, context, frame.boxedTempCount);
  storePointerUnchecked(fmt::ctxMethod, context, newMethod);
  usqInt slot = context + 4 + fmt::ctxReceiver * 4;
  switch (argCount) {  // the receiver, then the arguments; most sends have few
    case 2: longAtPut(slot + 8, longAt(receiverAddress + 8)); [[fallthrough]];
    case 1: longAtPut(slot + 4, longAt(receiverAddress + 4)); [[fallthrough]];
    case 0: longAtPut(slot, longAt(receiverAddress)); break;
    default:
      for (sqInt i = 0; i <= argCount; i++) longAtPut(slot + i * 4, longAt(receiverAddress + i * 4));
  }
  if (usqInt nils = frame.nilCount) {
    slot += (argCount + 1) * 4;
    oop nil = nilObj;
    do {
      longAtPut(slot, nil);
      slot += 4;
    } while (--nils);
  }
}

// Count down the interrupt check. Other threads only ever store 0 or a negative number here; a
// relaxed load and store keeps the hot path free of a locked instruction. A store from another
// thread that falls between our load and store is lost, but that only delays the check until the
// countdown runs out by itself, which it does about once a millisecond.
// On x86 the decrement is one unlocked subtract from memory and a branch on its flags, which a
// relaxed load and store do not compile to; the lost-store reasoning is the same.
[[gnu::always_inline]] inline bool countDownPollReachedZero() {
#if defined(__i386__) || defined(__x86_64__)
  static_assert(sizeof(std::atomic<sqInt>) == sizeof(sqInt), "the countdown is a plain word");
  bool reachedZero;
  asm volatile("subl $1, %0" : "+m"(*reinterpret_cast<sqInt*>(&pollCountdown)), "=@ccle"(reachedZero));
  return reachedZero;
#else
  sqInt next = pollCountdown.load(std::memory_order_relaxed) - 1;
  pollCountdown.store(next, std::memory_order_relaxed);
  return next <= 0;
#endif
}

// ---- contexts ------------------------------------------------------------------------------------

// The active context may hand a value back to target: target is another context the machine can
// run with one more item on its stack (a context that is its own sender has returned already).
inline bool canReturnInto(oop target) {
  oop home, m;
  return target != activeContext &&
         (contextIsPlainlyEnterable(target, 1, home, m) || contextIsEnterable(target, 1));
}

// An old context not yet in the root table.
inline bool contextNeedsRemembering(oop context) { return isOld(context) && (longAt(context) & fmt::rootBit) == 0; }
// Enter an old context in the root table once, so that stores into it need no barrier.
inline void rememberContext(oop context) {
  if (contextNeedsRemembering(context)) rememberIfOld(context);
}

// A context that a return leaves: its sender and pc are cleared (it has returned), and while no
// context may have escaped since the last activations, a young method context of a standard size
// goes back on its free list.
[[gnu::always_inline]] inline void retireReturnedContext(oop context) {
  oop nil = nilObj;  // once: the compiler must assume the stores below could change it
  storePointerUnchecked(fmt::ctxPC, context, nil);
  if (--recyclableContextCount < 0) {  // it was 0 (it never goes below): a context may have escaped
    recyclableContextCount = 0;
    storePointerUnchecked(fmt::ctxSender, context, nil);
    return;
  }
  // a recycled context's sender slot links its free list instead
  if (!isYoung(context) || !recycleContext(context)) storePointerUnchecked(fmt::ctxSender, context, nil);
}

extern "C" {
// The slow half of every return: dead senders, unwind marks, non-local returns. Works on the
// process-wide registers; answers true when it has instead set up a send (currentSelector,
// argumentCount and the stack) that the caller must perform.
bool returnValueTo(oop value, oop target);
// A send found a method whose argument count differs or whose frame is too small: the machine
// stops rather than write past the context.
[[noreturn]] void refuseActivation(void);
// Where a super send in this method starts its lookup: the superclass of the class held by the
// method's last literal (an association); nil when the method holds no such thing.
oop superclassOfMethodClass(oop compiledMethod);
// A send of currentSelector with argumentCount arguments, entirely out of line.
void sendFromRegisters(void);
void sendSelectorFromRegisters(oop selector, sqInt argCount);
}
