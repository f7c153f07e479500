// Reads other processes' windows for the Pemrax.exe tests: `windowProbe titles TEXT` prints, one
// per line in UTF-8, the title of every top-level window whose title contains TEXT (all of them
// when TEXT is empty), so a test finds its own machine's window among those of parallel tests.
#include <windows.h>
#include <cstdio>
#include <string>

namespace {

std::string utf8(const std::wstring& wide) {
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? static_cast<size_t>(n) : 1, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &s[0], n, nullptr, nullptr);
  s.resize(s.size() - 1);
  return s;
}

std::wstring wanted;

BOOL CALLBACK printTitle(HWND window, LPARAM) {
  wchar_t title[1024];
  int n = GetWindowTextW(window, title, 1024);
  std::wstring text(title, n > 0 ? static_cast<size_t>(n) : 0);
  if (n > 0 && text.find(wanted) != std::wstring::npos) std::printf("%s\n", utf8(text).c_str());
  return TRUE;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc < 2 || std::wstring(argv[1]) != L"titles") {
    std::fprintf(stderr, "usage: windowProbe titles [TEXT]\n");
    return 2;
  }
  wanted = argc > 2 ? argv[2] : L"";
  EnumWindows(printTitle, 0);
  return 0;
}
