/*
 * Formats the over-limit note; two full-width 64-bit numbers still fit its 96 bytes.
 */
#include "pmPathLength.h"
#include <cstdio>

std::string pathTooLongNote(size_t length, size_t limit) {
  if (length <= limit) return std::string();
  char note[96];
  std::snprintf(note, sizeof note, "the path is too long (%zu characters, at most %zu)", length, limit);
  return note;
}
