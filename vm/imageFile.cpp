// The image file: the reader that turns a file of either byte order, written at any heap address,
// into a running heap and interpreter state; the snapshot writer and primitives 97 and 247.
//
// The reader trusts nothing in the file. It reads the heap in slices and walks each slice's chunks
// while they are still in the cache: sizes and header words are checked, every object start is
// noted in one bitmap, and the object's pointers are relocated. A pointer must name an object
// start: one that points back is looked up at once, but one that points forward names an object
// not yet walked, so it is noted in another bitmap and that verdict waits until the whole heap is
// known: then every noted target must be a start. The walk also tallies the kinds of objects for
// the verification pass, which so needs no second walk. Relocation reads nothing but the object's own words, so a bad pointer met on the way cannot
// mislead it. A file that fails any check ends the process with "image file is corrupt" and a
// reason (the structure's faults in heap order, then a bad special objects pointer, then a
// pointer outside the heap), so a damaged image can neither crash the machine nor make it write
// outside its heap.
#include "imageFile.h"
#include "compilerHooks.h"
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>
#include "contexts.h"
#include "gc.h"
#include "imageVerification.h"
#include "interpreter.h"
#include "interpreterProxy.h"
#include "moduleLoader.h"
#include "primitives.h"
#include "processes.h"

sqInt savedWindowSize, fullScreenFlag, extraVMMemory, sessionId;

static sqInt hostByteOrder = -1;

// While an image is being read: the writer's base, its data size, one bit per heap word that
// starts an object (the word of its base header) and one per word a forward pointer names;
// whether a pointer fell outside the heap or named no object start; the objects walked, and the
// compiled methods.
static usqInt loadOldBase, loadDataSize;
static uint32_t* loadObjectStarts;
static uint32_t* loadPointerTargets;
static bool loadBitmapsAllocated;  // else they lie in the heap's room behind the image
static bool loadPointerOutside;
static sqInt loadObjectCount;
static std::vector<oop> loadMethods;
static usqInt loadLargestCompactIndex;

usqInt imageReadSliceBytes = 256 * 1024;

static void forgetLoadState() {
  if (loadBitmapsAllocated) std::free(loadObjectStarts);
  loadObjectStarts = loadPointerTargets = nullptr;
  loadBitmapsAllocated = false;
  loadMethods.clear();
  loadMethods.shrink_to_fit();
}

[[noreturn]] static void imageCorrupt(const char* reason) {
  char message[200];
  std::snprintf(message, sizeof message, "image file is corrupt: %s", reason);
  forgetLoadState();
  forgetObjectTally();
  vmFatalError(message);
}

usqInt swapWordBytes(usqInt word) {
  return (word >> 24) | ((word >> 8) & 0xFF00) | ((word << 8) & 0xFF0000) | (word << 24);
}

sqInt isImageVersionWord(usqInt word) { return word == fmt::imageVersion ? 1 : 0; }
sqInt imageVersionNumber(void) { return fmt::imageVersion; }

static bool readRawWord(sqImageFile file, usqInt* word) {
  return ioImageFileRead(word, 4, 1, file) == 1;
}

usqInt readImageWord(sqImageFile file, sqInt swap) {
  usqInt word = 0;
  if (!readRawWord(file, &word)) imageCorrupt("the header is truncated");
  return swap ? swapWordBytes(word) : word;
}

// Wrong version: say so and end with a failure status. Only someone at a terminal is asked to
// press a key first; a script or a window-less start must never hang here.
[[noreturn]] static void refuseImageVersion(usqInt word) {
  vmPrintf("This interpreter (vers. %d) cannot read image file (vers. %u).\n", static_cast<int>(fmt::imageVersion), word);
  if (isatty(0)) {
    vmPrintf("Press CR to quit...");
    std::getchar();
  }
  ioExitWithStatus(1);
}

static sqInt byteOrderAt(sqImageFile file, int64_t offset) {
  usqInt word = 0;
  if (ioImageFileSeek(file, offset) != offset || !readRawWord(file, &word)) return -1;
  if (word == fmt::imageVersion) return 0;
  if (swapWordBytes(word) == fmt::imageVersion) return 1;
  return -1;
}

sqInt detectImageByteOrder(sqImageFile file, int64_t offset) {
  sqInt order = byteOrderAt(file, offset);
  if (order >= 0) return order;
  if (offset == 0) {
    order = byteOrderAt(file, fmt::imagePreambleBytes);
    if (order >= 0) return order;
  }
  usqInt first = 0;
  ioImageFileSeek(file, offset);
  readRawWord(file, &first);
  refuseImageVersion(first);
}

// ---- checking the heap read from the file -------------------------------------------------------

// What the walk over a slice needs of the load state, copied into locals: the heap stores of the
// walk could alias the globals, which the compiler would otherwise read again after each one.
struct PointerCheck {
  usqInt oldBase, dataWords, delta;
  uint32_t* starts;
  uint32_t* targets;
};

// Out of line: a sound image never gets here, and the walk's loop keeps its registers.
[[gnu::noinline, gnu::cold]] static void noteStrayPointer() { loadPointerOutside = true; }

// A pointer as the writer had it, held by the object whose base header is heap word
// `objectIndex`; answers it relocated. A pointer back to that object or before it must name a
// start already noted, and is checked at once (a read, where a note would be a store after a store
// to the same word for every nil); one that points forward is noted as a target to be checked
// once all starts are known. Either fault is reported after the walk, as a pointer outside the
// heap is.
static inline usqInt relocatedPointer(const PointerCheck& check, usqInt value, usqInt objectIndex) {
  usqInt offset = value - check.oldBase;
  usqInt index = (offset >> 2) | (offset << 30);  // no word index when not a multiple of 4
  if (index >= check.dataWords) [[unlikely]] {
    noteStrayPointer();
  } else {
    usqInt bit = 1u << (index & 31);
    if (index > objectIndex) check.targets[index >> 5] |= bit;
    else if (!(check.starts[index >> 5] & bit)) [[unlikely]] noteStrayPointer();
  }
  return value + check.delta;
}

// The byte part of a byte object or a compiled method read in the other byte order, back to the
// order of its bytes: from slot 0, or from the word after the last literal of a method (whose
// header and literals are words).
static inline void swapBackBytesOf(oop object, usqInt header) {
  usqInt format = fmt::formatOfHeader(header);
  if (format < fmt::formatBytes) return;
  usqInt objectEnd = object + byteSizeOfHeader(object, header);
  usqInt from = object + 4;
  if (format >= fmt::formatMethod) {
    oop methodHeader = longAt(object + 4);
    usqInt literals = isIntegerObject(methodHeader) ? literalCountOfMethodHeaderWord(methodHeader) : 0;
    uint64_t bytesStart = static_cast<uint64_t>(object) + 8 + 4ull * literals;
    from = bytesStart < objectEnd ? static_cast<usqInt>(bytesStart) : objectEnd;
  }
  for (usqInt address = from; address < objectEnd; address += 4) longAtPut(address, swapWordBytes(longAt(address)));
}

// Walk the chunks from address on that have arrived below readEnd, each once: check it (in the
// order a whole-heap walk would, so the same fault gives the same reason), note its start, swap
// its bytes back, relocate its pointers, note their targets and tally it. Mark, root and unused
// bits left in the file are cleared: the root table starts empty. Until the heap has arrived whole,
// the walk stops at a chunk whose first 12 bytes (which hold all its header words) or whose body
// run past readEnd, having decided only what the bytes arrived show; then it must end at exactly
// the data size. Answers where it stopped.
static usqInt loadChunks(usqInt address, usqInt readEnd, usqInt delta, bool swap) {
  const usqInt end = objectsEnd;
  const usqInt heapStart = memoryStart;
  const bool whole = readEnd == end;  // once all is read, no chunk waits
  const PointerCheck check = {loadOldBase, loadDataSize >> 2, delta, loadObjectStarts, loadPointerTargets};
  sqInt objectCount = 0;
  usqInt largestCompactIndex = loadLargestCompactIndex;
  while (address < end) {
    if (!whole && readEnd - address < 12) break;
    usqInt word = longAt(address);
    usqInt type = word & fmt::typeMask;
    if (type == fmt::headerTypeFree) {
      usqInt size = word & ~fmt::typeMask;
      if (size == 0) imageCorrupt("a chunk of size 0");
      if (!whole && size > readEnd - address) break;
      if (size > end - address) imageCorrupt("a chunk reaches past the data size");
      address += size;
      continue;
    }
    usqInt extra = headerExtraBytes[type];
    if (end - address < extra + 4) imageCorrupt("an object header reaches past the data size");
    oop object = address + extra;
    usqInt header = longAt(object);
    if ((header & fmt::typeMask) != type) imageCorrupt("header words of one object disagree on its type");
    if (type == fmt::headerTypeSizeAndClass && (longAt(address + 4) & fmt::typeMask) != 0)
      imageCorrupt("a class word with the wrong type");
    if (fmt::headerTypeImplied(header) != type) imageCorrupt("a header type that does not match its size");
    usqInt format = fmt::formatOfHeader(header);
    if (format == 5 || format == 7) imageCorrupt("an object of unknown format");
    usqInt size = byteSizeOfHeader(object, header);
    if (size < 4 || (size & 3)) imageCorrupt("an object size below 4 or not a multiple of 4");
    if (!whole && size > readEnd - object) break;
    if (size > end - object) imageCorrupt("an object reaches past the data size");
    usqInt compactIndex = fmt::compactIndexOfHeader(header);
    if (compactIndex > largestCompactIndex) largestCompactIndex = compactIndex;
    header &= ~(fmt::markBit | fmt::rootBit | 0x20000000u);
    longAtPut(object, header);
    usqInt objectIndex = (object - heapStart) >> 2;
    check.starts[objectIndex >> 5] |= 1u << (objectIndex & 31);
    objectCount += 1;

    if (swap) swapBackBytesOf(object, header);
    usqInt* slot = reinterpret_cast<usqInt*>(static_cast<uintptr_t>(object + 4));
    usqInt* slotsEnd = reinterpret_cast<usqInt*>(static_cast<uintptr_t>(object + lastPointerOffsetInline(object, header) + 4));
    for (; slot < slotsEnd; slot++)
      if (!(*slot & 1)) *slot = relocatedPointer(check, *slot, objectIndex);
    usqInt classKey = 2 * compactIndex + 1;
    if (type <= fmt::headerTypeClass) {
      usqInt classWord = longAt(object - 4);
      usqInt classOop = relocatedPointer(check, classWord & ~fmt::typeMask, objectIndex);
      longAtPut(object - 4, classOop | (classWord & fmt::typeMask));
      if (compactIndex == 0) classKey = classOop;
    } else if (compactIndex == 0) {
      classKey = longAt(object - 4) & ~fmt::typeMask;
    }
    tallyLoadedObject(object, header, classKey);
    if (fmt::isMethodFormat(format)) loadMethods.push_back(object);
    address = object + size;
  }
  loadObjectCount += objectCount;
  loadLargestCompactIndex = largestCompactIndex;
  if (address < end) return address;
  if (address != end) imageCorrupt("the heap does not end at the data size");
  return address;
}

// Once the whole heap is known: every pointer named an object start.
static bool pointersNameObjects() {
  if (loadPointerOutside) return false;
  for (usqInt i = 0, words = loadDataSize / 128 + 1; i < words; i++)
    if (loadPointerTargets[i] & ~loadObjectStarts[i]) return false;
  return true;
}

// A pointer as the writer had it: it must name an object start of the heap read.
static inline bool isObjectInFile(usqInt value) {
  usqInt offset = value - loadOldBase;
  if ((value & 3) || offset >= loadDataSize) return false;
  usqInt index = offset >> 2;
  return (loadObjectStarts[index >> 5] >> (index & 31)) & 1;
}

static inline bool isObjectAfterLoad(oop o) {
  return isNonIntegerObject(o) && isObjectInFile(o - (memoryStart - loadOldBase));
}

void swapBackByteObjects(oop firstOop, usqInt end) {
  for (oop object = firstOop; object < end; object = chunkAfter(object)) {
    usqInt header = longAt(object);
    if ((header & fmt::typeMask) != fmt::headerTypeFree) swapBackBytesOf(object, header);
  }
}

// An externalCallLiteral {module, function, session, index} of primitive 117 forgets its cached
// index, so no function cached by an earlier run is ever called.
static void resetExternalCallLiteral(oop methodObject) {
  if (!isIntegerObject(fetchPointer(0, methodObject)) || bodyByteSize(methodObject) < 12) return;
  if (literalCountOf(methodObject) == 0 || primitiveIndexOf(methodObject) != 117) return;
  oop literal = literalOf(0, methodObject);
  if (isIntegerObject(literal) || formatOf(literal) != fmt::formatIndexable || slotCount(literal) != 4) return;
  storePointerUnchecked(2, literal, fmt::boxSmallInt(0));
  storePointerUnchecked(3, literal, fmt::boxSmallInt(0));
}

// A heap read from a file was relocated by the walk that checked it: the count is that walk's.
sqInt relocateAllOops(usqInt delta) {
  if (delta == 0) return 300000;
  if (loadObjectStarts) return loadObjectCount;
  sqInt count = 0;
  for (oop object = firstChunkOop(); object < objectsEnd; object = chunkAfter(object)) {
    usqInt header = longAt(object);
    usqInt type = header & fmt::typeMask;
    if (type == fmt::headerTypeFree) continue;
    count += 1;
    usqInt last = lastPointerOffsetInline(object, header);
    for (usqInt offset = 4; offset <= last; offset += 4) {
      usqInt value = longAt(object + offset);
      if (!(value & 1)) longAtPut(object + offset, value + delta);
    }
    if (type <= fmt::headerTypeClass) longAtPut(object - 4, longAt(object - 4) + delta);
    if (fmt::isMethodFormat(fmt::formatOfHeader(header))) resetExternalCallLiteral(object);
  }
  return count;
}

// Slot `index` of a pointer object that has it, else 0.
static oop checkedSlot(oop object, usqInt index) {
  if (!isObjectAfterLoad(object) || !isPointersObject(object) || slotCount(object) <= index) return 0;
  return fetchPointer(index, object);
}

// What the interpreter will load first must hold together, as any context it enters must.
static void checkActiveContext(oop context) {
  if (!isObjectAfterLoad(context) || !isContextObject(context)) imageCorrupt("the active process has no context");
  if (!contextIsEnterable(context, 0)) imageCorrupt("the active process's context cannot run");
}

static oop activeContextOfImage() {
  oop scheduler = checkedSlot(checkedSlot(specialObjectsOop, fmt::soSchedulerAssociation), fmt::assocValue);
  oop process = checkedSlot(scheduler, fmt::schedActiveProcess);
  oop context = checkedSlot(process, fmt::procSuspendedContext);
  if (loadObjectStarts) checkActiveContext(context);
  return context;
}

static void checkSpecialObjects() {
  if (!isObjectAfterLoad(specialObjectsOop) || formatOf(specialObjectsOop) != fmt::formatIndexable ||
      slotCount(specialObjectsOop) < fmt::specialObjectsCount)
    imageCorrupt("the special objects array is missing");
  oop classes = specialObjectAt(fmt::soCompactClasses);
  usqInt available = isObjectAfterLoad(classes) && isPointersObject(classes) ? slotCount(classes) : 0;
  if (loadLargestCompactIndex > available) imageCorrupt("a compact class index beyond the compact classes");
}

void startInterpreterState(usqInt delta) {
  interpreterProxy = getProxyTable();
  youngBoundary = objectsEnd;
  totalObjectCount = relocateAllOops(delta);
  specialObjectsOop += delta;
  bool fromFile = loadObjectStarts != nullptr;
  if (fromFile) checkSpecialObjects();
  oop context = activeContextOfImage();
  forgetLoadState();
  rebuildFreeArea(objectsEnd);
  nilObj = specialObjectAt(fmt::soNil);
  falseObj = specialObjectAt(fmt::soFalse);
  trueObj = specialObjectAt(fmt::soTrue);
  if (fromFile)
    if (const char* problem = loadedObjectsProblem()) imageCorrupt(problem);
  initialiseObjectMemoryState();

  resetInterpreterRegisters();
  resetCompilerHooks();
  flushMethodCache();
  activeContext = context;
  rememberIfOld(activeContext);
  loadContextRegisters(activeContext);
  recyclableContextCount = 0;
  initialiseInterruptState();
  do {
    sessionId = static_cast<sqInt>(static_cast<usqInt>(std::time(nullptr)) + static_cast<usqInt>(ioMillisecondTime()));
  } while (sessionId == 0);
}

usqInt readImageFile(sqImageFile file, usqInt heapBytes, int64_t offset) {
  int64_t fileSize = ioImageFileSize(file);
  sqInt swap = detectImageByteOrder(file, offset);
  int64_t headerStart = ioImageFilePosition(file) - 4;
  usqInt headerSize = readImageWord(file, swap);
  usqInt dataSize = readImageWord(file, swap);
  usqInt oldBase = readImageWord(file, swap);
  usqInt specialObjects = readImageWord(file, swap);
  usqInt hashSeed = readImageWord(file, swap);
  savedWindowSize = static_cast<sqInt>(readImageWord(file, swap));
  fullScreenFlag = static_cast<sqInt>(readImageWord(file, swap));
  extraVMMemory = static_cast<sqInt>(readImageWord(file, swap));
  lastHash = hashSeed == 0 ? 999 : hashSeed & 0xFFFF;

  if (headerSize < 9 * 4 || (headerSize & 3) || headerSize > 0x100000) imageCorrupt("bad header size");
  if (dataSize == 0 || (dataSize & 3)) imageCorrupt("bad data size");
  if (oldBase & 3) imageCorrupt("bad heap base");
  if (fileSize >= 0 && headerStart + headerSize + static_cast<int64_t>(dataSize) > fileSize)
    imageCorrupt("the data size is larger than the file");
  heapBytes &= ~3u;  // a heap size taken from a file size of any length still ends on a word
  if (static_cast<uint64_t>(heapBytes) < static_cast<uint64_t>(dataSize) + 100000)
    vmFatalError("Insufficient memory for this image");

  char* heap = ioReserveObjectHeap(dataSize + 100000, heapBytes);
  if (!heap || reinterpret_cast<usqInt>(heap) < lowestHeapAddress) vmFatalError("Failed to allocate memory for the heap");
  memoryStart = reinterpret_cast<usqInt>(heap);
  memoryLimit = memoryStart + heapBytes - 24;
  objectsEnd = memoryStart + dataSize;
  if (ioImageFileSeek(file, headerStart + headerSize) != headerStart + static_cast<int64_t>(headerSize))
    vmFatalError("Read failed or premature end of image file");
  headerExtraBytes[0] = 8;
  headerExtraBytes[1] = 4;
  headerExtraBytes[2] = 0;
  headerExtraBytes[3] = 0;

  loadOldBase = oldBase;
  loadDataSize = dataSize;
  loadMethods.clear();
  loadPointerOutside = false;
  loadObjectCount = 0;
  loadLargestCompactIndex = 0;
  startObjectTally();
  // The two bitmaps go in the heap's room behind the image when they fit there: it is committed
  // already and becomes the free area after the load, while memory of their own would be fresh
  // pages, faulted in one by one (about 900 for a 59 MB image).
  usqInt bitmapWords = dataSize / 128 + 1;
  if ((heapBytes - dataSize - 24) / 8 >= bitmapWords) {
    loadObjectStarts = reinterpret_cast<uint32_t*>(heap + dataSize);
    std::memset(loadObjectStarts, 0, 8 * bitmapWords);
  } else {
    loadObjectStarts = static_cast<uint32_t*>(std::calloc(bitmapWords, 8));
    if (!loadObjectStarts) vmFatalError("Insufficient memory for this image");
    loadBitmapsAllocated = true;
  }
  loadPointerTargets = loadObjectStarts + bitmapWords;
  usqInt delta = memoryStart - oldBase;
  usqInt walked = memoryStart;
  usqInt sliceBytes = imageReadSliceBytes >= 4 ? imageReadSliceBytes & ~3u : 4;
  for (usqInt readEnd = memoryStart; readEnd < objectsEnd;) {
    usqInt slice = objectsEnd - readEnd < sliceBytes ? objectsEnd - readEnd : sliceBytes;
    if (ioImageFileRead(reinterpret_cast<void*>(readEnd), 1, slice, file) != slice) {
      forgetLoadState();
      forgetObjectTally();
      vmFatalError("Read failed or premature end of image file");
    }
    if (swap)
      for (usqInt address = readEnd; address < readEnd + slice; address += 4)
        longAtPut(address, swapWordBytes(longAt(address)));
    readEnd += slice;
    walked = loadChunks(walked, readEnd, delta, swap);
  }
  if (!isObjectInFile(specialObjects)) imageCorrupt("the special objects array is outside the heap");
  if (!pointersNameObjects()) imageCorrupt("a pointer outside the heap");
  for (oop method : loadMethods) resetExternalCallLiteral(method);
  specialObjectsOop = specialObjects;
  startInterpreterState(delta);
  hostIsBigEndian();
  return dataSize;
}

// ---- writing --------------------------------------------------------------------------------------

void writeImageWord(usqInt word, sqImageFile file) {
  if (ioImageFileWrite(&word, 4, 1, file) != 1) primitiveSuccess = 0;
}

// The previous image stays untouched until the new one is written whole: the snapshot goes to
// "<image>.tmp" beside it (beside the file a link names), which then replaces it. A snapshot that
// fails leaves no temporary file behind, and an image that cannot be written is not replaced.
void writeImageFile(usqInt dataSize) {
  auto canWrite = reinterpret_cast<sqInt (*)(void)>(loadFunctionFromModule("secCanWriteImage", "SecurityPlugin"));
  if (canWrite && !canWrite()) {
    primitiveSuccess = 0;
    return;
  }
  char target[300], temporaryName[310];
  if (!ioImageFileSnapshotTarget(imageName, target, sizeof target) ||
      std::snprintf(temporaryName, sizeof temporaryName, "%s.tmp", target) >= static_cast<int>(sizeof temporaryName)) {
    primitiveSuccess = 0;
    return;
  }
  sqImageFile file = ioImageFileOpen(temporaryName, "wb");
  if (!file) {
    primitiveSuccess = 0;
    return;
  }
  const usqInt header[fmt::ihWordCount] = {fmt::imageVersion, fmt::imageHeaderBytes, dataSize, memoryStart,
                                           specialObjectsOop, lastHash, static_cast<usqInt>(ioWindowExtent()),
                                           static_cast<usqInt>(fullScreenFlag), static_cast<usqInt>(extraVMMemory)};
  if (ioImageFileSeek(file, 0) != 0) primitiveSuccess = 0;
  for (usqInt word : header)
    if (primitiveSuccess) writeImageWord(word, file);
  if (primitiveSuccess) {
    if (ioImageFileSeek(file, fmt::imageHeaderBytes) != fmt::imageHeaderBytes ||
        ioImageFileWrite(reinterpret_cast<void*>(memoryStart), 1, dataSize, file) != dataSize)
      primitiveSuccess = 0;
  }
  if (!ioImageFileClose(file)) primitiveSuccess = 0;
  if (primitiveSuccess && !ioImageFileReplace(temporaryName, target)) primitiveSuccess = 0;
  if (!primitiveSuccess) ioImageFileDelete(temporaryName);
}

// The file module marks the image file as one (where the host keeps file types); nothing when the
// module has no such function.
static void setImageFileType() {
  auto setType = reinterpret_cast<sqInt (*)(char*, char*, char*)>(
      loadFunctionFromModule("setMacFileTypeAndCreator", "FilePlugin"));
  if (setType) {
    char type[] = "STim", creator[] = "FAST";
    setType(imageName, type, creator);
  }
}

void writeImageAndSetType(usqInt dataSize) {
  writeImageFile(dataSize);
  setImageFileType();
}

// A snapshot holds no young objects, no roots, no stale stack slots above a context's stack
// pointer and no cached external-primitive index.
static void prepareHeapForSnapshot() {
  for (oop object = firstLiveObject(); object != 0; object = nextLiveObjectAfter(object)) {
    usqInt header = longAt(object);
    if (isContextHeader(header)) {
      usqInt end = byteSizeOfHeader(object, header);
      for (usqInt offset = lastPointerOffsetOf(object, header) + 4; offset < end; offset += 4)
        longAtPut(object + offset, nilObj);
    } else if (fmt::isMethodFormat(fmt::formatOfHeader(header))) {
      resetExternalCallLiteral(object);
    }
  }
  emptyRootTable();
}

void saveImageSnapshot(sqInt quiet) {
  if (compilerHooksActive) callCompilerHook(7);
  else storeContextRegisters(activeContext);
  oop process = fetchPointer(fmt::schedActiveProcess,
                             fetchPointer(fmt::assocValue, specialObjectAt(fmt::soSchedulerAssociation)));
  storePointer(fmt::procSuspendedContext, process, activeContext);
  incrementalGarbageCollect();
  fullGarbageCollect();
  prepareHeapForSnapshot();
  usqInt dataSize = freeBlock - memoryStart;
  oop snapshotReceiver = stackTop();
  bool popped = false;
  if (primitiveSuccess) {
    // The image written resumes with true as the primitive's answer; this run gets false.
    popThenPush(1, trueObj);
    writeImageAndSetType(dataSize);  // both snapshots mark the file; the loud one once more
    if (!quiet) setImageFileType();
    pop(1);
    popped = true;
  }
  rememberIfOld(activeContext);
  if (primitiveSuccess) push(falseObj);
  else if (popped) push(snapshotReceiver);
  if (compilerHooksActive) callCompilerHook(8);
}

void primitiveSaveImage(void) {
  if (argumentCountIs(0)) saveImageSnapshot(0);
}
void primitiveSaveImageQuiet(void) {
  if (argumentCountIs(0)) saveImageSnapshot(1);
}

// ---- host accessors --------------------------------------------------------------------------------

sqInt fullScreenSetting(void) { return fullScreenFlag; }
void setFullScreenFlag(sqInt flag) { fullScreenFlag = flag; }
sqInt savedWindowExtent(void) { return savedWindowSize; }
void setSavedWindowSize(sqInt word) { savedWindowSize = word; }
sqInt sessionIdentifier(void) { return sessionId; }

sqInt hostIsBigEndian(void) {
  if (hostByteOrder < 0) {
    const usqInt probe = 1;
    hostByteOrder = *reinterpret_cast<const uint8_t*>(&probe) == 1 ? 0 : 1;
  }
  return hostByteOrder;
}
