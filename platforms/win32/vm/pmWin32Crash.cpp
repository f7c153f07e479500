// The top-level exception filter. The full crash report ("crash.dmp", the message box) is not
// written yet: until it is, a crash says in one line what faulted and where, on the standard
// output and in the "-log:" file, and ends the process, instead of dying silently.
#include <cfloat>
#include "pmWin32.h"
#include "objectMemory.h"

static LPTOP_LEVEL_EXCEPTION_FILTER previousFilter;
static bool filterInstalled;

static bool isFloatingPointException(DWORD code) { return code >= 0xC000008D && code <= 0xC0000093; }

static LONG WINAPI vmExceptionFilter(EXCEPTION_POINTERS* exception) {
  if (exceptionHookAnswer(exception) == -1) return EXCEPTION_CONTINUE_EXECUTION;
  DWORD code = exception->ExceptionRecord->ExceptionCode;
  if (isFloatingPointException(code)) {
    _control87(0x9001F, 0xF031F);  // the start-up control word: all exceptions masked again
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  if (previousFilter && previousFilter(exception) == EXCEPTION_CONTINUE_EXECUTION) return EXCEPTION_CONTINUE_EXECUTION;
  removeExceptionFilter();
  vmPrintf("Sorry but the VM has crashed: exception code %08lX at address %08lX\n", static_cast<unsigned long>(code),
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(exception->ExceptionRecord->ExceptionAddress)));
  return EXCEPTION_EXECUTE_HANDLER;
}

extern "C" {

void installExceptionFilter(void) {
  if (filterInstalled) return;
  previousFilter = SetUnhandledExceptionFilter(vmExceptionFilter);
  filterInstalled = true;
}

void removeExceptionFilter(void) {
  if (!filterInstalled) return;
  SetUnhandledExceptionFilter(previousFilter);
  filterInstalled = false;
}

}  // extern "C"
