// The scheduler and the process primitives on a small world: who runs after each primitive, what
// the lists hold, and that primitives refusing their receiver leave everything as it was.
#include "procTestHeap.h"

namespace proctest {
namespace {

using ProcessesTest = WorldTest;

oop active() { return activeProcess(); }

// Nobody else is ready to run here, so a wait that blocked would be fatal, as in
// NoRunnableProcessIsFatal. Two signals raise the count to 2, and the two waits take it back to 0
// while the main process goes on running.
TEST_F(ProcessesTest, ExcessSignalsAreCountedAndConsumedWithoutBlocking) {
  oop s = makeSemaphore();
  EXPECT_TRUE(callPrimitive(primitiveSemaphoreSignal, s).succeeded);
  EXPECT_TRUE(callPrimitive(primitiveSemaphoreSignal, s).succeeded);
  EXPECT_EQ(2, excessSignalsOf(s));
  for (int i = 0; i < 2; i++) {
    Outcome o = callPrimitive(primitiveSemaphoreWait, s);
    EXPECT_TRUE(o.succeeded);
    EXPECT_EQ(s, o.answer);
    EXPECT_EQ(world.mainProcess, active());
  }
  EXPECT_EQ(0, excessSignalsOf(s));
  EXPECT_TRUE(linksOf(s).empty());
}

TEST_F(ProcessesTest, WaitSwitchesToTheHighestReadyProcessAndSavesTheWaiter) {
  oop low = makeReadyProcess(3), high = makeReadyProcess(5);
  // Both contexts are noted before the wait: the switch sets the suspended context of the process
  // that starts to nil and changes activeContext.
  oop highContext = slot(high, fmt::procSuspendedContext);
  oop mainContext = activeContext;
  oop s = makeSemaphore();
  Outcome o = callPrimitive(primitiveSemaphoreWait, s);
  ASSERT_TRUE(o.succeeded);
  EXPECT_EQ(s, o.answer);  // on the waiter's stack, for when it runs again
  EXPECT_EQ(high, active());
  EXPECT_EQ(highContext, activeContext);
  EXPECT_EQ(nilObj, slot(high, fmt::procSuspendedContext));
  EXPECT_EQ(mainContext, slot(world.mainProcess, fmt::procSuspendedContext));
  EXPECT_EQ(std::vector<oop>{world.mainProcess}, linksOf(s));
  EXPECT_EQ(s, slot(world.mainProcess, fmt::procMyList));
  EXPECT_EQ(std::vector<oop>{low}, linksOf(readyList(3)));
  EXPECT_TRUE(linksOf(readyList(5)).empty());
  EXPECT_EQ(0, recyclableContextCount);
}

// A signal resumes the first waiter; it runs at once only when its priority is higher.
TEST_F(ProcessesTest, SignalPreemptsOnlyForAHigherPriority) {
  for (sqInt waiterPriority : {3, 4, 5}) {
    SCOPED_TRACE(waiterPriority);
    buildWorld();
    oop s = makeSemaphore();
    // Two waiters of the same priority, so the test can tell that one signal releases just one of
    // them, the first.
    oop waiter = makeProcess(waiterPriority), second = makeProcess(waiterPriority);
    addLastLinkToList(waiter, s);
    addLastLinkToList(second, s);
    ASSERT_TRUE(callPrimitive(primitiveSemaphoreSignal, s).succeeded);
    EXPECT_EQ(std::vector<oop>{second}, linksOf(s));
    // The released waiter must let go of `second`, or appending it to a ready list would bring
    // that process along.
    EXPECT_EQ(nilObj, slot(waiter, fmt::procNextLink));
    // Main runs at 4: a waiter of 5 takes over and main goes to ready list 4, while waiters of 3
    // and 4 just join their own lists.
    if (waiterPriority > 4) {
      EXPECT_EQ(waiter, active());
      EXPECT_EQ(std::vector<oop>{world.mainProcess}, linksOf(readyList(4)));
    } else {
      EXPECT_EQ(world.mainProcess, active());
      EXPECT_EQ(std::vector<oop>{waiter}, linksOf(readyList(waiterPriority)));
      EXPECT_EQ(readyList(waiterPriority), slot(waiter, fmt::procMyList));
    }
    // A signal that released a waiter is used up and must not be counted as well.
    EXPECT_EQ(0, excessSignalsOf(s));
  }
}

// A new process resumed at each priority from the main process (priority 4).
TEST_F(ProcessesTest, ForkAtEveryPriority) {
  for (sqInt p = 1; p <= priorityCount; p++) {
    SCOPED_TRACE(p);
    buildWorld();
    oop forked = makeProcess(p);
    // Being put on a list does not start a process, so main keeps running even with `earlier`
    // ready at 8. Resuming compares the resumed process with the running one, not with the queue:
    // above 4 `forked` starts ahead of `earlier`, up to 4 it queues behind it.
    oop earlier = makeReadyProcess(p);  // already waiting for its turn at that priority
    Outcome o = callPrimitive(primitiveResumeProcess, forked);
    ASSERT_TRUE(o.succeeded);
    EXPECT_EQ(forked, o.answer);
    if (p > 4) {
      EXPECT_EQ(forked, active());
      EXPECT_EQ(std::vector<oop>{earlier}, linksOf(readyList(p)));
      EXPECT_EQ(std::vector<oop>{world.mainProcess}, linksOf(readyList(4)));
    } else {
      EXPECT_EQ(world.mainProcess, active());
      EXPECT_EQ((std::vector<oop>{earlier, forked}), linksOf(readyList(p)));
    }
  }
}

// Ready list 4 goes from {a, b} to {b, main}, then {main, a}, then {a, b} again, as each yielder
// joins the end and the first leaves. The process at 3 gets no turn.
TEST_F(ProcessesTest, YieldRunsTheOthersOfTheSamePriorityInListOrder) {
  oop a = makeReadyProcess(4), b = makeReadyProcess(4);
  makeReadyProcess(3);
  ASSERT_TRUE(callPrimitive(primitiveYieldProcess, nilObj).succeeded);
  EXPECT_EQ(a, active());
  EXPECT_EQ((std::vector<oop>{b, world.mainProcess}), linksOf(readyList(4)));
  ASSERT_TRUE(callPrimitive(primitiveYieldProcess, nilObj).succeeded);
  EXPECT_EQ(b, active());
  EXPECT_EQ((std::vector<oop>{world.mainProcess, a}), linksOf(readyList(4)));
  ASSERT_TRUE(callPrimitive(primitiveYieldProcess, nilObj).succeeded);
  EXPECT_EQ(world.mainProcess, active());
}

// Ready list 4 is empty, and the process at priority 3 is no reason to give way. Main must not be
// put on a list while it runs, hence the last check.
TEST_F(ProcessesTest, YieldAloneAtItsPriorityDoesNothing) {
  makeReadyProcess(3);
  oop context = activeContext;
  Outcome o = callPrimitive(primitiveYieldProcess, nilObj);
  EXPECT_TRUE(o.succeeded);
  EXPECT_EQ(world.mainProcess, active());
  EXPECT_EQ(context, activeContext);
  EXPECT_TRUE(linksOf(readyList(4)).empty());
}

// The only ready process has priority 2, below main, and still gets to run once main is suspended.
// The nil answer is read from main's own stack, where main finds it when it is resumed.
TEST_F(ProcessesTest, SuspendAnswersNilToTheSuspendedProcessAndRunsTheNext) {
  oop next = makeReadyProcess(2);
  oop mainContext = activeContext;
  Outcome o = callPrimitive(primitiveSuspendProcess, world.mainProcess);
  ASSERT_TRUE(o.succeeded);
  EXPECT_EQ(nilObj, o.answer);
  EXPECT_EQ(next, active());
  EXPECT_EQ(mainContext, slot(world.mainProcess, fmt::procSuspendedContext));
  for (sqInt p = 1; p <= priorityCount; p++) EXPECT_TRUE(linksOf(readyList(p)).empty());
}

// `other` has the same priority as main but only waits for its turn, and the refused call must
// leave it on its list.
TEST_F(ProcessesTest, SuspendOfAProcessThatIsNotRunningFails) {
  oop other = makeReadyProcess(4);
  EXPECT_FALSE(callPrimitive(primitiveSuspendProcess, other).succeeded);
  EXPECT_EQ(std::vector<oop>{other}, linksOf(readyList(4)));
}

TEST_F(ProcessesTest, SemaphorePrimitivesRefuseOtherReceivers) {
  // LinkedList is the superclass of Semaphore: its instance has the list slots but is still no
  // semaphore.
  oop list = newInstanceOf(world.listClass, 0);
  for (oop receiver : {si(3), nilObj, list}) {
    EXPECT_FALSE(callPrimitive(primitiveSemaphoreSignal, receiver).succeeded);
    EXPECT_FALSE(callPrimitive(primitiveSemaphoreWait, receiver).succeeded);
  }
  EXPECT_EQ(world.mainProcess, active());
}

// One more signal would give a count that no SmallInteger can hold, so the primitive fails and the
// count keeps its value.
TEST_F(ProcessesTest, AnExcessCountAtTheSmallIntegerLimitFailsTheSignal) {
  oop s = makeSemaphore(fmt::maxSmallInt);
  EXPECT_FALSE(callPrimitive(primitiveSemaphoreSignal, s).succeeded);
  EXPECT_EQ(fmt::maxSmallInt, excessSignalsOf(s));
}

// Resuming something that is not a suspended process of the right shape must fail and leave the
// scheduler as it was: appending a process that is linked already would join two lists.
TEST_F(ProcessesTest, ResumeRefusesWhatItCannotScheduleSafely) {
  struct Case {
    const char* what;
    oop (*make)();
  };
  // Priorities 0 and 9 lie just outside 1 to 8. The last or only process of a list has a nil next
  // link like a process on no list, so that link alone does not tell whether a process is queued.
  const Case cases[] = {
      {"a SmallInteger", [] { return si(7); }},
      {"nil", [] { return nilObj; }},
      {"a String", [] { return makeString("not a process"); }},
      {"a LinkedList (too few slots)", [] { return newInstanceOf(world.listClass, 0); }},
      {"priority 0", [] { oop p = makeProcess(4); storeInteger(fmt::procPriority, p, 0); return p; }},
      {"priority 9", [] { oop p = makeProcess(4); storeInteger(fmt::procPriority, p, 9); return p; }},
      {"priority nil", [] { oop p = makeProcess(4); storePointer(fmt::procPriority, p, nilObj); return p; }},
      {"no suspended context", [] { oop p = makeProcess(4); storePointer(fmt::procSuspendedContext, p, nilObj); return p; }},
      {"a String as context", [] { oop p = makeProcess(4); storePointer(fmt::procSuspendedContext, p, makeString("x")); return p; }},
      {"the active process", [] { return world.mainProcess; }},
      {"the last process of a ready list", [] { makeReadyProcess(6); return makeReadyProcess(6); }},
      {"a process in the middle of a ready list", [] { oop p = makeReadyProcess(6); makeReadyProcess(6); return p; }},
      {"the only process of a ready list", [] { return makeReadyProcess(2); }},
      {"a process waiting on a semaphore", [] {
         oop s = makeSemaphore();
         storePointer(fmt::soTheTimerSemaphore, specialObjectsOop, s);  // keep it reachable
         oop p = makeProcess(6);
         addLastLinkToList(p, s);
         return p;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    buildWorld();
    // The receiver is made by a function because buildWorld throws the old heap away. The lists
    // are recorded after that, since some cases queue processes themselves.
    oop receiver = c.make();
    std::vector<std::vector<oop>> before;
    for (sqInt p = 1; p <= priorityCount; p++) before.push_back(linksOf(readyList(p)));
    oop context = activeContext;
    EXPECT_FALSE(callPrimitive(primitiveResumeProcess, receiver).succeeded);
    EXPECT_EQ(world.mainProcess, active());
    EXPECT_EQ(context, activeContext);
    for (sqInt p = 1; p <= priorityCount; p++) EXPECT_EQ(before[p - 1], linksOf(readyList(p))) << "priority " << p;
  }
}

// A process taken off a list keeps the list in its myList slot; resume must still accept it.
TEST_F(ProcessesTest, ResumeAcceptsAProcessThatLeftItsList) {
  // The stale myList slot must not count as proof of being queued. Priority 6 is above main's 4,
  // so p starts at once.
  oop p = makeReadyProcess(6);
  EXPECT_EQ(p, removeFirstProcess(readyList(6)));
  EXPECT_EQ(readyList(6), slot(p, fmt::procMyList));
  EXPECT_TRUE(callPrimitive(primitiveResumeProcess, p).succeeded);
  EXPECT_EQ(p, active());
}

TEST_F(ProcessesTest, NoRunnableProcessIsFatal) {
  // The block runs in a child process. Its exit(0) is reached only if the wait returns, and a zero
  // status fails the test.
  EXPECT_EXIT(
      {
        oop s = makeSemaphore();
        callPrimitive(primitiveSemaphoreWait, s);
        std::exit(0);
      },
      [](int status) { return status != 0; }, "");
}

TEST_F(ProcessesTest, SemaphoreSettersStoreASemaphoreOrNil) {
  struct Case {
    PrimitiveFunction primitive;
    uint32_t index;
  };
  for (Case c : {Case{primitiveSetLowSpaceSemaphore, fmt::soTheLowSpaceSemaphore},
                 Case{primitiveSetInterruptSemaphore, fmt::soTheInterruptSemaphore}}) {
    oop s = makeSemaphore();
    Outcome o = callPrimitive(c.primitive, si(0), {s});
    ASSERT_TRUE(o.succeeded);
    EXPECT_EQ(si(0), o.answer);
    EXPECT_EQ(s, specialObjectAt(c.index));
    // A LinkedList is not refused: the call succeeds and sets the entry to nil, replacing the
    // semaphore stored just before.
    ASSERT_TRUE(callPrimitive(c.primitive, si(0), {newInstanceOf(world.listClass, 0)}).succeeded);
    EXPECT_EQ(nilObj, specialObjectAt(c.index));
  }
}

TEST_F(ProcessesTest, SignalAtTickSetsOrClearsTheTimer) {
  oop s = makeSemaphore();
  ASSERT_TRUE(callPrimitive(primitiveSignalAtTick, si(0), {s, si(12345)}).succeeded);
  EXPECT_EQ(s, specialObjectAt(fmt::soTheTimerSemaphore));
  EXPECT_EQ(12345, timerDueTimeValue());
  // The tick must be an integer: nil fails and the due time stays 12345. Nil as the semaphore is
  // accepted and cancels the timer, so the due time becomes 0 and the 99 is ignored.
  EXPECT_FALSE(callPrimitive(primitiveSignalAtTick, si(0), {s, nilObj}).succeeded);
  EXPECT_EQ(12345, timerDueTimeValue());
  ASSERT_TRUE(callPrimitive(primitiveSignalAtTick, si(0), {nilObj, si(99)}).succeeded);
  EXPECT_EQ(nilObj, specialObjectAt(fmt::soTheTimerSemaphore));
  EXPECT_EQ(0, timerDueTimeValue());
}

TEST_F(ProcessesTest, LowSpaceThresholdTakesOnlyANonNegativeSmallInteger) {
  ASSERT_TRUE(callPrimitive(primitiveLowSpaceThreshold, si(0), {si(20000)}).succeeded);
  EXPECT_EQ(20000u, lowSpaceThreshold);
  for (oop bad : {nilObj, si(-1)}) {
    // Set back each round, because a refused value turns the threshold to 0 as well as failing;
    // otherwise the second round would start at 0 and show nothing.
    lowSpaceThreshold = 20000;
    EXPECT_FALSE(callPrimitive(primitiveLowSpaceThreshold, si(0), {bad}).succeeded);
    EXPECT_EQ(0u, lowSpaceThreshold);
  }
}

TEST_F(ProcessesTest, InterruptKeycode) {
  EXPECT_EQ(defaultInterruptKeycode, interruptKeySetting());
  ASSERT_TRUE(callPrimitive(primitiveSetInterruptKeycode, si(0), {si(27)}).succeeded);
  EXPECT_EQ(27, interruptKeySetting());
  EXPECT_FALSE(callPrimitive(primitiveSetInterruptKeycode, si(0), {nilObj}).succeeded);
  EXPECT_EQ(27, interruptKeySetting());
}

TEST_F(ProcessesTest, RelinquishTakesMicrosecondsAndForcesACheck) {
  EXPECT_FALSE(callPrimitive(primitiveRelinquish, si(0), {nilObj}).succeeded);
  setNextWakeupTick(ioMillisecondTime() & millisecondClockMask);  // due: no reason to sleep long
  // A countdown of 500 is far from due, so a value of 0 or less afterwards shows that the
  // primitive forced the check.
  setInterruptCheckCounter(500);
  Outcome o = callPrimitive(primitiveRelinquish, si(0), {si(1000)});
  EXPECT_TRUE(o.succeeded);
  EXPECT_EQ(si(0), o.answer);
  EXPECT_LE(pollCountdownValue(), 0);
}

}  // namespace
}  // namespace proctest
