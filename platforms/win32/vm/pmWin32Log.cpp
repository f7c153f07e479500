// The machine's messages: every text goes to the standard output, the "-log:" file (opened and
// closed for each text, so it survives a crash) and the console inside the main window; and the
// message boxes, which a headless machine logs instead of showing, since nobody would answer them.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include "pmWin32.h"

// Module threads log too: one text is formatted and written under the lock before the next.
static std::recursive_mutex logLock;
static char formatBuffer[4096];

// The text in formatBuffer when it fits, else in spill.
static const char* formatText(std::string& spill, const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(formatBuffer, sizeof formatBuffer, format, args);
  if (n < 0) {
    va_end(again);
    return "";
  }
  if (static_cast<size_t>(n) < sizeof formatBuffer) {
    va_end(again);
    return formatBuffer;
  }
  spill.resize(static_cast<size_t>(n) + 1);
  std::vsnprintf(&spill[0], spill.size(), format, again);
  va_end(again);
  spill.resize(static_cast<size_t>(n));
  return spill.c_str();
}

static void appendToLogFile(const char* text) {
  wchar_t wide[hostNameBytes + 1];
  if (!logFileName[0] || !utf8ToWidePath(logFileName, wide)) return;
  FILE* log = _wfopen(wide, L"at");
  if (!log) return;
  std::fputs(text, log);
  std::fflush(log);
  std::fclose(log);
}

// Steps shared by vmPrintf and vmFprintf for the standard streams.
static void copyToLogAndConsole(const char* text) {
  appendToLogFile(text);
  if (stWindow) appendToConsole(text);
}

static std::wstring wideText(const char* utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &wide[0], n);
  wide.resize(static_cast<size_t>(n - 1));
  return wide;
}

static void insertIntoConsole(const char* text) {
  std::string lines;
  for (const char* p = text; *p; p++) {
    if (*p == '\n' && (p == text || p[-1] != '\r')) lines += '\r';
    lines += *p;
  }
  std::wstring wide = wideText(lines.c_str());
  int end = GetWindowTextLengthW(consoleWindow);
  SendMessageW(consoleWindow, EM_SETSEL, end, end);
  SendMessageW(consoleWindow, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(wide.c_str()));
}

extern "C" {

// Only on the window's own thread: another thread sending to the console would wait for the
// interpreter thread, which may itself be waiting for the log lock.
void appendToConsole(const char* text) {
  if (!consoleWindow || GetWindowThreadProcessId(consoleWindow, nullptr) != GetCurrentThreadId()) return;
  bool shown = (GetWindowLongW(consoleWindow, GWL_STYLE) & WS_VISIBLE) != 0;
  if (fDynamicConsole && !shown) {
    ShowWindow(consoleWindow, SW_SHOW);
    fShowConsole = 1;
    checkPreferencesMenuItem(48, 1);
    insertIntoConsole(
        "# Debug console\n"
        "# To close: F2 -> 'debug options' -> 'show output console'\n"
        "# To disable: F2 -> 'debug options' -> 'show console on errors'\n");
  }
  insertIntoConsole(text);
}

int vmPrintf(const char* format, ...) {
  std::lock_guard<std::recursive_mutex> hold(logLock);
  std::string spill;
  va_list args;
  va_start(args, format);
  const char* text = formatText(spill, format, args);
  va_end(args);
  copyToLogAndConsole(text);
  std::fputs(text, stdout);
  std::fflush(stdout);
  return 1;
}

int vmFprintf(FILE* stream, const char* format, ...) {
  std::lock_guard<std::recursive_mutex> hold(logLock);
  va_list args;
  va_start(args, format);
  if (stream == stdout || stream == stderr) {
    std::string spill;
    const char* text = formatText(spill, format, args);
    copyToLogAndConsole(text);
    std::fputs(text, stream);
    std::fflush(stream);
  } else {
    std::vfprintf(stream, format, args);
  }
  va_end(args);
  return 1;
}

void printLastError(const char* message) {
  DWORD code = GetLastError();
  char* text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  vmPrintf("%s (%d) -- %s\n", message, static_cast<int>(code), text ? text : "");
  if (text) LocalFree(text);
}

// Headless, the text is logged and the answer is the button that gives up (Abort, No, Cancel).
int messageBoxPrintf(UINT style, const char* caption, const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (fHeadless) {
    vmPrintf("%s %s\n", caption, text);
    switch (style & MB_TYPEMASK) {
      case MB_ABORTRETRYIGNORE: return IDABORT;
      case MB_YESNO: case MB_YESNOCANCEL: return IDNO;
      case MB_OKCANCEL: case MB_RETRYCANCEL: return IDCANCEL;
      default: return IDOK;
    }
  }
  return MessageBoxW(stWindow, wideText(text).c_str(), wideText(caption).c_str(), style | MB_SETFOREGROUND);
}

void fatalMessageBox(const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (fHeadless) {
    size_t n = std::strlen(text);
    vmPrintf(n && text[n - 1] == '\n' ? "%s" : "%s\n", text);
  } else {
    MessageBoxW(nullptr, wideText(text).c_str(), L"Pemrax!", MB_SETFOREGROUND | MB_TASKMODAL);
  }
  std::exit(-1);
}

}  // extern "C"
