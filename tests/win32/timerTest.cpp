// The interpreter thread's contact with time and other threads: the clock, the multimedia timer
// that zeroes the interrupt countdown, and the idle wait that a message or another thread's
// signal ends at once. The bounds are generous: each wait would otherwise last five seconds.
#include <chrono>
#include <thread>
#include <vector>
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

// What reached the test's main window: message, and the point in lParam.
struct Arrival {
  UINT message;
  int x, y;
};
std::vector<Arrival> arrivals;

LRESULT CALLBACK recordingMainWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST)
    arrivals.push_back({message, static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND makeWindow(const wchar_t* className, WNDPROC procedure, HWND parent, int x, int y) {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = className;
  RegisterClassW(&windowClass);
  DWORD style = parent ? WS_CHILD | WS_VISIBLE : WS_OVERLAPPEDWINDOW;
  return CreateWindowExW(0, className, L"", style, x, y, 200, 150, parent, nullptr, windowClass.hInstance, nullptr);
}

// A child's mouse reaches the main window too, once, in the main window's coordinates; double
// clicks, the console and a child that posts its own mouse are left alone.
TEST(Win32Pump, ChildMouseMessagesAreForwardedOnceInMainWindowCoordinates) {
  HWND savedMain = stWindow, savedConsole = consoleWindow;
  stWindow = makeWindow(L"PemraxTestMain", recordingMainWindow, nullptr, 0, 0);
  if (!stWindow) GTEST_SKIP() << "no window without an X display";
  HWND child = makeWindow(L"PemraxTestChild", DefWindowProcW, stWindow, 30, 40);
  HWND console = makeWindow(L"PemraxTestChild", DefWindowProcW, stWindow, 0, 0);
  HWND own = makeWindow(L"PemraxTestChild", DefWindowProcW, stWindow, 60, 10);
  ASSERT_TRUE(child && console && own);
  consoleWindow = console;
  SetPropA(own, ownMouseForwardingProperty, reinterpret_cast<HANDLE>(1));
  ioPumpMessages();
  arrivals.clear();

  PostMessageW(child, WM_MOUSEMOVE, 0, MAKELPARAM(5, 6));
  PostMessageW(child, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(7, 8));
  PostMessageW(child, WM_LBUTTONUP, 0, MAKELPARAM(7, 8));
  PostMessageW(child, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(7, 8));
  PostMessageW(console, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, 1));
  PostMessageW(own, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(2, 2));
  PostMessageW(stWindow, WM_MBUTTONDOWN, MK_MBUTTON, MAKELPARAM(3, 4));  // its own: not again
  ioPumpMessages();
  ioPumpMessages();  // the forwarded copies were posted while the first pump ran

  POINT origin = {0, 0};
  MapWindowPoints(child, stWindow, &origin, 1);
  ASSERT_EQ(arrivals.size(), 4u);
  EXPECT_EQ(arrivals[0].message, static_cast<UINT>(WM_MBUTTONDOWN));
  EXPECT_EQ(arrivals[0].x, 3);
  const UINT forwarded[3] = {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP};
  const int xs[3] = {5, 7, 7}, ys[3] = {6, 8, 8};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(arrivals[i + 1].message, forwarded[i]);
    EXPECT_EQ(arrivals[i + 1].x, origin.x + xs[i]);
    EXPECT_EQ(arrivals[i + 1].y, origin.y + ys[i]);
  }
  EXPECT_EQ(origin.x, 30);
  EXPECT_EQ(origin.y, 40);

  DestroyWindow(stWindow);
  stWindow = savedMain;
  consoleWindow = savedConsole;
}

}  // namespace
