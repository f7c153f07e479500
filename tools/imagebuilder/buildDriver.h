// The whole build as mkimage and pemrax-eval run it: read the kernel and the fileIns, compile,
// make the heap, write the image file.
#pragma once
#include <string>
#include <vector>

namespace ib {

struct DriverOptions {
  std::string output;
  bool bigEndian = false;
  bool preamble = false;
  bool hasEval = false;
  std::string evalExpression;
  std::string kernelDirectory;  // empty: the source tree's image/kernel
  std::vector<std::string> files;
  bool fuse = true;   // the fused temporary pushes 138-143
  bool list = false;  // print the listings of the methods whose Class>>selector contains listPattern
  std::string listPattern;
};

// Builds the image; on failure prints the error to stderr and answers false.
bool buildImageFile(const DriverOptions& options);
// The kernel's *.st files in name order.
bool kernelFiles(const std::string& directory, std::vector<std::string>& files);
std::string defaultKernelDirectory();

}  // namespace ib
