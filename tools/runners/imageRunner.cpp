#include "imageRunner.h"
#include <cstdio>
#include <cstdlib>
#include <vector>
#include "headless.h"
#include "imageFile.h"
#include "interpreter.h"
#include "objectMemory.h"
#include "stackPrinter.h"

namespace {

void (*runnerAtExit)(void) = nullptr;

// The tool result's string and code, when special object 59 holds a well-formed one.
bool toolResult(std::string& text, int& code) {
  oop specials = specialObjectsOop;
  if (!isNonIntegerObject(specials) || slotCount(specials) <= static_cast<usqInt>(fmt::soToolResult)) return false;
  oop result = fetchPointer(fmt::soToolResult, specials);
  if (isIntegerObject(result) || result == nilObj || !isPointersObject(result) || slotCount(result) < 2)
    return false;
  oop string = fetchPointer(0, result);
  oop status = fetchPointer(1, result);
  if (!isIntegerObject(status)) return false;
  code = static_cast<int>(fmt::unboxSmallInt(status));
  if (isNonIntegerObject(string) && isBytesObject(string) && !isCompiledMethod(string)) {
    usqInt n = slotOrByteCount(string);
    text.assign(reinterpret_cast<const char*>(firstFixedFieldAddress(string)), n);
  }
  return true;
}

[[noreturn]] void runnerExit(int status) {
  headlessExitHook = nullptr;
  std::string text;
  int code = 0;
  if (status == 0 && toolResult(text, code)) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    status = code;
  }
  std::fflush(stdout);
  if (runnerAtExit) runnerAtExit();
  std::_Exit(status & 255);
}

}  // namespace

void runImage(const std::string& imagePath, int argumentCount, const char* const* arguments, void (*atExit)(void)) {
  runnerAtExit = atExit;
  headlessSetImagePath(imagePath.c_str());
  std::vector<const char*> imageArguments{imageName};
  for (int i = 0; i < argumentCount; i++) imageArguments.push_back(arguments[i]);
  const char* vmArguments[] = {"pemrax-run"};
  headlessSetArguments(1, vmArguments, static_cast<int>(imageArguments.size()), imageArguments.data());
  sqImageFile file = ioImageFileOpen(imageName, "rb");
  if (!file) {
    std::fprintf(stderr, "pemrax-run: cannot open '%s'\n", imagePath.c_str());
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
