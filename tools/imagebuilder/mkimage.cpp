// mkimage: builds a Pemrax image from the kernel and the given fileIns.
//   mkimage -o OUT.image [--big-endian] [--preamble] [--eval EXPR] [--kernel DIR] [--list PATTERN]
//           [FILE.st ...]
// --list prints the bytecodes of every method whose "Class>>selector" contains PATTERN;
// --no-fuse leaves out the fused temporary pushes 138-143.
#include <cstdio>
#include <cstring>
#include <string>
#include "buildDriver.h"

static int usage() {
  std::fprintf(stderr,
               "usage: mkimage -o OUT.image [--big-endian] [--preamble] [--eval EXPR] [--kernel DIR]\n"
               "               [--list PATTERN] [--no-fuse] [FILE.st ...]\n");
  return 2;
}

int main(int argc, char** argv) {
  ib::DriverOptions options;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "-o" && i + 1 < argc) options.output = argv[++i];
    else if (a == "--big-endian") options.bigEndian = true;
    else if (a == "--preamble") options.preamble = true;
    else if (a == "--eval" && i + 1 < argc) {
      options.hasEval = true;
      options.evalExpression = argv[++i];
    } else if (a == "--kernel" && i + 1 < argc) options.kernelDirectory = argv[++i];
    else if (a == "--no-fuse") options.fuse = false;
    else if (a == "--list" && i + 1 < argc) {
      options.list = true;
      options.listPattern = argv[++i];
    }
    else if (a.size() > 1 && a[0] == '-') return usage();
    else options.files.push_back(a);
  }
  if (options.output.empty()) return usage();
  return ib::buildImageFile(options) ? 0 : 1;
}
