// The exception filter's choices on records made here (the Pemrax.exe tests make real faults):
// floating-point faults resume with the masks set in the saved context, the filter it replaced is
// asked next, and the report of a machine without an image still has every section.
#include <cstring>
#include "pmWin32Crash.h"
#include "pmWin32SystemReports.h"
#include "win32TestSupport.h"

using win32test::ScratchDirectory;
using win32test::readFile;

namespace {

// Counts the calls that reach previousFilter. SetUp puts it back to 0, but previousAnswer keeps
// its last value, so a test that gets this far sets the answer first.
int previousCalls;
LONG previousAnswer;
LONG WINAPI previousFilter(EXCEPTION_POINTERS*) {
  previousCalls++;
  return previousAnswer;
}

// Puts the VM's filter on top of previousFilter and hands it a record and context built by the
// test, so no real fault is raised. previousFilter has to be set before installExceptionFilter,
// since the filter in force at that moment is the one asked next. Record and context start as
// zeros.
class Filter : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = SetUnhandledExceptionFilter(previousFilter);
    installExceptionFilter();
    previousCalls = 0;
    std::memset(&record, 0, sizeof record);
    std::memset(&context, 0, sizeof context);
    pointers.ExceptionRecord = &record;
    pointers.ContextRecord = &context;
  }
  void TearDown() override {
    removeExceptionFilter();
    SetUnhandledExceptionFilter(saved);
  }
  LPTOP_LEVEL_EXCEPTION_FILTER saved;
  EXCEPTION_RECORD record;
  CONTEXT context;
  EXCEPTION_POINTERS pointers;
};

// MXCSR lies 24 bytes into the FXSAVE image that ExtendedRegisters holds; memcpy reads it from the
// byte array without alignment or aliasing trouble.
uint32_t mxcsrOf(const CONTEXT& c) {
  uint32_t mxcsr;
  std::memcpy(&mxcsr, c.ExtendedRegisters + 24, sizeof mxcsr);
  return mxcsr;
}

TEST_F(Filter, FloatingPointFaultsResumeMasked) {
  const DWORD codes[] = {0xC000008D, 0xC000008E, 0xC000008F, 0xC0000090, 0xC0000091, 0xC0000092, 0xC0000093,
                         0xC00002B4, 0xC00002B5};
  for (DWORD code : codes) {
    record.ExceptionCode = code;
    context.ContextFlags = CONTEXT_FULL | CONTEXT_FLOATING_POINT | CONTEXT_EXTENDED_REGISTERS;
    // Bits 0 to 5 of the x87 control word are the exception masks: 0x027B has bit 2 clear, and
    // setting them all gives 0x027F, the other bits unchanged. The status word loses its low 16
    // bits, because an exception still pending there would fault again at a later x87 instruction.
    // In MXCSR the masks are bits 7 to 12 and the flags bits 0 to 5, so 0x1D84 becomes 0x1F80.
    context.FloatSave.ControlWord = 0xFFFF027B;  // zero-divide unmasked
    context.FloatSave.StatusWord = 0xFFFF80A4;   // busy, summary, zero-divide pending
    uint32_t mxcsr = 0x1D84;                     // zero-divide unmasked, its flag set
    std::memcpy(context.ExtendedRegisters + 24, &mxcsr, sizeof mxcsr);
    std::memcpy(context.ExtendedRegisters, "\x7B\x02\xA4\x80", 4);  // the x87 words of the FXSAVE image
    EXPECT_EQ(vmExceptionFilter(&pointers), EXCEPTION_CONTINUE_EXECUTION) << std::hex << code;
    EXPECT_EQ(context.FloatSave.ControlWord, 0xFFFF027Fu);
    EXPECT_EQ(context.FloatSave.StatusWord, 0xFFFF0000u);
    EXPECT_EQ(mxcsrOf(context), 0x1F80u);
    EXPECT_EQ(std::memcmp(context.ExtendedRegisters, "\x7F\x02\x00\x00", 4), 0);
  }
  EXPECT_EQ(previousCalls, 0);
}

// On x86 CONTEXT_FULL covers neither the floating-point nor the extended registers, so the fault
// still resumes but 0x027B and the zeroed MXCSR must stay as they are.
TEST_F(Filter, OnlyTheStateTheContextHoldsIsChanged) {
  record.ExceptionCode = 0xC00002B5;
  context.ContextFlags = CONTEXT_FULL;
  context.FloatSave.ControlWord = 0x027B;
  EXPECT_EQ(vmExceptionFilter(&pointers), EXCEPTION_CONTINUE_EXECUTION);
  EXPECT_EQ(context.FloatSave.ControlWord, 0x027Bu);
  EXPECT_EQ(mxcsrOf(context), 0u);
}

TEST_F(Filter, ThePreviousFilterMayResumeAnyOtherFault) {
  record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  previousAnswer = EXCEPTION_CONTINUE_EXECUTION;
  EXPECT_EQ(vmExceptionFilter(&pointers), EXCEPTION_CONTINUE_EXECUTION);
  EXPECT_EQ(previousCalls, 1);
}

// Without an image: no bytecode to read, no stack to print, but every section in its place.
TEST_F(Filter, OtherwiseTheReportIsWrittenBesideTheExecutable) {
  ScratchDirectory scratch;
  std::strcpy(vmDirectory, scratch.path().c_str());
  fHeadless = 1;
  gatherSystemReports();
  record.ExceptionCode = 0xE0001234;
  record.ExceptionAddress = reinterpret_cast<void*>(0x00401234);
  context.ContextFlags = CONTEXT_FULL;
  context.Eip = 0x00401234;
  context.Eax = 0xA1B2C3D4;
  previousAnswer = EXCEPTION_CONTINUE_SEARCH;
  EXPECT_EQ(vmExceptionFilter(&pointers), EXCEPTION_EXECUTE_HANDLER);
  EXPECT_EQ(previousCalls, 1);
  // Setting a filter returns the one in force, so getting previousFilter back shows that the VM's
  // filter is already gone.
  EXPECT_EQ(SetUnhandledExceptionFilter(previousFilter), previousFilter);  // the report removed the filter
  std::string report = readFile(scratch.path() + "crash.dmp");
  std::string text;  // a test program's files are in text mode
  for (size_t i = 0; i < report.size(); i++)
    if (!(report[i] == '\r' && i + 1 < report.size() && report[i + 1] == '\n')) text += report[i];
  report = text;
  // Each search starts where the last match ended, so the sections must come in this order. Text
  // between them is allowed, but none may follow the last.
  size_t at = 0;
  for (const char* section : {"---------------------------------------------------------------------\n",
                              "\nException code: E0001234\nException addr: 00401234\nEAX:A1B2C3D4\tEBX:00000000",
                              "EIP:00401234\tEFL:00000000\nFP Control: 00000000\n", "\nHardware information: \n",
                              "\nOperating System: ", "\nDisplay Information: \n", "\nVM Version: Pemrax ",
                              "\nCurrent byte code: -1\nPrimitive index: 0\n\nLoaded plugins:\n",
                              "\n\nStack dump:\n\n\n"}) {
    size_t found = report.find(section, at);
    ASSERT_NE(found, std::string::npos) << section << " after " << at << " in\n" << report;
    at = found + std::strlen(section);
  }
  EXPECT_EQ(at, report.size());
  EXPECT_EQ(report.find("Access violation"), std::string::npos);
  vmDirectory[0] = 0;
}

// The directory does not exist, so the report cannot be created in it. The filter must still
// answer EXCEPTION_EXECUTE_HANDLER and must not make the directory.
TEST_F(Filter, AReportThatCannotBeOpenedIsSkipped) {
  ScratchDirectory scratch;
  std::strcpy(vmDirectory, (scratch.path() + "missing\\").c_str());
  fHeadless = 1;
  record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  previousAnswer = EXCEPTION_CONTINUE_SEARCH;
  EXPECT_EQ(vmExceptionFilter(&pointers), EXCEPTION_EXECUTE_HANDLER);
  EXPECT_EQ(GetFileAttributesW(win32test::wideOf(scratch.path() + "missing").c_str()), INVALID_FILE_ATTRIBUTES);
  vmDirectory[0] = 0;
}

}  // namespace
