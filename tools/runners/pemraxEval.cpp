// pemrax-eval [--win32] [--memory MB] [--kernel DIR] [FILE.st ...] 'EXPR': builds an image of the
// kernel, the fileIns and EXPR in a temporary directory, runs it, prints the result (the
// printString of EXPR's value, or the description of the error it raised) and exits with its code
// (0 ok, 1 error). --memory caps the heap at MB megabytes (Pemrax.exe's -memory:), so that tests
// of programs that exhaust memory get there in seconds.
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "buildDriver.h"
#include "headless.h"
#include "imageRunner.h"
#include "win32Runner.h"

static std::string temporaryDirectory, temporaryImage;

static void removeTemporaries() {
  if (!temporaryImage.empty()) unlink(temporaryImage.c_str());
  if (!temporaryDirectory.empty()) rmdir(temporaryDirectory.c_str());
}

int main(int argc, char** argv) {
  ib::DriverOptions options;
  bool win32 = false;  // through Pemrax.exe under Wine instead of the headless host
  std::string memoryMegabytes;
  bool usage = false;
  int i = 1;
  for (; i < argc - 1; i++) {
    std::string a = argv[i];
    if (a == "--kernel" && i + 1 < argc - 1) options.kernelDirectory = argv[++i];
    else if (a == "--memory" && i + 1 < argc - 1) memoryMegabytes = argv[++i];
    else if (a == "--win32") win32 = true;
    else options.files.push_back(a);
  }
  unsigned long megabytes = 0;
  if (!memoryMegabytes.empty()) {
    char* end = nullptr;
    megabytes = std::strtoul(memoryMegabytes.c_str(), &end, 10);
    usage = *end != 0 || megabytes == 0 || megabytes >= 4096;
  }
  if (i != argc - 1 || usage) {
    std::fprintf(stderr, "usage: pemrax-eval [--win32] [--memory MB] [--kernel DIR] [FILE.st ...] 'EXPR'\n");
    return 2;
  }
  options.hasEval = true;
  options.evalExpression = argv[argc - 1];
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pemrax-eval-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  if (!mkdtemp(name.data())) {
    std::perror("pemrax-eval: mkdtemp");
    return 2;
  }
  temporaryDirectory = name.data();
  temporaryImage = temporaryDirectory + "/eval.image";
  options.output = temporaryImage;
  if (!ib::buildImageFile(options)) {
    removeTemporaries();
    return 1;
  }
  if (win32) {
    int status = runImageOnWin32(temporaryImage, memoryMegabytes);
    removeTemporaries();
    return status;
  }
  headlessCommitLimit = static_cast<usqInt>(megabytes << 20);
  runImage(temporaryImage, 0, nullptr, removeTemporaries);
}
