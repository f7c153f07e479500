// Cross-thread signalling through the host, on both hosts: another thread's signal is queued for
// the interpreter and ends an idle wait at once, including a signal that came before the wait.
#include <gtest/gtest.h>
#include <chrono>
#include <thread>
#include <vector>
#include "host.h"
#include "processes.h"

namespace {

using Clock = std::chrono::steady_clock;

long long millisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

struct FreshInterruptState : ::testing::Test {
  void SetUp() override { initialiseInterruptState(); }
  void TearDown() override { initialiseInterruptState(); }
};

}  // namespace

TEST_F(FreshInterruptState, ASignalFromAnotherThreadEndsTheIdleWait) {
  std::thread signaller([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    signalSemaphoreFromThread(7);
  });
  Clock::time_point start = Clock::now();
  ioRelinquishProcessor(3000000);  // asks for 3 s
  long long waited = millisecondsSince(start);
  signaller.join();
  EXPECT_GE(waited, 100);  // it did sleep until the signal...
  EXPECT_LT(waited, 900);  // ...and no longer
  EXPECT_EQ(pendingExternalSignals(), 1);
}

TEST_F(FreshInterruptState, ASignalQueuedBeforeTheWaitIsNotSleptThrough) {
  EXPECT_EQ(signalSemaphoreFromThread(3), 1);
  Clock::time_point start = Clock::now();
  ioRelinquishProcessor(3000000);
  EXPECT_LT(millisecondsSince(start), 300);
}

TEST_F(FreshInterruptState, SignalsOfManyThreadsAreAllQueuedUpToTheListSize) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([t] {
      for (int i = 0; i < 150; i++) signalSemaphoreFromThread(1 + t);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(pendingExternalSignals(), externalSemaphoreBufferSize);  // 600 sent, 500 kept
  EXPECT_EQ(signalSemaphoreFromThread(0), 0);  // index 0 is nobody
}
