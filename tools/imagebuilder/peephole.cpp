#include "peephole.h"

namespace ib {

int instructionLength(const std::vector<uint8_t>& b, size_t pc) {
  int op = b[pc];
  if (op == 126) {
    int sub = pc + 1 < b.size() ? b[pc + 1] : 0;
    return sub >= 128 && sub <= 130 ? 4 : 2;
  }
  if (op == 132) return 3;
  if ((op >= 128 && op <= 131) || op == 133 || op == 134) return 2;
  if (op >= 160 && op <= 175) return 2;
  return 1;
}

// The second operand the fused form can read: it takes 16-31 as temporaries, 32-63 as literals
// and anything above 64 as the constant 1, so only those pushes qualify.
static bool fusableOperand(int b) { return (b >= 16 && b <= 63) || b == 118; }

void fuseTemporaryPushes(std::vector<uint8_t>& b) {
  for (size_t pc = 0; pc < b.size(); pc += static_cast<size_t>(instructionLength(b, pc))) {
    if (b[pc] < 16 || b[pc] > 21 || pc + 2 >= b.size()) continue;
    if (!fusableOperand(b[pc + 1])) continue;
    int operation = b[pc + 2];
    bool add = operation == 176;
    bool compareAndBranch = operation == 180 && pc + 4 < b.size() && b[pc + 3] == 172;
    if (add || compareAndBranch) b[pc] = static_cast<uint8_t>(138 + (b[pc] - 16));
  }
}

}  // namespace ib
