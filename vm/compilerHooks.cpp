// The compiler hook table and its traps. An entry holds a function of the type its site calls
// (compilerHooks.h); the traps are typed alike, so an unset entry is called through its own type.
#include "compilerHooks.h"

sqInt compilerHooksActive;
CompilerHook compilerHooks[compilerHookCount + 1];

static void trapWithOop(oop) { unsetHookTrap(); }
static void trapWithInt(sqInt) { unsetHookTrap(); }
static void trapWithTwo(usqInt, usqInt) { unsetHookTrap(); }

extern "C" {

void unsetHookTrap(void) { vmFatalError("uninitialised compiler hook called"); }

void resetCompilerHooks(void) {
  compilerHooks[0] = nullptr;
  for (int k = 1; k <= compilerHookCount; k++) compilerHooks[k] = unsetHookTrap;
  compilerHooks[2] = reinterpret_cast<CompilerHook>(trapWithOop);
  compilerHooks[3] = reinterpret_cast<CompilerHook>(trapWithInt);
  compilerHooks[4] = reinterpret_cast<CompilerHook>(trapWithTwo);
  compilerHooks[6] = reinterpret_cast<CompilerHook>(trapWithTwo);
  compilerHooks[14] = reinterpret_cast<CompilerHook>(trapWithTwo);
  compilerHooksActive = 0;
}

void* compilerHookTable(void) { return compilerHooks; }

sqInt setCompilerHooksActive(sqInt flag) {
  sqInt previous = compilerHooksActive;
  compilerHooksActive = flag;
  return previous;
}

}  // extern "C"
