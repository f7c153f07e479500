// pemrax-run IMAGE [ARGS...]: runs an image on the headless host. Exit status 0 after the quit
// primitive, or the code of the tool result the image left, whose string goes to stdout.
#include <cstdio>
#include "imageRunner.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pemrax-run IMAGE [ARGS...]\n");
    return 2;
  }
  runImage(argv[1], argc - 2, argv + 2, nullptr);
}
