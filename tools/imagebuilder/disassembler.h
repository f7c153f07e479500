// A listing of compiled methods, one bytecode a line with its meaning, for whoever has to see
// what a method compiled to (mkimage --list).
#pragma once
#include <string>
#include "program.h"

namespace ib {

std::string disassemble(const CompiledMethodRecord& method);
// Listings of every method whose "Class>>selector" (or "Class class>>selector") contains pattern.
std::string listMethods(const Program& program, const std::string& pattern);

}  // namespace ib
