// Cross-thread signalling and the idle wait of the headless host.
//
// Other threads queue a semaphore through signalSemaphoreFromThread: under the signal mutex, so
// that writers are ordered among themselves, the index is queued for the interpreter's next
// interrupt check and the wake condition is raised. The interpreter sleeps in
// ioRelinquishProcessor until a signal arrives or the image's timer is due. The wake condition is
// a flag that only the sleeper clears, so a signal that arrives while the interpreter is busy is
// not forgotten by the next sleep: the sleep then returns at once.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "headless.h"
#include "processes.h"

namespace {

std::mutex signalMutex;
std::condition_variable wakeCondition;
bool wakePending;

// With nothing due, an idle image waits for signals alone; the bound only limits how long a
// caller with a mistaken timer sleeps.
constexpr sqInt longestIdleWaitMs = 1000;

}  // namespace

extern "C" {

sqInt signalSemaphoreFromThread(sqInt semaphoreIndex) {
  std::lock_guard<std::mutex> guard(signalMutex);
  sqInt answer = signalExternalSemaphore(semaphoreIndex);
  wakePending = true;
  wakeCondition.notify_all();
  return answer;
}

// Sleeps until a signal, or until the image's timer is due or the time asked for is up, whichever
// is later: without a window no input can arrive, so a shorter sleep would only spin.
sqInt ioRelinquishProcessor(sqInt microseconds) {
  sqInt milliseconds = idleMillisecondsUntilTimer(longestIdleWaitMs);
  if (microseconds / 1000 > milliseconds) milliseconds = microseconds / 1000;
  std::unique_lock<std::mutex> lock(signalMutex);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  wakeCondition.wait_until(lock, deadline, [] { return wakePending || pendingExternalSignals() > 0; });
  wakePending = false;
  return microseconds;
}

void (*headlessPumpHook)(void) = nullptr;

// No window, so no messages: the check's pump has nothing to do but call the hook.
sqInt ioPumpMessages(void) {
  if (headlessPumpHook) headlessPumpHook();
  return 1;
}

}  // extern "C"
