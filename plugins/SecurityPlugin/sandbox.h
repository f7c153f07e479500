// The sandbox's state: three switches (file access, image writes, sockets), each on at start,
// and two directories, the untrusted one (the only place files may be reached once file access is
// off) and the secure one (only reported). The image can switch a permission off; only the
// person at the machine switches it on again, through the preferences menu, after three
// questions. The directories are UTF-8, like every name the image hands over.
#pragma once
#include <cstdint>

constexpr int sandboxDirectoryBytes = 261;  // 260 bytes of UTF-8 and a terminator

enum class SandboxSwitch : int { fileAccess, imageWrite, socketAccess };

extern int32_t allowFileAccess, allowImageWrite, allowSocketAccess;
extern char untrustedUserDirectory[sandboxDirectoryBytes];
extern char secureUserDirectory[sandboxDirectoryBytes];

// What the sandbox needs of the operating system: the Windows layer fills it
// (platforms/win32/plugins/SecurityPlugin), the headless host's POSIX twin too. Texts are UTF-8;
// each call answers false, leaving buffer alone, when it has nothing (or nothing that fits).
struct SecurityHostCalls {
  bool (*userName)(char* buffer, int size);
  bool (*imageDirectory)(char* buffer, int size);  // with its trailing separator
  bool (*preference)(const char* key, char* buffer, int size);     // the preferences' "Security" section
  bool (*registryValue)(const char* name, char* buffer, int size);  // the sandbox's registry key
  bool (*expandEnvironment)(const char* text, char* buffer, int size);  // %NAME% replaced
  bool (*askUser)(const char* question);  // a Yes (true) or No to a warning
};
// Not const: the tests put their own calls in place.
extern "C" SecurityHostCalls hostSecurity;

// Fills the two directories from their sources, in order: the defaults, the preferences file, the
// registry (a trailing '\' added), the expansion of the untrusted one; that one ends in '\'.
int32_t sandboxInit(void);
int32_t sandboxSwitch(SandboxSwitch which);
// On at once only after three Yes answers; off, or unchanged, without a question. 1 when the
// switch now has the value asked for, 0 when the person declined.
int32_t sandboxSetSwitch(SandboxSwitch which, int32_t flag);
// What the image may do: switch off, never on.
void sandboxDisable(SandboxSwitch which);

// The name tests with the switch applied: everything passes while file access is on.
bool sandboxAllowsFile(const char* name, int32_t count);
bool sandboxAllowsDirectory(const char* name, int32_t count);
