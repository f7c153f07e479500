// Start-up: from WinMain to the interpreter. vmMain turns the preferences and the command line
// into an image name and a set of switches, creates the hidden main window, reads the image and
// enters the interpreter, which never returns: the process ends through exit(), and so through
// vmExitHandler, whichever way it ends. This file is the program entry of Pemrax.exe only.
#include <fcntl.h>
#include <float.h>
#include <ole2.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include "pmWin32.h"
#include "pmWin32Crash.h"
#include "pmWin32SystemReports.h"
#include "pmWin32Display.h"
#include "platforms/win32/plugins/SecurityPlugin/pmWin32Security.h"
#include "imageFile.h"
#include "interpreter.h"
#include "moduleLoader.h"
#include "stackPrinter.h"

constexpr UINT fpControlWord = 0x9001F, fpControlMask = 0xF031F;  // all masked, 53 bits, nearest
constexpr usqInt heapHeadroom = 0x400000;                         // 4 MB beyond the image

// The name as given, not as shortened to fit imageName: a path too long to open says so.
[[noreturn]] static void cannotOpenImage(const char* name) {
  std::string note = hostPathTooLongNote(name);
  if (!note.empty()) note = ": " + note;
  fatalMessageBox(
      "Could not open the Pemrax image file '%s'%s\n\n"
      "There are several ways to open an image file. You can:\n"
      "  1. Double-click on the desired image file.\n"
      "  2. Drop the image file onto the application.\n"
      "Aborting...\n",
      name, note.c_str());
}

static void makeImageDirectoryCurrent() {
  char directory[hostNameBytes + 1];
  wchar_t wide[hostNameBytes + 1];
  const char* slash = std::strrchr(imageName, '\\');
  if (!slash) return;
  size_t n = static_cast<size_t>(slash - imageName);
  std::memcpy(directory, imageName, n);
  directory[n] = 0;
  if (n == 2 && directory[1] == ':') std::strcpy(directory + 2, "\\");  // "C:" alone is not the root
  if (utf8ToWidePath(directory, wide)) SetCurrentDirectoryW(wide);
}

// A file that is there but holds no image of this machine is told apart from one that cannot be
// opened: it ends with status 1 at once, without waiting for anyone to read the message.
static void failForeignImage() {
  int64_t version = foreignImageVersionOfFile(imageName);
  if (version < 0) return;
  const char* text = "This interpreter (vers. %d) cannot read image file (vers. %u).\n";
  if (fHeadless) vmPrintf(text, static_cast<int>(fmt::imageVersion), static_cast<unsigned>(version));
  else messageBoxPrintf(MB_OK | MB_ICONERROR, "Pemrax!", text, static_cast<int>(fmt::imageVersion),
                        static_cast<unsigned>(version));
  std::exit(1);
}

static char* utf8CommandLine() {
  const wchar_t* wide = GetCommandLineW();
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  char* line = static_cast<char*>(std::calloc(n > 0 ? n : 1, 1));
  if (line && n > 0) WideCharToMultiByte(CP_UTF8, 0, wide, -1, line, n, nullptr, nullptr);
  return line;
}

extern "C" {

int vmMain(void) {
  _control87(fpControlWord, fpControlMask);
  loadPreferences();

  char* commandLine = utf8CommandLine();
  char* pristine = commandLine ? duplicateString(commandLine) : nullptr;
  if (!commandLine || !parseCommandLine(commandLine)) {
    // An option the parse never reached still decides whether anybody is there to read the usage.
    if (pristine && commandLineAsksHeadless(pristine)) fHeadless = 1;
    startupFailure(1);
  }
  std::free(pristine);
  makeLogFileNameAbsolute();

  if (!fService95 && !imageName[0] && !findSingleImageFile()) {
    // Headless, nobody would answer the dialog: the image word given, if any, is reported missing.
    if (fHeadless) {
      const char* given = imageArgumentAt(0);
      cannotOpenImage(given ? given : "");
    }
    if (!askForImageFile()) return -1;
  }
  fService95 = 0;
  if (fWindows95 && fBroadcast95) {
    PostMessageA(HWND_BROADCAST, RegisterWindowMessageA("PEMRAX_SERVICE_BROADCAST_MESSAGE"), 0, 0);
    return 0;
  }

  _tzset();
  OleInitialize(nullptr);
  resolveImagePaths();
  std::atexit(vmExitHandler);

  createMainWindow();
  buildPaletteAndHeaders();
  startTimer();

  usqInt imageSize = imageSizeOfFile(imageName);
  if (imageSize == 0) {
    failForeignImage();
    startupFailure(2);
  }
  createSignalObjects();
  installExceptionFilter();
  if (imageName[0]) makeImageDirectoryCurrent();
  showSplash();
  if (fHeadless) setTrayIcon(1);

  sqImageFile file = ioImageFileOpen(imageName, "rb");
  if (!file) startupFailure(2);
  usqInt heapBytes = imageSize > 0xFFFFFFFFu - heapHeadroom ? 0xFFFFFFFFu : imageSize + heapHeadroom;
  readImageFile(file, heapBytes, 0);  // a failure here is fatal in the core
  ioImageFileClose(file);
  fImageLoaded = 1;
  printCallStackHook = printCurrentStack;  // vmFatalError and the exit handler print the stack now

  if (fHeadless) hideSplash();
  setInitialWindowSize();
  ioSetFullScreen(fullScreenSetting());  // no effect while the window is hidden, as it is now
  showHeadlessWindowWithoutTray();
  win32SecurityInit();

  interpretBytecodes();
  removeExceptionFilter();
  return 1;
}

void startupFailure(int failureCase) {
  if (failureCase == 1) fatalMessageBox("%s", usageText);
  cannotOpenImage(imageName);
}

// Every end after start-up passes here (registered with atexit).
void vmExitHandler(void) {
  if (!fNormalExit && !fStackPrinted && fImageLoaded && printCallStackHook) printCallStackHook();
  shutdownAllModules();
  closeBrowserPipes();
  stopTimer();
  if (fHeadless) setTrayIcon(0);
  deletePalette();
  OleUninitialize();
  std::fflush(stdout);
}

}  // extern "C"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
  (void)previous, (void)commandLine, (void)show;
  gatherSystemReports();
  fWindows95 = static_cast<int>(GetVersion() >> 31);
  wchar_t path[hostNameBytes + 1];
  DWORD n = GetModuleFileNameW(instance, path, hostNameBytes);
  path[n <= hostNameBytes ? n : hostNameBytes] = 0;
  wideToUtf8(path, vmPath, sizeof vmPath);
  _fmode = _O_BINARY;
  hInstance = instance;
  registerBrowserMessages();
  vmMain();
  return 0;
}
