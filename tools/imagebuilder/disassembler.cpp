#include "disassembler.h"
#include <cstdio>
#include "bytecodeSelectors.h"

namespace ib {

static std::string literalText(const CompiledMethodRecord& m, int i) {
  if (i < 0 || i >= static_cast<int>(m.literals.size())) return "literal " + std::to_string(i) + "?";
  const LiteralRef& l = m.literals[i];
  switch (l.kind) {
    case LiteralRefKind::Variable: return l.binding ? "{" + l.binding->name + "}" : "{nil}";
    case LiteralRefKind::ExternalCall: return "<" + (l.hasModule ? l.module : std::string("nil")) + " " + l.function + ">";
    case LiteralRefKind::Value: break;
  }
  const Literal& v = l.value;
  switch (v.kind) {
    case LiteralKind::Nil: return "nil";
    case LiteralKind::True: return "true";
    case LiteralKind::False: return "false";
    case LiteralKind::Integer: return bigToString(v.integer);
    case LiteralKind::Float: {
      char buffer[40];
      std::snprintf(buffer, sizeof buffer, "%.17g", v.floatValue);
      return buffer;
    }
    case LiteralKind::Character: return std::string("$") + static_cast<char>(v.character);
    case LiteralKind::String: return "'" + v.text + "'";
    case LiteralKind::Symbol: return "#" + v.text;
    case LiteralKind::Array: return "#(...)";
    case LiteralKind::ByteArray: return "#[...]";
  }
  return "?";
}

// One instruction at pc: its text and its length.
static int describe(const CompiledMethodRecord& m, size_t pc, std::string& out) {
  const std::vector<uint8_t>& b = m.bytecodes;
  auto at = [&](size_t k) { return k < b.size() ? static_cast<int>(b[k]) : 0; };
  int op = at(pc), d = at(pc + 1), e = at(pc + 2);
  int next = static_cast<int>(pc) + 1;
  static const char* const constants[] = {"self", "true", "false", "nil", "-1", "0", "1", "2"};
  static const char* const kinds[] = {"receiver variable", "temporary", "literal", "literal variable"};
  auto target = [&](int length, int distance) { return " -> " + std::to_string(next - 1 + length + distance); };
  if (op < 16) { out = "push receiver variable " + std::to_string(op); return 1; }
  if (op < 32) { out = "push temporary " + std::to_string(op - 16); return 1; }
  if (op < 64) { out = "push " + literalText(m, op - 32); return 1; }
  if (op < 96) { out = "push variable " + literalText(m, op - 64); return 1; }
  if (op < 104) { out = "pop into receiver variable " + std::to_string(op - 96); return 1; }
  if (op < 112) { out = "pop into temporary " + std::to_string(op - 104); return 1; }
  if (op < 120) { out = std::string("push ") + constants[op - 112]; return 1; }
  if (op < 124) { out = std::string("return ") + constants[op - 120]; return 1; }
  if (op == 124) { out = "return top"; return 1; }
  if (op == 125) { out = "block return top"; return 1; }
  if (op == 126) {
    int h = e, l = at(pc + 3);
    if (d == 128) { out = "jump" + target(4, (h - 128) * 256 + l); return 4; }
    if (d == 129 || d == 130) {
      out = std::string(d == 129 ? "pop, jump if true" : "pop, jump if false") + target(4, (h & 127) * 256 + l);
      return 4;
    }
    out = "extension " + std::to_string(d);
    return 2;
  }
  if (op >= 128 && op <= 130) {
    static const char* const verbs[] = {"push ", "store into ", "pop into "};
    int kind = d >> 6, index = d & 63;
    out = verbs[op - 128] + std::string(kind == 2 ? literalText(m, index)
                                        : kind == 3 ? "variable " + literalText(m, index)
                                                    : std::string(kinds[kind]) + " " + std::to_string(index));
    return 2;
  }
  if (op == 131) { out = "send " + literalText(m, d & 31) + " (" + std::to_string(d >> 5) + ")"; return 2; }
  if (op == 132) {
    static const char* const forms[] = {"send ", "super send ", "push receiver variable ", "push ",
                                        "push variable ", "store into receiver variable ",
                                        "pop into receiver variable ", "store into variable "};
    int form = d >> 5;
    bool literal = form == 0 || form == 1 || form == 3 || form == 4 || form == 7;
    out = forms[form] + (literal ? literalText(m, e) : std::to_string(e));
    if (form <= 1) out += " (" + std::to_string(d & 31) + ")";
    return 3;
  }
  if (op == 133) { out = "super send " + literalText(m, d & 31) + " (" + std::to_string(d >> 5) + ")"; return 2; }
  if (op == 134) { out = "send " + literalText(m, d & 63) + " (" + std::to_string(d >> 6) + ")"; return 2; }
  if (op == 135) { out = "pop"; return 1; }
  if (op == 136) { out = "duplicate"; return 1; }
  if (op == 137) { out = "push thisContext"; return 1; }
  if (op < 144) { out = "push temporary " + std::to_string(op - 138) + " (fused)"; return 1; }
  if (op < 152) { out = "jump" + target(1, (op & 7) + 1); return 1; }
  if (op < 160) { out = "pop, jump if false" + target(1, (op & 7) + 1); return 1; }
  if (op < 168) { out = "jump" + target(2, ((op & 7) - 4) * 256 + d); return 2; }
  if (op < 172) { out = "pop, jump if true" + target(2, (op & 3) * 256 + d); return 2; }
  if (op < 176) { out = "pop, jump if false" + target(2, (op & 3) * 256 + d); return 2; }
  if (op < 208) {
    const SpecialSelector& s = specialSelectors[op - 176];
    out = std::string("send #") + s.selector + " (" + std::to_string(s.argumentCount) + ", special)";
    return 1;
  }
  int args = (op - 208) / 16;
  out = "send " + literalText(m, op & 15) + " (" + std::to_string(args) + ")";
  return 1;
}

std::string disassemble(const CompiledMethodRecord& m) {
  std::string out;
  char line[64];
  std::snprintf(line, sizeof line, "  %u arguments, %u temporaries%s, primitive %u\n", m.argumentCount,
                m.temporaryCount, m.largeContext ? ", large context" : "", m.primitive);
  out += line;
  for (size_t i = 0; i < m.literals.size(); i++) out += "  literal " + std::to_string(i) + ": " + literalText(m, static_cast<int>(i)) + "\n";
  for (size_t pc = 0; pc < m.bytecodes.size();) {
    std::string text;
    int length = describe(m, pc, text);
    std::string bytes;
    for (int k = 0; k < length && pc + k < m.bytecodes.size(); k++) bytes += std::to_string(m.bytecodes[pc + k]) + " ";
    std::snprintf(line, sizeof line, "  %4zu  %-14s", pc, bytes.c_str());
    out += line + text + "\n";
    pc += static_cast<size_t>(length);
  }
  return out;
}

std::string listMethods(const Program& program, const std::string& pattern) {
  std::string out;
  for (const auto& c : program.classes) {
    for (int side = 0; side < 2; side++) {
      for (const CompiledMethodRecord& m : side ? c->classMethods : c->methods) {
        std::string name = c->name + (side ? " class" : "") + ">>" + m.selector;
        if (name.find(pattern) == std::string::npos) continue;
        out += name + "\n" + disassemble(m);
      }
    }
  }
  return out;
}

}  // namespace ib
