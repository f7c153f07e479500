// The splash screen shown while the image loads, and the tray icon of a headless machine (a
// double click on it shows the main window).
#include <cstring>
#include "pmWin32.h"
#include <shellapi.h>

static HWND splashWindow;
static HBITMAP splashBitmap;
static DWORD splashStart;
static int splashTime = 1000;

static LRESULT CALLBACK splashWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_PAINT) return DefWindowProcW(window, message, wParam, lParam);
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  HDC bitmapDC = CreateCompatibleDC(dc);
  HGDIOBJ previous = SelectObject(bitmapDC, splashBitmap);
  RECT& r = paint.rcPaint;
  BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, bitmapDC, r.left, r.top, SRCCOPY);
  SelectObject(bitmapDC, previous);
  DeleteDC(bitmapDC);
  EndPaint(window, &paint);
  return 1;
}

extern "C" {

// From the preferences: "SplashScreen" (a bitmap file, relative to the image's directory, which is
// current now; empty for none), "SplashTitle" and "SplashTime" (ms it stays up at least).
void showSplash(void) {
  char file[hostNameBytes + 1], title[hostNameBytes + 1];
  preferenceString("SplashScreen", "Splash.bmp", file, sizeof file);
  preferenceString("SplashTitle", "Pemrax!", title, sizeof title);
  splashTime = preferenceInt("SplashTime", 1000);
  if (!file[0]) return;
  wchar_t wideFile[hostNameBytes + 1], wideTitle[hostNameBytes + 1];
  if (!utf8ToWidePath(file, wideFile) || !utf8ToWidePath(title, wideTitle)) return;
  splashBitmap = static_cast<HBITMAP>(
      LoadImageW(nullptr, wideFile, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
  if (!splashBitmap) {
    if (GetFileAttributesW(wideFile) != INVALID_FILE_ATTRIBUTES) printLastError("LoadImage failed");
    return;
  }
  BITMAP size;
  GetObjectW(splashBitmap, sizeof size, &size);

  WNDCLASSW splashClass;
  std::memset(&splashClass, 0, sizeof splashClass);
  splashClass.lpfnWndProc = splashWindowProc;
  splashClass.hInstance = hInstance;
  splashClass.hIcon = LoadIconW(hInstance, MAKEINTRESOURCEW(2));
  splashClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  splashClass.lpszClassName = L"PemraxSplashWindow";
  RegisterClassW(&splashClass);
  RECT work;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  splashWindow = CreateWindowExW(0, L"PemraxSplashWindow", wideTitle, WS_POPUP,
                                 (work.right - size.bmWidth) / 2, (work.bottom - size.bmHeight) / 2,
                                 size.bmWidth, size.bmHeight, nullptr, nullptr, hInstance, nullptr);
  if (!splashWindow) return;
  ShowWindow(splashWindow, SW_SHOW);
  UpdateWindow(splashWindow);
  splashStart = GetTickCount();
}

// Stays until its time is up, then goes; headless right after the image is read, otherwise when
// the main window first appears.
void hideSplash(void) {
  if (splashWindow) {
    while (GetTickCount() - splashStart < static_cast<DWORD>(splashTime)) Sleep(100);
    ShowWindow(splashWindow, SW_HIDE);
    DestroyWindow(splashWindow);
    splashWindow = nullptr;
  }
  if (splashBitmap) DeleteObject(splashBitmap);
  splashBitmap = nullptr;
}

}  // extern "C"

typedef BOOL(WINAPI* NotifyIcon)(DWORD, void*);

extern "C" {

int trayIconShown;

// Shell_NotifyIconA is looked up at run time; without it, or without a visible taskbar to show the
// icon in (Wine without a desktop shell keeps an invisible one, and there an icon makes every exit
// wait two seconds), there is no tray icon, and showHeadlessWindowWithoutTray offers the window.
void setTrayIcon(int add) {
  static NotifyIcon notifyIcon;
  static bool looked, added;
  if (!looked) {
    looked = true;
    if (HMODULE shell = LoadLibraryA("shell32.dll"))
      notifyIcon = reinterpret_cast<NotifyIcon>(reinterpret_cast<void*>(GetProcAddress(shell, "Shell_NotifyIconA")));
  }
  if (!notifyIcon || !stWindow || (add ? !IsWindowVisible(FindWindowA("Shell_TrayWnd", nullptr)) : !added)) return;
  NOTIFYICONDATAA icon;
  std::memset(&icon, 0, sizeof icon);
  icon.cbSize = 88;  // the first shell's record: window, id, flags, message, icon, a 64-byte tip
  icon.hWnd = stWindow;
  icon.uID = static_cast<UINT>(reinterpret_cast<uintptr_t>(hInstance));
  icon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  icon.uCallbackMessage = trayIconMessage;
  icon.hIcon = LoadIconW(hInstance, MAKEINTRESOURCEW(1));
  if (!icon.hIcon) icon.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  std::strcpy(icon.szTip, "Pemrax!");
  BOOL done = notifyIcon(add ? NIM_ADD : NIM_DELETE, &icon);
  added = add && done;
  trayIconShown = added;
}

// A headless window is hidden until its tray icon is double-clicked. Without an icon nothing could
// ever show it, so it waits minimised instead, where the taskbar or the desktop restores it; and
// minimising it then leaves it there rather than hiding it again.
void showHeadlessWindowWithoutTray(void) {
  if (fHeadless && !trayIconShown && stWindow) ShowWindow(stWindow, SW_SHOWMINNOACTIVE);
}

}  // extern "C"
