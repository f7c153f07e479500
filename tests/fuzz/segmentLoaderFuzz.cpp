// libFuzzer target: any bytes handed to the image-segment loader as a segment's words either load
// into objects the collector can work on, or fail and leave an inert word array; the heap holds
// together after either, and after the full collections in between. It runs inside a kernel image
// read once (PEMRAX_FUZZ_IMAGE), with one out-pointers Array for every input; the seeds it writes
// into the corpus directory are segments that image stored against that Array. A fatal error is a
// failure here: the loader must never reach one.
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "gc.h"
#include "headless.h"
#include "heapVerification.h"
#include "imageFile.h"
#include "imageSegments.h"
#include "interpreter.h"

static sqInt inputsSinceCollection;

[[noreturn]] static void exitHook(int status) {
  std::fprintf(stderr, "segment fuzz: the machine exited with status %d\n", status);
  std::abort();
}

static void requireSoundHeap(const char* when) {
  if (const char* problem = gcHeapProblem(memoryStart)) {
    std::fprintf(stderr, "segment fuzz: heap unsound %s: %s\n", when, problem);
    std::abort();
  }
}

static oop outPointers() { return remapBuffer[1]; }

static oop newArray(usqInt slots) { return newInstanceOf(specialObjectAt(fmt::soClassArray), slots); }

static oop newString(const char* text) {
  oop s = newInstanceOf(specialObjectAt(fmt::soClassString), std::strlen(text));
  std::memcpy(reinterpret_cast<void*>(s + 4), text, std::strlen(text));
  return s;
}

static oop top() { return remapBuffer[remapBufferCount]; }

// Graphs stored once at start (Strings, bytes, a large integer, a Float, a cycle, a String the
// rest of the heap holds, nil), each against a fresh out-pointers Array; the last one's stays as
// the Array every input is loaded with, so that at least that seed loads as it is.
static void writeSeeds(const char* corpus) {
  pushRemapStack(newString("shared outside"));
  for (int k = 0; k < 3; k++) {
    pushRemapStack(newArray(6 + k * 40));
    oop made[4] = {0, 0, 0, 0};  // each made before top() is read: an allocation may move it
    for (int i = 0; i < 4; i++) {
      const sqInt classes[] = {fmt::soClassString, fmt::soClassByteArray, fmt::soClassLargePositiveInteger,
                               fmt::soClassFloat};
      made[i] = i == 0 ? newString(k == 0 ? "a String" : "another")
                       : newInstanceOf(specialObjectAt(classes[i]), i == 3 ? 2 : 5 + 4 * i);
      storePointer(i, top(), made[i]);
    }
    storePointer(4, top(), remapBuffer[remapBufferCount - 1]);
    storePointer(5, top(), top());
    oop roots = newArray(1);
    storePointer(0, roots, popRemapStack());
    pushRemapStack(roots);
    remapBuffer[1] = newArray(256);
    oop segment = newInstanceOf(specialObjectAt(fmt::soClassBitmap), 2000);
    if (!storeImageSegment(popRemapStack(), segment, outPointers())) {
      std::fprintf(stderr, "segment fuzz: a seed does not store\n");
      std::abort();
    }
    std::string path = std::string(corpus) + "/stored-" + std::to_string(k) + ".seg";
    if (FILE* out = std::fopen(path.c_str(), "wb")) {
      std::fwrite(reinterpret_cast<void*>(segment + 4), 4, slotCount(segment), out);
      std::fclose(out);
    }
  }
  popRemapStack();
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  headlessExitHook = exitHook;
  const char* imagePath = std::getenv("PEMRAX_FUZZ_IMAGE");
  if (!imagePath) {
    std::fprintf(stderr, "segment fuzz: PEMRAX_FUZZ_IMAGE names no image\n");
    std::abort();
  }
  sqImageFile file = ioImageFileOpen(imagePath, "rb");
  if (!file) std::abort();
  readImageFile(file, static_cast<usqInt>(ioImageFileSize(file)) + (64u << 20), 0);
  ioImageFileClose(file);
  pushRemapStack(newArray(256));  // remapBuffer[1]: the out-pointers of every load
  const char* corpus = nullptr;
  for (int i = 1; i < *argc; i++)
    if ((*argv)[i][0] != '-') corpus = (*argv)[i];
  if (corpus) writeSeeds(corpus);
  requireSoundHeap("after storing the seeds");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  usqInt words = static_cast<usqInt>(size / 4);
  if (words > (1u << 16)) return 0;
  oop segment = newInstanceOf(specialObjectAt(fmt::soClassBitmap), words);
  std::memcpy(reinterpret_cast<void*>(segment + 4), data, 4 * words);
  oop roots = loadImageSegment(segment, outPointers());
  requireSoundHeap(roots ? "after a load" : "after a refused load");
  if (!roots && (!isWordsObject(segment) || slotCount(segment) != words)) {
    std::fprintf(stderr, "segment fuzz: a refused load changed the word array's shape\n");
    std::abort();
  }
  if (roots)
    for (oop o = roots; o < segment + 4 + 4 * words; o = chunkAfter(o)) verifyObjectSlots(o);
  if (++inputsSinceCollection >= 32) {
    inputsSinceCollection = 0;
    fullGarbageCollect();
    requireSoundHeap("after a full collection");
  }
  return 0;
}
