// What the core needs from a host. The core never includes <windows.h>; each host (the Windows
// host in platforms/win32/vm, the headless test host in platforms/headless/vm) implements these.
// Conventions: 1 success / 0 failure, sizes as plain integers, -1 for "none".
#pragma once
#include <cstddef>
#include <cstdint>
#include "objectFormat.h"

typedef uintptr_t sqImageFile;  // operating-system handle + 1, so that 0 means failure

extern "C" {

// ---- heap --------------------------------------------------------------------------------
// Reserve address space and commit heapBytes; the heap never moves afterwards.
char* ioReserveObjectHeap(usqInt minimumBytes, usqInt heapBytes);
// Commit or decommit at the end of the committed part; answer the new end, or currentEnd.
char* ioGrowObjectHeap(char* currentEnd, usqInt bytes);
char* ioShrinkObjectHeap(char* currentEnd, usqInt bytes);
usqInt ioAvailableMemory(sqInt includePageFile);

// ---- image file --------------------------------------------------------------------------
sqImageFile ioImageFileOpen(const char* name, const char* mode);
size_t ioImageFileRead(void* buffer, size_t elementSize, size_t count, sqImageFile f);
size_t ioImageFileWrite(const void* buffer, size_t elementSize, size_t count, sqImageFile f);
int64_t ioImageFileSeek(sqImageFile f, int64_t offset);
int64_t ioImageFilePosition(sqImageFile f);
int64_t ioImageFileSize(sqImageFile f);
sqInt ioImageFileClose(sqImageFile f);
// Replace `name` by `temporaryName` once a snapshot has been written whole (1/0).
sqInt ioImageFileReplace(const char* temporaryName, const char* name);
// The file a snapshot of `name` replaces (the target when name is a symbolic link) into target;
// 0 when the image there may not be replaced (it exists and cannot be written) or the name is
// too long.
sqInt ioImageFileSnapshotTarget(const char* name, char* target, size_t targetBytes);
sqInt ioImageFileDelete(const char* name);

// ---- time, idling, events ------------------------------------------------------------------
sqInt ioMillisecondTime(void);        // masked to 30 bits
sqInt proxyMillisecondTime(void);     // the same clock for modules, the collector and sound
usqInt ioLocalSecondsSince1901(void);
sqInt ioRelinquishProcessor(sqInt microseconds);
sqInt ioPumpMessages(void);

// ---- ending the process --------------------------------------------------------------------
[[noreturn]] void ioQuitNormally(void);   // the quit primitive: status 0
[[noreturn]] void ioExitWithStatus(int status);  // every other exit path (fatal errors: -1)

// ---- image and VM names, attributes --------------------------------------------------------
extern char imageName[];                 // UTF-8, at most 260 bytes
sqInt ioImageNameLength(void);
sqInt ioImageNameCopy(char* buffer, sqInt length);
sqInt ioSetImageName(const char* name, sqInt length);
sqInt ioVMDirectoryLength(void);
sqInt ioVMDirectoryCopy(char* buffer, sqInt length);
sqInt ioAttributeLength(sqInt index);
sqInt ioAttributeCopy(sqInt index, char* buffer, sqInt length);

// ---- external libraries ----------------------------------------------------------------------
void* ioLoadExternalModule(const char* name);
void* ioFindExternalSymbol(const char* symbol, void* handle);
sqInt ioFreeExternalModule(void* handle);

// ---- display, input, clipboard (hosts without a window answer plain defaults) -----------------
sqInt ioWindowExtent(void);  // width << 16 | height
sqInt ioShowDisplayBits(void* bits, sqInt width, sqInt height, sqInt depth, sqInt left, sqInt right,
                        sqInt top, sqInt bottom);
sqInt ioForceDisplayUpdate(void);
sqInt ioIsSupportedDepth(sqInt depth);
sqInt ioSetDisplayMode(sqInt width, sqInt height, sqInt depth, sqInt fullScreen);
sqInt ioSetFullScreen(sqInt fullScreen);
sqInt ioScreenDepth(void);
sqInt ioSetCursor(void* cursorBits, sqInt offsetX, sqInt offsetY);
sqInt ioSetCursorWithMask(void* cursorBits, void* maskBits, sqInt offsetX, sqInt offsetY);
sqInt ioPrintForm(void* bits, sqInt width, sqInt height, sqInt depth, double hScale, double vScale,
                  sqInt landscape);
sqInt ioGetNextEvent(sqInt* eightWords);
sqInt ioNextKeyFromBuffer(void);
sqInt ioPeekKeyFromBuffer(void);
sqInt ioPollMouseButtons(void);
sqInt ioPollMousePosition(void);
sqInt ioSetInputSemaphore(sqInt semaphoreIndex);
sqInt ioBeep(void);
sqInt ioClipboardSize(void);
sqInt ioClipboardRead(sqInt count, char* buffer, sqInt startIndex);
sqInt ioClipboardWrite(sqInt count, const char* buffer, sqInt startIndex);
sqInt ioDisablePowerManager(sqInt disable);
// No tablet on either host: each fails the running primitive and answers 0.
sqInt tabletParametersUnsupported(sqInt cursorIndex, int* result, sqInt resultSize);
sqInt tabletReadUnsupported(sqInt cursorIndex, int* result, sqInt resultSize);
sqInt tabletResultSizeUnsupported(void);

// ---- logging (the VM's own printf goes to stdout, the "-log:" file and the console) -----------
int vmPrintf(const char* format, ...);
void printLastError(const char* message);
int ioPrintCharacter(int character);  // the core's object printer: one character to the log

// ---- cross-thread signalling -----------------------------------------------------------------
// The only way another thread tells the image something: queues index for the interpreter.
sqInt signalSemaphoreFromThread(sqInt semaphoreIndex);

}  // extern "C"
