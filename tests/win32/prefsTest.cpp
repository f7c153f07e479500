// The preferences file beside the executable: its name, the integer keys with their defaults, and
// the "ImageFile" key, relative to the executable's directory unless it is an absolute path.
#include <cstring>
#include "platforms/win32/plugins/SecurityPlugin/pmWin32Security.h"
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

namespace {

class PreferenceFile : public Preferences {
 protected:
  void writeBytes(const std::string& bytes) { writeIni(bytes); }
  std::string fileBytes() { return win32test::readFile(scratch.path() + "Pemrax.ini"); }
};

// Values come as written: UTF-8 as it is, other bytes from the ANSI code page, a file with a
// byte-order mark as the system decodes it.
TEST_F(PreferenceFile, ValuesArriveAsUtf8) {
  if (GetACP() != 1252) GTEST_SKIP() << "the ANSI code page is " << GetACP();
  const std::string utf8 = "gr\xC3\xBC\xC3\x9F" "e-\xC5\x8D.image";  // grüße-ō.image
  struct Case {
    const char* what;
    std::string file;
    std::string imageFile;
  } cases[] = {
      {"UTF-8 without a mark", "[Global]\r\nImageFile=" + utf8 + "\r\n", utf8},
      {"UTF-8 with a mark", "\xEF\xBB\xBF[Global]\r\nImageFile=" + utf8 + "\r\n", utf8},
      {"code page 1252", "[Global]\r\nImageFile=gr\xFC\xDF" "e.image\r\n", "gr\xC3\xBC\xC3\x9F" "e.image"},
      {"a value that is no UTF-8 by one byte", "[Global]\r\nImageFile=a\xC3(.image\r\n", "a\xC3\x83(.image"},
  };
  for (const Case& c : cases) {
    writeBytes(c.file);
    imageName[0] = 0;
    loadPreferences();
    EXPECT_EQ(std::string(imageName), scratch.path() + c.imageFile) << c.what;
  }
  char value[hostNameBytes + 1] = "untouched";
  EXPECT_FALSE(preferenceSectionString("Security", "UserDirectory", value, sizeof value));
  EXPECT_STREQ(value, "untouched");
  writeBytes("[Security]\r\nUserDirectory=C:\\s\xC3\xA9\r\nSecureDirectory=\r\n");
  EXPECT_TRUE(preferenceSectionString("Security", "UserDirectory", value, sizeof value));
  EXPECT_STREQ(value, "C:\\s\xC3\xA9");
  EXPECT_TRUE(preferenceSectionString("Security", "SecureDirectory", value, sizeof value));  // present, empty
  EXPECT_STREQ(value, "");
  EXPECT_FALSE(preferenceSectionString("Security", "UserDirectory", value, 4)) << "does not fit";
}

// The menu writes back the eleven stored keys; every other byte of the file stays as it was.
TEST_F(PreferenceFile, WritingBackKeepsEveryOtherLine) {
  const std::string kept = "; gr\xC3\xBC\xC3\x9F" "e \x8D\x81\r\n[Global]\r\nImageFile=gr\xC3\xBC\xC3\x9F" "e-\xC5\x8D.image\r\n"
                           "EnableAltF4Quit=0\r\nWindowTitle=T\xC3\xA9st\r\n";
  writeBytes(kept + "DeferUpdate=0\r\n[Security]\r\nUserDirectory=C:\\U\r\n");
  loadPreferences();
  ASSERT_EQ(fDeferUpdate, 0);
  refreshMenuChecks();
  std::string after = fileBytes();
  EXPECT_EQ(0u, after.find(kept)) << after;
  EXPECT_NE(std::string::npos, after.find("DeferUpdate=0\r\n"));
  EXPECT_NE(std::string::npos, after.find("[Security]\r\nUserDirectory=C:\\U\r\n"));
  for (const char* key : {"ShowConsole=0", "DynamicConsole=1", "ReduceCPUUsage=1", "ReduceCPUInBackground=0",
                          "1ButtonMouse=0", "3ButtonMouse=0", "PriorityBoost=1", "UseDirectSound=1", "B3DXUsesOpenGL=0",
                          "CaseSensitiveFileMode=0"})
    EXPECT_NE(std::string::npos, after.find(std::string("\r\n") + key + "\r\n")) << key;
  EXPECT_EQ(std::string::npos, after.find("EnableF2Menu")) << "never written";
  EXPECT_EQ(after.find("EnableAltF4Quit"), after.rfind("EnableAltF4Quit"));
}

// The menu in the system menu of the main window, as the preferences are laid out: every group,
// separator, entry and command number in order; a command toggles its preference, its check
// mark and the file.
class PreferencesMenu : public PreferenceFile {
 protected:
  void SetUp() override {
    PreferenceFile::SetUp();
    hInstance = GetModuleHandleW(nullptr);
    if (!stWindow && !GetEnvironmentVariableA("DISPLAY", nullptr, 0)) GTEST_SKIP() << "no X display for a window";
    if (!stWindow) createMainWindow();
    ASSERT_TRUE(stWindow);
  }
};

std::string textOf(HMENU menu, int position) {
  wchar_t text[128] = {};
  GetMenuStringW(menu, static_cast<UINT>(position), text, 128, MF_BYPOSITION);
  return win32test::utf8Of(text);
}

// One line per item: "-" for a separator, "text=command" for an entry, "text>" then the items of a
// popup indented by two spaces.
std::string describe(HMENU menu, const std::string& indent) {
  std::string out;
  for (int i = 0; i < GetMenuItemCount(menu); i++) {
    UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
    if (HMENU sub = GetSubMenu(menu, i)) {
      out += indent + textOf(menu, i) + ">\n" + describe(sub, indent + "  ");
    } else if (state & MF_SEPARATOR) {
      out += indent + "-\n";
    } else {
      out += indent + textOf(menu, i) + "=" + std::to_string(GetMenuItemID(menu, i)) + ((state & MF_GRAYED) ? " grayed" : "") + "\n";
    }
  }
  return out;
}

TEST_F(PreferencesMenu, TheSystemMenuHoldsThePreferencesInTheirOrder) {
  HMENU system = GetSystemMenu(stWindow, FALSE);
  ASSERT_TRUE(system);
  int n = GetMenuItemCount(system);
  ASSERT_GE(n, 2);
  EXPECT_EQ(textOf(system, n - 1), "&VM Preferences");
  EXPECT_TRUE(GetMenuState(system, static_cast<UINT>(n - 2), MF_BYPOSITION) & MF_SEPARATOR);
  HMENU menu = GetSubMenu(system, n - 1);
  ASSERT_TRUE(menu);
  EXPECT_EQ(describe(menu, ""),
            "[VM Preferences]=0 grayed\n-\n"
            "Mouse Mapping>\n  1 button mouse=176\n  3 button mouse=112\n"
            "Security Settings>\n  Allow file access=208\n  Allow image writes=224\n  Allow socket access=240\n"
            "Display and Sound>\n  Use DirectSound=192\n  Use OpenGL (instead of D3D)=288\n  Defer display update=32\n"
            "System Configuration>\n  Reduce CPU usage=96\n  Reduce background CPU usage=160\n"
            "  Thread Priority Boost=272\n  -\n  Printer configuration ...=128\n"
            "Debug Options>\n  Case sensitive files=304\n  -\n  Show output console=48\n  Show console on errors=80\n"
            "  Show allocation activity=144\n  -\n  Dump network state=64\n  Dump call stack=256\n  Dump all processes=320\n"
            "-\nDisplay version information=16\n");
}

TEST_F(PreferencesMenu, ACommandTogglesItsPreferenceCheckMarkAndKey) {
  writeBytes("[Global]\r\n");
  loadPreferences();
  HMENU system = GetSystemMenu(stWindow, FALSE);
  HMENU menu = GetSubMenu(system, GetMenuItemCount(system) - 1);
  struct Case {
    int command;
    int* variable;
    const char* key;
  } cases[] = {{32, &fDeferUpdate, "DeferUpdate"}, {176, &f1ButtonMouse, "1ButtonMouse"},
               {288, &fUseOpenGL, "B3DXUsesOpenGL"}, {304, &fCaseSensitiveFileMode, "CaseSensitiveFileMode"},
               {144, &fShowAllocations, nullptr}};
  for (const Case& c : cases) {
    int before = *c.variable;
    // through the window, as the system menu sends it (the low four bits are the system's)
    SendMessageW(stWindow, WM_SYSCOMMAND, static_cast<WPARAM>(c.command | 3), 0);
    EXPECT_EQ(!before, *c.variable) << c.command;
    EXPECT_EQ((GetMenuState(menu, static_cast<UINT>(c.command), MF_BYCOMMAND) & MF_CHECKED) != 0, *c.variable != 0)
        << c.command;
    if (c.key) EXPECT_EQ(preferenceInt(c.key, 7), *c.variable) << c.key;
    handleMenuCommand(c.command);
    EXPECT_EQ(before, *c.variable) << c.command;
  }
  // A permission's entry: on again only with three Yes answers, its check mark as the switch is.
  SecurityHostCalls saved = hostSecurity;
  static int questions, yesAnswers;
  hostSecurity.askUser = [](const char*) { return ++questions <= yesAnswers; };
  sandboxDisable(SandboxSwitch::imageWrite);
  for (int yes : {0, 2, 3}) {
    questions = 0, yesAnswers = yes;
    handleMenuCommand(224);
    bool on = yes == 3;
    EXPECT_EQ(on ? 3 : yes + 1, questions) << yes;
    EXPECT_EQ(on, win32SecurityImageWriteAllowed() != 0) << yes;
    EXPECT_EQ(on, (GetMenuState(menu, 224, MF_BYCOMMAND) & MF_CHECKED) != 0) << yes;
  }
  questions = 0;
  handleMenuCommand(224);  // off: nobody is asked
  EXPECT_EQ(0, questions);
  EXPECT_EQ(0u, GetMenuState(menu, 224, MF_BYCOMMAND) & MF_CHECKED);
  yesAnswers = 3;
  handleMenuCommand(224);
  hostSecurity = saved;
  ASSERT_EQ(1, win32SecurityImageWriteAllowed());

  // A child window's notification is no menu command.
  SendMessageW(stWindow, WM_COMMAND, MAKEWPARAM(32, EN_CHANGE), reinterpret_cast<LPARAM>(consoleWindow));
  EXPECT_EQ(1, fDeferUpdate);
  EXPECT_EQ(preferenceInt("ShowAllocations", 7), 7) << "never stored";
}

}  // namespace
