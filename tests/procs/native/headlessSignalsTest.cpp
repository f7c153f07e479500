// The headless host's side of signalling: the idle wait ends when a thread signals or the timer
// is due, a signal that came while the interpreter was busy is not slept through, and signals sent
// by a thread while the interpreter idles all arrive. The time bounds are generous: they tell a
// wait that ends from one that runs to its one-second bound.
#include <chrono>
#include <thread>

#include "procTestHeap.h"

namespace proctest {
namespace {

using HeadlessSignalsTest = WorldTest;
using Clock = std::chrono::steady_clock;

long long millisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST_F(HeadlessSignalsTest, AThreadsSignalEndsTheIdleWait) {
  setExternalObjects({makeSemaphore()});
  signalSemaphoreFromThread(0);  // index 0 queues nothing; the wait below takes the wake-up
  ioRelinquishProcessor(0);
  std::thread signaller([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    signalSemaphoreFromThread(1);
  });
  auto start = Clock::now();
  EXPECT_EQ(1000000, ioRelinquishProcessor(1000000));
  EXPECT_LT(millisecondsSince(start), 700);
  signaller.join();
  EXPECT_EQ(1, pendingExternalSignals());
}

TEST_F(HeadlessSignalsTest, TheIdleWaitEndsWhenTheTimerIsDue) {
  signalSemaphoreFromThread(0);
  ioRelinquishProcessor(0);
  auto start = Clock::now();  // before the tick is set, so that a slow start cannot shorten the wait
  setNextWakeupTick((ioMillisecondTime() & millisecondClockMask) + 60);
  ioRelinquishProcessor(1000);
  long long waited = millisecondsSince(start);
  EXPECT_GE(waited, 40);
  EXPECT_LT(waited, 700);
}

TEST_F(HeadlessSignalsTest, ASignalThatCameWhileBusyIsNotSleptThrough) {
  setExternalObjects({makeSemaphore()});
  signalSemaphoreFromThread(1);
  serviceInterruptsAndTimers();  // drained, but the wake-up stands until the next wait
  auto start = Clock::now();
  ioRelinquishProcessor(1000000);
  EXPECT_LT(millisecondsSince(start), 500);
}

TEST_F(HeadlessSignalsTest, QueuedButUndrainedSignalsKeepTheWaitShort) {
  setExternalObjects({makeSemaphore()});
  signalSemaphoreFromThread(1);
  ioRelinquishProcessor(0);  // takes the wake-up; the index is still queued
  auto start = Clock::now();
  ioRelinquishProcessor(1000000);
  EXPECT_LT(millisecondsSince(start), 500);
}

// The shape of an idle image: the interpreter sleeps, checks, sleeps; a thread signals 10,000
// times (pacing itself so as never to overrun the 500-entry list) and every signal arrives.
TEST_F(HeadlessSignalsTest, TenThousandSignalsFromAThreadWhileIdleAllArrive) {
  constexpr int signals = 10000;
  oop s = makeSemaphore();
  setExternalObjects({s});
  std::atomic<bool> done{false};
  std::thread signaller([&done] {
    for (int i = 0; i < signals; i++) {
      while (pendingExternalSignals() >= 400) std::this_thread::yield();
      signalSemaphoreFromThread(1);
    }
    done = true;
  });
  while (!done) {
    ioRelinquishProcessor(1000);
    serviceInterruptsAndTimers();
  }
  signaller.join();
  serviceInterruptsAndTimers();
  EXPECT_EQ(signals, excessSignalsOf(s));
}

TEST_F(HeadlessSignalsTest, ThePumpHasNothingToDo) { EXPECT_EQ(1, ioPumpMessages()); }

}  // namespace
}  // namespace proctest
