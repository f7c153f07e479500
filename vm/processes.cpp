// The scheduler: ready lists, semaphores and the process switch, and the primitives on them.
//
// The image owns every object here; the machine only follows a fixed layout. The scheduler (the
// value of special object 3) holds an Array of ready lists, one per priority, and the active
// process. A list is {first link, last link}; a Semaphore is a list plus its excess signals. A
// process on a list is linked through its slot 0 and names the list in its slot 3; the active
// process is on no list and its suspended context is nil while it runs. Equal priorities never
// preempt each other: a process goes to the back of its ready list and the front one runs next.
//
// The image can store anything into these objects, so every primitive here checks what it is
// about to follow (a process's shape, priority and suspended context, a list's first link) before
// it changes anything, and fails instead; the machine never runs a context it could not enter.
#include "processes.h"
#include "compilerHooks.h"

#include "contexts.h"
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
         classOfHeapObject(object) == fetchPointer(soClassSemaphore, specialObjectsOop) &&
         isPointersObject(object) && slotCount(object) > semaExcessSignals;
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

static bool isListShaped(oop list) {
  return isNonIntegerObject(list) && isPointersObject(list) && slotCount(list) > listLast;
}

// A pointer object with the four process slots and a priority that names one of the ready lists.
static bool hasProcessShape(oop process) {
  if (isIntegerObject(process) || !isPointersObject(process) || slotCount(process) <= procMyList) return false;
  oop priority = fetchPointer(procPriority, process);
  oop lists = processLists();
  if (!isIntegerObject(priority) || isIntegerObject(lists) || !isPointersObject(lists)) return false;
  sqInt p = unboxSmallInt(priority);
  return p >= 1 && p <= static_cast<sqInt>(slotCount(lists)) && isListShaped(fetchPointer(p - 1, lists));
}

// A process the machine can switch to: the shape above and a suspended context it can enter.
static bool isRunnableProcess(oop process) {
  return hasProcessShape(process) && contextIsEnterable(fetchPointer(procSuspendedContext, process), 0);
}

// The process wakeHighestPriorityProcess would take, when it can run; nil when every list is empty
// (the wake then ends the machine as it must); 0 when the ready lists are misshapen or the first
// process of the highest non-empty list cannot run.
static oop highestReadyProcess() {
  oop lists = processLists();
  if (isIntegerObject(lists) || !isPointersObject(lists)) return 0;
  for (sqInt p = static_cast<sqInt>(slotCount(lists)) - 1; p >= 0; p--) {
    oop list = fetchPointer(p, lists);
    if (!isListShaped(list)) return 0;
    if (!listIsEmpty(list)) {
      oop first = fetchPointer(listFirst, list);
      return isRunnableProcess(first) ? first : 0;
    }
  }
  return nilObj;
}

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
  if (!hasProcessShape(active) || !isRunnableProcess(process)) return;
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
  // A first link that is not a process the machine can run, or an active process that cannot be
  // put back on its list, makes the signal fail before anything changes.
  if (!isRunnableProcess(fetchPointer(listFirst, semaphore)) || !hasProcessShape(runningProcess())) return 0;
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
  if (!hasProcessShape(runningProcess()) || !isListShaped(semaphore)) return primitiveFail();
  // The active process itself may be the one that runs next (it is about to join the semaphore,
  // not a ready list), so look before it is linked.
  if (!highestReadyProcess()) return primitiveFail();
  addLastLinkToList(runningProcess(), semaphore);
  switchToProcess(wakeHighestPriorityProcess());
}

// A process that resume could take without corrupting the scheduler: the right shape, a priority
// that names one of the ready lists, a suspended context to run, not running and on no list.
// (Appending a process that is already linked somewhere would join two lists into one.)
static bool isResumable(oop process) {
  if (!isRunnableProcess(process) || !hasProcessShape(runningProcess())) return false;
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
  if (!argumentCountIs(0) || process != runningProcess() || !hasProcessShape(process)) return primitiveFail();
  if (!highestReadyProcess()) return primitiveFail();
  popThenPush(1, nilObj);
  switchToProcess(wakeHighestPriorityProcess());
}

void primitiveYieldProcess(void) {
  if (!argumentCountIs(0)) return primitiveFail();
  oop active = runningProcess();
  if (!hasProcessShape(active)) return primitiveFail();
  oop list = fetchPointer(priorityOf(active) - 1, processLists());
  if (listIsEmpty(list)) return;
  if (highestReadyProcess() == 0) return primitiveFail();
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
  setLowSpaceThreshold(static_cast<usqInt>(unboxSmallInt(bytes)));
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
    // A due time of 0 means "no timer": a tick of 0 is a time long past, signalled at the next check.
    timerDueTime = unboxSmallInt(tick) == 0 ? 1 : unboxSmallInt(tick);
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
