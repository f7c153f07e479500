// The sandbox's two name tests, for when file access is off: a name must lie inside the untrusted
// directory D (UTF-8, ending in '\'), compared byte for byte, and may not climb out of it again.
// Pure functions of D and the name, so that the tables of cases run on every host.
#pragma once
#include <cstdint>

// The longest name a test judges; a longer one is refused, never judged shortened.
constexpr int sandboxNameLimit = 259;

// A file: N begins with D, and after D holds no ".." and no device as its last component.
bool sandboxFileNameAllowed(const char* directory, const char* name, int32_t count);
// A directory: D itself without its '\', or D's '\' and more, with no ".." from that '\' on.
bool sandboxDirectoryNameAllowed(const char* directory, const char* name, int32_t count);
// The last component (after the last '\' or '/') names a device the system opens whatever the
// directory: CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, in any case, with any
// extension, trailing dots or spaces.
bool sandboxNamesDevice(const char* name);
