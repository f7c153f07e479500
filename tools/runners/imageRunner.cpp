#include "imageRunner.h"
#include <cstdio>
#include <cstdlib>
#include <vector>
#include "headless.h"
#include "imageFile.h"
#include "interpreter.h"
#include "objectMemory.h"
#include "pmPathLength.h"
#include "stackPrinter.h"
#include "toolResult.h"

// Present only in an instrumented build (the training run of the profile-guided one, which links
// it in with -u); the same code in every build, so the profile matches the function it was made of.
extern "C" void __gcov_dump(void) __attribute__((weak));

namespace {

void (*runnerAtExit)(void) = nullptr;

[[noreturn]] void runnerExit(int status) {
  headlessExitHook = nullptr;
  if (status == 0) {
    ToolResult result = readToolResult();
    if (result.kind == ToolResultKind::answered) {
      std::fwrite(result.text, 1, result.length, stdout);
      std::fputc('\n', stdout);
      status = result.code;
    } else if (result.kind == ToolResultKind::malformed) {
      std::fprintf(stderr, "pemrax-run: %s\n", malformedToolResultText);
      status = malformedToolResultStatus;
    }
  }
  std::fflush(stdout);
  if (runnerAtExit) runnerAtExit();
  if (__gcov_dump) __gcov_dump();  // _Exit skips the handler that would write the counts
  std::_Exit(status & 255);
}

}  // namespace

void runImage(const std::string& imagePath, int argumentCount, const char* const* arguments, void (*atExit)(void)) {
  runnerAtExit = atExit;
  std::string tooLong = pathTooLongNote(headlessSetImagePath(imagePath.c_str()), headlessPathLimit);
  std::vector<const char*> imageArguments{imageName};
  for (int i = 0; i < argumentCount; i++) imageArguments.push_back(arguments[i]);
  const char* vmArguments[] = {"pemrax-run"};
  headlessSetArguments(1, vmArguments, static_cast<int>(imageArguments.size()), imageArguments.data());
  sqImageFile file = tooLong.empty() ? ioImageFileOpen(imageName, "rb") : 0;
  if (!file) {
    if (tooLong.empty()) std::fprintf(stderr, "pemrax-run: cannot open '%s'\n", imagePath.c_str());
    else std::fprintf(stderr, "pemrax-run: cannot open '%s': %s\n", imagePath.c_str(), tooLong.c_str());
    if (atExit) atExit();
    std::exit(2);
  }
  headlessExitHook = runnerExit;
  int64_t size = ioImageFileSize(file);
  readImageFile(file, static_cast<usqInt>(size) + 0x400000, 0);
  ioImageFileClose(file);
  printCallStackHook = printCurrentStack;  // a fatal error prints the Smalltalk stack from now on
  interpretBytecodes();
  std::fprintf(stderr, "pemrax-run: the interpreter returned\n");
  runnerExit(1);
}
