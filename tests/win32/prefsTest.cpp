// The preferences file beside the executable: its name, the integer keys with their defaults, and
// the "ImageFile" key, relative to the executable's directory unless it is an absolute path.
#include <cstring>
#include "win32TestSupport.h"

using win32test::ScratchDirectory;

namespace {

class Preferences : public ::testing::Test {
 protected:
  void SetUp() override {
    std::strcpy(vmPath, (scratch.path() + "Pemrax.exe").c_str());
    imageName[0] = 0;
  }
  void TearDown() override {
    imageName[0] = vmPath[0] = iniFileName[0] = 0;
    fDeferUpdate = 1, fShowConsole = 0, fEnableAltF4Quit = 1, fUseOpenGL = 0, fCaseSensitiveFileMode = 0;
  }
  void writeIni(const std::string& text) {
    scratch.write("Pemrax.ini", std::vector<uint8_t>(text.begin(), text.end()));
  }
  ScratchDirectory scratch;
};

TEST_F(Preferences, IntegerKeysOverTheirDefaults) {
  writeIni("[Global]\r\nDeferUpdate=0\r\nShowConsole=1\r\nEnableAltF4Quit=0\r\nB3DXUsesOpenGL=1\r\n");
  loadPreferences();
  EXPECT_EQ(std::string(iniFileName), scratch.path() + "Pemrax.ini");
  EXPECT_EQ(fDeferUpdate, 0);
  EXPECT_EQ(fShowConsole, 1);
  EXPECT_EQ(fEnableAltF4Quit, 0);
  EXPECT_EQ(fUseOpenGL, 1);
  EXPECT_EQ(fDynamicConsole, 1);  // missing keys keep their defaults
  EXPECT_EQ(fCaseSensitiveFileMode, 0);
  EXPECT_EQ(imageName[0], 0);
}

TEST_F(Preferences, NoFileGivesTheDefaults) {
  loadPreferences();
  EXPECT_EQ(fDeferUpdate, 1);
  EXPECT_EQ(fShowConsole, 0);
  EXPECT_EQ(fEnableF2Menu, 1);
  EXPECT_EQ(imageName[0], 0);
  EXPECT_EQ(windowTitle[0], 0);
}

TEST_F(Preferences, TheImageFileRelativeToTheExecutable) {
  struct Case {
    const char* value;
    std::string imageName;
  } cases[] = {
      {"images\\my.image", scratch.path() + "images\\my.image"},
      {"my.image", scratch.path() + "my.image"},
      {"C:\\x.image", "C:\\x.image"},
      {"\\\\server\\share\\x.image", "\\\\server\\share\\x.image"},
      {"gr\xC3\xBC\xC3\x9F" "e.image", scratch.path() + "gr\xC3\xBC\xC3\x9F" "e.image"},
  };
  for (const Case& c : cases) {
    std::wstring ini = win32test::wideOf(scratch.path() + "Pemrax.ini");
    WritePrivateProfileStringW(L"Global", L"ImageFile", win32test::wideOf(c.value).c_str(), ini.c_str());
    imageName[0] = 0;
    loadPreferences();
    EXPECT_EQ(std::string(imageName), c.imageName) << c.value;
  }
  // Too long to fit beside the directory: not cut into the name of some other file.
  std::string tooLong(hostNameBytes, 'x');
  writeIni("[Global]\r\nImageFile=" + tooLong + "\r\n");
  imageName[0] = 0;
  loadPreferences();
  EXPECT_EQ(imageName[0], 0);
}

TEST_F(Preferences, WindowTitleAndStrings) {
  writeIni("[Global]\r\nWindowTitle=My Pemrax\r\nSplashTime=250\r\n");
  loadPreferences();
  EXPECT_STREQ(windowTitle, "My Pemrax");
  EXPECT_EQ(preferenceInt("SplashTime", 1000), 250);
  EXPECT_EQ(preferenceInt("Missing", 17), 17);
  char value[32];
  preferenceString("SplashScreen", "Splash.bmp", value, sizeof value);
  EXPECT_STREQ(value, "Splash.bmp");
}

}  // namespace
