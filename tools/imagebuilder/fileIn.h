// Reading fileIns: the chunk format ("!"-terminated, "!!" for "!"), and what each chunk means:
// a class definition, class-side instance variables, a method group, or a bare expression.
#pragma once
#include <string>
#include <vector>
#include "program.h"

namespace ib {

// The globals every image has before any file is read (Smalltalk, Processor).
void declareStandardGlobals(Program& program);
// Reads one file's text into the program (classes are defined at once, methods parsed and kept).
bool fileInText(Program& program, const std::string& fileName, const std::string& contents);
bool fileInFile(Program& program, const std::string& path);
// `Smalltalk at: #Name put: ...` statements of a doIt declare the global Name for the methods.
void declareGlobalsAssignedIn(Program& program, const MethodNode& doIt);
// The chunks of a text: the texts with "!!" undone and the file offsets of their characters.
std::vector<SourceText> splitChunks(const std::string& fileName, const std::string& contents);

}  // namespace ib
