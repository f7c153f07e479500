// The Smalltalk call stack as text, for the log: one line per context from the active one (or any
// given one) along the sender links. The printers run when something has gone wrong (a fatal
// error, the exit handler, the crash report), so they trust nothing they read: every context is
// checked to be a whole context inside the heap, the chain is bounded and a repeated context ends
// it. They print only through the VM's printf and allocate nothing.
#pragma once
#include "objectMemory.h"

constexpr sqInt stackPrintContextBound = 1000;  // contexts printed at most from one chain
constexpr sqInt classNameDepth = 5;             // metaclass steps before "bad class"
constexpr usqInt printedNameBytes = 100;

extern "C" {

// The chain from the active context (the core's printCallStackHook).
void printCurrentStack(void);
// The active process and every process waiting on a Semaphore, each with its chain.
void printAllProcessStacks(void);
void printContextChain(oop context);
void printClassName(oop classOop, sqInt depth);
void printByteObjectText(oop object);  // its first 100 bytes; nothing for anything else
void printMessageString(const char* text);
void printDecimal(sqInt n);
// "Stack unbalanced after successful primitive N" (or failed): a debugging aid for primitives.
void reportUnbalancedStack(sqInt primitiveIndex);

}  // extern "C"
