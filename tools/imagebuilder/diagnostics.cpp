/*
 * Remembers the first error of a run in two file-level variables and turns a source offset into
 * file, line and column for its message. While an error is recorded, fail and failPlain leave it
 * alone, so firstError returns the earliest text until resetDiagnostics clears both variables.
 */
#include "diagnostics.h"

namespace ib {

static bool errorSeen = false;
static std::string errorText;

void lineAndColumn(const SourcePos& pos, int& line, int& column) {
  line = 1;
  column = 1;
  if (!pos.source) return;
  const SourceText& s = *pos.source;
  // Count in the whole file when we have it (chunk offsets map into it), else in the chunk.
  const std::string& text = s.fileContents ? *s.fileContents : s.text;
  uint32_t at = pos.offset;
  // An offset past the chunk's last character has no entry of its own, so the place just after
  // that character is taken: with fileOffset {10, 11}, offset 2 becomes 12.
  if (s.fileContents) {
    at = pos.offset < s.fileOffset.size() ? s.fileOffset[pos.offset]
         : s.fileOffset.empty()           ? 0
                                          : s.fileOffset.back() + 1;  // just after the chunk's text
  }
  for (uint32_t i = 0; i < at && i < text.size(); i++) {
    if (text[i] == '\n') {
      line++;
      column = 1;
    } else {
      column++;
    }
  }
}

std::string describePosition(const SourcePos& pos) {
  int line, column;
  lineAndColumn(pos, line, column);
  std::string file = pos.source ? pos.source->file : std::string("<input>");
  return file + ":" + std::to_string(line) + ":" + std::to_string(column);
}

bool fail(const SourcePos& pos, const std::string& message) {
  if (!errorSeen) {
    errorSeen = true;
    errorText = describePosition(pos) + ": error: " + message;
  }
  return false;
}

bool failPlain(const std::string& message) {
  if (!errorSeen) {
    errorSeen = true;
    errorText = "mkimage: error: " + message;
  }
  return false;
}

bool failed() { return errorSeen; }
const std::string& firstError() { return errorText; }
void resetDiagnostics() {
  errorSeen = false;
  errorText.clear();
}

}  // namespace ib
