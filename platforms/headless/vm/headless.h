// The headless host: vm/host.h on POSIX, without a window. It runs the core for the native tests
// and the host tools (runners, benchmarks). What the Windows host takes from its command line and
// its window, a program of this host sets through the functions below.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>
#include "host.h"

extern "C" {

// Called by ioQuitNormally and ioExitWithStatus instead of exit() when set. It must not return
// (a test longjmps out of it, a runner may exit with its own status).
extern void (*headlessExitHook)(int status);

// Called by the interrupt check's message pump (about every 200 ms of running) when set: the fuzz
// target ends a run that takes too long from here, at a point where the interpreter is consistent.
extern void (*headlessPumpHook)(void);

// Start-up values. The VM path defaults to the running executable. Image arguments start with the
// image name (attribute 1), VM arguments with the program word (attribute -1).
void headlessSetVMPath(const char* path);
// imageName := the path's absolute form, and the image directory; answers that form's length. One
// longer than headlessPathLimit bytes is not taken (imageName is left empty): a shortened name
// would be another file.
constexpr size_t headlessPathLimit = 260;
size_t headlessSetImagePath(const char* path);
void headlessSetArguments(int vmArgumentCount, const char* const* vmArguments,
                          int imageArgumentCount, const char* const* imageArguments);
const char* headlessImageDirectory(void);      // with its trailing '/', "" when no image is named

// Added to the millisecond clock, so tests can run across its wrap (PEMRAX_CLOCK_START_MS sets it
// so that the first reading gives that value).
extern uint32_t headlessClockOffsetMs;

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

// ---- the display and input a test sets and reads -------------------------------------------------
// The display is a recorder and the input comes from queues a test fills; at start (and after
// headlessResetDisplayAndInput) they answer as a machine without a window: no events, no keys,
// no buttons, the pointer at 0@0, 640 x 480.

// One ioShowDisplayBits call: its arguments and the words of the rectangle it covers, each row's
// words from floor(left x depth / 32) to ceil(right x depth / 32) - 1, rows top to bottom - 1.
struct HeadlessDisplayUpdate {
  const void* bits;
  sqInt width, height, depth, left, right, top, bottom;
  std::vector<uint32_t> words;
};
extern std::vector<HeadlessDisplayUpdate> headlessDisplayUpdates;  // oldest first, the last 64 kept

struct HeadlessCursor {
  sqInt count;            // cursors set so far
  bool masked;
  uint32_t cursor[16], mask[16];
  sqInt offsetX, offsetY;
};
extern HeadlessCursor headlessCursor;

extern "C" {

extern sqInt headlessDisplayUpdateCount;   // every ioShowDisplayBits call, also those no longer kept
extern sqInt headlessForcedUpdateCount;    // ioForceDisplayUpdate calls
extern sqInt headlessWindowExtent;      // width << 16 | height (a snapshot records it too)
extern sqInt headlessMousePosition;     // x << 16 | y, as the Windows host packs it
extern sqInt headlessMouseButtons;
extern sqInt headlessScreenDepth;       // 0: no device to ask
extern sqInt headlessInputSemaphore;    // the last index the image gave
extern sqInt headlessFullScreen;        // the last flag the image gave
extern sqInt headlessBeepCount;
extern sqInt headlessDisplayModeAnswer; // what ioSetDisplayMode answers (0: no window to resize)
extern sqInt headlessLastDisplayMode[4];  // width, height, depth, full-screen flag of the last call
extern sqInt headlessPrintAnswer;       // what ioPrintForm answers (0: no printer)
extern sqInt headlessPrintCount;
extern bool headlessClipboardRefusesWrites;

void headlessPostEvent(const sqInt eightWords[8]);  // queued for ioGetNextEvent
void headlessPostKey(sqInt entry);                  // queued for the key buffer
void headlessResetDisplayAndInput(void);

}  // extern "C"
