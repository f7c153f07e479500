// The main window, the host's paths, and the normal and fatal ends of the process. The window is
// created hidden at start-up (pmWin32Main.cpp) and appears when the image first shows its display.
#include <fcntl.h>
#include <io.h>
#include <cstdlib>
#include <cstring>
#include "pmWin32.h"
#include "toolResult.h"
#include "pmWin32Display.h"
#include "pmWin32Events.h"
#include "pmInputEvents.h"
#include "imageFile.h"
#include "objectMemory.h"

extern "C" {

HINSTANCE hInstance;
int fWindows95;
char vmPath[hostNameBytes + 1];
char vmDirectory[hostNameBytes + 1];
char imageDirectory[hostNameBytes + 1];
char imageName[hostNameBytes + 1];
int fNormalExit;
int fImageLoaded;
int fStackPrinted;
HWND stWindow;
HWND consoleWindow;
HRGN updateRegion;
int (*preMessageHook)(HWND, UINT, WPARAM, LPARAM);
int (*firstMessageHook)(HWND, UINT, WPARAM, LPARAM);

}  // extern "C"

static bool browserMode;
static UINT wheelMessage;
static sqInt lastWindowExtent;

// The text up to and including the last '\' of path (empty when there is none).
static void directoryOf(const char* path, char* directory) {
  const char* slash = std::strrchr(path, '\\');
  size_t n = slash ? static_cast<size_t>(slash - path + 1) : 0;
  std::memcpy(directory, path, n);
  directory[n] = 0;
}

extern "C" {

void resolveImagePaths(void) {
  wchar_t wide[hostNameBytes + 1], full[hostNameBytes + 1];
  if (imageName[0] && utf8ToWidePath(imageName, wide)) {
    DWORD n = GetFullPathNameW(wide, hostNameBytes + 1, full, nullptr);
    if (n > 0 && n <= hostNameBytes) wideToUtf8(full, imageName, hostNameBytes + 1);
  }
  directoryOf(vmPath, vmDirectory);
  directoryOf(imageName, imageDirectory);
}

// The quit primitive (and the other normal ends). An image started to evaluate something leaves
// its answer as the tool result: its bytes go to stdout unchanged (no CR added before LF, as the
// native runner writes them), and its code becomes the exit status.
void ioQuitNormally(void) {
  fNormalExit = 1;
  int code = 0;
  ToolResult result{ToolResultKind::absent, "", 0, 0};
  if (fImageLoaded) result = readToolResult();
  if (result.kind == ToolResultKind::answered) {
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
    std::fwrite(result.text, 1, result.length, stdout);
    std::fputc('\n', stdout);
    code = result.code;
  } else if (result.kind == ToolResultKind::malformed) {
    vmPrintf("%s\n", malformedToolResultText);
    code = malformedToolResultStatus;
  }
  std::fflush(stdout);
  std::exit(code);
}

// The core's fatal exits; they have printed the Smalltalk stack already where one exists.
void ioExitWithStatus(int status) {
  fStackPrinted = 1;
  std::fflush(stdout);
  std::exit(status);
}

}  // extern "C"

// ---- the main window -----------------------------------------------------------------------------

// The message being handled, rebuilt from the procedure's arguments: inside a modal loop (the quit
// box, a menu, a move) or for a message sent from another thread the pump publishes none.
static MSG messageOf(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG m = {};
  m.hwnd = window;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = static_cast<DWORD>(GetMessageTime());
  return m;
}

// The close command, from the system menu, alt-F4 or another program's close request: quits only
// when "EnableAltF4Quit" allows it and the user says yes to the box.
static LRESULT handleClose(void) {
  if (!fEnableAltF4Quit) return 1;
  char text[1001], caption[1001];
  preferenceString("QuitDialogMessage", "Quit Pemrax without saving?", text, sizeof text);
  preferenceString("QuitDialogLabel", "Pemrax", caption, sizeof caption);
  wchar_t wtext[1001], wcaption[1001];
  MultiByteToWideChar(CP_UTF8, 0, text, -1, wtext, 1001);
  MultiByteToWideChar(CP_UTF8, 0, caption, -1, wcaption, 1001);
  // Asked whatever -headless says: only a person can close the window.
  if (MessageBoxW(stWindow, wtext, wcaption, MB_YESNO | MB_SETFOREGROUND) != IDYES) return 0;
  DestroyWindow(stWindow);
  std::exit(1);
}

static LRESULT handleCommand(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  UINT command = static_cast<UINT>(wParam) & 0xFFF0;
  bool fromMenu = message == WM_SYSCOMMAND || lParam == 0;  // not a child window's notification
  if (fromMenu && command >= 16 && command <= 320) {
    handleMenuCommand(static_cast<int>(command));
    return 1;
  }
  if (command == SC_MINIMIZE && fHeadless && trayIconShown) {
    ShowWindow(stWindow, SW_HIDE);
    return 1;
  }
  if (command == SC_CLOSE) return handleClose();
  return DefWindowProcW(window, message, wParam, lParam);
}

// Event mode: control-up or control-down as a character. Polled: command-up or command-down in
// the key buffer.
static LRESULT handleWheel(const MSG& m) {
  if (inEventMode()) {
    recordWheelEvent(&m);
  } else {
    buttonState = polledCommand;
    handleKeyDownPolled(&m, static_cast<short>(HIWORD(m.wParam)) < 0 ? VK_DOWN : VK_UP, 0);
  }
  return 1;
}

static LRESULT handleKey(const MSG& m) {
  if (consoleWindow && GetFocus() == consoleWindow) return DefWindowProcW(m.hwnd, m.message, m.wParam, m.lParam);
  bool keyDown = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
  bool character = m.message == WM_CHAR || m.message == WM_SYSCHAR;
  if (inEventMode()) {
    recordKeyEvent(&m);
    if (keyDown && m.wParam == VK_F2 && fEnableF2Menu) popUpPreferencesMenu();
    // alt-F4 becomes the close command there
    if (keyDown && m.wParam == VK_F4 && fEnableAltF4Quit) return DefWindowProcW(m.hwnd, m.message, m.wParam, m.lParam);
    return 1;
  }
  updateModifierStatePolled();
  if (keyDown) {
    if (handleKeyDownPolled(&m, static_cast<int>(m.wParam), m.lParam)) return 1;
    return DefWindowProcW(m.hwnd, m.message, m.wParam, m.lParam);
  }
  if (character) handleCharPolled(&m, m.wParam, m.lParam);
  return 1;
}

static void focusMainWindow(void) {
  if (GetFocus() != stWindow) SetFocus(stWindow);
}

static void notePolledPosition(LPARAM lParam) {
  mousePositionX = LOWORD(lParam);
  mousePositionY = HIWORD(lParam);
}

// A press captures the mouse, so that the release arrives even outside the window.
static LRESULT handleButton(const MSG& m, bool down) {
  focusMainWindow();
  if (down) SetCapture(stWindow);
  else ReleaseCapture();
  if (inEventMode()) {
    recordMouseEvent(&m);
    return 1;
  }
  notePolledPosition(m.lParam);
  if (!down) focusMainWindow();
  updateButtonStatePolled();
  updateModifierStatePolled();
  if (down) SetCapture(stWindow);
  else ReleaseCapture();
  return 1;
}

static LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (preMessageHook && preMessageHook(window, message, wParam, lParam)) return 1;
  if (message == WM_MOUSEWHEEL || (wheelMessage && message == wheelMessage))
    return handleWheel(messageOf(window, message, wParam, lParam));
  switch (message) {
    case WM_SIZE:
      if (window != stWindow) break;
      if (consoleWindow) {
        RECT client;
        GetClientRect(stWindow, &client);
        MoveWindow(consoleWindow, 0, client.bottom - 100, client.right, 100, TRUE);
      }
      return 1;
    case WM_MOVE:
      if (window != stWindow) break;
      return 1;
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
      else if (fPriorityBoost) SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
      return 1;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      windowHasFocus = message == WM_SETFOCUS;
      break;
    case WM_PAINT:
      paintDisplay(window);
      return 1;
    case WM_ERASEBKGND:
    case WM_DEADCHAR:
    case WM_SYSDEADCHAR:
      return 1;
    case WM_KEYDOWN: case WM_SYSKEYDOWN:
    case WM_KEYUP: case WM_SYSKEYUP:
    case WM_CHAR: case WM_SYSCHAR:
      return handleKey(messageOf(window, message, wParam, lParam));
    case WM_COMMAND:
    case WM_SYSCOMMAND:
      return handleCommand(window, message, wParam, lParam);
    case WM_CLOSE:
      // Another program's close request (or the end of the session) is the close command too:
      // the default would destroy the window under the running machine.
      return handleClose();
    case WM_MOUSEMOVE:
      if (inEventMode()) {
        MSG m = messageOf(window, message, wParam, lParam);
        recordMouseEvent(&m);
      } else {
        notePolledPosition(lParam);
      }
      return 1;
    case WM_LBUTTONDOWN: case WM_RBUTTONDOWN: case WM_MBUTTONDOWN:
      return handleButton(messageOf(window, message, wParam, lParam), true);
    case WM_LBUTTONUP: case WM_RBUTTONUP: case WM_MBUTTONUP:
      return handleButton(messageOf(window, message, wParam, lParam), false);
    case consoleTextMessage:
      appendPendingConsoleText();
      return 0;
    case trayIconMessage:
      if (reinterpret_cast<HINSTANCE>(wParam) == hInstance && lParam == WM_LBUTTONDBLCLK) {
        if (IsIconic(stWindow)) ShowWindow(stWindow, SW_RESTORE);  // a headless window without a tray
        else if (!IsWindowVisible(stWindow)) ShowWindow(stWindow, SW_SHOW);
        SetForegroundWindow(stWindow);
        BringWindowToTop(stWindow);
      }
      return 0;
    case WM_SETCURSOR:
      if (setImageCursor(window, lParam)) return 1;
      [[fallthrough]];  // the system's cursor, as for any message not handled here
    default:
      if (firstMessageHook && firstMessageHook(window, message, wParam, lParam)) return 1;
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

static HICON iconResource(int id) {
  HICON icon = LoadIconW(hInstance, MAKEINTRESOURCEW(id));
  return icon ? icon : LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
}

extern "C" {

// Created hidden: it appears when the image first shows its display (or, headless, when the tray
// icon is double-clicked). Without a display to create it on, the machine runs without a window.
sqInt createMainWindow(void) {
  if (!updateRegion) updateRegion = CreateRectRgn(0, 0, 1, 1);
  WNDCLASSEXW windowClass;
  std::memset(&windowClass, 0, sizeof windowClass);
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_OWNDC;
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = hInstance;
  windowClass.hIcon = iconResource(2);
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  windowClass.lpszClassName = L"PemraxWindowClass";
  RegisterClassExW(&windowClass);

  HWND browser = reinterpret_cast<HWND>(static_cast<intptr_t>(browserWindow));
  if (!browser) {
    stWindow = CreateWindowExW(WS_EX_APPWINDOW | WS_EX_OVERLAPPEDWINDOW, L"PemraxWindowClass", L"Pemrax!",
                               WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, CW_USEDEFAULT, CW_USEDEFAULT,
                               nullptr, nullptr, hInstance, nullptr);
  } else {
    browserMode = true;
    stWindow = CreateWindowExW(0, L"PemraxWindowClass", L"Pemrax!", WS_CHILD | WS_CLIPCHILDREN, 0, 0,
                               GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), browser, nullptr,
                               hInstance, nullptr);
  }
  if (!stWindow) return ioWindowExtent();
  SetWindowLongPtrW(stWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(mainWindowProc));
  wheelMessage = RegisterWindowMessageA("MSWHEEL_ROLLMSG");

  consoleWindow = CreateWindowExW(0, L"EDIT", L"",
                                  WS_CHILD | WS_BORDER | WS_HSCROLL | WS_VSCROLL | ES_MULTILINE |
                                      ES_AUTOHSCROLL | ES_AUTOVSCROLL,
                                  0, 0, 0, 0, stWindow, nullptr, hInstance, nullptr);
  if (consoleWindow) SendMessageW(consoleWindow, EM_SETLIMITTEXT, 0, 0);

  buildPreferencesMenu();
  updateWindowTitle();
  SetForegroundWindow(stWindow);
  registerDropTarget();
  return ioWindowExtent();
}

void updateWindowTitle(void) {
  if (!stWindow) return;
  char title[2 * hostNameBytes + 16];
  if (windowTitle[0]) std::snprintf(title, sizeof title, "%s", windowTitle);
  else std::snprintf(title, sizeof title, "%s! (%s)", "Pemrax", imageName);
  wchar_t wide[sizeof title];
  if (MultiByteToWideChar(CP_UTF8, 0, title, -1, wide, sizeof title) > 0) SetWindowTextW(stWindow, wide);
}

// The image's saved size (640 x 480 when none, each side at least 64 and at most the work area),
// centred on the work area; still hidden.
void setInitialWindowSize(void) {
  if (!stWindow || browserWindow) return;
  sqInt saved = savedWindowExtent();
  int w = saved ? (static_cast<usqInt>(saved) >> 16) : 640;
  int h = saved ? (saved & 0xFFFF) : 480;
  if (w < 64) w = 64;
  if (h < 64) h = 64;
  RECT work;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  int workWidth = work.right - work.left, workHeight = work.bottom - work.top;
  auto place = [&](int width, int height) {
    if (width > workWidth) width = workWidth;
    if (height > workHeight) height = workHeight;
    SetWindowPos(stWindow, nullptr, (workWidth - width) / 2, (workHeight - height) / 2, width, height,
                 SWP_NOZORDER | SWP_HIDEWINDOW);
  };
  place(w, h);
  RECT client;
  GetClientRect(stWindow, &client);
  place(2 * w - client.right, 2 * h - client.bottom);
}

// The client size; a minimised window answers the size it had. No window: the image's saved size.
sqInt ioWindowExtent(void) {
  if (!stWindow) {
    sqInt saved = fImageLoaded ? savedWindowExtent() : 0;
    return saved ? saved : (640 << 16 | 480);
  }
  RECT client;
  HWND parent = GetParent(stWindow);
  if (browserMode && parent && parent == reinterpret_cast<HWND>(static_cast<intptr_t>(browserWindow))) {
    GetClientRect(parent, &client);
  } else if (IsIconic(stWindow)) {
    return lastWindowExtent;
  } else {
    GetClientRect(stWindow, &client);
  }
  lastWindowExtent = static_cast<sqInt>((static_cast<usqInt>(client.right) & 0xFFFF) << 16 |
                                        (static_cast<usqInt>(client.bottom) & 0xFFFF));
  return lastWindowExtent;
}

}  // extern "C"
