// The host services the core calls: the image name and its renaming, the attribute strings, the
// local clock, external libraries and the clipboard.
#include <cstring>
#include "primitives.h"
#include "win32TestSupport.h"

namespace {

std::string attribute(sqInt index) {
  primitiveSuccess = 1;
  sqInt n = ioAttributeLength(index);
  if (!primitiveSuccess) return "<fails>";
  std::string s(static_cast<size_t>(n), '\0');
  EXPECT_EQ(ioAttributeCopy(index, &s[0], n), n);
  return s;
}

std::string currentImageName() {
  char buffer[400];
  sqInt n = ioImageNameCopy(buffer, sizeof buffer);
  EXPECT_EQ(n, ioImageNameLength());
  return std::string(buffer, static_cast<size_t>(n));
}

TEST(HostServices, SettingTheImageNameKeepsItsDirectory) {
  struct Case {
    const char* before;
    const char* given;
    const char* after;
  } cases[] = {
      {"C:\\dir\\old.image", "new.image", "C:\\dir\\new.image"},
      {"C:\\dir\\old.image", "D:\\other\\x.image", "D:\\other\\x.image"},
      {"old.image", "new.image", "new.image"},
      {"C:\\old.image", "sub\\x.image", "sub\\x.image"},
  };
  std::strcpy(imageDirectory, "C:\\start\\");
  for (const Case& c : cases) {
    std::strcpy(imageName, c.before);
    EXPECT_EQ(ioSetImageName(c.given, static_cast<sqInt>(std::strlen(c.given))), 1);
    EXPECT_EQ(currentImageName(), c.after) << c.before << " + " << c.given;
    EXPECT_STREQ(imageDirectory, "C:\\start\\") << "the libraries' and the sandbox's directory stays";
  }
  // Only the counted bytes are taken, and a name that would not fit is cut to the buffer.
  std::strcpy(imageName, "C:\\dir\\old.image");
  ioSetImageName("abc.imageXYZ", 9);
  EXPECT_EQ(currentImageName(), "C:\\dir\\abc.image");
  std::string longName(400, 'n');
  ioSetImageName(longName.c_str(), static_cast<sqInt>(longName.size()));
  EXPECT_EQ(currentImageName(), "C:\\dir\\" + std::string(hostNameBytes - 7, 'n'));
  ioSetImageName(longName.c_str(), 0);
  EXPECT_EQ(currentImageName(), "C:\\dir\\");
  imageName[0] = 0;
}

TEST(HostServices, AttributesByNumber) {
  resetCommandLine();
  char line[] = "pemrax.exe -headless -log: x.log notes.txt a b";
  ASSERT_TRUE(parseCommandLine(line));
  std::strcpy(vmPath, "C:\\vm\\pemrax.exe");
  EXPECT_EQ(attribute(0), "C:\\vm\\pemrax.exe");
  EXPECT_EQ(attribute(1), "notes.txt");  // the image word, even when it names no image
  EXPECT_EQ(attribute(2), "a");
  EXPECT_EQ(attribute(3), "b");
  EXPECT_EQ(attribute(4), "<fails>");
  EXPECT_EQ(attribute(-1), "pemrax.exe");
  EXPECT_EQ(attribute(-2), "-headless");
  EXPECT_EQ(attribute(-3), "-log:");
  EXPECT_EQ(attribute(-4), "x.log");
  EXPECT_EQ(attribute(-5), "<fails>");
  EXPECT_EQ(attribute(INT32_MIN), "<fails>");
  EXPECT_EQ(attribute(1001), "Win32");
  EXPECT_EQ(attribute(1005), "Win32");
  EXPECT_EQ(attribute(1002), "NT");
  EXPECT_EQ(attribute(1003), "IX86");
  EXPECT_EQ(attribute(1004).rfind("Pemrax", 0), 0u);
  EXPECT_EQ(attribute(1006).rfind("Win32 built on ", 0), 0u);
  EXPECT_EQ(attribute(1007), "<fails>");
  EXPECT_EQ(attribute(999), "<fails>");
  char two[2] = {'?', '?'};
  EXPECT_EQ(ioAttributeCopy(1001, two, 2), 2);  // at most the length asked for
  EXPECT_EQ(std::string(two, 2), "Wi");
  EXPECT_EQ(ioAttributeCopy(4, two, 2), 0);
  resetCommandLine();
  vmPath[0] = 0;
}

TEST(HostServices, LocalSecondsSince1901MatchTheSystemsCalendar) {
  SYSTEMTIME epoch = {};
  epoch.wYear = 1901, epoch.wMonth = 1, epoch.wDay = 1;
  FILETIME epochTime, nowTime;
  ASSERT_TRUE(SystemTimeToFileTime(&epoch, &epochTime));
  for (int attempt = 0; attempt < 3; attempt++) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    usqInt seconds = ioLocalSecondsSince1901();
    ASSERT_TRUE(SystemTimeToFileTime(&now, &nowTime));
    uint64_t a = (static_cast<uint64_t>(epochTime.dwHighDateTime) << 32) | epochTime.dwLowDateTime;
    uint64_t b = (static_cast<uint64_t>(nowTime.dwHighDateTime) << 32) | nowTime.dwLowDateTime;
    uint64_t expected = (b - a) / 10000000;
    if (seconds == expected) return;  // else a second boundary fell in between
  }
  FAIL() << "ioLocalSecondsSince1901 differs from the calendar";
}

TEST(HostServices, ExternalLibrariesBySystemSearchThenTheImageDirectory) {
  void* kernel = ioLoadExternalModule("kernel32");  // the bare name through the system's search
  ASSERT_NE(kernel, nullptr);
  EXPECT_NE(ioFindExternalSymbol("GetTickCount", kernel), nullptr);
  EXPECT_EQ(ioFindExternalSymbol("NoSuchFunctionAnywhere", kernel), nullptr);
  EXPECT_EQ(ioFreeExternalModule(kernel), 1);
  EXPECT_EQ(ioLoadExternalModule("NoSuchLibraryAnywhere"), nullptr);
  EXPECT_EQ(ioLoadExternalModule(""), nullptr);
  // "user" is found as user32.dll, the third name tried.
  void* user = ioLoadExternalModule("user");
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user, reinterpret_cast<void*>(GetModuleHandleW(L"user32.dll")));
  ioFreeExternalModule(user);
}

TEST(HostServices, ClipboardTextHasCarriageReturnLineEnds) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 5 * sizeof(wchar_t));
  std::memcpy(GlobalLock(block), L"a\r\nb", 5 * sizeof(wchar_t));
  GlobalUnlock(block);
  SetClipboardData(CF_UNICODETEXT, block);
  CloseClipboard();
  EXPECT_EQ(ioClipboardSize(), 3);
  char read[3] = {};
  EXPECT_EQ(ioClipboardRead(3, read, 0), 3);
  EXPECT_EQ(std::string(read, 3), "a\rb");
  // A clipboard that shrank since its size was read: only what is there is copied.
  char longer[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  ioClipboardRead(7, longer, 1);
  EXPECT_EQ(std::string(longer, 8), "xa\rbxxxx");

  const char written[] = "xa\rb\xCE\xA9\r";  // from offset 1: a CR b Omega CR
  EXPECT_EQ(ioClipboardWrite(7, written, 1), 1);
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(data, nullptr);
  std::wstring text(static_cast<const wchar_t*>(GlobalLock(data)));
  GlobalUnlock(data);
  CloseClipboard();
  EXPECT_EQ(text, L"a\r\nb\u03A9\r\n");
  EXPECT_EQ(ioClipboardSize(), 6);  // a, CR, b, Omega's two bytes, CR
}

}  // namespace
