// The periodic interrupt check and the semaphores other threads queue for it.
//
// The interpreter runs the check when its countdown of activations and backward jumps runs out
// (about once a millisecond) or when someone forces it by storing a negative count. The check
// signals, in a fixed order, the low-space, user-interrupt, timer and finalization semaphores and
// then every external semaphore queued since the last check.
//
// External semaphores are the only way other threads reach the image. They append an index to
// one of two lists; the check flips the list in use and drains the other. Writers come from any
// thread (through the host's signalSemaphoreFromThread) and from the interpreter itself (proxy
// slot 82), so the list choice, the append and the flip happen under one lock: a writer that
// read the in-use flag before a flip could otherwise append to the list being drained, after its
// count was read, and the index would be lost when the count is cleared. Once flipped, the
// drained list belongs to the interpreter alone until its next flip, so the drain itself (which
// may switch processes) runs outside the lock.
#include <mutex>

#include "gc.h"
#include "host.h"
#include "primitives.h"
#include "processes.h"

using namespace fmt;

extern "C" {

sqInt timerDueTime, interruptPending, interruptKeycode = defaultInterruptKeycode;
std::atomic<sqInt> nextEventPollTick{0};

}  // extern "C"

namespace {

constexpr sqInt clockWrap = 1 << 29;
constexpr sqInt messagePumpIntervalMs = 200;
// A pump that a collection or a signal forces (requestPollSoon) comes at least this long after
// the last one. Under Wine a pump that finds nothing is a server round trip (75-95 us measured
// at a load of 1, more under load), and an allocating program collects young space several times
// a millisecond: one forced pump per millisecond made n-body 10-25% slower. 8 ms is a USB mouse's
// report interval, so a busy image still sees each position of a drag (the queue keeps only the
// latest mouse move).
constexpr sqInt forcedPumpSpacingMs = 8;
}  // namespace

extern "C" {
// The clock value of the last message pump, moved down with the clock when it wraps; at start
// one spacing back, so that the first forced pump runs at once.
sqInt lastPumpTick = -forcedPumpSpacingMs;
}  // extern "C"

namespace {

struct ExternalSemaphoreList {
  sqInt count;
  sqInt indices[externalSemaphoreBufferSize];
};

std::mutex externalSemaphoreLock;
ExternalSemaphoreList externalSemaphoreBuffers[2];  // A and B
sqInt externalListInUse;                            // 0: A

void signalIfSemaphore(oop semaphore) {
  if (isSemaphore(semaphore)) signalSemaphoreNow(semaphore);
}

// Step 1 of the check: adapt the countdown so that checks come about every pollIntervalMs.
void resetPollCountdown(sqInt now) {
  if (pollCountdown.load(std::memory_order_relaxed) >= -100) {  // it ran down, nobody forced it
    if (now - lastPollTick < pollIntervalMs) {
      pollCountdownReset += 10;
    } else if (pollCountdownReset <= 1000) {
      pollCountdownReset = 1000;
    } else {
      pollCountdownReset -= 12;
    }
  }
  pollCountdown.store(pollCountdownReset, std::memory_order_relaxed);
}

// Step 7: take the list in use away from the writers and signal what it holds, in order.
void drainExternalSemaphores() {
  ExternalSemaphoreList* drained;
  {
    std::lock_guard<std::mutex> guard(externalSemaphoreLock);
    drained = &externalSemaphoreBuffers[externalListInUse];
    if (drained->count == 0) return;
    externalListInUse ^= 1;
  }
  oop externalObjects = specialObjectAt(soExternalObjectsArray);
  usqInt size = isPointersObject(externalObjects) ? slotCount(externalObjects) : 0;
  for (sqInt i = 0; i < drained->count; i++) {
    sqInt index = drained->indices[i];
    // Re-read: a signal may have switched processes, but never moves objects.
    if (static_cast<usqInt>(index) <= size) signalIfSemaphore(fetchPointer(index - 1, externalObjects));
  }
  drained->count = 0;
}

}  // namespace

extern "C" {

void requestPollSoon(void) {
  pollCountdown.store(forcedPollCountdown, std::memory_order_relaxed);
  nextEventPollTick.store(0, std::memory_order_relaxed);
}

sqInt signalExternalSemaphore(sqInt index) {
  if (index <= 0) return 0;
  sqInt count;
  {
    std::lock_guard<std::mutex> guard(externalSemaphoreLock);
    ExternalSemaphoreList& list = externalSemaphoreBuffers[externalListInUse];
    if (list.count < externalSemaphoreBufferSize) list.indices[list.count++] = index;
    count = list.count;
  }
  requestPollSoon();
  return count;
}

sqInt pendingExternalSignals(void) {
  std::lock_guard<std::mutex> guard(externalSemaphoreLock);
  return externalSemaphoreBuffers[externalListInUse].count;
}

void serviceInterruptsAndTimers(void) {
  sqInt now = ioMillisecondTime() & millisecondClockMask;
  resetPollCountdown(now);

  if (signalLowSpace) {
    signalLowSpace = 0;
    signalIfSemaphore(specialObjectAt(soTheLowSpaceSemaphore));
  }

  if (now < lastPollTick) {  // the clock wrapped: move what is due down with it
    nextEventPollTick.fetch_sub(clockWrap, std::memory_order_relaxed);
    if (lastPumpTick > -clockWrap) lastPumpTick -= clockWrap;
    if (timerDueTime != 0) {
      timerDueTime -= clockWrap;
      if (timerDueTime == 0) timerDueTime = -1;  // still due, not "no timer"
    }
  }
  if (now >= nextEventPollTick.load(std::memory_order_relaxed) && now - lastPumpTick >= forcedPumpSpacingMs) {
    ioPumpMessages();
    lastPumpTick = now;
    nextEventPollTick.store(now + messagePumpIntervalMs, std::memory_order_relaxed);
  }

  if (interruptPending) {
    interruptPending = 0;
    signalIfSemaphore(specialObjectAt(soTheInterruptSemaphore));
  }

  if (timerDueTime != 0 && now >= timerDueTime) {
    timerDueTime = 0;
    signalIfSemaphore(specialObjectAt(soTheTimerSemaphore));
  }

  if (pendingFinalizations > 0) {
    signalIfSemaphore(specialObjectAt(soTheFinalizationSemaphore));
    pendingFinalizations = 0;
  }

  drainExternalSemaphores();
  lastPollTick = now;
}

void initialiseInterruptState(void) {
  pollCountdown.store(0, std::memory_order_relaxed);
  pollCountdownReset = 1000;
  pollIntervalMs = 1;
  lastPollTick = 0;
  nextEventPollTick.store(0, std::memory_order_relaxed);
  lastPumpTick = -forcedPumpSpacingMs;
  timerDueTime = 0;
  interruptKeycode = defaultInterruptKeycode;
  interruptPending = 0;
  pendingFinalizations = 0;
  std::lock_guard<std::mutex> guard(externalSemaphoreLock);
  externalListInUse = 0;
  externalSemaphoreBuffers[0].count = externalSemaphoreBuffers[1].count = 0;
}

// ---- host setters and getters ------------------------------------------------------------------

void setInterruptCheckCounter(sqInt count) { pollCountdown.store(count, std::memory_order_relaxed); }
void setInterruptPending(sqInt flag) { interruptPending = flag; }
void setInterruptKeycode(sqInt code) { interruptKeycode = code; }
void setNextWakeupTick(sqInt tick) { timerDueTime = tick; }
sqInt interruptKeySetting(void) { return interruptKeycode; }
sqInt pollCountdownValue(void) { return pollCountdown.load(std::memory_order_relaxed); }
sqInt userInterruptFlagValue(void) { return interruptPending; }
sqInt timerDueTimeValue(void) { return timerDueTime; }

sqInt idleMillisecondsUntilTimer(sqInt longest) {
  sqInt due = timerDueTime;
  if (due == 0) return longest;
  sqInt left = due - (ioMillisecondTime() & millisecondClockMask);
  if (left < -(clockWrap >> 1)) left += clockWrap;  // the clock wrapped since the timer was set
  if (left <= 0) return 0;
  return left < longest ? left : longest;
}

}  // extern "C"
