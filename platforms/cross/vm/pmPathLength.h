// How both hosts say that a path is longer than they will open. The system is never asked about
// such a name (or would be asked about a shortened one), so its own reason would say nothing, and
// "could not open" alone sends the user looking for a file that may well be there.
#pragma once
#include <cstddef>
#include <string>

// "the path is too long (N characters, at most LIMIT)", or empty when length is within limit.
std::string pathTooLongNote(size_t length, size_t limit);
