// The sandbox's name tests with the untrusted directory C:\U\ (file access off): what lies inside
// passes, every way out is refused, byte for byte; and with file access on everything passes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plugins/SecurityPlugin/sandbox.h"
#include "plugins/SecurityPlugin/sandboxPaths.h"

namespace {

const char D[] = "C:\\U\\";

struct NameCase {
  std::string name;
  bool file;       // the file test's answer
  bool directory;  // the directory test's answer
};

// std::string, so that a case may hold a NUL.
const NameCase nameCases[] = {
    // the cases of the rules themselves
    {"C:\\U\\a.txt", true, true},
    {"C:\\U\\sub\\b", true, true},
    {"C:\\U\\", true, true},
    {"C:\\U", false, true},
    {"C:\\U\\new", true, true},
    {"C:\\U\\..\\x", false, false},
    {"C:\\U\\a..b", false, false},
    {"C:\\Ux\\y", false, false},
    {"C:\\Ux", false, false},
    // byte for byte: a parent step at the end, another spelling of the letters
    {"C:\\U\\x\\..", false, false},
    {"c:\\u\\a.txt", false, false},
    {"c:\\u", false, false},
    // other ways out
    {"C:\\U/../x", false, false},
    {"C:\\U\\a/../../x", false, false},
    {"C:\\U/x", false, false},
    {"C:x", false, false},
    {"C:\\", false, false},
    {"", false, false},  // the drive list
    {"\\\\?\\C:\\U\\a", false, false},
    {"\\\\.\\C:\\U\\a", false, false},
    {"\\\\localhost\\C$\\U\\a", false, false},
    {"C:\\PROG~FBU", false, false},
    {"C:\\U\\PROG~FBU", true, true},  // a short name inside the directory stays inside
    // devices the system opens whatever directory names them
    {"C:\\U\\CON", false, false},
    {"C:\\U\\nul", false, false},
    {"C:\\U\\NUL.", false, false},
    {"C:\\U\\nul.txt", false, false},
    {"C:\\U\\Aux .txt", false, false},
    {"C:\\U\\PRN   ", false, false},
    {"C:\\U\\COM1", false, false},
    {"C:\\U\\com9.tar.gz", false, false},
    {"C:\\U\\COM1:", false, false},
    {"C:\\U\\LPT1", false, false},
    {"C:\\U\\sub/lpt3", false, false},
    {"C:\\U\\sub\\CONIN$", false, false},
    {"C:\\U\\conout$.log", false, false},
    {"C:\\U\\COM\xC2\xB9", false, false},
    {"C:\\U\\COM10", true, true},
    {"C:\\U\\COM0", true, true},
    {"C:\\U\\LPT", true, true},
    {"C:\\U\\NULL", true, true},
    {"C:\\U\\CONSOLE.txt", true, true},
    {"C:\\U\\xNUL", true, true},
    {"C:\\U\\CON\\x", true, true},  // only the last component names a device
    // a NUL inside: judged as the system would open it, up to the NUL
    {std::string("C:\\U\\a.txt\0/../../x", 19), true, true},
    {std::string("C:\\X\0C:\\U\\a", 11), false, false},
    {std::string("C:\\U\\nul\0.x", 11), false, false},
};

TEST(SandboxPaths, FileAndDirectoryTestsWithFileAccessOff) {
  for (const NameCase& c : nameCases) {
    int32_t n = static_cast<int32_t>(c.name.size());
    EXPECT_EQ(c.file, sandboxFileNameAllowed(D, c.name.data(), n)) << "file " << c.name;
    EXPECT_EQ(c.directory, sandboxDirectoryNameAllowed(D, c.name.data(), n)) << "directory " << c.name;
  }
}

// 259 bytes are judged; a 260-byte name is refused, even where a shortened copy would pass.
TEST(SandboxPaths, NamesOfMoreThan259BytesAreRefused) {
  for (int length : {258, 259, 260, 261, 1000}) {
    std::string name = std::string(D) + std::string(static_cast<size_t>(length) - std::strlen(D), 'x');
    bool judged = length <= sandboxNameLimit;
    int32_t n = static_cast<int32_t>(name.size());
    EXPECT_EQ(judged, sandboxFileNameAllowed(D, name.data(), n)) << length;
    EXPECT_EQ(judged, sandboxDirectoryNameAllowed(D, name.data(), n)) << length;
  }
  EXPECT_FALSE(sandboxFileNameAllowed(D, "C:\\U\\a", -1));
  EXPECT_FALSE(sandboxFileNameAllowed(D, nullptr, 0));
}

// The module's view: the switch first, then the tests against the untrusted directory.
TEST(SandboxPaths, WithFileAccessOnEveryNamePasses) {
  char saved[sandboxDirectoryBytes];
  std::strcpy(saved, untrustedUserDirectory);
  std::strcpy(untrustedUserDirectory, D);
  std::string longName = std::string(D) + std::string(400, 'y') + "\\..\\..\\z";
  ASSERT_EQ(1, allowFileAccess);
  for (const NameCase& c : nameCases) {
    int32_t n = static_cast<int32_t>(c.name.size());
    EXPECT_TRUE(sandboxAllowsFile(c.name.data(), n)) << c.name;
    EXPECT_TRUE(sandboxAllowsDirectory(c.name.data(), n)) << c.name;
  }
  EXPECT_TRUE(sandboxAllowsFile(longName.data(), static_cast<int32_t>(longName.size())));
  allowFileAccess = 0;
  for (const NameCase& c : nameCases) {
    int32_t n = static_cast<int32_t>(c.name.size());
    EXPECT_EQ(c.file, sandboxAllowsFile(c.name.data(), n)) << c.name;
    EXPECT_EQ(c.directory, sandboxAllowsDirectory(c.name.data(), n)) << c.name;
  }
  EXPECT_FALSE(sandboxAllowsFile(longName.data(), static_cast<int32_t>(longName.size())));
  allowFileAccess = 1;
  std::strcpy(untrustedUserDirectory, saved);
}

}  // namespace
