// Time and the outside world for the interpreter thread: the periodic timer that makes the
// interpreter look up from its work, the millisecond clock, the idle wait, the message pump, and
// the one way other threads tell the image that something happened.
#include "pmWin32.h"
#include <mmsystem.h>
#include "processes.h"

static UINT timerPeriod;
static HANDLE tickerThread;
static HANDLE tickerStop;
// The signal mutex (unnamed, not owned) and the wake event (manual reset, clear): made before any
// other thread can run, at static initialisation, so programs other than Pemrax.exe (the tests)
// signal and wait the same way.
static HANDLE signalMutex = CreateMutexA(nullptr, FALSE, nullptr);
static HANDLE wakeEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);

extern "C" {

MSG* currentMessage;

// The periodic tick runs on a thread of its own rather than as a multimedia-timer callback: Wine
// now and then kills a process at its exit while the multimedia timer's thread still exists, even
// after timeKillEvent (tests/win32/exitStress.sh counts it), and a thread of ours can be stopped
// and waited for first. It only stores into the interrupt-check countdown, at the system's
// shortest timer period, so the interpreter looks up about once per period.
static DWORD WINAPI timerTick(void*) {
  while (WaitForSingleObject(tickerStop, timerPeriod) == WAIT_TIMEOUT) setInterruptCheckCounter(0);
  return 0;
}

// Without a timer the interpreter still checks through its own countdown.
int startTimer(void) {
  TIMECAPS caps;
  MMRESULT failure = timeGetDevCaps(&caps, sizeof caps);
  if (failure != TIMERR_NOERROR) return static_cast<int>(failure);
  if (timeBeginPeriod(caps.wPeriodMin) != TIMERR_NOERROR) return 0;
  timerPeriod = caps.wPeriodMin;
  tickerStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  tickerThread = tickerStop ? CreateThread(nullptr, 0, timerTick, nullptr, 0, nullptr) : nullptr;
  if (tickerThread) SetThreadPriority(tickerThread, THREAD_PRIORITY_TIME_CRITICAL);
  return 0;
}

// Before every exit: no tick may run while the process is being taken down.
void stopTimer(void) {
  if (tickerThread) {
    SetEvent(tickerStop);
    WaitForSingleObject(tickerThread, 1000);
    CloseHandle(tickerThread);
    tickerThread = nullptr;
  }
  if (tickerStop) CloseHandle(tickerStop);
  tickerStop = nullptr;
  if (timerPeriod) timeEndPeriod(timerPeriod);
  timerPeriod = 0;
}

void createSignalObjects(void) {
  if (!signalMutex) signalMutex = CreateMutexA(nullptr, FALSE, nullptr);
  if (!wakeEvent) wakeEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

sqInt ioMillisecondTime(void) { return static_cast<sqInt>(timeGetTime() & 0x3FFFFFFF); }
sqInt proxyMillisecondTime(void) { return ioMillisecondTime(); }

// The image's idle loop asks for a millisecond at a time; sleeping on until its next Delay is due
// costs nothing and ends as early for input and signals, so any wait of a millisecond or more
// lasts until then (at most this long when no timer is set). Shorter requests only pump.
static constexpr sqInt longestIdleWaitMs = 1000;

// Sleeps until the time is up, another thread signals, or any input or message arrives. A signal
// queued before the event was reset still counts: then there is no wait at all.
sqInt ioRelinquishProcessor(sqInt microseconds) {
  sqInt milliseconds = microseconds > 0 ? microseconds / 1000 : 0;
  if (milliseconds > 0) {
    sqInt untilTimer = idleMillisecondsUntilTimer(longestIdleWaitMs);
    if (untilTimer > milliseconds) milliseconds = untilTimer;
  }
  if (wakeEvent) ResetEvent(wakeEvent);
  if (pendingExternalSignals() == 0)
    MsgWaitForMultipleObjects(wakeEvent ? 1 : 0, &wakeEvent, FALSE, static_cast<DWORD>(milliseconds), QS_ALLINPUT);
  ioPumpMessages();
  return microseconds;
}

static bool isMouseMessage(UINT message) {
  switch (message) {
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN: case WM_LBUTTONUP:
    case WM_RBUTTONDOWN: case WM_RBUTTONUP:
    case WM_MBUTTONDOWN: case WM_MBUTTONUP:
      return true;
    default:
      return false;
  }
}

// A child of the main window (a 3-D view, say) passes its mouse on to the main window as well,
// in the main window's coordinates; a child that posts its own (it carries
// `ownMouseForwardingProperty`) is left alone, or each click would arrive twice.
static void forwardChildMouseMessage(const MSG& message) {
  if (!stWindow || message.hwnd == stWindow || message.hwnd == consoleWindow) return;
  if (!isMouseMessage(message.message) || !IsChild(stWindow, message.hwnd)) return;
  if (GetPropA(message.hwnd, ownMouseForwardingProperty)) return;
  POINT p = {static_cast<short>(LOWORD(message.lParam)), static_cast<short>(HIWORD(message.lParam))};
  MapWindowPoints(message.hwnd, stWindow, &p, 1);
  PostMessageA(stWindow, message.message, message.wParam,
               static_cast<LPARAM>((static_cast<DWORD>(p.y) & 0xFFFF) << 16 | (static_cast<DWORD>(p.x) & 0xFFFF)));
}

sqInt ioPumpMessages(void) {
  MSG message;
  currentMessage = &message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE)) {
    if (GetMessageA(&message, nullptr, 0, 0) <= 0) break;
    if (!message.hwnd) dispatchBrowserMessage(&message);
    else forwardChildMouseMessage(message);
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  if (browserWindow && !IsWindow(reinterpret_cast<HWND>(static_cast<intptr_t>(browserWindow)))) ioQuitNormally();
  currentMessage = nullptr;
  return 1;
}

// Any thread. The mutex orders the writers; the event ends an idle wait at once.
sqInt signalSemaphoreFromThread(sqInt semaphoreIndex) {
  if (signalMutex) WaitForSingleObject(signalMutex, INFINITE);
  sqInt count = signalExternalSemaphore(semaphoreIndex);
  if (wakeEvent) SetEvent(wakeEvent);
  if (signalMutex) ReleaseMutex(signalMutex);
  return count;
}

}  // extern "C"
