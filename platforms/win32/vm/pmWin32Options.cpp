// The command line: VM options up to the first word that names none, then the image name, then
// the image's own arguments. Words are cut in place in the UTF-8 copy of the command line, and the
// two argument lists point into it (the image reads them back as attributes).
#include <cstring>
#include "pmWin32.h"
#include "pmPathLength.h"

extern "C" {

int fHeadless;
static char noLogFile[] = "";
char* logFileName = noLogFile;
char* serviceName = noLogFile;
usqInt memoryMegabytes;
sqInt browserWindow;
int fService95;
int fBroadcast95;

const OptionRow optionTable[] = {
    {optionString, &serviceName, "-service:"},
    {optionFlag, &fHeadless, "-headless"},
    {optionString, &logFileName, "-log:"},
    {optionUnsigned, &memoryMegabytes, "-memory:"},
    {optionSigned, &browserWindow, "-browserWindow:"},
    {optionFlag, &fService95, "-service95"},
    {optionFlag, &fBroadcast95, "-broadcast95"},
    {optionEnd, nullptr, nullptr},
};

const char usageText[] =
    "Usage: Pemrax [vmOptions] imageFile [imageOptions]\n\n"
    "vmOptions:\n"
    "\t-headless \t\t(force Pemrax to run headless)\n"
    "\t-log: LogFile \t\t(use LogFile for VM messages)\n"
    "\t-memory: megaByte \t(set memory to megaByte MB)";

}  // extern "C"

static const char* vmArguments[maxArguments];
static int vmArgumentTally;
static const char* imageArguments[maxArguments];
static int imageArgumentTally;

static char* skipBlanks(char* text) {
  while (*text == ' ') text++;
  return text;
}

static bool appendVMArgument(const char* word) {
  if (vmArgumentTally >= maxArguments) return false;
  vmArguments[vmArgumentTally++] = word;
  return true;
}

static bool appendImageArgument(const char* word) {
  if (imageArgumentTally >= maxArguments) return false;
  imageArguments[imageArgumentTally++] = word;
  return true;
}

static const OptionRow* optionNamed(const char* word) {
  for (const OptionRow* row = optionTable; row->kind != optionEnd; row++)
    if (std::strncmp(word, row->name, std::strlen(row->name)) == 0) return row;
  return nullptr;
}

extern "C" {

// A quoted word runs to the next quote that no backslash precedes and loses its quotes; any other
// word runs to the next blank. The end of the word becomes a NUL; at the end of the text the rest
// is the empty text, and nothing past the terminator is ever read.
char* nextArgumentToken(char* text, char** wordStart) {
  text = skipBlanks(text);
  if (*text == '"') {
    char* start = text + 1;
    char* p = start;
    while (*p && !(*p == '"' && p[-1] != '\\')) p++;
    *wordStart = start;
    if (!*p) return p;  // unterminated: the word runs to the end
    *p = 0;
    return p + 1;
  }
  *wordStart = text;
  while (*text && *text != ' ') text++;
  if (!*text) return text;
  *text = 0;
  return text + 1;
}

// Digits up to a blank or the end, and nothing else; a value beyond 32 bits is an error too.
char* parseUnsignedDecimal(char* text, usqInt* value) {
  text = skipBlanks(text);
  uint64_t n = 0;
  char* p = text;
  for (; *p >= '0' && *p <= '9'; p++) {
    n = n * 10 + static_cast<unsigned>(*p - '0');
    if (n > 0xFFFFFFFFu) return nullptr;
  }
  if (p == text || (*p && *p != ' ')) return nullptr;
  *value = static_cast<usqInt>(n);
  if (!*p) return p;
  *p = 0;
  return p + 1;
}

char* parseSignedDecimal(char* text, sqInt* value) {
  text = skipBlanks(text);
  bool negative = *text == '-';
  char* digits = negative ? text + 1 : text;
  if (*digits < '0' || *digits > '9') return nullptr;  // "-" and "- 5" are no numbers
  usqInt magnitude;
  char* rest = parseUnsignedDecimal(digits, &magnitude);
  if (!rest || magnitude > (negative ? 0x80000000u : 0x7FFFFFFFu)) return nullptr;
  *value = negative ? static_cast<sqInt>(0u - magnitude) : static_cast<sqInt>(magnitude);
  return rest;
}

// An option value follows its name after blanks ("-log: vm.log") or directly ("-log:vm.log"); in
// both forms the VM arguments record the option name, then the value.
char* parseVMOptions(char* rest) {
  for (;;) {
    rest = skipBlanks(rest);
    if (*rest != '-') return rest;
    const OptionRow* row = optionNamed(rest);
    if (!row) return appendVMArgument(rest) ? rest : nullptr;  // also the first image word
    if (row->kind == optionFlag) {
      // The word is cut at the option name, whose next character is taken for the separating
      // blank: -headlessly records -headless and goes on with "y".
      char* afterName = rest + std::strlen(row->name);
      if (*afterName) *afterName++ = 0;
      if (!appendVMArgument(rest)) return nullptr;
      rest = afterName;
      *static_cast<int*>(row->variable) = 1;
      continue;
    }
    if (vmArgumentTally + 2 > maxArguments) return nullptr;
    char* afterName = rest + std::strlen(row->name);
    if (*afterName == ' ') {
      *afterName = 0;
      appendVMArgument(rest);
      rest = skipBlanks(afterName + 1);
    } else if (*afterName == 0) {
      appendVMArgument(rest);
      rest = afterName;
    } else {
      appendVMArgument(row->name);  // joined: the name alone, as the separate form records it
      rest = afterName;
    }
    char* value = skipBlanks(rest);
    switch (row->kind) {
      case optionString:
        rest = nextArgumentToken(rest, &value);
        // No value at all is no option; and a log is never written into a file that holds an
        // image ("-log: my.image" without a value of its own would append to the image).
        if (!*value || (row->variable == &logFileName && imageSizeOfFile(value) != 0)) return nullptr;
        *static_cast<char**>(row->variable) = value;
        break;
      case optionSigned:
        rest = parseSignedDecimal(rest, static_cast<sqInt*>(row->variable));
        break;
      case optionUnsigned:
        rest = parseUnsignedDecimal(rest, static_cast<usqInt*>(row->variable));
        break;
      default:
        std::fprintf(stderr, "Unknown option encountered!\n");
        return nullptr;
    }
    if (!rest) return nullptr;
    appendVMArgument(value);
  }
}

// The first word names the image when it is one (unless the preferences named it); it and every
// later word are the image's arguments. Blanks after the last word make one last, empty word.
char* parseImageArguments(char* rest) {
  char* word;
  rest = nextArgumentToken(rest, &word);
  if (imageName[0]) {
    appendImageArgument(imageName);
    appendImageArgument(word);  // the command line's first word, even an empty one
  } else {
    if (*word && isImageFileName(word)) {
      std::strncpy(imageName, word, hostNameBytes);
      imageName[hostNameBytes] = 0;
    }
    appendImageArgument(word);
  }
  for (;;) {
    if (!*rest) return rest;
    rest = nextArgumentToken(rest, &word);
    if (!appendImageArgument(word)) return rest;  // later words are ignored
  }
}

bool parseCommandLine(char* commandLine) {
  char* program;
  char* rest = nextArgumentToken(commandLine, &program);
  appendVMArgument(program);
  rest = parseVMOptions(rest);
  return rest && parseImageArguments(rest);
}

// Any word will do: where the parse failed, nobody knows where the options were to end.
bool commandLineAsksHeadless(char* commandLine) {
  char* word;
  char* rest = nextArgumentToken(commandLine, &word);  // the program
  while (*(rest = skipBlanks(rest))) {
    rest = nextArgumentToken(rest, &word);
    if (std::strncmp(word, "-headless", 9) == 0) return true;
  }
  return false;
}

const char* vmArgumentAt(int index) {
  return index >= 0 && index < vmArgumentTally ? vmArguments[index] : nullptr;
}

const char* imageArgumentAt(int index) {
  return index >= 0 && index < imageArgumentTally ? imageArguments[index] : nullptr;
}

int vmArgumentCount(void) { return vmArgumentTally; }
int imageArgumentCount(void) { return imageArgumentTally; }

void resetCommandLine(void) {
  vmArgumentTally = imageArgumentTally = 0;
  fHeadless = fService95 = fBroadcast95 = 0;
  logFileName = serviceName = noLogFile;
  memoryMegabytes = 0;
  browserWindow = 0;
}

// The log is opened anew for every message, and the image's directory becomes current before the
// image is read: a relative name must keep meaning the file beside the start.
void makeLogFileNameAbsolute(void) {
  static char absolute[hostNameBytes + 1];
  wchar_t wide[hostNameBytes + 1], full[hostNameBytes + 1];
  if (!logFileName[0]) return;
  // Say once that the log cannot be written (a missing directory, a path too long), rather than
  // dropping every message without a word.
  std::string tooLong = hostPathTooLongNote(logFileName);
  FILE* log = nullptr;
  if (tooLong.empty() && utf8ToWidePath(logFileName, wide)) {
    DWORD n = GetFullPathNameW(wide, hostNameBytes + 1, full, nullptr);
    // n counts the terminator only when the buffer was too small.
    if (n >= hostNameBytes) tooLong = pathTooLongNote(n > hostNameBytes ? n - 1 : n, hostNameBytes - 1);
    else if (n > 0 && wideToUtf8(full, absolute, sizeof absolute)) logFileName = absolute;
    if (tooLong.empty() && n > 0) log = _wfopen(full, L"at");
  }
  if (log) {
    std::fclose(log);
    return;
  }
  char* name = logFileName;
  logFileName = noLogFile;
  if (tooLong.empty()) vmPrintf("Cannot open the log file '%s'\n", name);
  else vmPrintf("Cannot open the log file '%s': %s\n", name, tooLong.c_str());
}

}  // extern "C"

