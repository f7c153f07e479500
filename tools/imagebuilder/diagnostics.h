// Where a piece of source came from, and how the builder reports a fault in it. The builder stops
// at the first error: a message "file:line:column: error: text" and exit status 1.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ib {

// One chunk of a fileIn as the compiler sees it: the text after "!!" was undone, with the file
// offset of every character so positions can be reported in the file's own lines and columns.
struct SourceText {
  std::string file;
  std::string text;
  std::vector<uint32_t> fileOffset;  // fileOffset[i] = offset in the file of text[i]
  const std::string* fileContents = nullptr;  // for line/column; may be null (then offsets are chunk-relative)
};

struct SourcePos {
  const SourceText* source = nullptr;
  uint32_t offset = 0;  // index into source->text
};

// Line and column (both from 1) of a position in its file.
void lineAndColumn(const SourcePos& pos, int& line, int& column);
std::string describePosition(const SourcePos& pos);

// The first error wins; later calls are ignored. Returns false so callers can `return fail(...)`.
bool fail(const SourcePos& pos, const std::string& message);
bool failPlain(const std::string& message);  // an error with no source position
bool failed();
const std::string& firstError();
void resetDiagnostics();

}  // namespace ib
