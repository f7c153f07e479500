#include "diagnostics.h"

namespace ib {

static bool errorSeen = false;
static std::string errorText;

void lineAndColumn(const SourcePos& pos, int& line, int& column) {
  line = 1;
  column = 1;
  if (!pos.source) return;
  const SourceText& s = *pos.source;
  uint32_t at = pos.offset < s.fileOffset.size() ? s.fileOffset[pos.offset]
                : s.fileOffset.empty()             ? pos.offset
                                                   : s.fileOffset.back() + 1;
  const std::string* whole = s.fileContents ? s.fileContents : &s.text;
  if (!s.fileContents) at = pos.offset;
  for (uint32_t i = 0; i < at && i < whole->size(); i++) {
    if ((*whole)[i] == '\n') {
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
