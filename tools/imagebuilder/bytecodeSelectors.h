// The 32 selectors of bytecodes 176-207, in order, with their argument counts. The compiler
// sends them with their own bytecode; the image holds them as special object 23.
#pragma once
#include <array>

namespace ib {

struct SpecialSelector {
  const char* selector;
  int argumentCount;
};

constexpr std::array<SpecialSelector, 32> specialSelectors = {{
    {"+", 1}, {"-", 1}, {"<", 1}, {">", 1}, {"<=", 1}, {">=", 1}, {"=", 1}, {"~=", 1},
    {"*", 1}, {"/", 1}, {"\\\\", 1}, {"@", 1}, {"bitShift:", 1}, {"//", 1}, {"bitAnd:", 1}, {"bitOr:", 1},
    {"at:", 1}, {"at:put:", 2}, {"size", 0}, {"next", 0}, {"nextPut:", 1}, {"atEnd", 0}, {"==", 1}, {"class", 0},
    {"blockCopy:", 1}, {"value", 0}, {"value:", 1}, {"do:", 1}, {"new", 0}, {"new:", 1}, {"x", 0}, {"y", 0},
}};

}  // namespace ib
