// The machine's messages: every text goes to the standard output, the "-log:" file (opened and
// closed for each text, so it survives a crash) and the console inside the main window; and the
// message boxes, which a headless machine logs instead of showing, since nobody would answer them.
//
// Module threads log too: one text is formatted and written under the log lock before the next.
// Only the window's own thread touches the console, and not at once: every text waits in
// pendingConsoleText until that thread's next message pump takes all that has gathered. Another
// thread sending to the console would wait for the interpreter thread, which may itself be waiting
// for the log lock; and each insertion into an edit control costs in proportion to the text
// already there, so that a console filled line by line slows down quadratically.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include "pmWin32.h"

static std::recursive_mutex logLock;
static char formatBuffer[4096];

static std::mutex pendingConsoleLock;  // taken after the log lock, never before it
static std::string pendingConsoleText;
static bool consoleNudgePosted;
// Beyond this the console of a machine that does not pump its messages drops text (the log file
// and the standard output still have it).
constexpr size_t pendingConsoleLimit = 16u << 20;

// The crash report's file while the stack is printed into it (the standard output's stand-in).
static FILE* standardOutputRedirect;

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

// Steps shared by vmPrintf and vmFprintf for the standard streams. While a crash report is
// written the console is left alone: nobody would read it, and it takes window messages.
static void copyToLogAndConsole(const char* text) {
  appendToLogFile(text);
  if (stWindow && !standardOutputRedirect) appendToConsole(text);
}

static FILE* outputStream(FILE* stream) {
  return stream == stdout && standardOutputRedirect ? standardOutputRedirect : stream;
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

// Only one nudge waits at a time, so that a chatty thread cannot fill the window's message queue;
// one that could not be posted is tried again with the next text.
static void queueConsoleText(const char* text) {
  std::lock_guard<std::mutex> hold(pendingConsoleLock);
  if (pendingConsoleText.size() + std::strlen(text) > pendingConsoleLimit) return;
  pendingConsoleText += text;
  if (!consoleNudgePosted) consoleNudgePosted = PostMessageW(stWindow, consoleTextMessage, 0, 0) != 0;
}

static void showInConsole(const char* text) {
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

extern "C" {

void appendToConsole(const char* text) {
  if (consoleWindow) queueConsoleText(text);
}

// On the window's thread, at its nudge message; a nudge posted by anyone else finds nothing to do.
void appendPendingConsoleText(void) {
  std::string text;
  {
    std::lock_guard<std::mutex> hold(pendingConsoleLock);
    text.swap(pendingConsoleText);
    consoleNudgePosted = false;
  }
  if (!text.empty() && consoleWindow) showInConsole(text.c_str());
}

void redirectStandardOutput(FILE* file) {
  std::lock_guard<std::recursive_mutex> hold(logLock);
  if (standardOutputRedirect) std::fflush(standardOutputRedirect);
  else std::fflush(stdout);
  standardOutputRedirect = file;
}

int ioPrintCharacter(int character) {
  vmPrintf("%c", character);
  return 1;
}

int vmPrintf(const char* format, ...) {
  std::lock_guard<std::recursive_mutex> hold(logLock);
  std::string spill;
  va_list args;
  va_start(args, format);
  const char* text = formatText(spill, format, args);
  va_end(args);
  copyToLogAndConsole(text);
  FILE* out = outputStream(stdout);
  std::fputs(text, out);
  std::fflush(out);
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
    FILE* out = outputStream(stream);
    std::fputs(text, out);
    std::fflush(out);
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
