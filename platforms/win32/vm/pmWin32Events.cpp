// The main window's keyboard and mouse messages as the image's input. In event mode (the image
// registered an input semaphore) each becomes a record of the event ring; in polled mode they keep
// the key buffer, the button word and the mouse position that the old primitives read. The
// tables, the ring and the buffer are in pmInputEvents.cpp; this file reads messages and the
// keyboard state into them. Interpreter thread only.
#include "pmWin32Events.h"
#include "pmInputEvents.h"

static sqInt inputSemaphoreIndex;

static bool isDown(int virtualKey) { return (GetKeyState(virtualKey) & 0x8000) != 0; }

static int modifierKeyFlags(void) {
  return (isDown(VK_SHIFT) ? inputShift : 0) | (isDown(VK_CONTROL) ? inputControl : 0) |
         (isDown(VK_MENU) ? inputAlt : 0);
}

static MouseMode preferredMouseMode(void) { return mouseModeOf(f1ButtonMouse, f3ButtonMouse); }

// 0 for the main window, the handle of any other (a host window's records name it).
static sqInt windowIndexOf(HWND window) {
  return window == stWindow ? 0 : static_cast<sqInt>(reinterpret_cast<intptr_t>(window));
}

// ReduceCPUUsage (or ReduceCPUInBackground without the focus): an image that polls the mouse in a
// loop sleeps up to 5 ms for mouse input, unless a button is down or mouse input already waits.
static void waitBrieflyForMouse(void) {
  if (!fReduceCPUUsage && !(fReduceCPUInBackground && !windowHasFocus)) return;
  if (buttonState & polledButtonBits) return;
  MSG waiting;
  if (stWindow && PeekMessageA(&waiting, stWindow, WM_MOUSEFIRST, WM_MOUSELAST, PM_NOREMOVE)) return;
  MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_MOUSE);
}

extern "C" {

int windowHasFocus;

bool inEventMode(void) { return inputSemaphoreIndex != 0; }

// The semaphore is never signalled: the image polls the ring.
sqInt ioSetInputSemaphore(sqInt semaphoreIndex) {
  inputSemaphoreIndex = semaphoreIndex;
  return 1;
}

sqInt ioGetNextEvent(sqInt* eightWords) {
  if (eventRingCount() == 0) ioPumpMessages();
  takeEventRecord(eightWords);
  return 1;
}

int ansiCharacterOf(WPARAM utf16Unit) {
  if (utf16Unit < 128) return static_cast<int>(utf16Unit);
  wchar_t unit = static_cast<wchar_t>(utf16Unit);
  char bytes[4];
  BOOL defaulted = FALSE;
  int n = WideCharToMultiByte(CP_ACP, 0, &unit, 1, bytes, sizeof bytes, nullptr, &defaulted);
  return n == 1 ? static_cast<unsigned char>(bytes[0]) : '?';
}

// x and y are lParam's signed halves: a captured mouse left of or above the window is negative.
void recordMouseEvent(const MSG* message) {
  WPARAM keys = message->wParam;
  int flags = (keys & MK_LBUTTON ? inputLeft : 0) | (keys & MK_RBUTTON ? inputRight : 0) |
              (keys & MK_MBUTTON ? inputMiddle : 0) | (keys & MK_SHIFT ? inputShift : 0) |
              (keys & MK_CONTROL ? inputControl : 0) | (isDown(VK_MENU) ? inputAlt : 0);
  recordMouse(static_cast<sqInt>(message->time), static_cast<short>(LOWORD(message->lParam)),
              static_cast<short>(HIWORD(message->lParam)), flags, preferredMouseMode(), windowIndexOf(message->hwnd));
}

void recordKeyEvent(const MSG* message) {
  KeyMessage kind;
  int code = static_cast<int>(message->wParam);
  switch (message->message) {
    case WM_KEYDOWN: case WM_SYSKEYDOWN: kind = KeyMessage::down; break;
    case WM_KEYUP: case WM_SYSKEYUP: kind = KeyMessage::up; break;
    case WM_CHAR: case WM_SYSCHAR:
      kind = KeyMessage::character;
      code = ansiCharacterOf(message->wParam);
      break;
    default: return;
  }
  bool repeated = (message->lParam & (1 << 30)) != 0;  // the key was down already
  recordKey(kind, code, repeated, static_cast<sqInt>(message->time), modifierKeyFlags(),
            windowIndexOf(message->hwnd));
}

void recordWheelEvent(const MSG* message) {
  recordWheel(static_cast<sqInt>(message->time), static_cast<short>(HIWORD(message->wParam)));
}

sqInt recordDragEvent(HWND window, int kind, int x, int y, int fileCount) {
  recordDrag(proxyMillisecondTime(), kind, x, y, modifierKeyFlags(), fileCount, windowIndexOf(window));
  return 1;
}

// ---- polled mode -----------------------------------------------------------------------------------

void updateButtonStatePolled(void) {
  int flags = (isDown(VK_LBUTTON) ? inputLeft : 0) | (isDown(VK_MBUTTON) ? inputMiddle : 0) |
              (isDown(VK_RBUTTON) ? inputRight : 0) | modifierKeyFlags();
  buttonState = polledButtons(flags, preferredMouseMode());
}

void updateModifierStatePolled(void) {
  buttonState = (buttonState & polledButtonBits) | polledModifiers(modifierKeyFlags());
}

// F2 opens the preferences menu whatever "EnableF2Menu" says: polled images have no other way.
int handleKeyDownPolled(const MSG*, int virtualKey, LPARAM) {
  if (virtualKey == VK_F2) {
    popUpPreferencesMenu();
    return 1;
  }
  return polledKeyDown(virtualKey) ? 1 : 0;
}

void handleCharPolled(const MSG*, WPARAM character, LPARAM) { polledCharacter(ansiCharacterOf(character)); }

sqInt ioNextKeyFromBuffer(void) {
  ioPumpMessages();
  return nextKeyFromBuffer();
}

sqInt ioPeekKeyFromBuffer(void) {
  ioPumpMessages();
  return peekKeyFromBuffer();
}

sqInt ioPollMouseButtons(void) {
  waitBrieflyForMouse();
  ioPumpMessages();
  return buttonState;
}

sqInt ioPollMousePosition(void) {
  waitBrieflyForMouse();
  ioPumpMessages();
  return (mousePositionX & 0xFFFF) << 16 | (mousePositionY & 0xFFFF);
}

}  // extern "C"
