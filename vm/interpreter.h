// Interpreter registers, context load/store, the stack operations every primitive uses, and the
// send path's entry points.
#pragma once
#include <atomic>
#include "contexts.h"
#include "objectMemory.h"

typedef void (*PrimitiveFunction)(void);

extern "C" {

// ---- registers (process-wide; the loop keeps the first three in locals) -----------------------
extern usqInt instructionPointer;  // address of the last fetched bytecode byte
extern usqInt stackPointer;        // address of the slot holding the top of the stack
extern oop activeContext, homeContext, method, receiver;
extern oop currentSelector, lookupClass, receiverClass, foundMethod, foundInClass;
extern sqInt argumentCount, currentPrimitive;
extern PrimitiveFunction primitiveFunction;
extern sqInt recyclableContextCount;

// ---- interrupt countdown: other threads store 0 or a negative number into it ------------------
extern std::atomic<sqInt> pollCountdown;
extern sqInt pollCountdownReset, pollIntervalMs, lastPollTick, lastPumpTick;

// ---- the loop and activation ---------------------------------------------------------------------
void interpretBytecodes(void);
void activateNewMethod(void);
sqInt byteAtInstructionPointer(void);
void storeContextRegisters(oop context);
void loadContextRegisters(oop context);
void resetInterpreterRegisters(void);  // every oop register := nil (start-up)

// ---- sends, lookup and caches --------------------------------------------------------------------
void lookupSelectorInClass(oop classOop);
void lookupInMethodCache(oop classOop);
void cacheFoundMethod(void);
void runFoundMethod(void);
void packMessageForLookupFailure(oop classOop);
void rewriteCacheEntry(oop selector, oop classOop, sqInt primitiveIndex, PrimitiveFunction fn);
void rewriteCacheEntryWithHandler(oop selector, oop classOop, sqInt primitiveIndex);
void flushMethodCache(void);       // whole method cache and the at-cache
void flushMethodCacheForMethod(oop compiledMethod);
void flushMethodCacheForSelector(oop selector);
void flushAtCache(void);
// The collector's flush: entries naming an object in [start, end), and the whole at-cache.
void flushMethodCacheEntriesInRange(usqInt start, usqInt end);
void indexedReadViaCache(sqInt stringFlag);
void indexedWriteViaCache(sqInt stringFlag);
sqInt inheritsStrictlyFrom(oop classOop, oop ancestor);
sqInt integerValuesEqual(oop a, oop b);
oop smallIntegerFloorDivide(oop a, oop b);  // 0 when it fails
oop smallIntegerFloorModulo(oop a, oop b);  // 0 when it fails

// ---- quick primitives 256-519 (answered inline by the send path; these serve perform) ---------
void primitiveQuickSelf(void);       // 256
void primitiveQuickTrue(void);       // 257
void primitiveQuickFalse(void);      // 258
void primitiveQuickNil(void);        // 259
void primitiveQuickMinusOne(void);   // 260
void primitiveQuickZero(void);       // 261
void primitiveQuickOne(void);        // 262
void primitiveQuickTwo(void);        // 263
void primitiveQuickSlotLoad(void);   // 264-519: the receiver's slot currentPrimitive - 264

}  // extern "C"

// ---- the stack (depth 0 = top) -------------------------------------------------------------------
inline oop stackValue(sqInt depth) { return longAt(stackPointer - (depth << 2)); }
inline void push(oop value) { stackPointer += 4; longAtPut(stackPointer, value); }
inline oop popStack() { oop top = longAt(stackPointer); stackPointer -= 4; return top; }
inline void pop(sqInt n) { stackPointer -= n << 2; }
inline void popThenPush(sqInt n, oop value) { stackPointer -= (n - 1) << 2; longAtPut(stackPointer, value); }
inline oop stackTop() { return longAt(stackPointer); }
