// The headless host: vm/host.h on POSIX, without a window. It runs the core for the native tests
// and the host tools (runners, benchmarks). What the Windows host takes from its command line and
// its window, a program of this host sets through the functions below.
#pragma once
#include "host.h"

extern "C" {

// Called by ioQuitNormally and ioExitWithStatus instead of exit() when set. It must not return
// (a test longjmps out of it, a runner may exit with its own status).
extern void (*headlessExitHook)(int status);

// Start-up values. The VM path defaults to the running executable. Image arguments start with the
// image name (attribute 1), VM arguments with the program word (attribute -1).
void headlessSetVMPath(const char* path);
void headlessSetImagePath(const char* path);  // imageName := its absolute form; the image directory
void headlessSetArguments(int vmArgumentCount, const char* const* vmArguments,
                          int imageArgumentCount, const char* const* imageArguments);
const char* headlessImageDirectory(void);      // with its trailing '/', "" when no image is named

// Added to the millisecond clock, so tests can run across its wrap (PEMRAX_CLOCK_START_MS sets it
// so that the first reading gives that value).
extern uint32_t headlessClockOffsetMs;

// The display extent ioWindowExtent answers (a snapshot records it in the image header).
extern sqInt headlessWindowExtent;

// Heap: print each grow and shrink ("Growing memory by %d...okay"), off at start.
extern bool headlessLogAllocation;
// Tests: the committed heap never grows beyond this many bytes (0: up to the reservation).
extern usqInt headlessCommitLimit;
usqInt headlessReservedBytes(void);   // 0 before ioReserveObjectHeap
usqInt headlessCommittedBytes(void);
// Give the reservation back before a test or tool reads another image in the same process (a new
// ioReserveObjectHeap alone leaves the old range mapped, since the core may still point into it).
void headlessReleaseObjectHeap(void);

}  // extern "C"
