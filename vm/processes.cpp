// The scheduler: ready lists, semaphores and the process switch, and the primitives on them.
//
// The image owns every object here; the machine only follows a fixed layout. The scheduler (the
// value of special object 3) holds an Array of ready lists, one per priority, and the active
// process. A list is {first link, last link}; a Semaphore is a list plus its excess signals. A
// process on a list is linked through its slot 0 and names the list in its slot 3; the active
// process is on no list and its suspended context is nil while it runs. Equal priorities never
// preempt each other: a process goes to the back of its ready list and the front one runs next.
#include "contexts.h"
#include "processes.h"
#include "compilerHooks.h"

#include "gc.h"
#include "host.h"
#include "primitives.h"

using namespace fmt;

namespace {

// The switch path runs these for every signal and wait: kept inline.
inline oop scheduler() { return fetchPointer(assocValue, fetchPointer(soSchedulerAssociation, specialObjectsOop)); }
inline oop runningProcess() { return fetchPointer(schedActiveProcess, scheduler()); }
inline bool listIsEmpty(oop list) { return fetchPointer(listFirst, list) == nilObj; }

}  // namespace

extern "C" {

oop schedulerPointer(void) { return scheduler(); }

oop activeProcess(void) { return runningProcess(); }

sqInt isEmptyList(oop list) { return listIsEmpty(list); }

sqInt isSemaphore(oop object) {
  return isNonIntegerObject(object) && object != nilObj &&
         classOfHeapObject(object) == fetchPointer(soClassSemaphore, specialObjectsOop);
}

void addLastLinkToList(oop link, oop list) {
  if (listIsEmpty(list)) {
    storePointer(listFirst, list, link);
  } else {
    storePointer(procNextLink, fetchPointer(listLast, list), link);
  }
  storePointer(listLast, list, link);
  storePointer(procMyList, link, list);
}

oop removeFirstProcess(oop list) {
  oop first = fetchPointer(listFirst, list);
  if (first == fetchPointer(listLast, list)) {
    storePointerUnchecked(listFirst, list, nilObj);
    storePointerUnchecked(listLast, list, nilObj);
  } else {
    storePointer(listFirst, list, fetchPointer(procNextLink, first));
  }
  storePointerUnchecked(procNextLink, first, nilObj);
  return first;
}

static oop processLists() { return fetchPointer(schedProcessLists, scheduler()); }

static sqInt priorityOf(oop process) { return fetchInteger(procPriority, process); }

// Append to the ready list of the process's own priority.
static void putToSleep(oop process) {
  addLastLinkToList(process, fetchPointer(priorityOf(process) - 1, processLists()));
}

void switchToProcess(oop process) {
  oop old = runningProcess();
  storePointer(schedActiveProcess, scheduler(), process);
  if (compilerHooksActive) {  // a compiler saves and loads the contexts itself
    callCompilerHookWithTwo(6, old, process);
  } else {
    storeContextRegisters(activeContext);
    storePointer(procSuspendedContext, old, activeContext);
    activeContext = fetchPointer(procSuspendedContext, process);
    loadContextRegisters(activeContext);  // enters it and its home in the root table when old
    storePointerUnchecked(procSuspendedContext, process, nilObj);
  }
  recyclableContextCount = 0;  // the left process's contexts are reachable from it now
}

void scheduleProcess(oop process) {
  oop active = runningProcess();
  if (priorityOf(process) > priorityOf(active)) {
    putToSleep(active);
    switchToProcess(process);
  } else {
    putToSleep(process);
  }
}

oop wakeHighestPriorityProcess(void) {
  oop lists = processLists();
  for (sqInt p = static_cast<sqInt>(slotCount(lists)) - 1; p >= 0; p--) {
    oop list = fetchPointer(p, lists);
    if (!listIsEmpty(list)) return removeFirstProcess(list);
  }
  vmFatalError("scheduler could not find a runnable process");
}

sqInt signalSemaphoreNow(oop semaphore) {
  if (listIsEmpty(semaphore)) {
    oop count = fetchPointer(semaExcessSignals, semaphore);
    sqInt excess = isIntegerObject(count) ? unboxSmallInt(count) : 0;
    if (excess >= maxSmallInt) return 0;
    storeInteger(semaExcessSignals, semaphore, excess + 1);
    return 1;
  }
  scheduleProcess(removeFirstProcess(semaphore));
  return 1;
}

// ---- primitives --------------------------------------------------------------------------------

void primitiveSemaphoreSignal(void) {
  oop semaphore = stackTop();
  if (!argumentCountIs(0) || !isSemaphore(semaphore)) return primitiveFail();
  if (!signalSemaphoreNow(semaphore)) primitiveFail();
}

void primitiveSemaphoreWait(void) {
  oop semaphore = stackTop();
  if (!argumentCountIs(0) || !isSemaphore(semaphore)) return primitiveFail();
  oop count = fetchPointer(semaExcessSignals, semaphore);
  sqInt excess = isIntegerObject(count) ? unboxSmallInt(count) : 0;
  if (excess > 0) {
    storeInteger(semaExcessSignals, semaphore, excess - 1);
    return;
  }
  addLastLinkToList(runningProcess(), semaphore);
  switchToProcess(wakeHighestPriorityProcess());
}

// A process that resume could take without corrupting the scheduler: the right shape, a priority
// that names one of the ready lists, a suspended context to run, not running and on no list.
// (Appending a process that is already linked somewhere would join two lists into one.)
static bool isResumable(oop process) {
  if (isIntegerObject(process) || !isPointersObject(process) || slotCount(process) <= procMyList) return false;
  oop priority = fetchPointer(procPriority, process);
  if (!isIntegerObject(priority)) return false;
  sqInt p = unboxSmallInt(priority);
  if (p < 1 || p > static_cast<sqInt>(slotCount(processLists()))) return false;
  oop context = fetchPointer(procSuspendedContext, process);
  if (!isContextObject(context)) return false;
  if (process == runningProcess() || fetchPointer(procNextLink, process) != nilObj) return false;
  // The last link of a list has no next link: ask the list it names.
  oop list = fetchPointer(procMyList, process);
  return isIntegerObject(list) || list == nilObj || !isPointersObject(list) || slotCount(list) <= listLast ||
         fetchPointer(listLast, list) != process;
}

void primitiveResumeProcess(void) {
  oop process = stackTop();
  if (!argumentCountIs(0) || !isResumable(process)) return primitiveFail();
  scheduleProcess(process);
}

void primitiveSuspendProcess(void) {
  oop process = stackTop();
  if (!argumentCountIs(0) || process != runningProcess()) return primitiveFail();
  popThenPush(1, nilObj);
  switchToProcess(wakeHighestPriorityProcess());
}

void primitiveYieldProcess(void) {
  if (!argumentCountIs(0)) return primitiveFail();
  oop active = runningProcess();
  oop list = fetchPointer(priorityOf(active) - 1, processLists());
  if (listIsEmpty(list)) return;
  addLastLinkToList(active, list);
  switchToProcess(wakeHighestPriorityProcess());
}

// Special object `index` := the argument when it is a Semaphore, else nil.
static void storeSemaphoreOrNil(sqInt index, oop argument) {
  storePointer(index, specialObjectsOop, isSemaphore(argument) ? argument : nilObj);
}

void primitiveSetLowSpaceSemaphore(void) {
  if (!argumentCountIs(1)) return primitiveFail();
  storeSemaphoreOrNil(soTheLowSpaceSemaphore, stackTop());
  pop(1);
}

void primitiveSetInterruptSemaphore(void) {
  if (!argumentCountIs(1)) return primitiveFail();
  storeSemaphoreOrNil(soTheInterruptSemaphore, stackTop());
  pop(1);
}

// A negative threshold would read as a huge unsigned one and make every allocation low on space.
void primitiveLowSpaceThreshold(void) {
  if (!argumentCountIs(1)) return primitiveFail();
  oop bytes = stackTop();
  if (!isIntegerObject(bytes) || unboxSmallInt(bytes) < 0) {
    lowSpaceThreshold = 0;
    return primitiveFail();
  }
  lowSpaceThreshold = static_cast<usqInt>(unboxSmallInt(bytes));
  pop(1);
}

void primitiveSetInterruptKeycode(void) {
  if (!argumentCountIs(1)) return primitiveFail();
  oop code = stackTop();
  if (!isIntegerObject(code)) return primitiveFail();
  interruptKeycode = unboxSmallInt(code);
  pop(1);
}

void primitiveSignalAtTick(void) {
  if (!argumentCountIs(2)) return primitiveFail();
  oop tick = stackValue(0), semaphore = stackValue(1);
  if (!isIntegerObject(tick)) return primitiveFail();
  if (isSemaphore(semaphore)) {
    storePointer(soTheTimerSemaphore, specialObjectsOop, semaphore);
    timerDueTime = unboxSmallInt(tick);
  } else {
    storePointer(soTheTimerSemaphore, specialObjectsOop, nilObj);
    timerDueTime = 0;
  }
  pop(2);
}

void primitiveRelinquish(void) {
  if (!argumentCountIs(1)) return primitiveFail();
  oop microseconds = stackTop();
  if (!isIntegerObject(microseconds)) return primitiveFail();
  ioRelinquishProcessor(unboxSmallInt(microseconds));
  // The sleep ended because something is due (a signal, the timer): look at once. This also
  // recovers a forced check whose countdown store the interpreter's own decrement overwrote.
  requestPollSoon();
  pop(1);
}

}  // extern "C"
