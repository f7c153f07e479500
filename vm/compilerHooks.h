// The table through which a dynamic compiler plugged into the machine is told about caching,
// collections, process switches and snapshots. The core calls a hook only while
// compilerHooksActive is set, and then leaves some of its own work to the hook (each site says
// which). No module of this system fills the table; unset entries end the process.
//
// Layout, as compilerHookTable answers it: entry k (1-14) is the k-th pointer from the address
// answered, at byte offset 4 * k; the pointer at offset 0 is unused (null).
//  1 ()                     before a found method enters the method cache
//  2 (oop method or 0)      the method-cache flush primitives (0: the whole cache)
//  3 (sqInt full)           start of a collection; the core does not store the ip and sp
//  4 (usqInt start, end)    pointer update after compaction or become; the core leaves the
//                           active context, the stack pointer and the home context alone
//  5 ()                     end of a collection; the core does not record its contexts as roots
//  6 (oop from, oop to)     process switch; the core neither saves nor loads contexts
//  7 ()                     before a snapshot is written; the core does not store the ip and sp
//  8 ()                     the end of a snapshot, its answer pushed
//  9 ()                     first step of marking; the core traces the receiver and the method
//                           instead of the active context
//  10-13                    never called
//  14 (oop message, oop arguments)  a lookup failure's Message is built; the core does not copy
//                           the arguments into the Array
#pragma once
#include "objectMemory.h"

constexpr int compilerHookCount = 14;

extern "C" {

extern sqInt compilerHooksActive;
typedef void (*CompilerHook)(void);  // cast to the entry's own type before the call
extern CompilerHook compilerHooks[compilerHookCount + 1];

void resetCompilerHooks(void);         // every entry := its trap, inactive (interpreter start)
void* compilerHookTable(void);         // proxy slot 85
sqInt setCompilerHooksActive(sqInt flag);  // proxy slot 86: answers the previous flag
[[noreturn]] void unsetHookTrap(void);  // "uninitialised compiler hook called"

}  // extern "C"

// The calls, one per entry type.
inline void callCompilerHook(int k) { compilerHooks[k](); }
inline void callCompilerHookWithOop(int k, oop a) { reinterpret_cast<void (*)(oop)>(compilerHooks[k])(a); }
inline void callCompilerHookWithInt(int k, sqInt a) { reinterpret_cast<void (*)(sqInt)>(compilerHooks[k])(a); }
inline void callCompilerHookWithTwo(int k, usqInt a, usqInt b) {
  reinterpret_cast<void (*)(usqInt, usqInt)>(compilerHooks[k])(a, b);
}
