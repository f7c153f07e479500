// Reads other processes' windows for the Pemrax.exe tests: `windowProbe titles TEXT` prints, one
// per line in UTF-8, the title of every top-level window whose title contains TEXT (all of them
// when TEXT is empty), so a test finds its own machine's window among those of parallel tests.
// It also plays the desktop's part for a headless machine, which has no tray or window manager
// under Xvfb: `windowProbe trayclick TITLE` posts the main window titled TITLE the tray icon's
// double click, `windowProbe minimise TITLE` sends it the minimise command (as Wine does when a
// window manager iconifies a window); both then print whether the window is visible, minimised or
// hidden.
// `windowProbe boxtext CAPTION` prints the text of the message box of that caption;
// `windowProbe console TITLE` prints whether the console (the edit child of the main window
// titled TITLE) is visible, then its text.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <cstdio>
#include <string>

namespace {

std::string utf8(const std::wstring& wide) {
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? static_cast<size_t>(n) : 1, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &s[0], n, nullptr, nullptr);
  s.resize(s.size() - 1);
  return s;
}

std::wstring wanted;

BOOL CALLBACK printTitle(HWND window, LPARAM) {
  wchar_t title[1024];
  int n = GetWindowTextW(window, title, 1024);
  std::wstring text(title, n > 0 ? static_cast<size_t>(n) : 0);
  if (n > 0 && text.find(wanted) != std::wstring::npos) std::printf("%s\n", utf8(text).c_str());
  return TRUE;
}

// The machine's main window of that title, waited for up to 30 s.
HWND mainWindowTitled(const wchar_t* title) {
  for (int tries = 0; tries < 300; tries++) {
    if (HWND window = FindWindowW(L"PemraxWindowClass", title)) return window;
    Sleep(100);
  }
  return nullptr;
}

int showOrHide(const wchar_t* title, bool show) {
  HWND window = mainWindowTitled(title);
  if (!window) {
    std::printf("no window\n");
    return 1;
  }
  if (show) {
    // The icon's identifier is the machine's instance handle, the one its window was made with.
    WPARAM instance = static_cast<WPARAM>(GetWindowLongPtrW(window, GWLP_HINSTANCE));
    PostMessageW(window, 1066, instance, WM_LBUTTONDBLCLK);
  } else {
    SendMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  }
  // Shown means visible and not minimised; minimised means hidden (with a tray icon) or iconic.
  auto done = [&] {
    bool shown = IsWindowVisible(window) && !IsIconic(window);
    return shown == show;
  };
  for (int tries = 0; tries < 100 && !done(); tries++) Sleep(100);
  std::printf("%s\n", !IsWindowVisible(window) ? "hidden" : IsIconic(window) ? "minimised" : "visible");
  return 0;
}

BOOL CALLBACK printStaticText(HWND child, LPARAM) {
  wchar_t name[16], text[1024];
  if (GetClassNameW(child, name, 16) && lstrcmpiW(name, L"Static") == 0) {
    int n = GetWindowTextW(child, text, 1024);
    if (n > 0) std::printf("%s\n", utf8(std::wstring(text, static_cast<size_t>(n))).c_str());
  }
  return TRUE;
}

// A message box is a dialog of the class "#32770"; its text is a static control (the icon is one
// too, without text).
int printBoxText(const wchar_t* caption) {
  HWND box = FindWindowW(L"#32770", caption);
  if (!box) {
    std::printf("no box\n");
    return 1;
  }
  EnumChildWindows(box, printStaticText, 0);
  return 0;
}

std::wstring windowText(HWND window) {
  int n = static_cast<int>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0));
  std::wstring text(static_cast<size_t>(n > 0 ? n : 0) + 1, L'\0');
  n = static_cast<int>(SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0])));
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

int printConsole(const wchar_t* title) {
  HWND window = mainWindowTitled(title);
  HWND console = window ? FindWindowExW(window, nullptr, L"EDIT", nullptr) : nullptr;
  if (!console) {
    std::printf("no console\n");
    return 1;
  }
  std::printf("%s\n", (GetWindowLongW(console, GWL_STYLE) & WS_VISIBLE) ? "visible" : "hidden");
  std::string text = utf8(windowText(console));
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);  // the edit's own line ends, as they are
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::wstring command = argc >= 2 ? argv[1] : L"";
  if (command == L"titles") {
    wanted = argc > 2 ? argv[2] : L"";
    EnumWindows(printTitle, 0);
    return 0;
  }
  if (command == L"boxtext" && argc == 3) return printBoxText(argv[2]);
  if (command == L"console" && argc == 3) return printConsole(argv[2]);
  if ((command == L"trayclick" || command == L"minimise") && argc == 3) return showOrHide(argv[2], command == L"trayclick");
  std::fprintf(stderr, "usage: windowProbe titles [TEXT] | trayclick TITLE | minimise TITLE | boxtext CAPTION | "
                       "console TITLE\n");
  return 2;
}
