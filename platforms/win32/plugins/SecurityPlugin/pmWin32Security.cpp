/*
 * Answers the sandbox's questions to Windows and the host: user name, image directory,
 * preferences, registry values, expanded environment text and a yes-or-no box. The text queries
 * share one contract: the caller's buffer is written only when the whole value and its terminator
 * fit, and false means there is no answer. The sandbox reaches these through the hostSecurity
 * table, while the win32Security functions go the other way and hand the host's requests to the
 * sandbox's switches.
 */
#include "pmWin32Security.h"

#include <cstring>

#include "pmWin32.h"

namespace {

// The value of a wide text as UTF-8 in buffer[size]; false (buffer untouched) when it does not fit.
bool utf8Of(const wchar_t* wide, char* buffer, int size) {
  // A UTF-16 unit takes at most three bytes in UTF-8, so the callers' arrays of hostNameBytes + 1
  // units fit here whole, and only the caller's size decides. A text of 8 bytes needs a size of 9.
  char text[4 * hostNameBytes + 4];
  if (!wideToUtf8(wide, text, sizeof text) || std::strlen(text) >= static_cast<size_t>(size)) return false;
  std::strcpy(buffer, text);
  return true;
}

bool userName(char* buffer, int size) {
  wchar_t name[hostNameBytes + 1];
  DWORD units = hostNameBytes + 1;
  return GetUserNameW(name, &units) && utf8Of(name, buffer, size);
}

bool imageDirectoryOf(char* buffer, int size) {
  if (std::strlen(imageDirectory) >= static_cast<size_t>(size)) return false;
  std::strcpy(buffer, imageDirectory);
  return true;
}

bool securityPreference(const char* key, char* buffer, int size) {
  char value[hostNameBytes + 1];
  if (!preferenceSectionString("Security", key, value, sizeof value)) return false;
  if (std::strlen(value) >= static_cast<size_t>(size)) return false;
  std::strcpy(buffer, value);
  return true;
}

// HKEY_CURRENT_USER\SOFTWARE\Pemrax, read through the wide call: the narrow one hands back the
// ANSI code page's bytes, which no UTF-8 name would ever match.
bool registryValue(const char* name, char* buffer, int size) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Pemrax", 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  wchar_t wname[64], value[hostNameBytes + 1] = {};
  // One unit is held back from the query, so the terminator written below lands at worst on the
  // last element. A longer value makes the query fail.
  DWORD type = 0, bytes = sizeof value - sizeof(wchar_t);
  bool ok = MultiByteToWideChar(CP_UTF8, 0, name, -1, wname, 64) > 0 &&
            RegQueryValueExW(key, wname, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes) == ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ);
  // The tests above are gathered in ok so that the key is closed on success and failure alike.
  RegCloseKey(key);
  if (!ok) return false;
  value[bytes / sizeof(wchar_t)] = 0;  // a value stored without its terminator
  return utf8Of(value, buffer, size);
}

bool expandEnvironment(const char* text, char* buffer, int size) {
  wchar_t wide[hostNameBytes + 1], expanded[hostNameBytes + 1];
  if (!utf8ToWidePath(text, wide)) return false;
  DWORD units = ExpandEnvironmentStringsW(wide, expanded, hostNameBytes + 1);
  // When the array is too small the call returns the size it would need, so a count above the
  // array's length is a failure too.
  return units > 0 && units <= hostNameBytes + 1 && utf8Of(expanded, buffer, size);
}

bool askUser(const char* question) {
  wchar_t text[1024];
  // A question that does not fit in 1024 units with its terminator counts as No, and no box
  // appears.
  if (MultiByteToWideChar(CP_UTF8, 0, question, -1, text, 1024) <= 0) return false;
  return MessageBoxW(stWindow, text, L"Pemrax Security Alert", MB_ICONERROR | MB_YESNO) == IDYES;
}

}  // namespace

extern "C" SecurityHostCalls hostSecurity = {
  userName, imageDirectoryOf, securityPreference, registryValue, expandEnvironment, askUser,
};

extern "C" {

int32_t win32SecurityInit(void) { return sandboxInit(); }

int32_t win32SecurityFileAccessAllowed(void) { return sandboxSwitch(SandboxSwitch::fileAccess); }

int32_t win32SecurityImageWriteAllowed(void) { return sandboxSwitch(SandboxSwitch::imageWrite); }

int32_t win32SecuritySocketAccessAllowed(void) { return sandboxSwitch(SandboxSwitch::socketAccess); }

int32_t win32SecuritySetFileAccess(int32_t flag) { return sandboxSetSwitch(SandboxSwitch::fileAccess, flag); }

int32_t win32SecuritySetImageWrite(int32_t flag) { return sandboxSetSwitch(SandboxSwitch::imageWrite, flag); }

int32_t win32SecuritySetSocketAccess(int32_t flag) { return sandboxSetSwitch(SandboxSwitch::socketAccess, flag); }

}  // extern "C"
