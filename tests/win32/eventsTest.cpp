// The main window's procedure with messages posted to it and the pump of the machine
// (ioPumpMessages): the records of event mode, the key buffer, buttons and position of polled
// mode, the close box, the headless minimise and the tray icon. Modifier keys come from the
// thread's keyboard state, set with SetKeyboardState (a posted message does not change it).
// Nothing here needs the focus, so the tests share the display of the run.
#include <atomic>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>
#include "pmInputEvents.h"
#include "pmWin32Events.h"
#include "processes.h"
#include "win32TestSupport.h"

namespace {

using Record = std::vector<sqInt>;

// Replaces the whole key table of the calling thread: the listed keys get the high bit that means
// "down", every other key is up, and an empty list releases them all.
void setKeys(std::initializer_list<int> down) {
  BYTE state[256] = {};
  for (int vk : down) state[vk] = 0x80;
  SetKeyboardState(state);
}

// Only queues the message. Nothing is handled until a pump or a polling call runs, so key states
// and preferences set in between already apply to it.
void post(UINT message, WPARAM wParam, LPARAM lParam) { ASSERT_TRUE(PostMessageW(stWindow, message, wParam, lParam)); }

// Packs y into the high and x into the low 16 bits, as mouse messages carry them. The masks keep a
// negative x out of y's half: point(-3, 40) is 0x0028FFFD, whose low word read as signed is -3
// again.
LPARAM point(int x, int y) { return static_cast<LPARAM>((y & 0xFFFF) << 16 | (x & 0xFFFF)); }

// The records, without their time stamps (word 1), after one pump.
std::vector<Record> records() {
  // Handles what is queued, then empties the ring, so the next call returns new records only. The
  // fixture also calls this just to discard leftovers.
  ioPumpMessages();
  std::vector<Record> all;
  sqInt words[eventRecordWords];
  while (takeEventRecord(words)) {
    words[1] = 0;
    all.emplace_back(words, words + eventRecordWords);
  }
  return all;
}

// The tests share one main window, made by the first that needs it, and the global input state.
// Each starts in event mode with no key down and nothing queued; TearDown puts back the
// preferences and hooks that tests change.
class MainWindowInput : public ::testing::Test {
 protected:
  void SetUp() override {
    hInstance = GetModuleHandleW(nullptr);
    if (!stWindow && !GetEnvironmentVariableA("DISPLAY", nullptr, 0)) GTEST_SKIP() << "no X display for a window";
    if (!stWindow) createMainWindow();
    ASSERT_TRUE(stWindow);
    setKeys({});
    // A nonzero semaphore selects event mode, where input becomes records; 0 selects polled mode
    // with its key buffer. The drain comes before resetInputState because handling leftover
    // messages can itself change buttons and position.
    ioSetInputSemaphore(1);
    records();
    resetInputState();
  }
  void TearDown() override {
    setKeys({});
    ioSetInputSemaphore(0);
    records();
    resetInputState();
    setInterruptPending(0);
    preMessageHook = firstMessageHook = nullptr;
    f1ButtonMouse = f3ButtonMouse = 0;
    fEnableAltF4Quit = 1;
    fHeadless = 0;
    trayIconShown = 0;
  }
};

// Word 2 of a key record is the value from the key table and word 5 the ANSI code before it: e
// acute is 0xE9 and becomes 142. A character outside the code page turns into '?' in both. The
// expected numbers hold for code page 1252 alone, hence the skip.
TEST_F(MainWindowInput, CharactersArriveAsAnsiKeyValuesThroughTheKeyTable) {
  if (GetACP() != 1252) GTEST_SKIP() << "the ANSI code page is " << GetACP();
  post(WM_CHAR, 0xE9, 1);    // e acute
  post(WM_CHAR, 0x20AC, 1);  // the euro sign, 0x80 in code page 1252
  post(WM_CHAR, 0x4E2D, 1);  // no such character in the code page
  post(WM_CHAR, 'a', 1);
  EXPECT_EQ(records(), (std::vector<Record>{{2, 0, 142, 0, 0, 0xE9, 0, 0}, {2, 0, 173, 0, 0, 0x80, 0, 0},
                                             {2, 0, '?', 0, 0, '?', 0, 0}, {2, 0, 'a', 0, 0, 'a', 0, 0}}));
}

// Word 3 tells a key-down (1), a character (0) and a key-up (2) apart. An arrow key has no
// WM_CHAR, so its key-down gives the down and the character record at once, while Return's
// character record comes from its WM_CHAR.
TEST_F(MainWindowInput, KeyDownsUpsAndTheirModifiers) {
  post(WM_KEYDOWN, VK_LEFT, 1);
  post(WM_KEYUP, VK_LEFT, static_cast<LPARAM>(0xC0000001u));
  post(WM_KEYDOWN, VK_RETURN, 1);
  post(WM_CHAR, 13, 1);
  EXPECT_EQ(records(), (std::vector<Record>{{2, 0, 28, 1, 0, 28, 0, 0}, {2, 0, 28, 0, 0, 28, 0, 0},
                                             {2, 0, 28, 2, 0, 28, 0, 0},
                                             {2, 0, 13, 1, 0, 13, 0, 0}, {2, 0, 13, 0, 0, 13, 0, 0}}));
  // The keyboard state is read as each message is handled: one pump per state.
  setKeys({VK_SHIFT});
  post(WM_KEYDOWN, VK_SHIFT, 1);
  post(WM_KEYDOWN, VK_SHIFT, 1 << 30 | 1);  // auto-repeat
  post(WM_CHAR, 'A', 1);
  EXPECT_EQ(records(), (std::vector<Record>{{2, 0, 16, 1, 1, 16, 0, 0}, {2, 0, 'A', 0, 1, 'A', 0, 0}}));
  // AltGr shows up as Ctrl and Alt together. Both are dropped from the modifiers, so the typed @
  // is not taken for a command.
  setKeys({VK_MENU, VK_CONTROL});  // AltGr
  post(WM_CHAR, 0x40, 1);
  EXPECT_EQ(records(), (std::vector<Record>{{2, 0, 0x40, 0, 0, 0x40, 0, 0}}));
  setKeys({VK_MENU});
  post(WM_SYSKEYDOWN, 'X', 1 << 29 | 1);  // the pump's TranslateMessage adds its character
  EXPECT_EQ(records(), (std::vector<Record>{{2, 0, 'X', 1, 8, 'X', 0, 0}, {2, 0, 'x', 0, 8, 'x', 0, 0}}));
}

// The ring holds 1023 records and each F5 key-down makes one, so 1100 of them leave 1100 - 1023 =
// 77 that do not fit, with one warning apiece.
TEST_F(MainWindowInput, UnreadKeyDownsOverflowTheRing) {
  for (int i = 0; i < 1100; i++) post(WM_KEYDOWN, VK_F5, 1);
  testing::internal::CaptureStdout();
  ioPumpMessages();
  std::string log = testing::internal::GetCapturedStdout();
  size_t warnings = 0;
  for (size_t at = log.find("WARNING: event buffer overflow\n"); at != std::string::npos;
       at = log.find("WARNING: event buffer overflow\n", at + 1))
    warnings++;
  EXPECT_EQ(warnings, 77u);
  EXPECT_EQ(eventRingCount(), 1023);
  std::vector<Record> all = records();
  ASSERT_EQ(all.size(), 1023u);
  EXPECT_EQ(all.back(), (Record{2, 0, 116, 1, 0, 116, 0, 0}));
}

// Word 4 of a mouse record holds the buttons, word 5 the modifiers. Alt turns the left button into
// 1 and Ctrl turns it into 2; by default the right button is 2 and the middle one 1. The capture
// taken on a press lets the release arrive even outside the window, as with x = -3 here.
TEST_F(MainWindowInput, ButtonsCaptureAndTheMousePreferences) {
  setKeys({VK_MENU});
  post(WM_LBUTTONDOWN, MK_LBUTTON, point(-3, 40));
  ioPumpMessages();
  EXPECT_EQ(GetCapture(), stWindow);
  post(WM_LBUTTONUP, 0, point(-3, 40));
  ioPumpMessages();
  EXPECT_EQ(GetCapture(), nullptr);
  setKeys({});
  post(WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL, point(5, 6));
  post(WM_RBUTTONDOWN, MK_RBUTTON, point(5, 6));
  post(WM_MBUTTONDOWN, MK_MBUTTON | MK_SHIFT, point(5, 6));
  post(WM_MOUSEMOVE, 0, point(7, 8));
  EXPECT_EQ(records(), (std::vector<Record>{{1, 0, -3, 40, 1, 8, 0, 0}, {1, 0, -3, 40, 0, 8, 0, 0},
                                             {1, 0, 5, 6, 2, 2, 0, 0}, {1, 0, 5, 6, 2, 0, 0, 0},
                                             {1, 0, 5, 6, 1, 1, 0, 0}, {1, 0, 7, 8, 0, 0, 0, 0}}));
  f3ButtonMouse = 1;
  post(WM_RBUTTONDOWN, MK_RBUTTON, point(1, 1));
  post(WM_MBUTTONDOWN, MK_MBUTTON, point(1, 1));
  // Both preferences are on when the pump runs, and f1ButtonMouse wins: either button gives 4.
  // With f3ButtonMouse alone, right and middle swap to 1 and 2.
  f1ButtonMouse = 1;  // read as each message is handled: set before the pump
  EXPECT_EQ(records(), (std::vector<Record>{{1, 0, 1, 1, 4, 0, 0, 0}, {1, 0, 1, 1, 4, 0, 0, 0}}));
  f1ButtonMouse = 0;
  post(WM_RBUTTONDOWN, MK_RBUTTON, point(1, 1));
  post(WM_MBUTTONDOWN, MK_MBUTTON, point(1, 1));
  EXPECT_EQ(records(), (std::vector<Record>{{1, 0, 1, 1, 1, 0, 0, 0}, {1, 0, 1, 1, 2, 0, 0, 0}}));
  // Releases the mouse capture that the presses above took.
  post(WM_LBUTTONUP, 0, point(1, 1));
  records();
}

TEST_F(MainWindowInput, TheWheelInBothModes) {
  // Registering the same name again yields the same message number, so this is the one the window
  // listens for.
  UINT rollMessage = RegisterWindowMessageA("MSWHEEL_ROLLMSG");
  post(WM_MOUSEWHEEL, static_cast<WPARAM>(120 << 16), point(3, 3));
  post(WM_MOUSEWHEEL, static_cast<WPARAM>((-120 & 0xFFFF) << 16), point(3, 3));
  post(rollMessage, static_cast<WPARAM>(240 << 16), 0);
  // The wheel becomes a Ctrl key press, 30 for up and 31 for down. One message makes one record
  // whatever its size: 240 counts no more than 120.
  EXPECT_EQ(records(), (std::vector<Record>{{2, 0, 30, 0, 2, 0, 0, 0}, {2, 0, 31, 0, 2, 0, 0, 0},
                                             {2, 0, 30, 0, 2, 0, 0, 0}}));
  ioSetInputSemaphore(0);
  post(WM_MOUSEWHEEL, static_cast<WPARAM>(120 << 16), point(3, 3));
  post(WM_MOUSEWHEEL, static_cast<WPARAM>((-120 & 0xFFFF) << 16), point(3, 3));
  // A buffered key has its modifiers above the low 8 bits: 30 | 8 << 8 is 2078. Polled mode marks
  // the wheel with command (8) instead of the Ctrl (2) of event mode.
  EXPECT_EQ(ioNextKeyFromBuffer(), 30 | 8 << 8) << "command-up";
  EXPECT_EQ(ioNextKeyFromBuffer(), 31 | 8 << 8) << "command-down";
  EXPECT_EQ(ioNextKeyFromBuffer(), -1);
}

// The polling calls handle waiting messages themselves, so no pump is needed after a post. A
// position is x << 16 | y. The key state is set to agree with each posted button, as it would
// after a real press.
TEST_F(MainWindowInput, PolledButtonsPositionAndKeys) {
  ioSetInputSemaphore(0);
  post(WM_MOUSEMOVE, 0, point(300, 200));
  EXPECT_EQ(ioPollMousePosition(), 300 << 16 | 200);
  setKeys({VK_LBUTTON});
  post(WM_LBUTTONDOWN, MK_LBUTTON, point(10, 20));
  EXPECT_EQ(ioPollMouseButtons(), redButton);
  EXPECT_EQ(ioPollMousePosition(), 10 << 16 | 20);
  setKeys({VK_LBUTTON, VK_CONTROL});
  post(WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL, point(10, 20));
  EXPECT_EQ(ioPollMouseButtons(), yellowButton | polledControl);
  setKeys({VK_RBUTTON, VK_MENU});
  post(WM_RBUTTONDOWN, MK_RBUTTON, point(10, 20));
  EXPECT_EQ(ioPollMouseButtons(), yellowButton | polledCommand);
  setKeys({});
  post(WM_RBUTTONUP, 0, point(10, 20));
  EXPECT_EQ(ioPollMouseButtons(), 0);

  setKeys({VK_SHIFT});
  post(WM_KEYDOWN, VK_HOME, 1);
  post(WM_KEYDOWN, 'Q', 1);  // left to the default procedure; TranslateMessage types 'Q'
  // Peeking handles both key-downs while Shift is still down and leaves the key in the buffer.
  // Shift is released before the keys are taken, so the modifiers checked below must be those
  // stored with each key.
  EXPECT_EQ(ioPeekKeyFromBuffer(), 1 | 1 << 8);
  setKeys({});
  post(WM_KEYUP, VK_SHIFT, static_cast<LPARAM>(0xC0000001u));
  EXPECT_EQ(ioNextKeyFromBuffer(), 1 | 1 << 8);
  EXPECT_EQ(ioNextKeyFromBuffer(), 'Q' | 1 << 8);
  EXPECT_EQ(buttonState, polledShift) << "the modifiers the key was typed with";
  EXPECT_EQ(ioNextKeyFromBuffer(), -1);

  for (int i = 0; i < 100; i++) post(WM_CHAR, '0' + i % 10, 1);
  // The buffer keeps 63 keys and drops the oldest: of 100 typed, the first 37 are lost, and the
  // next to read is number 37, counted from 0, a '7'.
  EXPECT_EQ(ioPeekKeyFromBuffer(), '0' + 37 % 10);
  EXPECT_EQ(droppedKeyCount(), 37);
  int n = 0;
  while (ioNextKeyFromBuffer() >= 0) n++;
  EXPECT_EQ(n, 63);
}

// VK_CANCEL is the key Ctrl+Break produces. Command-period must raise the same flag without
// reaching the key buffer, and a period without Alt must be typed without interrupting.
TEST_F(MainWindowInput, ControlBreakAndCommandPeriodInterrupt) {
  ioSetInputSemaphore(0);
  setInterruptKeycode(defaultInterruptKeycode);
  post(WM_KEYDOWN, VK_CANCEL, 1);
  ioPumpMessages();
  EXPECT_EQ(userInterruptFlagValue(), 1);
  setInterruptPending(0);
  setKeys({VK_MENU});
  post(WM_SYSCHAR, '.', 1 << 29 | 1);
  ioPumpMessages();
  EXPECT_EQ(userInterruptFlagValue(), 1);
  EXPECT_EQ(ioNextKeyFromBuffer(), -1) << "not typed";
  setInterruptPending(0);
  setKeys({});
  post(WM_CHAR, '.', 1);
  EXPECT_EQ(ioNextKeyFromBuffer(), '.');
  EXPECT_EQ(userInterruptFlagValue(), 0);
}

// "#32770" is the window class of dialogs, message boxes included. Returning FALSE ends the
// enumeration at the first visible one, whose handle goes out through the LPARAM.
BOOL CALLBACK noteBox(HWND w, LPARAM out) {
  wchar_t name[16];
  if (GetClassNameW(w, name, 16) && std::wstring(name) == L"#32770" && IsWindowVisible(w)) {
    *reinterpret_cast<HWND*>(out) = w;
    return FALSE;
  }
  return TRUE;
}

// A message box of this thread (the quit box is owned by the main window).
HWND findBox(DWORD thread) {
  HWND found = nullptr;
  EnumThreadWindows(thread, noteBox, reinterpret_cast<LPARAM>(&found));
  return found;
}

TEST_F(MainWindowInput, CloseRequestsAskAndAMessageSentMeanwhileIsRecorded) {
  win32test::ScratchDirectory scratch;
  std::string label = "PemraxQuitTest" + std::to_string(GetCurrentProcessId());
  scratch.write("test.ini", std::vector<uint8_t>(0));
  std::string ini = "[Global]\r\nQuitDialogLabel=" + label + "\r\nQuitDialogMessage=Really?\r\n";
  scratch.write("test.ini", std::vector<uint8_t>(ini.begin(), ini.end()));
  std::snprintf(iniFileName, sizeof iniFileName, "%stest.ini", scratch.path().c_str());

  for (UINT request : {static_cast<UINT>(WM_CLOSE), static_cast<UINT>(WM_SYSCOMMAND)}) {
    DWORD self = GetCurrentThreadId();
    std::atomic<int> answered{0};
    std::string caption, text;
    // The box runs its own message loop inside ioPumpMessages and holds this thread until
    // answered, so a second thread has to answer it. It looks for up to 500 * 20 ms, about 10
    // seconds. The thread id is taken outside, since here GetCurrentThreadId would name the
    // answerer.
    std::thread answerer([&] {
      for (int tries = 0; tries < 500; tries++) {
        HWND box = findBox(self);
        if (box) {
          wchar_t buffer[200];
          GetWindowTextW(box, buffer, 200);
          caption = win32test::utf8Of(buffer);
          // 0xFFFF is the control id of a message box's text.
          GetDlgItemTextW(box, 0xFFFF, buffer, 200);
          text = win32test::utf8Of(buffer);
          // Sent from another thread while the box's own loop runs: no pump has a current message.
          SendMessageW(stWindow, WM_KEYDOWN, VK_F6, 1);
          // Presses No. The send before it returns only when the window has handled F6, so that
          // key is handled while the box is still open.
          PostMessageW(box, WM_COMMAND, IDNO, 0);
          answered = 1;
          return;
        }
        Sleep(20);
      }
    });
    if (request == WM_CLOSE) post(WM_CLOSE, 0, 0);
    else post(WM_SYSCOMMAND, SC_CLOSE, 0);
    std::vector<Record> seen = records();
    // The join makes caption and text readable here without a lock.
    answerer.join();
    EXPECT_EQ(answered.load(), 1) << "no box asked";
    EXPECT_EQ(caption, label);
    EXPECT_EQ(text, "Really?");
    EXPECT_TRUE(IsWindow(stWindow)) << "no is no";
    EXPECT_EQ(seen, (std::vector<Record>{{2, 0, 117, 1, 0, 117, 0, 0}}));
  }

  // With quitting disabled the request must open no box. Nobody would answer one now, and the pump
  // would not return.
  fEnableAltF4Quit = 0;
  post(WM_CLOSE, 0, 0);
  ioPumpMessages();
  EXPECT_EQ(findBox(GetCurrentThreadId()), nullptr);
  EXPECT_TRUE(IsWindow(stWindow)) << "swallowed";
  iniFileName[0] = 0;
}

// With a tray icon, minimising hides the window altogether, because a double click on the icon can
// bring it back. The icon's message carries the mouse event in its LPARAM.
TEST_F(MainWindowInput, HeadlessMinimiseHidesAndTheTrayIconShows) {
  fHeadless = 1;
  trayIconShown = 1;
  showHeadlessWindowWithoutTray();
  EXPECT_FALSE(IsWindowVisible(stWindow)) << "with a tray icon the window waits hidden";
  ShowWindow(stWindow, SW_SHOWNOACTIVATE);
  ASSERT_TRUE(IsWindowVisible(stWindow));
  post(WM_SYSCOMMAND, SC_MINIMIZE, 0);
  ioPumpMessages();
  EXPECT_FALSE(IsWindowVisible(stWindow));
  post(trayIconMessage, reinterpret_cast<WPARAM>(hInstance), WM_RBUTTONDOWN);
  ioPumpMessages();
  EXPECT_FALSE(IsWindowVisible(stWindow)) << "only a double click shows it";
  post(trayIconMessage, reinterpret_cast<WPARAM>(hInstance), WM_LBUTTONDBLCLK);
  ioPumpMessages();
  EXPECT_TRUE(IsWindowVisible(stWindow));
  ShowWindow(stWindow, SW_HIDE);
}

// No tray icon could be made: the window waits minimised, stays there when minimised again, and
// the tray's double click (posted by anybody) restores it.
TEST_F(MainWindowInput, AHeadlessWindowWithoutATrayIconWaitsMinimised) {
  fHeadless = 1;
  trayIconShown = 0;
  ShowWindow(stWindow, SW_HIDE);
  showHeadlessWindowWithoutTray();
  EXPECT_TRUE(IsWindowVisible(stWindow));
  EXPECT_TRUE(IsIconic(stWindow));
  post(WM_SYSCOMMAND, SC_MINIMIZE, 0);
  ioPumpMessages();
  EXPECT_TRUE(IsWindowVisible(stWindow)) << "nothing could show it again";
  post(trayIconMessage, reinterpret_cast<WPARAM>(hInstance), WM_LBUTTONDBLCLK);
  ioPumpMessages();
  EXPECT_TRUE(IsWindowVisible(stWindow));
  EXPECT_FALSE(IsIconic(stWindow));
  ShowWindow(stWindow, SW_HIDE);
  fHeadless = 0;
  showHeadlessWindowWithoutTray();
  EXPECT_FALSE(IsWindowVisible(stWindow)) << "only a headless machine";
}

// Ten waits of 5 ms come to 50 ms; the limit of 40 allows for the coarse steps of GetTickCount. A
// busy machine only makes the wait longer, so there is no upper limit.
TEST_F(MainWindowInput, PolledMouseWaitsBrieflyWhenAskedToSpareTheProcessor) {
  ioSetInputSemaphore(0);
  int saved = fReduceCPUUsage;
  fReduceCPUUsage = 1;
  DWORD start = GetTickCount();
  for (int i = 0; i < 10; i++) ioPollMouseButtons();
  DWORD waited = GetTickCount() - start;
  fReduceCPUUsage = saved;
  EXPECT_GE(waited, 40u) << "10 polls, each waiting up to 5 ms for mouse input";
}

// The priority follows WM_ACTIVATE while fPriorityBoost is on: raised on activation, normal again
// on deactivation. With it off, an activation by click changes nothing.
TEST_F(MainWindowInput, ActivationBoostsThePriority) {
  fPriorityBoost = 1;
  post(WM_ACTIVATE, WA_ACTIVE, 0);
  ioPumpMessages();
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_ABOVE_NORMAL);
  post(WM_ACTIVATE, WA_INACTIVE, 0);
  ioPumpMessages();
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
  fPriorityBoost = 0;
  post(WM_ACTIVATE, WA_CLICKACTIVE, 0);
  ioPumpMessages();
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
  fPriorityBoost = 1;
}

// Globals, because a lambda that captures anything cannot become the plain function pointer a hook
// is.
int preHookCalls, firstHookCalls;

// preMessageHook sees a message before the window does, and a nonzero answer swallows it: F7
// leaves no record, F8 does. firstMessageHook, despite its name, is asked after the window has
// passed a message over, so it gets WM_USER + 7 but neither key.
TEST_F(MainWindowInput, TheHooks) {
  preMessageHook = [](HWND, UINT message, WPARAM wParam, LPARAM) -> int {
    if (message == WM_KEYDOWN) preHookCalls++;
    return message == WM_KEYDOWN && wParam == VK_F7;
  };
  firstMessageHook = [](HWND, UINT message, WPARAM, LPARAM) -> int {
    if (message == WM_KEYDOWN || message == WM_USER + 7) firstHookCalls++;
    return message == WM_USER + 7;
  };
  post(WM_KEYDOWN, VK_F7, 1);
  post(WM_KEYDOWN, VK_F8, 1);
  post(WM_USER + 7, 0, 0);
  EXPECT_EQ(records(), (std::vector<Record>{{2, 0, 119, 1, 0, 119, 0, 0}}));
  EXPECT_EQ(preHookCalls, 2);
  EXPECT_EQ(firstHookCalls, 1) << "only what the window leaves alone";
}

}  // namespace
