// Hand-assembled programs for the interpreter tests: on top of the primitive tests' small heap,
// Symbols, method dictionaries laid out as the lookup probes them, compiled methods from literal
// and byte lists, the special selectors, and a runner that starts a method and comes back when it
// quits (primitive 113) or the machine stops with a fatal error.
#pragma once
#include <string>
#include <vector>
#include "../unit/primitiveTestHeap.h"
#include "sends.h"

namespace interptest {

using primtest::classes;
using primtest::si;

struct World {
  oop testClass;     // Object subclass with two instance variables
  oop quitMethod;    // Object>>quit, primitive 113: ends a run with the receiver as its result
};
extern World world;

// A fresh heap with Object>>quit and the special selectors (the previous heap is thrown away).
void buildWorld();

oop symbol(const std::string& name);  // the same Symbol for the same name within one heap
void setIdentityHash(oop object, usqInt hash);

struct MethodSpec {
  std::vector<oop> literals;
  std::vector<uint8_t> bytes;
  uint32_t args = 0;
  uint32_t temps = 0;  // arguments included; 0 means "as many as the arguments"
  uint32_t primitive = 0;
  bool large = false;
};
oop makeMethod(const MethodSpec& spec);
// Install method under selector in cls (a dictionary of 32 key slots is made on first use).
void define(oop cls, const std::string& selector, oop method);
oop defineMethod(oop cls, const std::string& selector, const MethodSpec& spec);
oop newClass(oop superclass, uint32_t fixedSlots, const char* name);

struct RunResult {
  int exitStatus;   // 0 after quit, -1 after a fatal error
  oop result;       // the receiver of the quit send
  std::string output;  // what the machine printed
};
// Run method on rcvr (temporaries nil) until it quits.
RunResult run(oop rcvr, oop method);
// Run bytes with literals on rcvr: the bytes must leave the result on the stack; a send of #quit
// is appended.
RunResult runBytes(oop rcvr, std::vector<uint8_t> bytes, std::vector<oop> literals = {}, uint32_t temps = 0);

// Bytecodes, for readability of the programs.
namespace bc {
constexpr uint8_t pushTemp(int i) { return static_cast<uint8_t>(16 + i); }
constexpr uint8_t pushLiteral(int i) { return static_cast<uint8_t>(32 + i); }
constexpr uint8_t popIntoTemp(int i) { return static_cast<uint8_t>(104 + i); }
constexpr uint8_t pushReceiverVar(int i) { return static_cast<uint8_t>(i); }
constexpr uint8_t send0(int literal) { return static_cast<uint8_t>(208 + literal); }
constexpr uint8_t send1(int literal) { return static_cast<uint8_t>(224 + literal); }
constexpr uint8_t send2(int literal) { return static_cast<uint8_t>(240 + literal); }
constexpr uint8_t pushSelf = 112, pushTrue = 113, pushFalse = 114, pushNil = 115;
constexpr uint8_t pushMinusOne = 116, pushZero = 117, pushOne = 118, pushTwo = 119;
constexpr uint8_t returnSelf = 120, returnTrue = 121, returnFalse = 122, returnNil = 123;
constexpr uint8_t returnTop = 124, blockReturnTop = 125, pop = 135, dup = 136, thisContext = 137;
constexpr uint8_t add = 176, subtract = 177, less = 178, greater = 179, lessOrEqual = 180;
constexpr uint8_t multiply = 184, divide = 185, modulo = 186, floorDivide = 189, at = 192, atPut = 193;
constexpr uint8_t identical = 198, classOf = 199, blockCopy = 200, value = 201, valueWith = 202;
}  // namespace bc

}  // namespace interptest
