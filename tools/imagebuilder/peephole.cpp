#include "peephole.h"
#include "../../vm/bytecodeSet.h"

namespace ib {

// The second operand the fused form can read: it takes 16-31 as temporaries, 32-63 as literals
// and anything above 64 as the constant 1, so only those pushes qualify.
static bool fusableOperand(int b) { return (b >= 16 && b <= 63) || b == 118; }

void fuseTemporaryPushes(std::vector<uint8_t>& b) {
  size_t length = 0;
  for (size_t pc = 0; pc < b.size(); pc += length) {
    length = bytecodes::instructionLength(b.data(), b.size(), pc);
    if (length == 0) break;  // a last instruction cut short: nothing after it to fuse
    if (b[pc] < 16 || b[pc] > 21 || pc + 2 >= b.size()) continue;
    if (!fusableOperand(b[pc + 1])) continue;
    int operation = b[pc + 2];
    bool add = operation == 176;
    bool compareAndBranch = operation == 180 && pc + 4 < b.size() && b[pc + 3] == 172;
    if (add || compareAndBranch) b[pc] = static_cast<uint8_t>(138 + (b[pc] - 16));
  }
}

}  // namespace ib
