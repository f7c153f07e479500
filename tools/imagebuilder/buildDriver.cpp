/*
 * Runs a whole build in one process, from source files to an image file on disk. buildImageFile
 * clears old diagnostics, calls build and prints the first error if a step fails. Inside build the
 * order matters: standard globals are declared before any source is read, every file is read
 * before compiling, and the heap is made from the compiled program.
 */
#include "buildDriver.h"
#include <dirent.h>
#include <unistd.h>
#include <stdlib.h>
#include <algorithm>
#include <cstdio>
#include "diagnostics.h"
#include "disassembler.h"
#include "fileIn.h"
#include "imageBuilder.h"
#include "objectHeap.h"

namespace ib {

std::string defaultKernelDirectory() {
#ifdef PEMRAX_SOURCE_DIR
  char resolved[4096];
  std::string dir = std::string(PEMRAX_SOURCE_DIR) + "/image/kernel";
  return realpath(dir.c_str(), resolved) ? std::string(resolved) : dir;
#else
  char path[4096];
  // readlink writes no terminating zero, so one byte is held back for it.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "image/kernel";
  path[n] = 0;
  std::string exe(path);
  return exe.substr(0, exe.rfind('/')) + "/../../../image/kernel";  // build/<dir>/bin/mkimage
#endif
}

bool kernelFiles(const std::string& directory, std::vector<std::string>& files) {
  DIR* d = opendir(directory.c_str());
  if (!d) return failPlain("no kernel directory '" + directory + "'");
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    // The size test skips a file named just ".st".
    if (n.size() > 3 && n.compare(n.size() - 3, 3, ".st") == 0) names.push_back(n);
  }
  closedir(d);
  // readdir promises no order; sorting makes the files load in the same order on each run.
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) files.push_back(directory + "/" + n);
  return true;
}

static bool build(const DriverOptions& options) {
  std::vector<std::string> files;
  std::string kernel = options.kernelDirectory.empty() ? defaultKernelDirectory() : options.kernelDirectory;
  if (!kernelFiles(kernel, files)) return false;
  // The kernel goes first, so the caller's files are read after it, in the order given.
  files.insert(files.end(), options.files.begin(), options.files.end());
  Program program;
  program.fuseBytecodes = options.fuse;
  declareStandardGlobals(program);
  for (const std::string& f : files)
    if (!fileInFile(program, f)) return false;
  BuildOptions build;
  build.hasEval = options.hasEval;
  build.evalExpression = options.evalExpression;
  if (!compileProgram(program) || !addStartUpMethods(program, build)) return false;
  if (options.list) std::fputs(listMethods(program, options.listPattern).c_str(), stdout);
  Heap heap;
  uint32_t specialObjects = 0;
  if (!buildHeap(program, heap, specialObjects)) return false;
  ImageOptions image;
  image.bigEndian = options.bigEndian;
  image.preamble = options.preamble;
  std::vector<uint8_t> bytes = writeImage(heap, specialObjects, image);
  FILE* out = std::fopen(options.output.c_str(), "wb");
  if (!out) return failPlain("cannot write '" + options.output + "'");
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  // fclose stands on the left so that it runs even after a short write, and its result counts
  // because buffered bytes may fail only then.
  ok = std::fclose(out) == 0 && ok;
  if (!ok) return failPlain("cannot write '" + options.output + "'");
  return true;
}

bool buildImageFile(const DriverOptions& options) {
  resetDiagnostics();
  if (build(options)) return true;
  std::fprintf(stderr, "%s\n", firstError().c_str());
  return false;
}

}  // namespace ib
