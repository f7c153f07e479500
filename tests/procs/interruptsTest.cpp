// The interrupt check: what it signals, in which order, the clock wrap, the countdown feedback,
// and the external semaphore lists, also with other threads writing while the check drains.
#include <atomic>
#include <chrono>
#include <thread>

#include "procTestHeap.h"

namespace proctest {
namespace {

using InterruptsTest = WorldTest;

sqInt now() { return ioMillisecondTime() & millisecondClockMask; }

// A semaphore in special object `index` with a process of priority 6 waiting on it.
oop waiterOn(uint32_t index) {
  oop s = makeSemaphore();
  storePointer(index, specialObjectsOop, s);
  oop p = makeProcess(6);
  addLastLinkToList(p, specialObjectAt(index));
  return p;
}

TEST_F(InterruptsTest, ATimerDueInThePastIsSignalledAtTheNextCheck) {
  oop waiter = waiterOn(fmt::soTheTimerSemaphore);
  setNextWakeupTick(now() > 10 ? now() - 10 : 1);
  serviceInterruptsAndTimers();
  EXPECT_EQ(waiter, activeProcess());
  EXPECT_EQ(0, timerDueTimeValue());
}

TEST_F(InterruptsTest, ATimerDueLaterWaits) {
  waiterOn(fmt::soTheTimerSemaphore);
  sqInt due = now() + 100000;
  setNextWakeupTick(due);
  serviceInterruptsAndTimers();
  EXPECT_EQ(world.mainProcess, activeProcess());
  EXPECT_EQ(due, timerDueTimeValue());
}

TEST_F(InterruptsTest, TheClockWrapMovesPendingTicksDown) {
  oop s = makeSemaphore();
  storePointer(fmt::soTheTimerSemaphore, specialObjectsOop, s);
  sqInt dueAfterWrap = now() + 100000;
  lastPollTick = millisecondClockMask;  // the last check saw the clock just before it wrapped
  setNextWakeupTick((1 << 29) + dueAfterWrap);
  nextEventPollTick = (1 << 29) + dueAfterWrap;
  serviceInterruptsAndTimers();
  EXPECT_EQ(dueAfterWrap, timerDueTimeValue());
  EXPECT_EQ(dueAfterWrap, nextEventPollTick.load());
  EXPECT_EQ(0, excessSignalsOf(s));
}

TEST_F(InterruptsTest, EachConditionSignalsItsSemaphoreOnce) {
  struct Case {
    const char* what;
    uint32_t index;
    void (*raise)();
    bool (*cleared)();
  };
  const Case cases[] = {
      {"low space", fmt::soTheLowSpaceSemaphore, [] { signalLowSpace = 1; }, [] { return signalLowSpace == 0; }},
      {"user interrupt", fmt::soTheInterruptSemaphore, [] { setInterruptPending(1); },
       [] { return userInterruptFlagValue() == 0; }},
      {"finalization", fmt::soTheFinalizationSemaphore, [] { pendingFinalizations = 3; },
       [] { return pendingFinalizations == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    buildWorld();
    oop s = makeSemaphore();
    storePointer(c.index, specialObjectsOop, s);
    c.raise();
    serviceInterruptsAndTimers();
    EXPECT_EQ(1, excessSignalsOf(s));
    EXPECT_TRUE(c.cleared());
    serviceInterruptsAndTimers();
    EXPECT_EQ(1, excessSignalsOf(s));
    // Without a semaphore in the slot the condition is cleared all the same.
    storePointer(c.index, specialObjectsOop, c.index == fmt::soTheFinalizationSemaphore ? si(5) : nilObj);
    c.raise();
    serviceInterruptsAndTimers();
    EXPECT_TRUE(c.cleared());
  }
}

// Step 1 of the check, with the interval chosen so that "too soon" is certain either way.
TEST_F(InterruptsTest, TheCountdownAdaptsOnlyWhenItRanDown) {
  struct Case {
    sqInt countdown, intervalMs, resetBefore, resetAfter;
  };
  const Case cases[] = {
      {0, 1 << 30, 1000, 1010},      // checks come too often: count longer
      {-50, 1 << 30, 1000, 1010},    // ran down by a few: still adapted
      {0, -(1 << 30), 1010, 998},    // slower than wanted: back down by 12
      {0, -(1 << 30), 1000, 1000},
      {0, -(1 << 30), 400, 1000},    // never below 1000 from below
      {-1000, 1 << 30, 1010, 1010},  // forced: no feedback
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resetBefore);
    initialiseInterruptState();
    lastPollTick = now();
    pollIntervalMs = c.intervalMs;
    pollCountdownReset = c.resetBefore;
    setInterruptCheckCounter(c.countdown);
    serviceInterruptsAndTimers();
    EXPECT_EQ(c.resetAfter, pollCountdownReset);
    EXPECT_EQ(c.resetAfter, pollCountdownValue());
  }
}

TEST_F(InterruptsTest, ExternalSignalsArriveInOrderAndSkipWhatIsNoSemaphore) {
  oop first = makeSemaphore(), second = makeSemaphore();
  oop p1 = makeProcess(2), p2 = makeProcess(2);
  addLastLinkToList(p1, first);
  addLastLinkToList(p2, second);
  setExternalObjects({first, si(3), second});
  EXPECT_EQ(1, signalExternalSemaphore(3));
  EXPECT_EQ(2, signalExternalSemaphore(2));  // a SmallInteger there: ignored by the drain
  EXPECT_EQ(3, signalExternalSemaphore(1));
  EXPECT_EQ(4, signalExternalSemaphore(4));  // beyond the Array: ignored by the drain
  serviceInterruptsAndTimers();
  EXPECT_EQ((std::vector<oop>{p2, p1}), linksOf(readyList(2)));
  EXPECT_EQ(0, pendingExternalSignals());
}

TEST_F(InterruptsTest, FiveHundredQueuedSignalsAreDeliveredAndTheNextIsDropped) {
  oop s = makeSemaphore();
  setExternalObjects({s});
  for (sqInt i = 1; i <= externalSemaphoreBufferSize; i++) ASSERT_EQ(i, signalExternalSemaphore(1));
  setInterruptCheckCounter(777);
  EXPECT_EQ(externalSemaphoreBufferSize, signalExternalSemaphore(1));
  EXPECT_EQ(forcedPollCountdown, pollCountdownValue());  // still checked early
  serviceInterruptsAndTimers();
  EXPECT_EQ(externalSemaphoreBufferSize, excessSignalsOf(s));
  // The other list takes the next ones.
  EXPECT_EQ(1, signalExternalSemaphore(1));
  serviceInterruptsAndTimers();
  EXPECT_EQ(externalSemaphoreBufferSize + 1, excessSignalsOf(s));
}

TEST_F(InterruptsTest, AnIndexOfZeroOrLessIsIgnoredWithoutForcingACheck) {
  setInterruptCheckCounter(777);
  nextEventPollTick = 12345;
  for (sqInt index : {0, -1, -500}) EXPECT_EQ(0, signalExternalSemaphore(index));
  EXPECT_EQ(777, pollCountdownValue());
  EXPECT_EQ(12345, nextEventPollTick.load());
  EXPECT_EQ(0, pendingExternalSignals());
}

TEST_F(InterruptsTest, RequestPollSoonForcesTheCheckAndThePump) {
  setInterruptCheckCounter(777);
  nextEventPollTick = 1 << 28;
  requestPollSoon();
  EXPECT_EQ(forcedPollCountdown, pollCountdownValue());
  EXPECT_EQ(0, nextEventPollTick.load());
  serviceInterruptsAndTimers();
  EXPECT_GE(nextEventPollTick.load(), 200);  // the pump ran and is due again in 200 ms
}

// A forced pump waits until 8 ms have passed since the last pump, also across the clock's wrap
// (the last pump then lies one wrap higher). The clock runs on during a case: a "not yet" case
// that took longer than 3 ms is tried again, for up to a minute (a loaded machine may preempt
// the thread in many tries).
TEST_F(InterruptsTest, ForcedPumpsComeAtLeastEightMillisecondsApart) {
  struct Case {
    sqInt sinceLastPump;
    bool beforeTheWrap;
    bool pumps;
  } cases[] = {
      {0, false, false}, {3, false, false}, {8, false, true}, {1000, false, true},
      {3, true, false},  {8, true, true},   {1000, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sinceLastPump << " ms" << (c.beforeTheWrap ? " before the wrap" : ""));
    bool decided = false;
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!decided && std::chrono::steady_clock::now() < giveUp) {
      sqInt start = now();
      lastPumpTick = start - c.sinceLastPump + (c.beforeTheWrap ? 1 << 29 : 0);
      lastPollTick = c.beforeTheWrap ? millisecondClockMask : start;
      requestPollSoon();
      serviceInterruptsAndTimers();
      if (!c.pumps && now() - start > 3) continue;
      decided = true;
      if (c.pumps) {
        EXPECT_GE(nextEventPollTick.load(), start + 200);  // pumped: the next one is due in 200 ms
        EXPECT_GE(lastPumpTick, start);
      } else {
        EXPECT_LE(nextEventPollTick.load(), 0);  // not pumped, still due
        EXPECT_EQ(start - c.sinceLastPump, lastPumpTick);
      }
    }
    EXPECT_TRUE(decided);
  }
}

// Writers on several threads while the interpreter thread drains continually: every signal must
// arrive exactly once. The writers keep fewer than 500 outstanding so that none is dropped.
TEST_F(InterruptsTest, SignalsFromManyThreadsAreNeitherLostNorDoubled) {
  constexpr int threads = 4, perThread = 2500, semaphores = 8;
  std::vector<oop> targets;
  for (int i = 0; i < semaphores; i++) targets.push_back(makeSemaphore());
  setExternalObjects(targets);
  std::atomic<int> running{threads};
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; t++) {
    writers.emplace_back([t, &running] {
      for (int i = 0; i < perThread; i++) {
        while (pendingExternalSignals() >= 400) std::this_thread::yield();
        signalExternalSemaphore(1 + (t * perThread + i) % semaphores);
      }
      running--;
    });
  }
  while (running > 0) serviceInterruptsAndTimers();
  for (auto& w : writers) w.join();
  serviceInterruptsAndTimers();
  sqInt total = 0;
  for (oop s : targets) {
    EXPECT_EQ(threads * perThread / semaphores, excessSignalsOf(s));
    total += excessSignalsOf(s);
  }
  EXPECT_EQ(threads * perThread, total);
}

}  // namespace
}  // namespace proctest
