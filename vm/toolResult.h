// The answer an image started to evaluate something leaves for its host: special object 59 holds
// {aString, exit code} when the image quits. Both hosts read it here, so they print the same text
// and end with the same status.
#pragma once
#include <cstddef>

enum class ToolResultKind { absent, answered, malformed };

struct ToolResult {
  ToolResultKind kind;
  const char* text;  // answered: the string's bytes (not NUL-terminated), valid until the heap moves
  size_t length;
  int code;
};

// Absent when slot 59 is missing or nil; malformed when it is not {a byte string, a SmallInteger}
// (a damaged image's description of its error, say): such a run has no answer to show and must not
// end as if it had shown one. Needs a loaded image.
ToolResult readToolResult(void);

// What a host says, and its status, for a malformed result.
extern const char malformedToolResultText[];
constexpr int malformedToolResultStatus = 1;
