// The Windows image-file functions beyond what both hosts share: the name's length limit, the
// refusal of a spelling that differs in case from the disk's (when that preference is on), and a
// failing read, which asks the user unless the machine is headless.
#include <cstring>
#include "primitives.h"
#include "win32TestSupport.h"

using win32test::ScratchDirectory;
using win32test::imageBytes;
using win32test::readFile;

namespace {

TEST(Win32ImageFile, NamesUpToTwoHundredAndFiftyNineUnits) {
  ScratchDirectory scratch;
  std::string directory = scratch.path();
  // The limit counts the terminator: 259 characters open, 260 do not (and fail the primitive).
  std::string fits = directory + std::string(259 - directory.size() - 6, 'n') + ".image";
  std::string tooLong = directory + std::string(260 - directory.size() - 6, 'n') + ".image";
  ASSERT_EQ(fits.size(), 259u);
  primitiveSuccess = 1;
  sqImageFile f = ioImageFileOpen(fits.c_str(), "wb");
  EXPECT_NE(f, 0u);
  if (f) ioImageFileClose(f);
  EXPECT_EQ(primitiveSuccess, 1);
  EXPECT_EQ(ioImageFileOpen(tooLong.c_str(), "wb"), 0u);
  EXPECT_EQ(primitiveSuccess, 0);
  primitiveSuccess = 1;
}

TEST(Win32ImageFile, ASpellingThatDiffersInCaseIsRefusedWhenAsked) {
  ScratchDirectory scratch;
  scratch.makeDirectory("Sub");
  scratch.write("Sub\\Old.image", imageBytes(6502, false, false, 64));
  std::string exact = scratch.path() + "Sub\\Old.image", other = scratch.path() + "sub\\old.image";
  std::string fresh = scratch.path() + "Sub\\NewDir\\x.image";
  struct Case {
    int caseSensitive;
    const std::string& name;
    bool opens;
  } cases[] = {
      {0, other, true},  // off: the file system's own rules
      {1, exact, true},
      {1, other, false},
      {1, scratch.path() + "Sub\\old.image", false},
  };
  for (const Case& c : cases) {
    fCaseSensitiveFileMode = c.caseSensitive;
    sqImageFile f = ioImageFileOpen(c.name.c_str(), "rb");
    EXPECT_EQ(f != 0, c.opens) << c.name << " case-sensitive " << c.caseSensitive;
    if (f) ioImageFileClose(f);
  }
  fCaseSensitiveFileMode = 1;
  wchar_t wide[hostNameBytes + 1];
  ASSERT_TRUE(utf8ToWidePath(fresh.c_str(), wide));
  EXPECT_EQ(hasCaseSensitiveDuplicate(wide), 0);  // its first missing part is new: nothing to compare
  EXPECT_EQ(hasCaseSensitiveDuplicate(L"relative\\path"), 0);  // an unknown root is let through
  fCaseSensitiveFileMode = 0;
}

TEST(Win32ImageFile, AFailingReadIsLoggedHeadlessAndAnswersWhatArrived) {
  ScratchDirectory scratch;
  scratch.write("x.image", imageBytes(6502, false, false, 64));
  char log[hostNameBytes + 1];
  std::strcpy(log, (scratch.path() + "read.log").c_str());
  logFileName = log;
  fHeadless = 1;
  // Opened for writing only: every read fails.
  HANDLE h = CreateFileW(win32test::wideOf(scratch.path() + "x.image").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buffer[64];
  sqImageFile f = reinterpret_cast<uintptr_t>(h) + 1;
  EXPECT_EQ(ioImageFileRead(buffer, 4, 16, f), 0u);
  CloseHandle(h);
  EXPECT_EQ(readFile(log), "Pemrax Warning Image file read problem (0 out of 64 bytes read)\r\n");
  resetCommandLine();
}

}  // namespace
