// The display functions of the Windows host alone, driven by a script, for screenshots taken from
// outside (tests/win32/displayScreens.py). One command a line:
//   window W H          make the main window, show it, make its client area W x H
//   create              make the main window, hidden
//   form FILE W H D     the display Form: W x H pixels of depth D, its words read from FILE
//   show L R T B        ioShowDisplayBits of the Form
//   defer N             the "DeferUpdate" preference
//   force | pump        ioForceDisplayUpdate | ioPumpMessages
//   same FILE           whether the Form's words equal FILE's
//   cursor FILE X Y     ioSetCursor (16 words in FILE) or ioSetCursorWithMask (32 words)
//   fullscreen N        ioSetFullScreen
//   mode W H            ioSetDisplayMode
//   extent | depth      ioWindowExtent | ioScreenDepth
//   printer NAME PORT   install the PostScript printer NAME (the PPD pemrax.ppd, already in the
//                       driver directory) printing into the file PORT, and make it the default
//   print H V L         ioPrintForm of the Form at H x V dots per inch, landscape when L is 1
//   ready NAME          say "ready NAME" and wait for the file NAME.go, dispatching nothing
//   idle NAME           the same, handling the window's messages meanwhile
// Each command prints one line of what it answered.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "pmWin32Display.h"
#include <winspool.h>

static std::vector<uint32_t> form;
static sqInt formWidth, formHeight, formDepth;

static std::vector<uint32_t> readWords(const char* name) {
  std::vector<uint32_t> words;
  FILE* f = std::fopen(name, "rb");
  if (!f) return words;
  uint32_t w;
  while (std::fread(&w, 4, 1, f) == 1) words.push_back(w);
  std::fclose(f);
  return words;
}

// As the core's whole-display update: the paint message's rectangle is drawn from the Form.
static void showWholeForm(void) {
  if (!form.empty()) ioShowDisplayBits(form.data(), formWidth, formHeight, formDepth, 0, formWidth, 0, formHeight);
}

// Waits without dispatching anything: looking for a message nobody sends still lets Wine read
// the X server's events and put what was drawn on the screen.
static void waitFor(const std::string& name, bool dispatching) {
  std::string go = name + ".go";
  for (int i = 0; i < 6000; i++) {
    if (GetFileAttributesA(go.c_str()) != INVALID_FILE_ATTRIBUTES) return;
    if (dispatching) ioPumpMessages();
    MSG m;
    PeekMessageW(&m, nullptr, WM_APP + 0x3FFF, WM_APP + 0x3FFF, PM_REMOVE);
    Sleep(10);
  }
}

// The recipe Wine's PostScript driver takes without a print system: the driver with a PPD of our
// own, a printer whose port is a file.
static int installPrinter(const char* name, const char* port) {
  DRIVER_INFO_3A driver = {};
  driver.cVersion = 3;
  driver.pName = const_cast<char*>("Wine PostScript Driver");
  driver.pEnvironment = const_cast<char*>("Windows NT x86");
  driver.pDriverPath = const_cast<char*>("wineps.drv");
  driver.pDataFile = const_cast<char*>("pemrax.ppd");
  driver.pConfigFile = const_cast<char*>("wineps.drv");
  if (!AddPrinterDriverA(nullptr, 3, reinterpret_cast<BYTE*>(&driver)) &&
      GetLastError() != ERROR_PRINTER_DRIVER_ALREADY_INSTALLED)
    return 0;
  PRINTER_INFO_2A printer = {};
  printer.pPrinterName = const_cast<char*>(name);
  printer.pPortName = const_cast<char*>(port);
  printer.pDriverName = driver.pName;
  printer.pPrintProcessor = const_cast<char*>("WinPrint");
  printer.pDatatype = const_cast<char*>("RAW");
  HANDLE added = AddPrinterA(nullptr, 2, reinterpret_cast<BYTE*>(&printer));
  if (!added) return 0;
  ClosePrinter(added);
  return SetDefaultPrinterA(name) ? 1 : 0;
}

static void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  FILE* script = std::fopen(argv[1], "r");
  if (!script) return 2;
  fDynamicConsole = 0;  // the console would cover the bottom 100 pixels
  std::snprintf(windowTitle, sizeof windowTitle, "%s", argc > 2 ? argv[2] : "PemraxDisplayProbe");
  showWholeDisplayHook = showWholeForm;
  char line[1024];
  while (std::fgets(line, sizeof line, script)) {
    char command[32] = "", text[900] = "";
    int a = 0, b = 0, c = 0, d = 0;
    if (std::sscanf(line, "%31s", command) != 1) continue;
    const char* rest = line + std::strlen(command);
    if (!std::strcmp(command, "window")) {
      std::sscanf(rest, "%d %d", &a, &b);
      createMainWindow();
      buildPaletteAndHeaders();
      ioForceDisplayUpdate();
      ioSetDisplayMode(a, b, 32, 0);
      sqInt e = ioWindowExtent();
      say("window %d %d", static_cast<usqInt>(e) >> 16, e & 0xFFFF);
    } else if (!std::strcmp(command, "create")) {
      createMainWindow();
      buildPaletteAndHeaders();
      say("create %d", IsWindowVisible(stWindow) ? 1 : 0);
    } else if (!std::strcmp(command, "form")) {
      std::sscanf(rest, "%899s %d %d %d", text, &a, &b, &c);
      form = readWords(text);
      formWidth = a, formHeight = b, formDepth = c;
      say("form %u", static_cast<unsigned>(form.size()));
    } else if (!std::strcmp(command, "show")) {
      std::sscanf(rest, "%d %d %d %d", &a, &b, &c, &d);
      say("show %d", ioShowDisplayBits(form.data(), formWidth, formHeight, formDepth, a, b, c, d));
    } else if (!std::strcmp(command, "defer")) {
      std::sscanf(rest, "%d", &fDeferUpdate);
      say("defer %d", fDeferUpdate);
    } else if (!std::strcmp(command, "force")) {
      say("force %d", ioForceDisplayUpdate());
    } else if (!std::strcmp(command, "pump")) {
      say("pump %d", ioPumpMessages());
    } else if (!std::strcmp(command, "same")) {
      std::sscanf(rest, "%899s", text);
      say("same %d", readWords(text) == form ? 1 : 0);
    } else if (!std::strcmp(command, "cursor")) {
      std::sscanf(rest, "%899s %d %d", text, &a, &b);
      std::vector<uint32_t> words = readWords(text);
      if (words.size() < 16) return 3;
      say("cursor %d", words.size() >= 32 ? ioSetCursorWithMask(words.data(), words.data() + 16, a, b)
                                          : ioSetCursor(words.data(), a, b));
    } else if (!std::strcmp(command, "fullscreen")) {
      std::sscanf(rest, "%d", &a);
      say("fullscreen %d", ioSetFullScreen(a));
    } else if (!std::strcmp(command, "mode")) {
      std::sscanf(rest, "%d %d", &a, &b);
      say("mode %d", ioSetDisplayMode(a, b, 32, 0));
    } else if (!std::strcmp(command, "extent")) {
      sqInt e = ioWindowExtent();
      say("extent %d %d", static_cast<usqInt>(e) >> 16, e & 0xFFFF);
    } else if (!std::strcmp(command, "depth")) {
      say("depth %d", ioScreenDepth());
    } else if (!std::strcmp(command, "printer")) {
      char port[600] = "";
      std::sscanf(rest, "%899s %599s", text, port);
      say("printer %d", installPrinter(text, port));
    } else if (!std::strcmp(command, "print")) {
      double horizontal = 0, vertical = 0;
      std::sscanf(rest, "%lf %lf %d", &horizontal, &vertical, &a);
      say("print %d", ioPrintForm(form.data(), formWidth, formHeight, formDepth, horizontal, vertical, a));
    } else if (!std::strcmp(command, "ready") || !std::strcmp(command, "idle")) {
      std::sscanf(rest, "%899s", text);
      say("ready %s", text);
      waitFor(text, command[0] == 'i');
    } else {
      say("unknown %s", command);
      return 3;
    }
  }
  return 0;
}
