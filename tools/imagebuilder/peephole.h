// Rewrites on finished bytecodes that keep every instruction's length, so no jump moves.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ib {

// Marks the pushes of temporaries 0-5 that the machine runs fused with what follows (138-143):
// push temp t; push (temp 0-15 | literal 0-31 | 1); + [; pop into temp]
// push temp t; push (same); <=; long jump if false (172) offset
void fuseTemporaryPushes(std::vector<uint8_t>& bytecodes);

}  // namespace ib
