// The image file: reading a snapshot of either byte order written at any heap address into a
// running heap, the interpreter's start state, and writing snapshots (primitives 97 and 247).
#pragma once
#include "host.h"
#include "objectMemory.h"

extern "C" {

// ---- state kept with the image -------------------------------------------------------------
extern sqInt savedWindowSize;  // width << 16 | height when the image was written
extern sqInt fullScreenFlag;
extern sqInt extraVMMemory;    // kept for the image (VM parameter 23)
extern sqInt sessionId;        // never 0; stamps the file module's records

// ---- reading ---------------------------------------------------------------------------------
// Reads the image at `offset` (or, from offset 0, behind a 512-byte preamble) into a heap of
// heapBytes and starts the interpreter state; answers the data size. A corrupt or truncated file
// ends the process with "image file is corrupt: <reason>", a wrong version with status 1.
usqInt readImageFile(sqImageFile file, usqInt heapBytes, int64_t offset);
// The heap is read and checked this many bytes at a time (rounded down to a word; 256 KB), each
// slice while it is in the cache. Tests make it small, so that objects straddle the slices.
extern usqInt imageReadSliceBytes;
sqInt detectImageByteOrder(sqImageFile file, int64_t offset);  // 0 file order, 1 swap
usqInt readImageWord(sqImageFile file, sqInt swap);
sqInt relocateAllOops(usqInt delta);  // answers the object count
void swapBackByteObjects(oop firstOop, usqInt end);
usqInt swapWordBytes(usqInt word);
sqInt isImageVersionWord(usqInt word);
sqInt imageVersionNumber(void);
void startInterpreterState(usqInt delta);

// ---- writing -----------------------------------------------------------------------------------
// Snapshots are written beside the image as "<image>.tmp" and replace it only once written whole.
void writeImageFile(usqInt dataSize);
void writeImageAndSetType(usqInt dataSize);
void writeImageWord(usqInt word, sqImageFile file);
void saveImageSnapshot(sqInt quiet);
void primitiveSaveImage(void);       // 97
void primitiveSaveImageQuiet(void);  // 247

// ---- host accessors ----------------------------------------------------------------------------
sqInt fullScreenSetting(void);
void setFullScreenFlag(sqInt flag);
sqInt savedWindowExtent(void);
void setSavedWindowSize(sqInt word);
sqInt sessionIdentifier(void);
sqInt hostIsBigEndian(void);

}  // extern "C"
