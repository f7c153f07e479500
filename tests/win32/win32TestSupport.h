// Helpers of the Windows host tests: a scratch directory made current for one test, files with or
// without an image header, and reading back the host's UTF-8 answers.
#pragma once
#include <gtest/gtest.h>
#include <cstdint>
#include <string>
#include <vector>
#include "pmWin32.h"

namespace win32test {

std::string utf8Of(const std::wstring& wide);
std::wstring wideOf(const std::string& utf8);

// A fresh directory under the temporary directory, current while the object lives.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  const std::string& path() const { return path_; }  // ends in '\'
  void write(const std::string& name, const std::vector<uint8_t>& bytes) const;
  void makeDirectory(const std::string& name) const;

 private:
  std::string path_;
  std::wstring previous_;
};

// A file whose first word (at offset 0, or 512 after a preamble) is `version` in the given order.
std::vector<uint8_t> imageBytes(uint32_t version, bool bigEndian, bool preamble, size_t size);
std::string readFile(const std::string& name);

}  // namespace win32test
