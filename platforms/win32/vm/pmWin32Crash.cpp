// The crash path. A floating-point fault resumes: the masks and flags are reset in the context the
// fault saved, since continuing reloads that context (resetting only the live control word would
// fault again at once). Anything else the previous filter may resume; otherwise the report is
// written and the process ends.
//
// The report is written from a process that may have a damaged heap: it allocates nothing (the
// host descriptions were built at the start), prints through vmFprintf, and the filter is removed
// first, so that a fault inside the report ends the process with what has been flushed so far.
#include "pmWin32Crash.h"
#include <cfloat>
#include <cstring>
#include <ctime>
#include <cwchar>
#include "pmWin32.h"
#include "pmWin32SystemReports.h"
#include "interpreter.h"
#include "moduleLoader.h"

constexpr DWORD statusFloatMultipleFaults = 0xC00002B4;  // SSE faults, outside the x87 range
constexpr DWORD statusFloatMultipleTraps = 0xC00002B5;
constexpr WORD x87AllMasked = 0x3F, x87PendingFlags = 0x80FF;  // the status word's B, ES, SF and flags
constexpr DWORD mxcsrAllMasked = 0x1F80, mxcsrFlags = 0x3F;
constexpr size_t mxcsrOffset = 24;  // in the FXSAVE image of ExtendedRegisters

static LPTOP_LEVEL_EXCEPTION_FILTER previousFilter;
static bool filterInstalled;

// The bytecode the interpreter last fetched; -1 when it points nowhere in the heap (no image yet).
static int currentBytecode() {
  if (memoryStart == 0 || instructionPointer < memoryStart || instructionPointer >= memoryLimit) return -1;
  return byteAtInstructionPointer();
}

static void openCrashFile(FILE** file) {
  wchar_t path[hostNameBytes + 16];
  *file = nullptr;
  if (!utf8ToWidePath(vmDirectory, path)) return;
  std::wcscat(path, L"crash.dmp");
  *file = _wfopen(path, L"a");
}

static void writeRegisters(FILE* file, const CONTEXT* c) {
  vmFprintf(file, "EAX:%08X\tEBX:%08X\tECX:%08X\tEDX:%08X\n", static_cast<unsigned>(c->Eax),
            static_cast<unsigned>(c->Ebx), static_cast<unsigned>(c->Ecx), static_cast<unsigned>(c->Edx));
  vmFprintf(file, "ESI:%08X\tEDI:%08X\tEBP:%08X\tESP:%08X\n", static_cast<unsigned>(c->Esi),
            static_cast<unsigned>(c->Edi), static_cast<unsigned>(c->Ebp), static_cast<unsigned>(c->Esp));
  vmFprintf(file, "EIP:%08X\tEFL:%08X\n", static_cast<unsigned>(c->Eip), static_cast<unsigned>(c->EFlags));
  vmFprintf(file, "FP Control: %08X\nFP Status:  %08X\nFP Tag:     %08X\n",
            static_cast<unsigned>(c->FloatSave.ControlWord), static_cast<unsigned>(c->FloatSave.StatusWord),
            static_cast<unsigned>(c->FloatSave.TagWord));
}

static void writeReport(FILE* file, EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD* record = exception->ExceptionRecord;
  time_t now = std::time(nullptr);
  const char* when = std::ctime(&now);
  vmFprintf(file, "---------------------------------------------------------------------\n");
  vmFprintf(file, "%s\n", when ? when : "");
  vmFprintf(file, "Exception code: %08X\nException addr: %08X\n", static_cast<unsigned>(record->ExceptionCode),
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(record->ExceptionAddress)));
  if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2) {
    vmFprintf(file, "Access violation (%s) at %08X\n", record->ExceptionInformation[0] ? "write access" : "read access",
              static_cast<unsigned>(record->ExceptionInformation[1]));
  }
  if (exception->ContextRecord) writeRegisters(file, exception->ContextRecord);
  vmFprintf(file, "\n%s", hardwareReport);
  vmFprintf(file, "\n%s", operatingSystemReport);
  vmFprintf(file, "\n%s", displayReport);
  vmFprintf(file, "\nVM Version: %s\n", vmVersionText);
  std::fflush(file);
  vmFprintf(file, "\nCurrent byte code: %d\nPrimitive index: %d\n", currentBytecode(), static_cast<int>(currentPrimitive));
  std::fflush(file);
  vmFprintf(file, "\nLoaded plugins:\n");
  for (sqInt n = 1; const char* name = loadedModuleNameAt(n); n++) {
    vmFprintf(file, "\t%s\n", name);
    std::fflush(file);
  }
  vmFprintf(file, "\n\nStack dump:\n\n");
  std::fflush(file);
  redirectStandardOutput(file);  // the stack printer writes to the standard output
  if (fImageLoaded && printCallStackHook) printCallStackHook();
  redirectStandardOutput(nullptr);
  vmFprintf(file, "\n");
}

extern "C" {

bool isResumableFloatingPointException(DWORD code) {
  return (code >= EXCEPTION_FLT_DENORMAL_OPERAND && code <= EXCEPTION_FLT_UNDERFLOW) ||
         code == statusFloatMultipleFaults || code == statusFloatMultipleTraps;
}

void maskFloatingPointExceptionsIn(CONTEXT* context) {
  if (context->ContextFlags & CONTEXT_FLOATING_POINT & ~CONTEXT_i386) {
    context->FloatSave.ControlWord |= x87AllMasked;
    context->FloatSave.StatusWord &= ~x87PendingFlags;
  }
  if (context->ContextFlags & CONTEXT_EXTENDED_REGISTERS & ~CONTEXT_i386) {
    BYTE* fxsave = context->ExtendedRegisters;
    WORD control, status;
    DWORD mxcsr;
    std::memcpy(&control, fxsave, sizeof control);  // the x87 words again, for a restore from this image
    std::memcpy(&status, fxsave + 2, sizeof status);
    std::memcpy(&mxcsr, fxsave + mxcsrOffset, sizeof mxcsr);
    control |= x87AllMasked;
    status &= ~x87PendingFlags;
    mxcsr = (mxcsr | mxcsrAllMasked) & ~mxcsrFlags;
    std::memcpy(fxsave, &control, sizeof control);
    std::memcpy(fxsave + 2, &status, sizeof status);
    std::memcpy(fxsave + mxcsrOffset, &mxcsr, sizeof mxcsr);
  }
}

LONG WINAPI vmExceptionFilter(EXCEPTION_POINTERS* exception) {
  if (exceptionHookAnswer(exception) == -1) return EXCEPTION_CONTINUE_EXECUTION;
  DWORD code = exception->ExceptionRecord->ExceptionCode;
  if (isResumableFloatingPointException(code)) {
    // The x87 fault is still pending in the filter's own state: cleared first without waiting, or
    // the control word's update (and even _clearfp) would raise it again inside the filter.
    __asm__ volatile("fnclex");
    _control87(0x9001F, 0xF031F);  // the start-up control word
    if (exception->ContextRecord) maskFloatingPointExceptionsIn(exception->ContextRecord);
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  if (previousFilter && previousFilter(exception) == EXCEPTION_CONTINUE_EXECUTION) return EXCEPTION_CONTINUE_EXECUTION;
  writeCrashDump(exception);
  return EXCEPTION_EXECUTE_HANDLER;
}

void writeCrashDump(EXCEPTION_POINTERS* exception) {
  removeExceptionFilter();
  const EXCEPTION_RECORD* record = exception->ExceptionRecord;
  if (!fHeadless) {
    char text[1024 + 2 * hostNameBytes];
    std::snprintf(text, sizeof text,
                  "Sorry but the VM has crashed.\n\nException code: %08X\nException address: %08X\n"
                  "Current byte code: %d\nPrimitive index: %d\n\nThis information will be stored in the file\n%s%s\n"
                  "with a complete stack dump",
                  static_cast<unsigned>(record->ExceptionCode),
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(record->ExceptionAddress)), currentBytecode(),
                  static_cast<int>(currentPrimitive), vmDirectory, "crash.dmp");
    wchar_t wide[sizeof text];
    if (MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, static_cast<int>(sizeof text)) <= 0) wide[0] = 0;
    MessageBoxW(nullptr, wide, L"Fatal VM error", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  }
  FILE* file;
  openCrashFile(&file);
  if (!file) return;
  writeReport(file, exception);
  std::fclose(file);
}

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
