// libFuzzer target: any file handed to the image reader either loads into a heap the collector
// can work on, or ends through the fatal-error exit with a message. Never a crash, a hang or a
// write outside the heap (ASan watches the last).
#include <unistd.h>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "gc.h"
#include "heapVerification.h"
#include "headless.h"
#include "imageFile.h"

static std::jmp_buf exitJump;
static std::string inputPath;

[[noreturn]] static void exitHook(int status) { std::longjmp(exitJump, status == 0 ? 1000 : status); }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/pemraxFuzzXXXXXX";
  int fd = mkstemp(pattern);
  if (fd < 0) std::abort();
  close(fd);
  inputPath = pattern;
  headlessExitHook = exitHook;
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
    // It loaded: the heap must hold together for the collector, before and after a collection.
    if (const char* problem = gcHeapProblem(memoryStart)) {
      std::fprintf(stderr, "loaded heap unsound: %s\n", problem);
      std::abort();
    }
    fullGarbageCollect();
    if (const char* problem = gcHeapProblem(memoryStart)) {
      std::fprintf(stderr, "heap unsound after a full collection: %s\n", problem);
      std::abort();
    }
  }
  remapBufferCount = 0;
  ioImageFileClose(file);
  headlessReleaseObjectHeap();
  return 0;
}
