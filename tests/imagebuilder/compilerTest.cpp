// The compiler against bytecodes worked out by hand from the bytecode table: every push, store
// and send form, the literal frame, jumps of each width, the inlined control structures, blocks
// with their arguments in the home method's temporaries, cascades, super sends, the context
// size flag and the primitive pragmas. Methods compile in the fixture kernel's classes.
#include <gtest/gtest.h>
#include <sstream>
#include "codeGenerator.h"
#include "diagnostics.h"
#include "fileIn.h"
#include "parser.h"

using namespace ib;

namespace {

struct Compiled {
  bool ok = false;
  std::string error;
  CompiledMethodRecord record;
};

Program& fixtureProgram() {
  static Program* program = nullptr;
  if (!program) {
    program = new Program;
    program->fuseBytecodes = false;  // the table shows the plain forms; FusedPushes the fused ones
    declareStandardGlobals(*program);
    resetDiagnostics();
    bool read = fileInFile(*program, std::string(FIXTURE_KERNEL) + "/00-classes.st");
    EXPECT_TRUE(read) << firstError();
  }
  return *program;
}

Compiled compile(const std::string& source, const char* className = "Sample", bool classSide = false) {
  static std::vector<std::unique_ptr<SourceText>> texts;  // the trees point into them
  Compiled c;
  resetDiagnostics();
  texts.emplace_back(new SourceText);
  SourceText* text = texts.back().get();
  text->file = "test.st";
  text->text = source;
  for (uint32_t i = 0; i < source.size(); i++) text->fileOffset.push_back(i);
  MethodNode m;
  Program& p = fixtureProgram();
  c.ok = parseMethod(text, m) && compileMethod(p, m, findClass(p, className), classSide, c.record);
  c.error = firstError();
  return c;
}

std::string describe(const Literal& l) {
  std::ostringstream o;
  switch (l.kind) {
    case LiteralKind::Nil: return "nil";
    case LiteralKind::True: return "true";
    case LiteralKind::False: return "false";
    case LiteralKind::Integer: return bigToString(l.integer);
    case LiteralKind::Float: o << l.floatValue; return o.str();
    case LiteralKind::Character: return std::string("$") + static_cast<char>(l.character);
    case LiteralKind::String: return "'" + l.text + "'";
    case LiteralKind::Symbol: return "#" + l.text;
    case LiteralKind::Array: {
      std::string s = "#(";
      for (size_t i = 0; i < l.elements.size(); i++) s += (i ? " " : "") + describe(l.elements[i]);
      return s + ")";
    }
    case LiteralKind::ByteArray: {
      std::string s = "#[";
      for (size_t i = 0; i < l.bytes.size(); i++) s += (i ? " " : "") + std::to_string(l.bytes[i]);
      return s + "]";
    }
  }
  return "?";
}

// The literal frame without the two trailing literals (selector, class binding), as text.
std::string literals(const CompiledMethodRecord& r) {
  std::string s;
  for (size_t i = 0; i + 2 < r.literals.size(); i++) {
    const LiteralRef& l = r.literals[i];
    if (!s.empty()) s += " ";
    if (l.kind == LiteralRefKind::Value) s += describe(l.value);
    else if (l.kind == LiteralRefKind::Variable) s += "{" + l.binding->name + "}";
    else s += "<" + (l.hasModule ? l.module : std::string("nil")) + " " + l.function + ">";
  }
  return s;
}

std::string bytes(const std::vector<uint8_t>& b) {
  std::string s;
  for (uint8_t x : b) s += (s.empty() ? "" : " ") + std::to_string(x);
  return s;
}

struct Case {
  const char* source;
  const char* bytecodes;  // decimal, as in the bytecode table
  const char* literals;   // the literal frame before the selector and the class binding
};

// Each expected sequence was worked out from the bytecode table, not printed by the compiler.
const Case cases[] = {
    // returns and quick methods
    {"foo ^self", "120", ""},
    {"foo ^a", "0 124", ""},
    {"foo ^3", "32 124", "3"},
    {"foo ^-1", "116 124", ""},
    {"foo ^nil", "123", ""},
    // pushes and stores: instance variables, temporaries, literal variables, constants
    {"foo a := 3", "32 96 120", "3"},
    {"foo: x ^x + 1", "16 118 176 124", ""},
    {"foo | t | t := b. ^t", "1 104 16 124", ""},
    {"foo | t | ^t := 5", "32 129 64 124", "5"},
    {"foo ^Transcript", "64 124", "{Transcript}"},
    {"foo Count := 0", "117 130 192 120", "{Count}"},
    {"foo ^Count := c", "2 129 192 124", "{Count}"},
    {"foo ^thisContext", "137 124", ""},
    {"foo ^true", "121", ""},
    {"foo ^#(1 $a 'str' #sym nil foo: bar (2 3) #[1 2])", "32 124", "#(1 $a 'str' #sym nil #foo: #bar #(2 3) #[1 2])"},
    {"foo ^#at:put:", "32 124", "#at:put:"},
    {"foo ^#(a -1 - 2 #- -2.5 x-3)", "32 124", "#(#a -1 #- 2 #- -2.5 #x -3)"},
    {"foo ^3-4", "32 33 177 124", "3 4"},
    {"foo ^3 - -4", "32 33 177 124", "3 -4"},
    {"foo ^16r1F + 2r101 + -16rFF", "32 33 176 34 176 124", "31 5 -255"},
    {"foo ^1073741823 + 1073741824", "32 33 176 124", "1073741823 1073741824"},
    {"foo ^1e3", "32 124", "1000"},
    {"foo ^#foo == #foo", "32 32 198 124", "#foo"},
    // sends: short, special selectors, extended
    {"foo ^self bar", "112 208 124", "#bar"},
    {"foo ^self bar: 1 baz: 2", "112 118 119 240 124", "#bar:baz:"},
    {"foo: x ^x at: 1 put: x", "16 118 16 193 124", ""},
    {"foo: x ^x class", "16 199 124", ""},
    {"foo: x ^x value: 1", "16 118 202 124", ""},
    {"foo ^self a: 1 b: 2 c: 3", "112 118 119 32 131 97 124", "3 #a:b:c:"},
    {"foo ^super foo", "112 133 0 124", "#foo"},
    {"foo ^super + 1", "112 118 133 32 124", "#+"},
    // cascades
    {"foo: x x bar; baz: 1; yourself", "16 136 208 135 136 118 225 135 210 135 120", "#bar #baz: #yourself"},
    {"foo ^super bar; baz", "112 136 133 0 135 133 1 124", "#bar #baz"},
    // inlined conditionals
    {"foo: x ^x ifTrue: [1] ifFalse: [2]", "16 153 118 144 119 124", ""},
    {"foo: x ^x ifFalse: [1] ifTrue: [2]", "16 153 119 144 118 124", ""},
    {"foo: x ^x ifTrue: [1]", "16 153 118 144 115 124", ""},
    {"foo: x ^x ifFalse: [1]", "16 153 115 144 118 124", ""},
    {"foo: x x ifTrue: [self bar]", "16 154 112 208 135 120", "#bar"},
    {"foo: x x ifFalse: [self bar]", "16 168 3 112 208 135 120", "#bar"},
    {"foo: x x ifTrue: [self bar] ifFalse: [self baz]", "16 155 112 208 135 146 112 209 135 120", "#bar #baz"},
    {"foo: x ^x and: [self bar]", "16 154 112 208 144 114 124", "#bar"},
    {"foo: x ^x or: [self bar]", "16 153 113 145 112 208 124", "#bar"},
    {"foo: x x and: [self bar]", "16 154 112 208 135 120", "#bar"},
    {"foo: x x or: [self bar]", "16 168 3 112 208 135 120", "#bar"},
    {"foo: x ^x ifTrue: 1", "16 118 224 124", "#ifTrue:"},  // not a literal block: a real send
    // nil tests
    {"foo: x ^x ifNil: [0]", "16 136 115 198 153 135 117 124", ""},
    {"foo: x ^x ifNotNil: [:y | y]", "16 136 115 198 168 2 105 17 124", ""},
    {"foo: x ^x ifNil: [0] ifNotNil: [:y | 1]", "16 136 115 198 154 135 117 145 105 118 124", ""},
    {"foo: x ^x ifNotNil: [:y | 1] ifNil: [0]", "16 136 115 198 154 135 117 145 105 118 124", ""},
    {"foo: x ^x ifNotNil: [1]", "16 136 115 198 168 2 135 118 124", ""},
    // loops
    {"foo | i | [i < 10] whileTrue: [i := i + 1]", "16 32 178 157 16 118 176 104 163 246 120", "10"},
    {"foo [self bar] whileTrue", "112 208 153 163 251 120", "#bar"},
    {"foo [self bar] whileFalse: [self baz]", "112 208 168 5 112 209 135 163 247 120", "#bar #baz"},
    {"foo ^[self bar] whileTrue", "112 208 153 163 251 115 124", "#bar"},
    {"foo [self bar] repeat", "112 208 135 163 251 120", "#bar"},
    {"foo 1 to: 10 do: [:i | self bar: i]", "118 104 16 32 180 172 10 112 16 225 135 16 118 176 104 163 241 120",
     "10 #bar:"},
    {"foo: n 1 to: n do: [:i | ]", "118 105 16 106 17 18 180 157 17 118 176 105 163 246 120", ""},
    {"foo 10 to: 1 by: -1 do: [:i | self bar]", "32 104 16 118 181 172 9 112 209 135 16 118 177 104 163 242 120",
     "10 #bar"},
    {"foo 3 timesRepeat: [self bar]", "118 104 16 32 180 172 9 112 209 135 16 118 176 104 163 242 120", "3 #bar"},
    {"foo: n n timesRepeat: [self bar]", "118 105 16 106 17 18 180 172 9 112 208 135 17 118 176 105 163 242 120",
     "#bar"},
    {"foo: n 1 to: 10 by: n do: [:i | ]", "118 32 16 137 118 200 164 3 105 115 125 131 97 135 120", "10 #to:by:do:"},
    // blocks: creation, arguments and temporaries in the home frame, returns
    {"foo ^[:x | x]", "137 118 200 164 3 104 16 125 124", ""},
    {"foo ^[:x :y | x]", "137 119 200 164 4 105 104 16 125 124", ""},
    {"foo ^[]", "137 117 200 164 2 115 125 124", ""},
    {"foo #(1) do: [:x | ^x]. ^nil", "32 137 118 200 164 3 104 16 124 203 135 123", "#(1)"},
    {"foo ^[:x | | t | t := x. t]", "137 118 200 164 5 104 16 105 17 125 124", ""},
    {"foo | t | ^[t]", "137 117 200 164 2 16 125 124", ""},
    {"foo ^[:x | [:y | x + y]]", "137 118 200 164 12 104 137 118 200 164 5 105 16 17 176 125 125 124", ""},
    {"foo ^[:a :b :c | a]", "137 32 200 164 5 106 105 104 16 125 124", "3"},
    // brace arrays
    {"foo ^{1. 2}", "64 119 205 136 118 118 193 135 136 119 119 193 135 124", "{Array}"},
    {"foo ^{}", "64 117 205 124", "{Array}"},
    // primitives
    {"foo <primitive: 60> ^nil", "123", ""},
    {"foo <primitive: 'primitiveFoo' module: 'FooPlugin'> ^self bar", "112 209 124", "<FooPlugin primitiveFoo> #bar"},
    {"foo <primitive: 'primitiveFoo'> ^nil", "123", "<nil primitiveFoo>"},
    {"foo | t | <primitive: 71> ^t", "16 124", ""},
};

class BytecodeTable : public ::testing::TestWithParam<Case> {};

TEST_P(BytecodeTable, CompilesToTheHandWorkedBytes) {
  const Case& k = GetParam();
  Compiled c = compile(k.source);
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(bytes(c.record.bytecodes), k.bytecodes) << k.source;
  EXPECT_EQ(literals(c.record), k.literals) << k.source;
}

INSTANTIATE_TEST_SUITE_P(Snippets, BytecodeTable, ::testing::ValuesIn(cases));

TEST(MethodHeader, TrailingLiteralsAreSelectorAndClassBinding) {
  Compiled c = compile("foo: x ^super foo: x", "SubSample");
  ASSERT_TRUE(c.ok) << c.error;
  const std::vector<LiteralRef>& l = c.record.literals;
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[1].value.text, "foo:");
  ASSERT_EQ(l[2].kind, LiteralRefKind::Variable);
  EXPECT_EQ(l[2].binding, findGlobal(fixtureProgram(), "SubSample"));
  EXPECT_EQ(c.record.argumentCount, 1u);
  EXPECT_EQ(c.record.temporaryCount, 1u);
}

TEST(MethodHeader, ClassSideMethodsBindTheMetaclassAndSeeClassSideVariables) {
  Compiled c = compile("count ^instances", "Sample", true);
  ASSERT_TRUE(c.ok) << c.error;
  // Class's ten variables come first; the class-side one follows them.
  EXPECT_EQ(bytes(c.record.bytecodes), "10 124");
  EXPECT_EQ(c.record.primitive, 274u);
  ASSERT_EQ(c.record.literals.back().kind, LiteralRefKind::Variable);
  EXPECT_EQ(c.record.literals.back().binding->valueKind, BindingValue::Metaclass);
  EXPECT_EQ(c.record.literals.back().binding->valueClass, findClass(fixtureProgram(), "Sample"));
}

TEST(MethodHeader, QuickPrimitivesForAccessorsAndConstants) {
  struct {
    const char* source;
    uint32_t primitive;
  } quick[] = {{"foo ^self", 256}, {"foo", 256}, {"foo ^true", 257}, {"foo ^false", 258}, {"foo ^nil", 259},
               {"foo ^-1", 260}, {"foo ^0", 261}, {"foo ^2", 263}, {"foo ^c", 266}, {"foo ^3", 0},
               {"foo: x ^x", 0}, {"foo ^a + 1", 0}, {"foo <primitive: 60> ^a", 60}};
  for (auto& q : quick) {
    Compiled c = compile(q.source);
    ASSERT_TRUE(c.ok) << c.error;
    EXPECT_EQ(c.record.primitive, q.primitive) << q.source;
  }
}

TEST(MethodHeader, LargeContextWhenTemporariesAndStackExceedSixteen) {
  auto temps = [](int n) {
    std::string s = "foo |";
    for (int i = 0; i < n; i++) s += " t" + std::to_string(i);
    return s + " | ^t0";
  };
  Compiled small = compile(temps(15));  // 15 temporaries + 1 pushed = 16
  ASSERT_TRUE(small.ok) << small.error;
  EXPECT_FALSE(small.record.largeContext);
  Compiled large = compile(temps(16));
  ASSERT_TRUE(large.ok) << large.error;
  EXPECT_TRUE(large.record.largeContext);
  EXPECT_EQ(large.record.temporaryCount, 16u);
  // nesting pushes one value more at each level: 17 values deep inside a block, no temporaries
  std::string deep = "foo ^[1";
  for (int i = 2; i <= 17; i++) deep += " + (" + std::to_string(i);
  deep += std::string(16, ')') + "]";
  Compiled block = compile(deep);
  ASSERT_TRUE(block.ok) << block.error;
  EXPECT_TRUE(block.record.largeContext);
  Compiled shallow = compile("foo ^[1 + (2 + 3)]");
  EXPECT_FALSE(shallow.record.largeContext);
}

TEST(MethodHeader, MoreThanEightyContextSlotsIsAnError) {
  std::string deep = "foo ^1";
  for (int i = 2; i <= 81; i++) deep += " + (" + std::to_string(i);
  deep += std::string(80, ')');
  Compiled c = compile(deep);
  EXPECT_FALSE(c.ok);
  EXPECT_NE(c.error.find("test.st:1:1: error: method needs 81 context slots"), std::string::npos) << c.error;
}

// ---- extended forms ------------------------------------------------------------------------

std::string manySends(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += "self m" + std::to_string(i) + ". ";
  return s;
}

// The last n bytecodes.
std::string tail(const Compiled& c, size_t n) {
  const std::vector<uint8_t>& b = c.record.bytecodes;
  return bytes(std::vector<uint8_t>(b.end() - static_cast<long>(std::min(n, b.size())), b.end()));
}

TEST(ExtendedForms, LiteralIndicesBeyondTheShortForms) {
  // 16 selectors occupy literals 0-15; the next send needs 131, then 134 past 31, 132 past 63.
  Compiled c = compile("foo " + manySends(16) + "^self bar");
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(tail(c, 4), "112 131 16 124");
  c = compile("foo " + manySends(40) + "^self bar: 1");
  EXPECT_EQ(tail(c, 5), "112 118 134 104 124");  // (1 << 6) | 40
  c = compile("foo " + manySends(70) + "^self bar: 1");
  EXPECT_EQ(tail(c, 6), "112 118 132 1 70 124");
  c = compile("foo " + manySends(40) + "^#sym");
  EXPECT_EQ(tail(c, 3), "128 168 124");  // push literal 40: 128, 0x80 | 40
  c = compile("foo " + manySends(70) + "^#sym");
  EXPECT_EQ(tail(c, 4), "132 96 70 124");
  c = compile("foo " + manySends(70) + "^Transcript");
  EXPECT_EQ(tail(c, 4), "132 128 70 124");
  c = compile("foo " + manySends(40) + "^Transcript");
  EXPECT_EQ(tail(c, 3), "128 232 124");  // 0xC0 | 40
  c = compile("foo " + manySends(70) + "Transcript := 1");
  EXPECT_EQ(tail(c, 6), "118 132 224 70 135 120");
  c = compile("foo " + manySends(40) + "^super bar");
  EXPECT_EQ(tail(c, 5), "112 132 32 40 124");
  c = compile("foo " + manySends(252) + "^#sym");
  EXPECT_TRUE(c.ok) << c.error;  // 253 literals and the two trailing ones: 255
  c = compile("foo " + manySends(253) + "^#sym");
  EXPECT_FALSE(c.ok);
  EXPECT_NE(c.error.find("too many literals"), std::string::npos) << c.error;
}

TEST(ExtendedForms, TemporariesAndInstanceVariablesBeyondTheShortForms) {
  Compiled c = compile("foo ^v16", "Wide");
  EXPECT_EQ(bytes(c.record.bytecodes), "128 16 124");
  c = compile("foo ^v64", "Wide");
  EXPECT_EQ(bytes(c.record.bytecodes), "132 64 64 124");
  c = compile("foo v8 := nil", "Wide");
  EXPECT_EQ(bytes(c.record.bytecodes), "115 130 8 120");
  c = compile("foo v64 := nil", "Wide");
  EXPECT_EQ(bytes(c.record.bytecodes), "115 132 192 64 120");
  c = compile("foo ^v64 := nil", "Wide");
  EXPECT_EQ(bytes(c.record.bytecodes), "115 132 160 64 124");
  c = compile("foo ^v7 := v9 := nil", "Wide");
  EXPECT_EQ(bytes(c.record.bytecodes), "115 129 9 129 7 124");
  std::string temps = "foo |";
  for (int i = 0; i < 20; i++) temps += " t" + std::to_string(i);
  c = compile(temps + " | t19 := t18. ^t8");
  EXPECT_EQ(bytes(c.record.bytecodes), "128 82 130 83 24 124");
}

// A body of n statements `self bar.`, 3 bytes each.
std::string body(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += "self bar. ";
  return s;
}

TEST(Jumps, EveryWidth) {
  // 1200 bytes of body: the conditional jump needs 126 130 h l, the way back 126 128 h l.
  Compiled c = compile("foo: x x ifTrue: [" + body(400) + "]");
  ASSERT_TRUE(c.ok) << c.error;
  std::string b = bytes(c.record.bytecodes);
  EXPECT_EQ(b.substr(0, 16), "16 126 130 4 176");
  EXPECT_EQ(c.record.bytecodes.size(), 1u + 4 + 1200 + 1);
  c = compile("foo: x x ifFalse: [" + body(400) + "]");
  EXPECT_EQ(bytes(c.record.bytecodes).substr(0, 16), "16 126 129 4 176");
  // a block body of 400 * 3 bytes: the jump over it is 126 128 (128 + 4) 176
  c = compile("foo ^[" + body(400) + "]");
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(bytes(c.record.bytecodes).substr(0, 23), "137 117 200 126 128 132");
  EXPECT_EQ(c.record.bytecodes[6], 176);
  // whileTrue with a 1200-byte body: exit 126 130 (1200 + 4 = 0x4B4), and the way back
  // -(2 + 4 + 1200 + 4) = -1210 = (123 - 128) * 256 + 70
  c = compile("foo [self bar] whileTrue: [" + body(400) + "]");
  ASSERT_TRUE(c.ok) << c.error;
  const std::vector<uint8_t>& w = c.record.bytecodes;
  EXPECT_EQ(bytes({w.begin(), w.begin() + 6}), "112 208 126 130 4 180");
  EXPECT_EQ(tail(c, 5), "126 128 123 70 120");
  // 1020 bytes: with a 2-byte jump back the exit would be 1022 and the loop 1026 > 1024 bytes, so
  // the jump back takes 4, the exit 1024 > 1023 takes 4 too: -(2 + 4 + 1020 + 4) = -1030
  c = compile("foo [self bar] whileTrue: [" + body(340) + "]");
  EXPECT_EQ(tail(c, 5), "126 128 123 250 120");
  // 1017 bytes: -(2 + 2 + 1017 + 2) = -1023 = (160 - 164) * 256 + 1, the exit 1019: 172 + 3, 251
  c = compile("foo [self bar] whileTrue: [" + body(339) + "]");
  EXPECT_EQ(tail(c, 3), "160 1 120");
  EXPECT_EQ(bytes({c.record.bytecodes.begin(), c.record.bytecodes.begin() + 4}), "112 208 175 251");
}

// ---- fused temporary pushes (138-143) ------------------------------------------------------

TEST(FusedPushes, WhereTheMachineCanFuse) {
  Program& p = fixtureProgram();
  p.fuseBytecodes = true;
  struct {
    const char* source;
    const char* bytecodes;
  } fused[] = {
      // push temp 0; push 1; +; pop into temp 0  ->  138 118 176 104
      {"foo | i | i := i + 1", "138 118 176 104 120"},
      // temp + temp, the sum left on the stack
      {"foo: x | y | ^x + y", "138 17 176 124"},
      // temp + literal (32-63)
      {"foo: x ^x + 5", "138 32 176 124"},
      // temp <= literal followed by the long jump if false: the loop head of to:do:
      {"foo 1 to: 10 do: [:i | self bar: i]", "118 104 138 32 180 172 10 112 16 225 135 138 118 176 104 163 241 120"},
      // not fused: 0 and 2 are pushed by 117 and 119, which the fused form would read as 1
      {"foo: x ^x + 2", "16 119 176 124"},
      {"foo: x ^x + 0", "16 117 176 124"},
      // not fused: a subtraction, a short jump after <=, a temporary beyond 5
      {"foo: x ^x - 1", "16 118 177 124"},
      {"foo: x x <= 3 ifTrue: [self bar]", "16 32 180 154 112 209 135 120"},
      {"foo | a b c d e f g | ^g + 1", "22 118 176 124"},
      // temporary 5 is the last that fuses
      {"foo | a b c d e f | ^f + 1", "143 118 176 124"},
      // loop counters take the temporaries after the arguments, so a seventh temporary's loop fuses
      {"foo | a b c d e f | 1 to: 10 do: [:i | a := i]", "118 104 138 32 180 172 8 16 105 138 118 176 104 163 243 120"},
      // the exit jump keeps the long form the fused test reads, also over a short body
      {"foo: n 1 to: n do: [:i | ]", "118 105 16 106 139 18 180 172 6 139 118 176 105 163 245 120"},
      // the inner loop's counter first, then the outer's, then the rest in their order
      {"foo: n | s | 1 to: n do: [:r | 1 to: 10 do: [:i | s := i]]",
       "118 106 16 108 140 20 180 172 21 118 105 139 32 180 172 8 17 107 139 118 176 105 163 243 140 118 176 106 163 230 120"},
      // a counting loop downwards is not fused and keeps its short exit
      {"foo: n | s | 10 to: 1 by: -1 do: [:i | ]", "32 105 17 118 181 157 17 118 177 105 163 246 120"},
  };
  for (auto& f : fused) {
    Compiled c = compile(f.source);
    EXPECT_TRUE(c.ok) << c.error;
    EXPECT_EQ(bytes(c.record.bytecodes), f.bytecodes) << f.source;
  }
  p.fuseBytecodes = false;
}

TEST(Jumps, BeyondTheLongestFormIsAnError) {
  Compiled c = compile("foo: x x ifTrue: [" + body(11000) + "]");  // 33000 bytes to jump over
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.error, "test.st:1:1: error: method too long: a jump spans more than 32767 bytes");
  c = compile("foo: x x ifTrue: [" + body(10900) + "]");  // 32700 bytes still reach
  EXPECT_TRUE(c.ok) << c.error;
}

// ---- errors --------------------------------------------------------------------------------

struct ErrorCase {
  const char* source;
  const char* message;  // expected at the start, after "test.st:"
};

const ErrorCase errorCases[] = {
    {"foo ^zork", "1:6: error: undeclared variable 'zork'"},
    {"foo\n\t^self bar: ", "2:13: error: expression expected"},
    {"foo: x x := 3", "1:8: error: cannot store into argument 'x'"},
    {"foo self := 3", "1:5: error: cannot store into 'self'"},
    {"foo ^[:x | x := 1]", "1:12: error: cannot store into argument 'x'"},
    {"foo ^(1 + 2", "1:12: error: ')' expected"},
    {"foo ^'abc", "1:6: error: unterminated string"},
    {"foo ^#(1 2", "1:11: error: ')' expected to end the literal array"},
    {"foo ^1. ^2", "1:9: error: statement after a return can never run"},
    {"foo <primitive: 'x' modul: 'y'>", "1:21: error: '>' expected to end the pragma"},
    {"foo | a a |", "1:9: error: temporary 'a' declared twice"},
    {"foo ^16r", "1:9: error: digit expected after radix"},
};

class ErrorTable : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorTable, ReportsFileLineAndColumn) {
  Compiled c = compile(GetParam().source);
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.error, std::string("test.st:") + GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Snippets, ErrorTable, ::testing::ValuesIn(errorCases));

}  // namespace
