// libFuzzer target: any file handed to the image reader either loads into a heap the collector
// can work on, or ends through the fatal-error exit with a message. An image that loads is then
// run until its first answer (the tool image's quit), a fatal error or a second of running, so
// damage to the objects a run uses is fuzzed too. Never a crash, a hang or a write outside the
// heap (ASan watches the last).
#include <unistd.h>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "gc.h"
#include "heapVerification.h"
#include "headless.h"
#include "imageFile.h"
#include "imageVerification.h"
#include "interpreter.h"

static std::jmp_buf exitJump;
static std::string inputPath;
static std::chrono::steady_clock::time_point runDeadline;
constexpr int ranOutOfTime = 2000;

[[noreturn]] static void exitHook(int status) { std::longjmp(exitJump, status == 0 ? 1000 : status); }

static void deadlineHook() {
  if (std::chrono::steady_clock::now() > runDeadline) std::longjmp(exitJump, ranOutOfTime);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/pemraxFuzzXXXXXX";
  int fd = mkstemp(pattern);
  if (fd < 0) std::abort();
  close(fd);
  inputPath = pattern;
  headlessExitHook = exitHook;
  headlessPumpHook = deadlineHook;
  headlessSetImagePath(inputPath.c_str());  // a snapshot the image takes replaces the input file
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* out = std::fopen(inputPath.c_str(), "wb");
  if (!out) std::abort();
  std::fwrite(data, 1, size, out);
  std::fclose(out);
  static sqImageFile file;
  file = ioImageFileOpen(inputPath.c_str(), "rb");
  if (!file) std::abort();
  if (setjmp(exitJump) == 0) {
    readImageFile(file, static_cast<usqInt>(size) + 0x100000, 0);
    ioImageFileClose(file);
    file = 0;
    // It loaded: the reader checked each kind of object once; a walk over every object must find
    // it as sound.
    if (const char* problem = imageObjectsProblem()) {
      std::fprintf(stderr, "loaded heap fails the whole verification walk: %s\n", problem);
      std::abort();
    }
    // The heap must hold together for the collector, before and after a collection.
    if (const char* problem = gcHeapProblem(memoryStart)) {
      std::fprintf(stderr, "loaded heap unsound: %s\n", problem);
      std::abort();
    }
    fullGarbageCollect();
    if (const char* problem = gcHeapProblem(memoryStart)) {
      std::fprintf(stderr, "heap unsound after a full collection: %s\n", problem);
      std::abort();
    }
    runDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    interpretBytecodes();  // never returns: the quit, a fatal error or the deadline jumps out
  }
  remapBufferCount = 0;
  if (file) ioImageFileClose(file);
  headlessReleaseObjectHeap();
  return 0;
}
