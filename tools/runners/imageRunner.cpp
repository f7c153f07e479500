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
