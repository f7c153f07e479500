// Display, input and clipboard of a host without a window: the display and input functions answer
// what the Windows host answers while its window is absent, so the image sees a machine with no
// screen and no input.
#include <cstring>
#include <string>
#include "headless.h"

extern "C" {

sqInt headlessWindowExtent = 640 << 16 | 480;  // the Windows host's default window size

sqInt ioWindowExtent(void) { return headlessWindowExtent; }

// No window to draw into: nothing is shown.
sqInt ioShowDisplayBits(void* bits, sqInt width, sqInt height, sqInt depth, sqInt left, sqInt right,
                        sqInt top, sqInt bottom) {
  (void)bits, (void)width, (void)height, (void)depth, (void)left, (void)right, (void)top, (void)bottom;
  return 0;
}

sqInt ioForceDisplayUpdate(void) { return 1; }  // nothing pending

// The depths the Windows host offers, so an image picks the same depth on both hosts.
sqInt ioIsSupportedDepth(sqInt depth) {
  switch (depth) {
    case 1: case 4: case 8: case 16: case 32: case -8: case -16: case -32: return 1;
    default: return 0;
  }
}

sqInt ioSetDisplayMode(sqInt width, sqInt height, sqInt depth, sqInt fullScreen) {
  (void)width, (void)height, (void)depth, (void)fullScreen;
  return 0;  // no window to resize
}

sqInt ioSetFullScreen(sqInt fullScreen) { (void)fullScreen; return 1; }  // no window: no effect

sqInt ioScreenDepth(void) { return 0; }  // no device to ask

sqInt ioSetCursor(void* cursorBits, sqInt offsetX, sqInt offsetY) {
  (void)cursorBits, (void)offsetX, (void)offsetY;
  return 1;  // no pointer to shape
}

sqInt ioSetCursorWithMask(void* cursorBits, void* maskBits, sqInt offsetX, sqInt offsetY) {
  (void)cursorBits, (void)maskBits, (void)offsetX, (void)offsetY;
  return 1;
}

sqInt ioPrintForm(void* bits, sqInt width, sqInt height, sqInt depth, double hScale, double vScale,
                  sqInt landscape) {
  (void)bits, (void)width, (void)height, (void)depth, (void)hScale, (void)vScale, (void)landscape;
  return 0;  // no printer
}

// No events ever arrive: the buffer stays as the caller filled it (type 0, none).
sqInt ioGetNextEvent(sqInt* eightWords) { (void)eightWords; return 1; }

sqInt ioNextKeyFromBuffer(void) { return -1; }  // the key buffer is always empty
sqInt ioPeekKeyFromBuffer(void) { return -1; }
sqInt ioPollMouseButtons(void) { return 0; }    // no button down
sqInt ioPollMousePosition(void) { return 0; }   // the pointer rests at 0@0

sqInt ioSetInputSemaphore(sqInt semaphoreIndex) { (void)semaphoreIndex; return 1; }  // never signalled

sqInt ioBeep(void) { return 1; }  // silent

sqInt ioDisablePowerManager(sqInt disable) { (void)disable; return 0; }  // no such switch: fails

}  // extern "C"

// The clipboard is private to the process: what the image writes, it reads back.
static std::string clipboard;

extern "C" {

sqInt ioClipboardSize(void) { return static_cast<sqInt>(clipboard.size()); }

sqInt ioClipboardRead(sqInt count, char* buffer, sqInt startIndex) {
  if (count < 0 || startIndex < 0 || static_cast<size_t>(count) > clipboard.size()) return 0;
  std::memcpy(buffer + startIndex, clipboard.data(), static_cast<size_t>(count));
  return count;
}

sqInt ioClipboardWrite(sqInt count, const char* buffer, sqInt startIndex) {
  if (count < 0 || startIndex < 0) return 0;
  clipboard.assign(buffer + startIndex, static_cast<size_t>(count));
  return 1;
}

}  // extern "C"
