// The display and input primitives, and the display updates the host and the drawing modules ask
// for. The host converts the display bits in place (byte order) and reads every row of the
// rectangle it is given, so nothing reaches it before the display Form has been checked whole:
// bits that are a word object large enough for width x height at the depth, a depth the host
// draws. A Form that fails the check fails the update instead of letting the host touch memory
// outside the object or end the process over a depth it has no header for.
#include "displayInputPrimitives.h"

#include <cstdlib>
#include <cstring>

#include "gc.h"
#include "host.h"
#include "moduleLoader.h"
#include "primitives.h"

using namespace fmt;

extern "C" {
sqInt deferDisplayUpdates;
}

namespace {

enum FormSlot : usqInt { formBits = 0, formWidth = 1, formHeight = 2, formDepth = 3, formOffset = 4 };

struct FormShape {
  oop bits;
  sqInt width, height, depth;
};

bool hasSlots(oop o, usqInt atLeast) {
  return isNonIntegerObject(o) && isPointersObject(o) && slotCount(o) >= atLeast;
}

// A pointer object of at least 4 slots whose width, height and depth are SmallIntegers.
bool readFormShape(oop form, FormShape& shape) {
  if (!hasSlots(form, 4)) return false;
  oop w = fetchPointer(formWidth, form), h = fetchPointer(formHeight, form), d = fetchPointer(formDepth, form);
  if (!isIntegerObject(w) || !isIntegerObject(h) || !isIntegerObject(d)) return false;
  shape = FormShape{fetchPointer(formBits, form), unboxSmallInt(w), unboxSmallInt(h), unboxSmallInt(d)};
  return true;
}

uint64_t wordsPerRow(sqInt width, sqInt depth) {
  return (static_cast<uint64_t>(width) * static_cast<uint64_t>(std::abs(depth)) + 31) / 32;
}

// Bits the host may read and convert in place: every row of the Form inside one word object.
bool bitsCoverForm(const FormShape& shape) {
  if (shape.width < 0 || shape.height < 0 || !ioIsSupportedDepth(shape.depth)) return false;
  if (isIntegerObject(shape.bits) || !isWordsObject(shape.bits)) return false;
  return static_cast<uint64_t>(slotCount(shape.bits)) >= wordsPerRow(shape.width, shape.depth) * static_cast<uint64_t>(shape.height);
}

sqInt failedUpdate() {
  primitiveSuccess = 0;
  return 0;
}

// "ioShowSurface" of "SurfacePlugin", found on first need and forgotten when the module goes.
using ShowSurfaceFunction = sqInt (*)(sqInt surfaceId, sqInt x, sqInt y, sqInt width, sqInt height);
ShowSurfaceFunction showSurface;

sqInt showSurfaceRect(sqInt surfaceId, sqInt left, sqInt top, sqInt right, sqInt bottom) {
  if (showSurface == nullptr)
    showSurface = reinterpret_cast<ShowSurfaceFunction>(loadFunctionFromModule("ioShowSurface", "SurfacePlugin"));
  if (showSurface == nullptr) return failedUpdate();
  return showSurface(surfaceId, left, top, right - left, bottom - top);
}

// The cursor primitive's Forms: 16x16 at depth 1 with bits of exactly 16 words; the words'
// address, or null.
void* cursorFormWords(oop form) {
  FormShape shape;
  if (!hasSlots(form, 5) || !readFormShape(form, shape)) return nullptr;
  if (shape.width != 16 || shape.height != 16 || shape.depth != 1) return nullptr;
  if (isIntegerObject(shape.bits) || !isWordsObject(shape.bits) || slotCount(shape.bits) != 16) return nullptr;
  return reinterpret_cast<void*>(static_cast<uintptr_t>(firstFixedFieldAddress(shape.bits)));
}

bool smallIntegerIn(oop value, sqInt low, sqInt high, sqInt& out) {
  if (!isIntegerObject(value)) return false;
  out = unboxSmallInt(value);
  return out >= low && out <= high;
}

// Answers an integer the host gave, failing when it does not fit a SmallInteger.
void answerHostInteger(sqInt value) {
  if (!fitsSmallInt(value)) return primitiveFail();
  popThenPush(argumentCount + 1, boxSmallInt(value));
}

void answerKey(sqInt entry) {
  if (entry < 0) return popThenPush(argumentCount + 1, nilObj);
  answerHostInteger(entry);
}

bool isByteObjectProper(oop o) {
  return isNonIntegerObject(o) && isBytesObject(o) && !isCompiledMethod(o);
}

}  // namespace

extern "C" {

// ---- display updates -------------------------------------------------------------------------------

sqInt showDisplayRect(oop form, sqInt left, sqInt top, sqInt right, sqInt bottom) {
  if (form != specialObjectAt(soTheDisplay)) return 0;
  FormShape shape;
  if (!readFormShape(form, shape)) return failedUpdate();
  bool surface = isIntegerObject(shape.bits);
  if (!surface && !bitsCoverForm(shape)) return failedUpdate();
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  if (right > shape.width) right = shape.width;
  if (bottom > shape.height) bottom = shape.height;
  if (right < left || bottom < top) return 0;
  if (surface) return showSurfaceRect(unboxSmallInt(shape.bits), left, top, right, bottom);
  void* bits = reinterpret_cast<void*>(static_cast<uintptr_t>(firstFixedFieldAddress(shape.bits)));
  return ioShowDisplayBits(bits, shape.width, shape.height, shape.depth, left, right, top, bottom);
}

sqInt proxyShowDisplayArea(oop form, sqInt left, sqInt top, sqInt right, sqInt bottom) {
  if (deferDisplayUpdates) return 0;
  return showDisplayRect(form, left, top, right, bottom);
}

// The host calls this on a paint request, possibly while a primitive runs (a message pump inside
// an input primitive): a display Form it cannot show must not fail that primitive.
sqInt showWholeDisplay(void) {
  oop display = specialObjectAt(soTheDisplay);
  FormShape shape;
  if (!readFormShape(display, shape)) return 0;
  sqInt success = primitiveSuccess;
  showDisplayRect(display, 0, 0, shape.width, shape.height);
  primitiveSuccess = success;
  ioForceDisplayUpdate();
  return 0;
}

void invertDisplay(sqInt firstWord, sqInt lastWord) {
  oop display = specialObjectAt(soTheDisplay);
  FormShape shape;
  if (!readFormShape(display, shape) || isIntegerObject(shape.bits) || !bitsCoverForm(shape)) return;
  if (firstWord < 0 || lastWord < firstWord || static_cast<usqInt>(lastWord) >= slotCount(shape.bits)) return;
  for (sqInt i = firstWord; i <= lastWord; i++) storeWord(static_cast<usqInt>(i), shape.bits, ~fetchWord(static_cast<usqInt>(i), shape.bits));
  sqInt success = primitiveSuccess;
  showDisplayRect(display, 0, 0, shape.width, 1);
  primitiveSuccess = success;
  ioForceDisplayUpdate();
}

void displayModuleUnloaded(const char* moduleName) {
  if (moduleName != nullptr && std::strcmp(moduleName, "SurfacePlugin") == 0) showSurface = nullptr;
}

// ---- input ----------------------------------------------------------------------------------------------

// 90: the halves of the host's position word are signed (a pointer left of or above the window).
void primitiveMousePosition(void) {
  usqInt position = static_cast<usqInt>(ioPollMousePosition());
  sqInt x = static_cast<int16_t>(position >> 16), y = static_cast<int16_t>(position & 0xFFFF);
  popThenPush(argumentCount + 1, makePointObject(x, y));
}

// 93: a semaphore index selects event mode, 0 turns it off.
void primitiveSetInputSemaphore(void) {
  if (!argumentCountIs(1)) return;
  oop index = stackTop();
  if (!isIntegerObject(index)) return primitiveFail();
  ioSetInputSemaphore(unboxSmallInt(index));
  pop(1);
}

// 94: the next event into an Array of exactly 8 slots. Words that do not fit a SmallInteger become
// LargePositiveIntegers: the buffer stays on the remap buffer across those allocations.
void primitiveNextEvent(void) {
  if (!argumentCountIs(1)) return;
  oop buffer = stackTop();
  if (isIntegerObject(buffer) || formatOf(buffer) != formatIndexable || slotCount(buffer) != 8) return primitiveFail();
  sqInt event[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  ioGetNextEvent(event);
  if (!fitsSmallInt(event[0])) return primitiveFail();
  storePointer(0, buffer, boxSmallInt(event[0]));
  storePointer(1, buffer, boxSmallInt(event[1] & 0x1FFFFFFF));
  for (usqInt i = 2; i < 8; i++) {
    oop word;
    if (fitsSmallInt(event[i])) {
      word = boxSmallInt(event[i]);
    } else {
      pushRemapStack(buffer);
      word = boxUnsigned32(static_cast<usqInt>(event[i]));
      buffer = popRemapStack();
    }
    storePointer(i, buffer, word);
  }
  pop(1);
}

void primitiveInputWordObsolete(void) { popThenPush(argumentCount + 1, boxSmallInt(0)); }

void primitiveMouseButtonState(void) { answerHostInteger(ioPollMouseButtons()); }
void primitiveNextKey(void) { answerKey(ioNextKeyFromBuffer()); }
void primitivePeekKey(void) { answerKey(ioPeekKeyFromBuffer()); }

// ---- the display ------------------------------------------------------------------------------------------

void primitiveDepthSupported(void) {
  if (!argumentCountIs(1)) return;
  oop depth = stackTop();
  if (!isIntegerObject(depth)) return primitiveFail();
  popThenPush(2, boolObject(ioIsSupportedDepth(unboxSmallInt(depth)) != 0));
}

// 92: depth, width, height, full-screen flag; true when the host took the mode.
void primitiveChangeDisplayMode(void) {
  if (!argumentCountIs(4)) return;
  oop depth = stackValue(3), width = stackValue(2), height = stackValue(1), flag = stackValue(0);
  if (!isIntegerObject(depth) || !isIntegerObject(width) || !isIntegerObject(height)) return primitiveFail();
  if (flag != trueObj && flag != falseObj) return primitiveFail();
  sqInt done = ioSetDisplayMode(unboxSmallInt(width), unboxSmallInt(height), unboxSmallInt(depth), flag == trueObj);
  popThenPush(5, boolObject(done != 0));
}

// 101: the receiver a 16x16 depth-1 cursor whose offset lies in -16..0, optionally with a mask of
// the same shape.
void primitiveSetCursor(void) {
  if (argumentCount > 1) return primitiveFail();
  oop cursor = stackValue(argumentCount);
  void* cursorWords = cursorFormWords(cursor);
  if (cursorWords == nullptr) return primitiveFail();
  oop offset = fetchPointer(formOffset, cursor);
  sqInt x, y;
  if (!hasSlots(offset, 2) || !smallIntegerIn(fetchPointer(pointX, offset), -16, 0, x) ||
      !smallIntegerIn(fetchPointer(pointY, offset), -16, 0, y))
    return primitiveFail();
  if (argumentCount == 0) {
    ioSetCursor(cursorWords, x, y);
    return;
  }
  void* maskWords = cursorFormWords(stackTop());
  if (maskWords == nullptr) return primitiveFail();
  ioSetCursorWithMask(cursorWords, maskWords, x, y);
  pop(1);
}

// 102: the receiver becomes the display Form.
void primitiveSetDisplay(void) {
  oop form = stackValue(argumentCount);
  if (!hasSlots(form, 4)) return primitiveFail();
  storePointer(soTheDisplay, specialObjectsOop, form);
  pop(argumentCount);
}

void primitiveDisplayExtent(void) {
  usqInt extent = static_cast<usqInt>(ioWindowExtent());
  popThenPush(argumentCount + 1, makePointObject(static_cast<sqInt>(extent >> 16), static_cast<sqInt>(extent & 0xFFFF)));
}

void primitiveDeferUpdates(void) {
  if (!argumentCountIs(1)) return;
  oop flag = stackTop();
  if (flag != trueObj && flag != falseObj) return primitiveFail();
  deferDisplayUpdates = flag == trueObj;
  pop(1);
}

// 127: left, right, top, bottom of the display Form; shown even while updates are deferred.
void primitiveShowDisplayArea(void) {
  if (!argumentCountIs(4)) return;
  oop left = stackValue(3), right = stackValue(2), top = stackValue(1), bottom = stackValue(0);
  if (!isIntegerObject(left) || !isIntegerObject(right) || !isIntegerObject(top) || !isIntegerObject(bottom))
    return primitiveFail();
  showDisplayRect(specialObjectAt(soTheDisplay), unboxSmallInt(left), unboxSmallInt(top), unboxSmallInt(right),
                  unboxSmallInt(bottom));
  if (!primitiveSuccess) return;
  ioForceDisplayUpdate();
  pop(4);
}

void primitiveForceDisplay(void) {
  ioForceDisplayUpdate();
  pop(argumentCount);
}

// 232: the receiver Form, two Float scales, the landscape flag. The depth must divide 32 before
// the pixels per word are worked out from it; the bits hold exactly the rows of the Form.
void primitivePrintForm(void) {
  if (!argumentCountIs(3)) return;
  oop form = stackValue(3), landscape = stackValue(0);
  if (landscape != trueObj && landscape != falseObj) return primitiveFail();
  double hScale = unboxFloat(stackValue(2)), vScale = unboxFloat(stackValue(1));
  if (!primitiveSuccess) return;
  FormShape shape;
  if (!readFormShape(form, shape) || shape.width <= 0 || shape.height <= 0) return primitiveFail();
  if (shape.depth <= 0 || 32 % shape.depth != 0) return primitiveFail();
  uint64_t perWord = static_cast<uint64_t>(32 / shape.depth);
  uint64_t words = (static_cast<uint64_t>(shape.width) + perWord - 1) / perWord * static_cast<uint64_t>(shape.height);
  oop bits = shape.bits;
  uint64_t bytes = isNonIntegerObject(bits) && isWordsObject(bits) ? slotCount(bits) * uint64_t{4}
                   : isByteObjectProper(bits)                       ? slotOrByteCount(bits)
                                                                    : 0;
  if (bytes == 0 || bytes != words * 4) return primitiveFail();
  void* address = reinterpret_cast<void*>(static_cast<uintptr_t>(firstFixedFieldAddress(bits)));
  if (!ioPrintForm(address, shape.width, shape.height, shape.depth, hScale, vScale, landscape == trueObj))
    return primitiveFail();
  pop(3);
}

void primitiveFullScreenMode(void) {
  if (!argumentCountIs(1)) return;
  oop flag = stackTop();
  if (flag != trueObj && flag != falseObj) return primitiveFail();
  ioSetFullScreen(flag == trueObj);
  pop(1);
}

void primitiveScreenDepth(void) {
  sqInt depth = ioScreenDepth();
  if (!primitiveSuccess) return;
  answerHostInteger(depth);
}

// ---- text scanning -------------------------------------------------------------------------------------------

// 103: measures characters start..stop of a string against the right edge, stopping early at a
// character with a stop condition. The receiver: {destination x, last index, -, x table, map}.
void primitiveScanTextRun(void) {
  if (!argumentCountIs(6)) return;
  oop scanner = stackValue(6), string = stackValue(3), stops = stackValue(1);
  oop startOop = stackValue(5), stopOop = stackValue(4), rightOop = stackValue(2), kernOop = stackValue(0);
  if (!isIntegerObject(startOop) || !isIntegerObject(stopOop) || !isIntegerObject(rightOop) || !isIntegerObject(kernOop))
    return primitiveFail();
  if (!isByteObjectProper(string)) return primitiveFail();
  sqInt start = unboxSmallInt(startOop), stop = unboxSmallInt(stopOop);
  if (start <= 0 || stop <= 0 || static_cast<usqInt>(stop) > slotOrByteCount(string)) return primitiveFail();
  if (isIntegerObject(stops) || formatOf(stops) != formatIndexable || slotCount(stops) <= 257) return primitiveFail();
  // The map is slot 4, so the scanner needs five slots, not four.
  if (!hasSlots(scanner, 5)) return primitiveFail();
  oop xTable = fetchPointer(3, scanner), map = fetchPointer(4, scanner), destX = fetchPointer(0, scanner);
  if (isIntegerObject(xTable) || formatOf(xTable) != formatIndexable) return primitiveFail();
  if (isIntegerObject(map) || formatOf(map) != formatIndexable || slotCount(map) != 256) return primitiveFail();
  if (!isIntegerObject(destX)) return primitiveFail();
  int64_t x = unboxSmallInt(destX), rightX = unboxSmallInt(rightOop), kern = unboxSmallInt(kernOop);
  int64_t glyphs = static_cast<int64_t>(slotCount(xTable));
  sqInt index = start;
  oop answer = fetchPointer(256, stops);  // the end of the run
  for (; index <= stop; index++) {
    usqInt c = fetchByte(static_cast<usqInt>(index - 1), string);
    oop condition = fetchPointer(c, stops);
    if (condition != nilObj) {
      answer = condition;
      break;
    }
    oop glyph = fetchPointer(c, map);
    if (!isIntegerObject(glyph)) return primitiveFail();
    int64_t g = unboxSmallInt(glyph);
    if (g < 0 || g > glyphs - 2) return primitiveFail();
    oop left = fetchPointer(static_cast<usqInt>(g), xTable), right = fetchPointer(static_cast<usqInt>(g + 1), xTable);
    if (!isIntegerObject(left) || !isIntegerObject(right)) return primitiveFail();
    int64_t width = static_cast<int64_t>(unboxSmallInt(right)) - unboxSmallInt(left);
    if (x + width > rightX) {
      answer = fetchPointer(257, stops);  // crossed the right edge
      break;
    }
    x += width + kern;
  }
  if (index > stop) index = stop;
  if (!fitsSmallInt(x)) return primitiveFail();
  storePointerUnchecked(0, scanner, boxSmallInt(static_cast<sqInt>(x)));
  storePointerUnchecked(1, scanner, boxSmallInt(index));
  popThenPush(7, answer);
}

}  // extern "C"
