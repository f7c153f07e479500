// Processes, semaphores and the periodic interrupt check. The image's processes are green threads:
// a scheduler with one ready list per priority, semaphores with waiting lists and excess signals,
// and a switch that swaps the active context. The interrupt check turns outside events (low
// space, the user-interrupt key, the timer, finalization, semaphores queued by other threads)
// into semaphore signals.
#pragma once
#include <atomic>
#include "interpreter.h"

constexpr sqInt externalSemaphoreBufferSize = 500;
constexpr sqInt defaultInterruptKeycode = 2094;
constexpr sqInt forcedPollCountdown = -1000;  // a forced check skips the countdown feedback
constexpr sqInt millisecondClockMask = 0x1FFFFFFF;  // the interrupt check's clock: 29 bits

extern "C" {

// ---- state of the interrupt check (interpreter thread, except where said) ----------------------
extern sqInt timerDueTime;        // 29-bit milliseconds; 0 = no timer
extern sqInt interruptPending;    // the user-interrupt key was pressed
extern sqInt interruptKeycode;    // compared by the host's keyboard code
// When the host's message pump runs next; other threads zero it through requestPollSoon.
extern std::atomic<sqInt> nextEventPollTick;

// ---- scheduler ---------------------------------------------------------------------------------
oop schedulerPointer(void);
oop activeProcess(void);
// 0 when no process waits and the excess count would leave 31 bits (nothing changes then).
sqInt signalSemaphoreNow(oop semaphore);
void scheduleProcess(oop process);    // resume: may preempt the active process
void switchToProcess(oop process);    // transfer: the process becomes the active one
oop wakeHighestPriorityProcess(void);  // fatal when nothing can run
oop removeFirstProcess(oop list);
void addLastLinkToList(oop link, oop list);
sqInt isEmptyList(oop list);
sqInt isSemaphore(oop object);

// ---- interrupts --------------------------------------------------------------------------------
void serviceInterruptsAndTimers(void);
void requestPollSoon(void);  // any thread
// Queue external-objects entry `index` (1-based) for signalling at the next check; answers the
// count of the list in use afterwards. Safe against other threads calling it at the same time.
sqInt signalExternalSemaphore(sqInt index);
void initialiseInterruptState(void);  // image start-up
// Entries queued and not yet drained (tests and the headless idle wait).
sqInt pendingExternalSignals(void);

// ---- host setters and getters ------------------------------------------------------------------
void setInterruptCheckCounter(sqInt count);  // any thread
void setInterruptPending(sqInt flag);
void setInterruptKeycode(sqInt code);
void setNextWakeupTick(sqInt tick);
sqInt interruptKeySetting(void);
sqInt pollCountdownValue(void);
sqInt userInterruptFlagValue(void);
sqInt timerDueTimeValue(void);
// How long an idle machine may sleep before the image's timer is due: 0 when it is due, at most
// `longest` ms (also when no timer is set). Input and other threads' signals end a sleep earlier.
sqInt idleMillisecondsUntilTimer(sqInt longest);

// ---- primitives --------------------------------------------------------------------------------
void primitiveSemaphoreSignal(void);       // 85
void primitiveSemaphoreWait(void);         // 86
void primitiveResumeProcess(void);         // 87
void primitiveSuspendProcess(void);        // 88
void primitiveSetLowSpaceSemaphore(void);  // 124
void primitiveLowSpaceThreshold(void);     // 125
void primitiveSetInterruptKeycode(void);   // 133
void primitiveSetInterruptSemaphore(void); // 134
void primitiveSignalAtTick(void);          // 136
void primitiveYieldProcess(void);          // 167
void primitiveRelinquish(void);            // 230

}  // extern "C"
