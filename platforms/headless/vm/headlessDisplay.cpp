// Display, input and clipboard of a host without a window. Left alone they answer what the Windows
// host answers while its window is absent, so the image sees a machine with no screen and no
// input; tests fill the input queues, set the pointer, buttons and extent, and read back every
// display update, cursor and mode the image asked for (headless.h).
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include "headless.h"

std::vector<HeadlessDisplayUpdate> headlessDisplayUpdates;
HeadlessCursor headlessCursor;

namespace {

constexpr size_t keptUpdates = 64;

struct Event {
  sqInt words[8];
};
std::deque<Event> pendingEvents;
std::deque<sqInt> pendingKeys;

// The words of each row of the rectangle, as the Windows host converts and draws them.
std::vector<uint32_t> rectangleWords(const uint32_t* bits, sqInt width, sqInt depth, sqInt left, sqInt right,
                                     sqInt top, sqInt bottom) {
  std::vector<uint32_t> words;
  int64_t d = std::abs(depth);
  int64_t pitch = (static_cast<int64_t>(width) * d + 31) / 32;
  int64_t first = static_cast<int64_t>(left) * d / 32, end = (static_cast<int64_t>(right) * d + 31) / 32;
  for (int64_t row = top; row < bottom; row++)
    for (int64_t w = first; w < end; w++) words.push_back(bits[row * pitch + w]);
  return words;
}

}  // namespace

extern "C" {

sqInt headlessDisplayUpdateCount, headlessForcedUpdateCount;
sqInt headlessWindowExtent = 640 << 16 | 480;  // the Windows host's default window size
sqInt headlessMousePosition, headlessMouseButtons, headlessScreenDepth, headlessInputSemaphore;
sqInt headlessFullScreen, headlessBeepCount, headlessDisplayModeAnswer, headlessLastDisplayMode[4];
sqInt headlessPrintAnswer, headlessPrintCount;
bool headlessClipboardRefusesWrites;

void headlessPostEvent(const sqInt eightWords[8]) {
  Event e;
  std::memcpy(e.words, eightWords, sizeof e.words);
  pendingEvents.push_back(e);
}

void headlessPostKey(sqInt entry) { pendingKeys.push_back(entry); }

void headlessResetDisplayAndInput(void) {
  headlessDisplayUpdates.clear();
  headlessCursor = HeadlessCursor{};
  pendingEvents.clear();
  pendingKeys.clear();
  headlessDisplayUpdateCount = headlessForcedUpdateCount = 0;
  headlessWindowExtent = 640 << 16 | 480;
  headlessMousePosition = headlessMouseButtons = headlessScreenDepth = headlessInputSemaphore = 0;
  headlessFullScreen = headlessBeepCount = headlessDisplayModeAnswer = 0;
  std::memset(headlessLastDisplayMode, 0, sizeof headlessLastDisplayMode);
  headlessPrintAnswer = headlessPrintCount = 0;
  headlessClipboardRefusesWrites = false;
}

sqInt ioWindowExtent(void) { return headlessWindowExtent; }

// The core checks the Form before it calls, so the rectangle lies inside the bits.
sqInt ioShowDisplayBits(void* bits, sqInt width, sqInt height, sqInt depth, sqInt left, sqInt right,
                        sqInt top, sqInt bottom) {
  headlessDisplayUpdateCount += 1;
  if (headlessDisplayUpdates.size() == keptUpdates) headlessDisplayUpdates.erase(headlessDisplayUpdates.begin());
  headlessDisplayUpdates.push_back(HeadlessDisplayUpdate{
      bits, width, height, depth, left, right, top, bottom,
      rectangleWords(static_cast<const uint32_t*>(bits), width, depth, left, right, top, bottom)});
  return 1;
}

sqInt ioForceDisplayUpdate(void) {
  headlessForcedUpdateCount += 1;
  return 1;
}

// The depths the Windows host offers, so an image picks the same depth on both hosts.
sqInt ioIsSupportedDepth(sqInt depth) {
  switch (depth) {
    case 1: case 4: case 8: case 16: case 32: case -8: case -16: case -32: return 1;
    default: return 0;
  }
}

sqInt ioSetDisplayMode(sqInt width, sqInt height, sqInt depth, sqInt fullScreen) {
  sqInt mode[4] = {width, height, depth, fullScreen};
  std::memcpy(headlessLastDisplayMode, mode, sizeof mode);
  return headlessDisplayModeAnswer;
}

sqInt ioSetFullScreen(sqInt fullScreen) {
  headlessFullScreen = fullScreen;
  return 1;
}

sqInt ioScreenDepth(void) { return headlessScreenDepth; }

sqInt ioSetCursorWithMask(void* cursorBits, void* maskBits, sqInt offsetX, sqInt offsetY) {
  headlessCursor.count += 1;
  headlessCursor.masked = maskBits != nullptr;
  std::memcpy(headlessCursor.cursor, cursorBits, sizeof headlessCursor.cursor);
  if (maskBits) std::memcpy(headlessCursor.mask, maskBits, sizeof headlessCursor.mask);
  headlessCursor.offsetX = offsetX;
  headlessCursor.offsetY = offsetY;
  return 1;
}

sqInt ioSetCursor(void* cursorBits, sqInt offsetX, sqInt offsetY) {
  return ioSetCursorWithMask(cursorBits, nullptr, offsetX, offsetY);
}

sqInt ioPrintForm(void* bits, sqInt width, sqInt height, sqInt depth, double hScale, double vScale,
                  sqInt landscape) {
  (void)bits, (void)width, (void)height, (void)depth, (void)hScale, (void)vScale, (void)landscape;
  headlessPrintCount += 1;
  return headlessPrintAnswer;
}

// The oldest queued event; with none the buffer stays as the caller filled it (type 0, none).
sqInt ioGetNextEvent(sqInt* eightWords) {
  if (pendingEvents.empty()) return 1;
  std::memcpy(eightWords, pendingEvents.front().words, sizeof pendingEvents.front().words);
  pendingEvents.pop_front();
  return 1;
}

sqInt ioNextKeyFromBuffer(void) {
  if (pendingKeys.empty()) return -1;
  sqInt entry = pendingKeys.front();
  pendingKeys.pop_front();
  return entry;
}

sqInt ioPeekKeyFromBuffer(void) { return pendingKeys.empty() ? -1 : pendingKeys.front(); }
sqInt ioPollMouseButtons(void) { return headlessMouseButtons; }
sqInt ioPollMousePosition(void) { return headlessMousePosition; }

sqInt ioSetInputSemaphore(sqInt semaphoreIndex) {
  headlessInputSemaphore = semaphoreIndex;
  return 1;
}

sqInt ioBeep(void) {
  headlessBeepCount += 1;
  return 1;
}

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
  if (count < 0 || startIndex < 0 || headlessClipboardRefusesWrites) return 0;
  clipboard.assign(buffer + startIndex, static_cast<size_t>(count));
  return 1;
}

}  // extern "C"
