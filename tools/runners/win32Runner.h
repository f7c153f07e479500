// Running an image through Pemrax.exe under Wine instead of the headless host: the same answer
// (the tool result's text on stdout, its code as the status) from the Windows machine.
#pragma once
#include <string>

// Pemrax.exe is $PEMRAX_WIN32_EXE or build/win32/Pemrax.exe of the source tree; Wine is started
// through $PEMRAX_WINE or the tree's cmake/wine-run.sh (which prepares the test prefix). Answers
// the exit status of Pemrax.exe, or 2 when it could not be started. A memory size given (decimal
// megabytes) is passed on as -memory:.
int runImageOnWin32(const std::string& imagePath, const std::string& memoryMegabytes = std::string());
