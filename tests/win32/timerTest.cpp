// The interpreter thread's contact with time and other threads: the clock, the multimedia timer
// that zeroes the interrupt countdown, and the idle wait that a message or another thread's
// signal ends at once. The bounds are generous: each wait would otherwise last five seconds.
#include <chrono>
#include <thread>
#include "interpreter.h"
#include "processes.h"
#include "win32TestSupport.h"
#include <mmsystem.h>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(Win32Timer, TheClockHasThirtyBits) {
  sqInt now = ioMillisecondTime();
  EXPECT_GE(now, 0);
  EXPECT_LE(now, 0x3FFFFFFF);
  EXPECT_EQ(static_cast<DWORD>(now), timeGetTime() & 0x3FFFFFFF) << "read again at once";
}

TEST(Win32Timer, TheTimerZeroesTheInterruptCountdown) {
  ASSERT_EQ(startTimer(), 0);
  pollCountdown.store(123456);
  Clock::time_point start = Clock::now();
  while (pollCountdown.load() != 0 && secondsSince(start) < 5) Sleep(1);
  EXPECT_EQ(pollCountdown.load(), 0);
  stopTimer();
  Sleep(50);  // a tick under way when the timer stopped
  pollCountdown.store(123456);
  Sleep(200);
  EXPECT_EQ(pollCountdown.load(), 123456) << "no ticks after stopTimer";
}

TEST(Win32Timer, TheIdleWaitEndsForAMessageOrASignal) {
  Clock::time_point start = Clock::now();
  EXPECT_EQ(ioRelinquishProcessor(999), 999);  // 0 ms: only pumps
  EXPECT_LT(secondsSince(start), 1.0);

  DWORD self = GetCurrentThreadId();
  std::thread poster([self] {
    Sleep(50);
    PostThreadMessageA(self, WM_USER, 0, 0);
  });
  start = Clock::now();
  ioRelinquishProcessor(5000000);
  EXPECT_LT(secondsSince(start), 2.5) << "a message for the thread ends the wait";
  poster.join();

  ASSERT_EQ(pendingExternalSignals(), 0);
  std::thread signaller([] {
    Sleep(50);
    signalSemaphoreFromThread(3);
  });
  start = Clock::now();
  ioRelinquishProcessor(5000000);
  EXPECT_LT(secondsSince(start), 2.5) << "another thread's signal ends the wait";
  signaller.join();
  EXPECT_EQ(pendingExternalSignals(), 1);

  start = Clock::now();
  ioRelinquishProcessor(5000000);  // a signal still waiting to be served: no wait at all
  EXPECT_LT(secondsSince(start), 2.5);
}

}  // namespace
