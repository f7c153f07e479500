// The preferences file beside the executable (its name with the extension "ini", section
// "Global"), read once at start into the variables the rest of the host consults. Read through the
// wide functions, so that paths and values with any characters arrive intact as UTF-8.
#include <cstring>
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

}  // extern "C"

struct IntegerPreference {
  const char* key;
  int* variable;
};

// Each read with the variable's current value as its default.
static const IntegerPreference integerPreferences[] = {
    {"DeferUpdate", &fDeferUpdate},
    {"ShowConsole", &fShowConsole},
    {"DynamicConsole", &fDynamicConsole},
    {"ReduceCPUUsage", &fReduceCPUUsage},
    {"ReduceCPUInBackground", &fReduceCPUInBackground},
    {"1ButtonMouse", &f1ButtonMouse},
    {"3ButtonMouse", &f3ButtonMouse},
    {"PriorityBoost", &fPriorityBoost},
    {"UseDirectSound", &fUseDirectSound},
    {"B3DXUsesOpenGL", &fUseOpenGL},
    {"CaseSensitiveFileMode", &fCaseSensitiveFileMode},
    {"EnableAltF4Quit", &fEnableAltF4Quit},
    {"EnableF2Menu", &fEnableF2Menu},
};

static bool wideKey(const char* key, wchar_t* wide, int size) {
  return MultiByteToWideChar(CP_UTF8, 0, key, -1, wide, size) > 0;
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

void preferenceString(const char* key, const char* defaultValue, char* buffer, int size) {
  wchar_t ini[hostNameBytes + 1], wkey[128], wdefault[1024], value[1024];
  if (!utf8ToWidePath(iniFileName, ini) || !wideKey(key, wkey, 128) || !wideKey(defaultValue, wdefault, 1024)) {
    std::strncpy(buffer, defaultValue, size);
    buffer[size - 1] = 0;
    return;
  }
  GetPrivateProfileStringW(L"Global", wkey, wdefault, value, 1024, ini);
  if (!wideToUtf8(value, buffer, size)) buffer[0] = 0;
}

void loadPreferences(void) {
  size_t n = std::strlen(vmPath);
  if (n < 3) return;
  std::memcpy(iniFileName, vmPath, n + 1);
  std::memcpy(iniFileName + n - 3, "ini", 3);

  for (const IntegerPreference& p : integerPreferences) *p.variable = preferenceInt(p.key, *p.variable);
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
