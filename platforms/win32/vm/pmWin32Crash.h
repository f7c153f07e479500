// The top-level exception filter and the crash report "crash.dmp" in the VM's directory.
#pragma once
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" {

// The filter replaces the process's top-level filter and keeps the one it replaced, which the
// remove puts back.
void installExceptionFilter(void);
void removeExceptionFilter(void);
LONG WINAPI vmExceptionFilter(EXCEPTION_POINTERS* exception);
// The message box (unless headless) and the report appended to vmDirectory + "crash.dmp".
void writeCrashDump(EXCEPTION_POINTERS* exception);
// Whether a code is one of the floating-point faults that resume (x87 and SSE forms).
bool isResumableFloatingPointException(DWORD code);
// The context with every floating-point exception masked again and its pending flags cleared,
// so that continuing runs on instead of faulting at once again.
void maskFloatingPointExceptionsIn(CONTEXT* context);

}  // extern "C"
