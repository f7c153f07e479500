// The preferences file beside the executable (its name with the extension "ini", section
// "Global"), read once at start into the variables the rest of the host consults, and written back
// by the preferences menu. Values arrive as UTF-8: a file without a byte-order mark is read as the
// bytes it holds (the system would decode it in the ANSI code page), valid UTF-8 taken as it is and
// anything else converted from the ANSI code page; a file with a mark is decoded by the system.
#include <cstring>
#include <cwchar>
#include "pmWin32.h"

extern "C" {

char iniFileName[hostNameBytes + 1];
char windowTitle[hostNameBytes + 1];

int fDeferUpdate = 1;
int fShowConsole = 0;
int fDynamicConsole = 1;
int fReduceCPUUsage = 1;
int fReduceCPUInBackground = 0;
int f1ButtonMouse = 0;
int f3ButtonMouse = 0;
int fPriorityBoost = 1;
int fUseDirectSound = 1;
int fUseOpenGL = 0;
int fCaseSensitiveFileMode = 0;
int fEnableAltF4Quit = 1;
int fEnableF2Menu = 1;
int fShowAllocations = 0;  // the menu's "Show allocation activity"; never stored

// Each read with the variable's current value as its default.
const IntegerPreference integerPreferences[] = {
    {"DeferUpdate", &fDeferUpdate, 32},
    {"ShowConsole", &fShowConsole, 48},
    {"DynamicConsole", &fDynamicConsole, 80},
    {"ReduceCPUUsage", &fReduceCPUUsage, 96},
    {"ReduceCPUInBackground", &fReduceCPUInBackground, 160},
    {"1ButtonMouse", &f1ButtonMouse, 176},
    {"3ButtonMouse", &f3ButtonMouse, 112},
    {"PriorityBoost", &fPriorityBoost, 272},
    {"UseDirectSound", &fUseDirectSound, 192},
    {"B3DXUsesOpenGL", &fUseOpenGL, 288},
    {"CaseSensitiveFileMode", &fCaseSensitiveFileMode, 304},
    {"EnableAltF4Quit", &fEnableAltF4Quit, 0},
    {"EnableF2Menu", &fEnableF2Menu, 0},
    {nullptr, nullptr, 0},
};

}  // extern "C"

static bool wideKey(const char* key, wchar_t* wide, int size) {
  return MultiByteToWideChar(CP_UTF8, 0, key, -1, wide, size) > 0;
}

constexpr int profileValueBytes = 4 * 1024;
constexpr char missingValue[] = "\x01";  // a default no value of the file can be

// The file begins with a byte-order mark (UTF-8 or UTF-16): the system decodes such a file itself.
static bool hasByteOrderMark(const wchar_t* ini) {
  HANDLE file = CreateFileW(ini, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  unsigned char head[3] = {};
  DWORD got = 0;
  ReadFile(file, head, 3, &got, nullptr);
  CloseHandle(file);
  if (got >= 2 && ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF))) return true;
  return got == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF;
}

static bool isValidUtf8(const unsigned char* s) {
  while (*s) {
    int extra = *s < 0x80 ? 0 : (*s & 0xE0) == 0xC0 ? 1 : (*s & 0xF0) == 0xE0 ? 2 : (*s & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0 || (extra == 1 && *s < 0xC2)) return false;
    unsigned int code = *s++ & (0x3F >> extra);
    for (int i = 0; i < extra; i++, s++) {
      if ((*s & 0xC0) != 0x80) return false;
      code = code << 6 | (*s & 0x3F);
    }
    bool overlong = (extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
  }
  return true;
}

// The file's name for the narrow calls: in the ANSI code page, or its short form when a character
// has no ANSI spelling. False when neither exists.
static bool ansiFileName(const wchar_t* ini, char* name, int size) {
  BOOL lost = FALSE;
  if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, ini, -1, name, size, nullptr, &lost) > 0 && !lost) return true;
  wchar_t shortName[hostNameBytes + 1];
  DWORD n = GetShortPathNameW(ini, shortName, hostNameBytes + 1);
  if (n == 0 || n > hostNameBytes) return false;
  lost = FALSE;
  return WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, shortName, -1, name, size, nullptr, &lost) > 0 && !lost;
}

// The value of key in section, as UTF-8 in value[profileValueBytes]; false when the key is missing.
static bool profileValue(const wchar_t* ini, const char* section, const char* key, char* value) {
  char narrowIni[2 * hostNameBytes + 2];
  if (hasByteOrderMark(ini) || !ansiFileName(ini, narrowIni, sizeof narrowIni)) {
    wchar_t wsection[64], wkey[128], wide[profileValueBytes / 4];
    if (!wideKey(section, wsection, 64) || !wideKey(key, wkey, 128)) return false;
    GetPrivateProfileStringW(wsection, wkey, L"\x01", wide, profileValueBytes / 4, ini);
    if (std::wcscmp(wide, L"\x01") == 0) return false;
    return wideToUtf8(wide, value, profileValueBytes);
  }
  char raw[profileValueBytes];
  GetPrivateProfileStringA(section, key, missingValue, raw, sizeof raw, narrowIni);
  if (std::strcmp(raw, missingValue) == 0) return false;
  if (isValidUtf8(reinterpret_cast<const unsigned char*>(raw))) {
    std::strcpy(value, raw);
    return true;
  }
  wchar_t wide[profileValueBytes];
  if (MultiByteToWideChar(CP_ACP, 0, raw, -1, wide, profileValueBytes) <= 0) return false;
  return wideToUtf8(wide, value, profileValueBytes);
}

// An absolute path: a UNC name or a drive letter, colon and backslash.
static bool isAbsolutePath(const char* path) {
  if (path[0] == '\\' && path[1] == '\\') return true;
  bool letter = (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
  return letter && path[1] == ':' && path[2] == '\\';
}

extern "C" {

int preferenceInt(const char* key, int defaultValue) {
  wchar_t ini[hostNameBytes + 1], wkey[128];
  if (!utf8ToWidePath(iniFileName, ini) || !wideKey(key, wkey, 128)) return defaultValue;
  return static_cast<int>(GetPrivateProfileIntW(L"Global", wkey, defaultValue, ini));
}

bool preferenceSectionString(const char* section, const char* key, char* buffer, int size) {
  wchar_t ini[hostNameBytes + 1];
  if (size <= 0 || !utf8ToWidePath(iniFileName, ini)) return false;
  char value[profileValueBytes];
  if (!profileValue(ini, section, key, value)) return false;
  if (std::strlen(value) >= static_cast<size_t>(size)) return false;
  std::strcpy(buffer, value);
  return true;
}

void preferenceString(const char* key, const char* defaultValue, char* buffer, int size) {
  if (size <= 0) return;
  if (preferenceSectionString("Global", key, buffer, size)) return;
  std::strncpy(buffer, defaultValue, size);
  buffer[size - 1] = 0;
}

void writePreferenceInt(const char* key, int value) {
  wchar_t ini[hostNameBytes + 1], wkey[128];
  if (!iniFileName[0] || !utf8ToWidePath(iniFileName, ini) || !wideKey(key, wkey, 128)) return;
  WritePrivateProfileStringW(L"Global", wkey, value ? L"1" : L"0", ini);  // keeps every other line as it was
}

void loadPreferences(void) {
  size_t n = std::strlen(vmPath);
  if (n < 3) return;
  std::memcpy(iniFileName, vmPath, n + 1);
  std::memcpy(iniFileName + n - 3, "ini", 3);

  for (const IntegerPreference* p = integerPreferences; p->key; p++) *p->variable = preferenceInt(p->key, *p->variable);
  preferenceString("WindowTitle", "", windowTitle, sizeof windowTitle);

  char value[hostNameBytes + 1];
  preferenceString("ImageFile", "", value, sizeof value);
  if (!value[0]) return;
  if (isAbsolutePath(value)) {
    std::strcpy(imageName, value);
    return;
  }
  // Relative to the executable's directory; a name that would not fit is not cut short into
  // the name of some other file.
  const char* slash = std::strrchr(vmPath, '\\');
  size_t directory = slash ? static_cast<size_t>(slash - vmPath + 1) : 0;
  if (directory + std::strlen(value) > hostNameBytes) {
    vmPrintf("ImageFile preference too long: %s\n", value);
    return;
  }
  std::memcpy(imageName, vmPath, directory);
  std::strcpy(imageName + directory, value);
}

}  // extern "C"
