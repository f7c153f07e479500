/*
 * Turns compiled-method records back into readable text. listMethods picks methods by name and
 * calls disassemble, which prints the header figures, the literals and then the bytecodes;
 * describe decodes one instruction there and returns its length, by which disassemble moves on to
 * the next. literalText serves both the literal list and the operands that refer to a literal.
 * Nothing in the program is changed.
 */
#include "disassembler.h"
#include <cstdio>
#include "../../vm/bytecodeSet.h"

namespace ib {

static std::string literalText(const CompiledMethodRecord& m, int i) {
  // A bad index still yields text, such as "literal 7?", so the rest of a damaged method can be
  // listed.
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
      // Seventeen significant digits are enough to tell any two doubles apart.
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

// One instruction at pc: its text and its length (what is left when it runs past the end).
static int describe(const CompiledMethodRecord& m, size_t pc, std::string& out) {
  using namespace bytecodes;
  const std::vector<uint8_t>& b = m.bytecodes;
  Instruction in{};
  // When decoding fails, the remaining bytes count as one instruction. That length is at least 1
  // because the caller's pc is below the size, so the listing loop ends there.
  if (!decodeInstruction(b.data(), b.size(), pc, in)) {
    out = "(cut short)";
    return static_cast<int>(b.size() - pc);
  }
  // Indexed directly by the decoded index, for constants and for the receiver alike, so the order
  // must agree with decodeInstruction and an index may not exceed 7.
  static const char* const constants[] = {"self", "true", "false", "nil", "-1", "0", "1", "2"};
  auto operand = [&]() -> std::string {
    switch (in.operand) {
      case Operand::receiverVariable: return "receiver variable " + std::to_string(in.index);
      case Operand::temporary: return "temporary " + std::to_string(in.index);
      case Operand::literal: return literalText(m, static_cast<int>(in.index));
      case Operand::literalVariable: return "variable " + literalText(m, static_cast<int>(in.index));
      case Operand::constant: case Operand::receiver: return constants[in.index];
      case Operand::activeContext: return "thisContext";
      case Operand::none: break;
    }
    return "";
  };
  // Jumps count from the instruction that follows: at pc 10 with length 2 and jump 5 the target is
  // 17. It is worked out for other instructions too, but printed just for jumps.
  std::string target = " -> " + std::to_string(static_cast<int>(pc + in.length) + in.jump);
  // A special send takes its selector from the shared table and needs no literal; a negative
  // special index means that the operand names the selector.
  std::string sent = in.special >= 0 ? std::string("#") + specialSelectors[in.special].selector : operand();
  std::string arguments = " (" + std::to_string(in.arguments) + (in.special >= 0 ? ", special)" : ")");
  switch (in.action) {
    case Action::push:
      out = "push " + operand() + (in.op == Op::pushTemporaryFused ? " (fused)" : "");
      break;
    case Action::store: out = "store into " + operand(); break;
    case Action::popAndStore: out = "pop into " + operand(); break;
    case Action::pop: out = "pop"; break;
    case Action::duplicate: out = "duplicate"; break;
    case Action::testTop: out = "extension " + std::to_string(in.index); break;
    case Action::send: out = "send " + sent + arguments; break;
    case Action::superSend: out = "super send " + sent + arguments; break;
    case Action::jump: out = "jump" + target; break;
    case Action::jumpIfTrue: out = "pop, jump if true" + target; break;
    case Action::jumpIfFalse: out = "pop, jump if false" + target; break;
    case Action::methodReturn: out = in.operand == Operand::none ? "return top" : "return " + operand(); break;
    case Action::blockReturn: out = "block return top"; break;
    case Action::fatal: out = in.op == Op::unknown ? "unknown bytecode" : "illegal store into " + operand(); break;
  }
  return static_cast<int>(in.length);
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
    // The fixed buffer holds the offset and the bytes. The instruction's text is joined on
    // afterwards as a string, so a long literal is not cut off.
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
        // A plain substring test on the whole name: "Foo>>" also selects methods of a class called
        // MyFoo, and an empty pattern selects every method.
        if (name.find(pattern) == std::string::npos) continue;
        out += name + "\n" + disassemble(m);
      }
    }
  }
  return out;
}

}  // namespace ib
