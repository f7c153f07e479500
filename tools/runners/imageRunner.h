// Running an image on the headless host until it quits, and reading the tool result it leaves
// in special object 59: an Array {aString, exitCode}.
#pragma once
#include <string>

// Loads `imagePath` and runs it; never returns. `arguments` are the image's own (after its name).
// When the image quits, the tool result's string is printed to stdout and its code is the exit
// status (0 without a tool result); `atExit` runs first when given.
[[noreturn]] void runImage(const std::string& imagePath, int argumentCount, const char* const* arguments,
                           void (*atExit)(void));
