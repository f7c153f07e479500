// The log: every text to stdout and the "-log:" file, texts of several threads kept whole, and the
// message boxes that a headless machine logs instead of showing.
#include <cstring>
#include <thread>
#include "win32TestSupport.h"

using win32test::ScratchDirectory;
using win32test::readFile;

namespace {

// Each test logs into its own scratch directory, under a name with a space in it. SetUp copies the
// path unchecked, so it must fit in name together with the ten characters of "vm log.txt" and the
// NUL.
class Log : public ::testing::Test {
 protected:
  void SetUp() override {
    std::strcpy(name, (scratch.path() + "vm log.txt").c_str());
    logFileName = name;
    fHeadless = 1;
  }
  void TearDown() override { resetCommandLine(); }
  ScratchDirectory scratch;
  char name[hostNameBytes + 1];
};

TEST_F(Log, EveryTextIsAppendedToTheLogFile) {
  vmPrintf("one %d\n", 1);
  vmPrintf("%s", "two ");
  vmFprintf(stderr, "three %s\n", "3");
  // Text for stderr lands in the log as well, in call order. No line break is added after "two ",
  // so the next text continues that line.
  EXPECT_EQ(readFile(name), "one 1\r\ntwo three 3\r\n");  // a text-mode file
  std::string big(10000, 'b');
  vmPrintf("%s|\n", big.c_str());  // longer than the shared buffer: still whole
  EXPECT_EQ(readFile(name), "one 1\r\ntwo three 3\r\n" + big + "|\r\n");
}

TEST_F(Log, OtherStreamsGetOnlyTheirText) {
  std::string other = scratch.path() + "other.txt";
  FILE* f = _wfopen(win32test::wideOf(other).c_str(), L"wb");
  ASSERT_NE(f, nullptr);
  vmFprintf(f, "to the file %d", 7);
  std::fclose(f);
  EXPECT_EQ(readFile(other), "to the file 7");
  // This is readFile's answer for a file it cannot open: the log was not even created.
  EXPECT_EQ(readFile(name), "<none>");
}

TEST_F(Log, TextsOfSeveralThreadsStayWhole) {
  auto writer = [](char letter) {
    std::string line(200, letter);
    for (int i = 0; i < 100; i++) vmPrintf("%s\n", line.c_str());
  };
  std::thread a(writer, 'a'), b(writer, 'b'), c(writer, 'c');
  a.join(), b.join(), c.join();
  std::string log = readFile(name);
  size_t lines = 0;
  // An intact line is 200 equal letters and \r\n, so at advances by 202 bytes, and three writers
  // of 100 lines give 300. Text of another thread in between would show as mixed letters or a
  // wrong length.
  for (size_t at = 0; at < log.size(); lines++) {
    size_t end = log.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    std::string line = log.substr(at, end - at);
    EXPECT_EQ(line, std::string(200, line[0]));
    at = end + 2;
  }
  EXPECT_EQ(lines, 300u);
}

TEST_F(Log, HeadlessMessageBoxesAreLoggedAndGiveUp) {
  EXPECT_EQ(messageBoxPrintf(MB_ABORTRETRYIGNORE, "Pemrax Warning", "problem %d", 5), IDABORT);
  EXPECT_EQ(messageBoxPrintf(MB_YESNO, "Q", "really?"), IDNO);
  EXPECT_EQ(messageBoxPrintf(MB_OK | MB_ICONERROR, "VM Error:", "Unable to commit memory (%d bytes requested)", 8),
            IDOK);
  EXPECT_EQ(readFile(name),
            "Pemrax Warning problem 5\r\nQ really?\r\nVM Error: Unable to commit memory (8 bytes requested)\r\n");
}

TEST_F(Log, LastErrorWithTheSystemsText) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  printLastError("Opening");
  std::string log = readFile(name);
  // A search from position 0 can match only at the very start, so this tests the prefix.
  EXPECT_EQ(log.rfind("Opening (2) -- ", 0), 0u) << log;
  EXPECT_GT(log.size(), std::strlen("Opening (2) -- \r\n"));  // the system's words for error 2
}

TEST_F(Log, ARelativeLogNameKeepsNamingTheFileOfTheStart) {
  resetCommandLine();
  char line[] = "pemrax -log: relative.log";
  ASSERT_TRUE(parseCommandLine(line));
  // Must run while the scratch directory is still current, because the relative name is resolved
  // against it.
  makeLogFileNameAbsolute();
  EXPECT_EQ(std::string(logFileName), scratch.path() + "relative.log");
  SetCurrentDirectoryW(L"C:\\");
  vmPrintf("still here\n");
  SetCurrentDirectoryW(win32test::wideOf(scratch.path()).c_str());
  EXPECT_EQ(readFile("relative.log"), "still here\r\n");
}

}  // namespace
