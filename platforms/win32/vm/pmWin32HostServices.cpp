// Small services the core asks of the host: the VM's directory, the image name, the attribute
// strings the image reads by number, the clipboard as UTF-8 text, external libraries, the local
// time and a beep.
#include <cstdlib>
#include <cstring>
#include <string>
#include "pmWin32.h"
#include "pmWin32SystemReports.h"
#include "plugins/FilePlugin/secondsSince1901.h"
#include "primitives.h"

extern "C" {

const char interpreterVersion[] = "Pemrax1.0 of " __DATE__ " [latest update: #1]";
const char vmBuildText[] = "Win32 built on " __DATE__ " " __TIME__ " Compiler: " __VERSION__;
const char vmVersionText[] = "Pemrax 1.0 (release) from " __DATE__ "\nCompiler: gcc " __VERSION__;

}  // extern "C"

static sqInt copyOut(const char* text, char* buffer, sqInt length) {
  if (!text || length <= 0) return 0;
  size_t n = std::strlen(text);
  if (n > static_cast<size_t>(length)) n = static_cast<size_t>(length);
  std::memcpy(buffer, text, n);
  return static_cast<sqInt>(n);
}

// Null for an index that names nothing.
static const char* attributeString(sqInt index) {
  if (index == 0) return vmPath;
  if (index >= 1 && index <= 1000) return imageArgumentAt(index - 1);
  if (index < 0) return index == INT32_MIN ? nullptr : vmArgumentAt(-index - 1);
  switch (index) {
    case 1001: case 1005: return "Win32";
    case 1002: return fWindows95 ? "95" : "NT";
    case 1003: return "IX86";
    case 1004: return interpreterVersion;
    case 1006: return vmBuildText;
    case 10001: return hardwareReport;
    case 10002: return operatingSystemReport;
    case 10003: return displayReport;
    default: return nullptr;
  }
}

extern "C" {

sqInt ioVMDirectoryLength(void) { return static_cast<sqInt>(std::strlen(vmDirectory)); }
sqInt ioVMDirectoryCopy(char* buffer, sqInt length) { return copyOut(vmDirectory, buffer, length); }
sqInt ioImageNameLength(void) { return static_cast<sqInt>(std::strlen(imageName)); }
sqInt ioImageNameCopy(char* buffer, sqInt length) { return copyOut(imageName, buffer, length); }

// A name without '\' stays in the directory of the current image name. Only the name
// changes: the image's directory, where libraries are looked for and the sandbox's directories
// come from, stays where the machine started, so an image cannot move them by renaming itself.
sqInt ioSetImageName(const char* name, sqInt length) {
  char given[hostNameBytes + 1];
  size_t n = length < 0 ? 0 : static_cast<size_t>(length);
  if (n > hostNameBytes) n = hostNameBytes;
  std::memcpy(given, name, n);
  given[n] = 0;
  char* lastSlash = std::strrchr(imageName, '\\');
  if (std::strchr(given, '\\') || !lastSlash) {
    std::memcpy(imageName, given, std::strlen(given) + 1);
  } else {
    size_t keep = static_cast<size_t>(lastSlash - imageName + 1);
    size_t room = hostNameBytes - keep;
    size_t tail = std::strlen(given);
    if (tail > room) tail = room;
    std::memcpy(imageName + keep, given, tail);
    imageName[keep + tail] = 0;
  }
  updateWindowTitle();
  return 1;
}

sqInt ioAttributeLength(sqInt index) {
  const char* s = attributeString(index);
  if (!s) {
    primitiveFail();
    return -1;
  }
  return static_cast<sqInt>(std::strlen(s));
}

sqInt ioAttributeCopy(sqInt index, char* buffer, sqInt length) {
  return copyOut(attributeString(index), buffer, length);
}

// ---- the clipboard: UTF-16 on the system side, UTF-8 with CR line ends on the image's -----------

// The clipboard's text as UTF-8 with every CR LF made a single CR; false when there is none.
static bool clipboardText(std::string& text) {
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenClipboard(stWindow)) return false;
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  const wchar_t* wide = data ? static_cast<const wchar_t*>(GlobalLock(data)) : nullptr;
  bool found = false;
  if (wide) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(n > 0 ? static_cast<size_t>(n) : 1, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide, -1, &utf8[0], n, nullptr, nullptr);
    text.clear();
    for (size_t i = 0; utf8[i]; i++) {
      text += utf8[i];
      if (utf8[i] == '\r' && utf8[i + 1] == '\n') i++;
    }
    GlobalUnlock(data);
    found = true;
  }
  CloseClipboard();
  return found;
}

sqInt ioClipboardSize(void) {
  std::string text;
  return clipboardText(text) ? static_cast<sqInt>(text.size()) : 0;
}

sqInt ioClipboardRead(sqInt count, char* buffer, sqInt startIndex) {
  std::string text;
  if (count <= 0 || !clipboardText(text)) return 0;
  size_t n = static_cast<size_t>(count) < text.size() ? static_cast<size_t>(count) : text.size();
  std::memcpy(buffer + startIndex, text.data(), n);
  return count;
}

sqInt ioClipboardWrite(sqInt count, const char* buffer, sqInt startIndex) {
  if (count < 0 || !OpenClipboard(stWindow)) return 0;
  std::string text;
  const char* bytes = buffer + startIndex;
  for (sqInt i = 0; i < count; i++) {
    text += bytes[i];
    if (bytes[i] == '\r' && (i + 1 >= count || bytes[i + 1] != '\n')) text += '\n';
  }
  int units = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, static_cast<SIZE_T>(units > 0 ? units : 1) * sizeof(wchar_t));
  if (!block) {
    CloseClipboard();
    return 0;
  }
  wchar_t* wide = static_cast<wchar_t*>(GlobalLock(block));
  wide[0] = 0;
  if (units > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide, units);
  GlobalUnlock(block);
  EmptyClipboard();
  if (!SetClipboardData(CF_UNICODETEXT, block)) GlobalFree(block);
  CloseClipboard();
  return 1;
}

// ---- external libraries ----------------------------------------------------------------------------

// Foo, Foo.dll, Foo32.dll by the system's search, then the same three in the image's directory.
void* ioLoadExternalModule(const char* name) {
  if (!name || !*name) return nullptr;
  static const char* const patterns[3] = {"%s%s", "%s%s.dll", "%s%s32.dll"};
  const char* directories[2] = {"", imageDirectory};
  for (const char* directory : directories) {
    for (const char* pattern : patterns) {
      char path[320];
      int n = std::snprintf(path, sizeof path, pattern, directory, name);
      if (n < 0 || static_cast<size_t>(n) >= sizeof path) continue;
      wchar_t wide[sizeof path];
      if (MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, sizeof path) <= 0) continue;
      if (HMODULE handle = LoadLibraryW(wide)) return reinterpret_cast<void*>(handle);
    }
  }
  return nullptr;
}

void* ioFindExternalSymbol(const char* symbol, void* handle) {
  if (!handle || !symbol) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), symbol));
}

sqInt ioFreeExternalModule(void* handle) { return handle && FreeLibrary(static_cast<HMODULE>(handle)) ? 1 : 0; }

// ---- time, beep, power ---------------------------------------------------------------------------

// Counted as the directory primitives count file times; the clock keeps the low 32 bits.
usqInt ioLocalSecondsSince1901(void) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return static_cast<usqInt>(secondsSince1901(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond));
}

sqInt ioBeep(void) {
  MessageBeep(MB_OK);
  return 1;
}

// No tablet on this host.
sqInt tabletParametersUnsupported(sqInt, int*, sqInt) { return failUnless(0); }
sqInt tabletReadUnsupported(sqInt, int*, sqInt) { return failUnless(0); }
sqInt tabletResultSizeUnsupported(void) { return failUnless(0); }

// This host has no power-manager switch.
sqInt ioDisablePowerManager(sqInt disable) {
  (void)disable;
  primitiveFail();
  return 0;
}

// ---- strings ------------------------------------------------------------------------------------

char* copyToNameBuffer(const char* bytes, int length) {
  static char nameBuffer[hostNameBytes];
  size_t n = length < 0 ? 0 : static_cast<size_t>(length);
  if (n > hostNameBytes - 1) n = hostNameBytes - 1;
  std::memcpy(nameBuffer, bytes, n);
  nameBuffer[n] = 0;
  return nameBuffer;
}

char* duplicateString(const char* text) {
  size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

char* findLastChar(const char* text, int character) { return const_cast<char*>(std::strrchr(text, character)); }

sqInt ioCopyAndTerminate(char* destination, const char* source, sqInt length) {
  std::memcpy(destination, source, static_cast<size_t>(length));
  destination[length] = 0;
  return 1;
}

}  // extern "C"
