// The Windows layer beneath "SecurityPlugin": it fills the sandbox's table of system calls,
// hostSecurity, and gives the host's start-up and preferences menu their functions.
#pragma once
#include <cstdint>

#include "plugins/SecurityPlugin/sandbox.h"

extern "C" {

// The directories, filled again from their sources (start-up calls it before the interpreter).
int32_t win32SecurityInit(void);
int32_t win32SecurityFileAccessAllowed(void);
int32_t win32SecurityImageWriteAllowed(void);
int32_t win32SecuritySocketAccessAllowed(void);
// Switching on asks three times ("Pemrax Security Alert", owned by the main window); 1 when the
// switch now has the value asked for, 0 when the person said No.
int32_t win32SecuritySetFileAccess(int32_t flag);
int32_t win32SecuritySetImageWrite(int32_t flag);
int32_t win32SecuritySetSocketAccess(int32_t flag);

}  // extern "C"
