// Stand-ins for the Windows host until the real one (pmWin32Window, pmWin32Alloc, ...) replaces
// them: every function of vm/host.h, so that the core and its tests link and run on Windows.
// Where the Windows call is trivial it is the real one (virtual memory, image files, the clock,
// libraries); everything else answers what a host without a window would.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <mmsystem.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "host.h"
#include "processes.h"

// ---- heap: reserve once, commit and decommit at the end ---------------------------------------

static usqInt pageSize;
static char* reservedBase;
static usqInt reservedSize;
static char* committedEnd;
static usqInt committedBytes;

constexpr usqInt preferredReservation = 0x20000000;  // 512 MB
constexpr usqInt reservationStep = 0x8000000;        // 128 MB

// (n + page) & ~(page - 1); 0 when that does not fit 32 bits.
static usqInt commitRounding(usqInt bytes) {
  uint64_t rounded = (static_cast<uint64_t>(bytes) + pageSize) & ~static_cast<uint64_t>(pageSize - 1);
  return rounded > 0xFFFFFFFFu ? 0 : static_cast<usqInt>(rounded);
}

extern "C" {

char* ioReserveObjectHeap(usqInt minimumBytes, usqInt heapBytes) {
  (void)minimumBytes;
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  pageSize = info.dwPageSize;
  usqInt commitSize = commitRounding(heapBytes);
  if (commitSize == 0) {
    vmPrintf("Unable to commit memory (%u bytes requested)\n", heapBytes);
    return nullptr;
  }
  usqInt size = commitSize > preferredReservation ? commitSize : preferredReservation;
  void* base;
  for (;;) {
    base = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
    if (base) break;
    if (size == commitSize) {
      vmPrintf("Unable to allocate memory (%u bytes requested)\n", size);
      return nullptr;
    }
    size = size - commitSize > reservationStep ? size - reservationStep : commitSize;
  }
  if (!VirtualAlloc(base, commitSize, MEM_COMMIT, PAGE_READWRITE)) {
    vmPrintf("Unable to commit memory (%u bytes requested)\n", commitSize);
    VirtualFree(base, 0, MEM_RELEASE);
    return nullptr;
  }
  reservedBase = static_cast<char*>(base);
  reservedSize = size;
  committedEnd = reservedBase + commitSize;
  committedBytes = commitSize;
  return reservedBase;
}

char* ioGrowObjectHeap(char* currentEnd, usqInt bytes) {
  usqInt size = commitRounding(bytes);
  if (!reservedBase || size == 0 || size > reservedSize - committedBytes ||
      !VirtualAlloc(committedEnd, size, MEM_COMMIT, PAGE_READWRITE))
    return currentEnd;
  committedEnd += size;
  committedBytes += size;
  return committedEnd;
}

char* ioShrinkObjectHeap(char* currentEnd, usqInt bytes) {
  usqInt size = pageSize ? bytes & ~(pageSize - 1) : 0;
  if (!reservedBase || size == 0 || size >= committedBytes ||
      !VirtualFree(committedEnd - size, size, MEM_DECOMMIT))
    return currentEnd;
  committedEnd -= size;
  committedBytes -= size;
  return committedEnd;
}

usqInt ioAvailableMemory(sqInt includePageFile) {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  uint64_t available = 0;
  if (GlobalMemoryStatusEx(&status)) {
    available = status.ullAvailPhys;
    if (includePageFile) available += status.ullAvailPageFile;
  }
  uint64_t uncommitted = reservedSize - committedBytes;
  return static_cast<usqInt>(available < uncommitted ? available : uncommitted);
}

}  // extern "C"

// ---- image files: the HANDLE plus 1 -----------------------------------------------------------

static HANDLE handleOf(sqImageFile f) { return reinterpret_cast<HANDLE>(f - 1); }

// UTF-8 to UTF-16, at most MAX_PATH units with the NUL; false when it does not fit.
static bool widePath(const char* name, wchar_t (&wide)[MAX_PATH + 1]) {
  int n = MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
  if (n <= 0 || n > MAX_PATH) return false;
  return MultiByteToWideChar(CP_UTF8, 0, name, -1, wide, MAX_PATH + 1) > 0;
}

extern "C" {

sqImageFile ioImageFileOpen(const char* name, const char* mode) {
  if (!name || !mode || std::strchr(mode, 'a')) return 0;
  wchar_t wide[MAX_PATH + 1];
  if (!widePath(name, wide)) return 0;
  bool writing = std::strchr(mode, 'w') != nullptr;
  HANDLE h = writing ? CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)
                     : CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? 0 : reinterpret_cast<uintptr_t>(h) + 1;
}

size_t ioImageFileRead(void* buffer, size_t elementSize, size_t count, sqImageFile f) {
  if (elementSize == 0) return 0;
  DWORD got = 0;
  if (!ReadFile(handleOf(f), buffer, static_cast<DWORD>(elementSize * count), &got, nullptr)) return 0;
  return got / elementSize;
}

size_t ioImageFileWrite(const void* buffer, size_t elementSize, size_t count, sqImageFile f) {
  if (elementSize == 0) return 0;
  DWORD put = 0;
  if (!WriteFile(handleOf(f), buffer, static_cast<DWORD>(elementSize * count), &put, nullptr)) return 0;
  return put / elementSize;
}

int64_t ioImageFileSeek(sqImageFile f, int64_t offset) {
  LARGE_INTEGER to, now;
  to.QuadPart = offset;
  if (!SetFilePointerEx(handleOf(f), to, &now, FILE_BEGIN)) return -1;
  return now.QuadPart;
}

int64_t ioImageFilePosition(sqImageFile f) {
  LARGE_INTEGER zero, now;
  zero.QuadPart = 0;
  if (!SetFilePointerEx(handleOf(f), zero, &now, FILE_CURRENT)) return -1;
  return now.QuadPart;
}

int64_t ioImageFileSize(sqImageFile f) {
  LARGE_INTEGER size;
  return GetFileSizeEx(handleOf(f), &size) ? size.QuadPart : -1;
}

// The file ends at the current position (fails harmlessly on a file opened to read).
sqInt ioImageFileClose(sqImageFile f) {
  SetEndOfFile(handleOf(f));
  return CloseHandle(handleOf(f)) ? 1 : 0;
}

sqInt ioImageFileReplace(const char* temporaryName, const char* name) {
  wchar_t from[MAX_PATH + 1], to[MAX_PATH + 1];
  if (!widePath(temporaryName, from) || !widePath(name, to)) return 0;
  return MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 1 : 0;
}

// ---- time, idling, signals ----------------------------------------------------------------------

sqInt ioMillisecondTime(void) { return static_cast<sqInt>(timeGetTime() & 0x3FFFFFFF); }

// Every fourth year a leap year, as the file times of the directory primitives are counted.
usqInt ioLocalSecondsSince1901(void) {
  static const usqInt daysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  SYSTEMTIME t;
  GetLocalTime(&t);
  usqInt years = t.wYear - 1901u;
  usqInt days = years * 365 + years / 4 + daysBeforeMonth[(t.wMonth - 1) % 12] +
                (t.wYear % 4 == 0 && t.wMonth >= 3 ? 1 : 0) + (t.wDay - 1u);
  return days * 86400 + t.wHour * 3600u + t.wMinute * 60u + t.wSecond;
}

// The signal mutex orders the threads that signal; the wake event (manual reset) ends an idle
// wait early. Both are made during static initialisation, before any other thread runs.
static HANDLE signalMutex = CreateMutexA(nullptr, FALSE, nullptr);
static HANDLE wakeEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);

sqInt ioPumpMessages(void) {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return 1;
}

// Sleeps until a signal, any input, or the time is up. A signal queued before the event was
// reset still counts: then there is no wait at all.
sqInt ioRelinquishProcessor(sqInt microseconds) {
  ResetEvent(wakeEvent);
  if (pendingExternalSignals() == 0) {
    DWORD ms = microseconds > 0 ? static_cast<DWORD>(microseconds / 1000) : 0;
    MsgWaitForMultipleObjects(1, &wakeEvent, FALSE, ms, QS_ALLINPUT);
  }
  ioPumpMessages();
  return microseconds;
}

sqInt signalSemaphoreFromThread(sqInt semaphoreIndex) {
  WaitForSingleObject(signalMutex, INFINITE);
  sqInt answer = signalExternalSemaphore(semaphoreIndex);
  SetEvent(wakeEvent);
  ReleaseMutex(signalMutex);
  return answer;
}

// ---- ending the process ---------------------------------------------------------------------------

[[noreturn]] void ioExitWithStatus(int status) {
  std::fflush(stdout);
  std::exit(status);
}

[[noreturn]] void ioQuitNormally(void) { ioExitWithStatus(0); }

// ---- the log --------------------------------------------------------------------------------------

int vmPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = std::vfprintf(stdout, format, args);
  va_end(args);
  std::fflush(stdout);
  return n;
}

void printLastError(const char* message) {
  DWORD code = GetLastError();
  char text[512] = "";
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                 sizeof text, nullptr);
  vmPrintf("%s (%d) -- %s\n", message, static_cast<int>(code), text);
}

// ---- names and attributes -------------------------------------------------------------------------

char imageName[MAX_PATH + 1];

}  // extern "C"

static std::string utf8(const wchar_t* wide) {
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string s(static_cast<size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, &s[0], n, nullptr, nullptr);
  return s;
}

static std::string vmPath() {
  wchar_t path[MAX_PATH + 1];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  path[n <= MAX_PATH ? n : MAX_PATH] = 0;
  return utf8(path);
}

static std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

static sqInt copyOut(const std::string& s, char* buffer, sqInt length) {
  if (length <= 0) return 0;
  size_t n = s.size() < static_cast<size_t>(length) ? s.size() : static_cast<size_t>(length);
  std::memcpy(buffer, s.data(), n);
  return static_cast<sqInt>(n);
}

static const char interpreterVersion[] = "Pemrax1.0 of " __DATE__ " [latest update: #1]";
static const char buildText[] = "Win32 built on " __DATE__ " " __TIME__ " Compiler: " __VERSION__;

static bool attributeString(sqInt index, std::string& out) {
  switch (index) {
    case 0: out = vmPath(); return true;
    case 1001: case 1005: out = "Win32"; return true;
    case 1002: out = "NT"; return true;
    case 1003: out = "IX86"; return true;
    case 1004: out = interpreterVersion; return true;
    case 1006: out = buildText; return true;
    default: return false;  // no command line is kept yet
  }
}

extern "C" {

sqInt ioImageNameLength(void) { return static_cast<sqInt>(std::strlen(imageName)); }
sqInt ioImageNameCopy(char* buffer, sqInt length) { return copyOut(imageName, buffer, length); }

sqInt ioSetImageName(const char* name, sqInt length) {
  size_t n = length < 0 ? 0 : static_cast<size_t>(length);
  std::string given(name, n < MAX_PATH ? n : MAX_PATH);
  given.resize(std::strlen(given.c_str()));
  std::string result = given;
  if (given.find('\\') == std::string::npos) {
    result = directoryOf(imageName) + given;
    if (result.size() > MAX_PATH) result.resize(MAX_PATH);
  }
  std::memcpy(imageName, result.c_str(), result.size() + 1);
  return 1;
}

sqInt ioVMDirectoryLength(void) { return static_cast<sqInt>(directoryOf(vmPath()).size()); }
sqInt ioVMDirectoryCopy(char* buffer, sqInt length) { return copyOut(directoryOf(vmPath()), buffer, length); }

sqInt ioAttributeLength(sqInt index) {
  std::string s;
  return attributeString(index, s) ? static_cast<sqInt>(s.size()) : -1;
}

sqInt ioAttributeCopy(sqInt index, char* buffer, sqInt length) {
  std::string s;
  return attributeString(index, s) ? copyOut(s, buffer, length) : 0;
}

// ---- external libraries: name, name.dll, name32.dll, then the same in the image's directory -------

void* ioLoadExternalModule(const char* name) {
  if (!name || !*name) return nullptr;
  static const char* const patterns[3] = {"%s%s", "%s%s.dll", "%s%s32.dll"};
  std::string imageDirectory = directoryOf(imageName);
  const char* directories[2] = {"", imageDirectory.c_str()};
  for (const char* directory : directories) {
    if (directory != directories[0] && !*directory) break;
    for (const char* pattern : patterns) {
      char path[320];
      int n = std::snprintf(path, sizeof path, pattern, directory, name);
      if (n < 0 || static_cast<size_t>(n) >= sizeof path) continue;
      if (HMODULE handle = LoadLibraryA(path)) return reinterpret_cast<void*>(handle);
    }
  }
  return nullptr;
}

void* ioFindExternalSymbol(const char* symbol, void* handle) {
  if (!handle || !symbol) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), symbol));
}

sqInt ioFreeExternalModule(void* handle) { return handle && FreeLibrary(static_cast<HMODULE>(handle)) ? 1 : 0; }

// ---- display, input, clipboard: no window yet ------------------------------------------------------

sqInt ioWindowExtent(void) { return 640 << 16 | 480; }
sqInt ioShowDisplayBits(void*, sqInt, sqInt, sqInt, sqInt, sqInt, sqInt, sqInt) { return 0; }
sqInt ioForceDisplayUpdate(void) { return 1; }
sqInt ioIsSupportedDepth(sqInt depth) {
  switch (depth) {
    case 1: case 4: case 8: case 16: case 32: case -8: case -16: case -32: return 1;
    default: return 0;
  }
}
sqInt ioSetDisplayMode(sqInt, sqInt, sqInt, sqInt) { return 0; }
sqInt ioSetFullScreen(sqInt) { return 1; }
sqInt ioScreenDepth(void) { return 0; }
sqInt ioSetCursor(void*, sqInt, sqInt) { return 1; }
sqInt ioSetCursorWithMask(void*, void*, sqInt, sqInt) { return 1; }
sqInt ioPrintForm(void*, sqInt, sqInt, sqInt, double, double, sqInt) { return 0; }
sqInt ioGetNextEvent(sqInt*) { return 1; }
sqInt ioNextKeyFromBuffer(void) { return -1; }
sqInt ioPeekKeyFromBuffer(void) { return -1; }
sqInt ioPollMouseButtons(void) { return 0; }
sqInt ioPollMousePosition(void) { return 0; }
sqInt ioSetInputSemaphore(sqInt) { return 1; }
sqInt ioBeep(void) {
  MessageBeep(MB_OK);
  return 1;
}
sqInt ioClipboardSize(void) { return 0; }
sqInt ioClipboardRead(sqInt, char*, sqInt) { return 0; }
sqInt ioClipboardWrite(sqInt, const char*, sqInt) { return 0; }
sqInt ioDisablePowerManager(sqInt) { return 0; }

}  // extern "C"
