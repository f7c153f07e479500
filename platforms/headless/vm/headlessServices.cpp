// Host services for the core on POSIX: clocks, ending the process, the log, the image and VM
// names, the attribute strings and external libraries.
#include <dlfcn.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>
#include "headless.h"
#include "plugins/FilePlugin/secondsSince1901.h"
#include "primitives.h"
#include "moduleLoader.h"

extern "C" {
void (*headlessExitHook)(int status) = nullptr;
}

// ---- clocks -----------------------------------------------------------------------------------

// Tests start the clock near its wrap: with PEMRAX_CLOCK_START_MS set, the clock's first reading
// (when the image is read) gives that value; headlessClockOffsetMs is then added to every one.
extern "C" {
uint32_t headlessClockOffsetMs;
}

static uint64_t monotonicMilliseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

extern "C" sqInt ioMillisecondTime(void) {
  static const bool started = [] {
    if (const char* start = std::getenv("PEMRAX_CLOCK_START_MS"))
      headlessClockOffsetMs = static_cast<uint32_t>(std::strtoul(start, nullptr, 0) - monotonicMilliseconds());
    return true;
  }();
  (void)started;
  return static_cast<sqInt>((monotonicMilliseconds() + headlessClockOffsetMs) & 0x3FFFFFFF);
}

extern "C" sqInt proxyMillisecondTime(void) { return ioMillisecondTime(); }

extern "C" usqInt ioLocalSecondsSince1901(void) {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  return static_cast<usqInt>(secondsSince1901(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                              local.tm_min, local.tm_sec));
}

// ---- no tablet -----------------------------------------------------------------------------

extern "C" sqInt tabletParametersUnsupported(sqInt, int*, sqInt) { return failUnless(0); }
extern "C" sqInt tabletReadUnsupported(sqInt, int*, sqInt) { return failUnless(0); }
extern "C" sqInt tabletResultSizeUnsupported(void) { return failUnless(0); }

// ---- internal modules kept out ------------------------------------------------------------

// PEMRAX_WITHOUT_MODULE=Name keeps the internal module of that name from the loader, so that tests
// run the kernel both with a module and with its Smalltalk fallback.
static std::vector<const ModuleExportRow*> internalModulesKept;
[[maybe_unused]] static const bool internalModulesChosen = [] {
  const char* left = std::getenv("PEMRAX_WITHOUT_MODULE");
  if (!left || !*left) return false;
  for (const ModuleExportRow* const* table = internalModuleList; *table; table++) {
    bool named = false;
    for (const ModuleExportRow* row = *table; row->moduleName || row->functionName; row++)
      if (row->moduleName && std::strcmp(row->moduleName, left) == 0) named = true;
    if (!named) internalModulesKept.push_back(*table);
  }
  internalModulesKept.push_back(nullptr);
  internalModules = internalModulesKept.data();
  return true;
}();

// ---- ending the process -------------------------------------------------------------------------

extern "C" [[noreturn]] void ioExitWithStatus(int status) {
  std::fflush(stdout);
  if (headlessExitHook) headlessExitHook(status);
  std::exit(status);  // a hook that came back still ends the process
}

extern "C" [[noreturn]] void ioQuitNormally(void) { ioExitWithStatus(0); }

// ---- the log ------------------------------------------------------------------------------------

extern "C" int vmPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = std::vfprintf(stdout, format, args);  // one locked stdio call per text
  va_end(args);
  std::fflush(stdout);
  return n;
}

extern "C" int ioPrintCharacter(int character) {
  vmPrintf("%c", character);
  return 1;
}

extern "C" void printLastError(const char* message) {
  int code = errno;
  vmPrintf("%s (%d) -- %s\n", message, code, std::strerror(code));
}

// ---- names and attributes -----------------------------------------------------------------------

constexpr size_t pathLimit = headlessPathLimit;  // bytes of a path, as on Windows

extern "C" {
char imageName[pathLimit + 1];
}

static std::string vmPath, vmDirectory, imageDirectory;
static std::vector<std::string> vmArguments, imageArguments;

static std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

static void ensureVMPath() {
  if (!vmPath.empty()) return;
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n > 0) headlessSetVMPath(std::string(buffer, static_cast<size_t>(n)).c_str());
}

static sqInt copyOut(const std::string& s, char* buffer, sqInt length) {
  if (length <= 0) return 0;
  size_t n = s.size() < static_cast<size_t>(length) ? s.size() : static_cast<size_t>(length);
  std::memcpy(buffer, s.data(), n);
  return static_cast<sqInt>(n);
}

extern "C" void headlessSetVMPath(const char* path) {
  vmPath = path;
  vmDirectory = directoryOf(vmPath);
}

extern "C" size_t headlessSetImagePath(const char* path) {
  std::string name = path;
  if (!name.empty() && name[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) name = std::string(cwd) + "/" + name;
  }
  size_t length = name.size();
  if (length > pathLimit) name.clear();
  std::memcpy(imageName, name.c_str(), name.size() + 1);
  imageDirectory = directoryOf(name);
  return length;
}

extern "C" const char* headlessImageDirectory(void) { return imageDirectory.c_str(); }

extern "C" void headlessSetArguments(int vmArgumentCount, const char* const* vmArgs,
                                     int imageArgumentCount, const char* const* imageArgs) {
  vmArguments.assign(vmArgs, vmArgs + (vmArgumentCount > 0 ? vmArgumentCount : 0));
  imageArguments.assign(imageArgs, imageArgs + (imageArgumentCount > 0 ? imageArgumentCount : 0));
}

extern "C" sqInt ioImageNameLength(void) { return static_cast<sqInt>(std::strlen(imageName)); }

extern "C" sqInt ioImageNameCopy(char* buffer, sqInt length) { return copyOut(imageName, buffer, length); }

// A name with a directory replaces the whole image name; a bare file name keeps the directory.
extern "C" sqInt ioSetImageName(const char* name, sqInt length) {
  size_t n = length < 0 ? 0 : static_cast<size_t>(length);
  std::string given(name, n < pathLimit ? n : pathLimit);
  given.resize(std::strlen(given.c_str()));  // up to an embedded NUL, as a C string would end
  std::string result = given;
  if (given.find('/') == std::string::npos) {
    result = directoryOf(imageName) + given;
    if (result.size() > pathLimit) result.resize(pathLimit);
  }
  std::memcpy(imageName, result.c_str(), result.size() + 1);
  return 1;
}

extern "C" sqInt ioVMDirectoryLength(void) {
  ensureVMPath();
  return static_cast<sqInt>(vmDirectory.size());
}

extern "C" sqInt ioVMDirectoryCopy(char* buffer, sqInt length) {
  ensureVMPath();
  return copyOut(vmDirectory, buffer, length);
}

static const char interpreterVersion[] = "Pemrax1.0 of " __DATE__ " [latest update: #1]";
static const char buildText[] = "Headless built on " __DATE__ " " __TIME__ " Compiler: " __VERSION__;

// false when the host has no such attribute.
static bool attributeString(sqInt index, std::string& out) {
  ensureVMPath();
  if (index == 0) { out = vmPath; return true; }
  if (index >= 1 && index <= 1000) {
    if (static_cast<size_t>(index) > imageArguments.size()) return false;
    out = imageArguments[static_cast<size_t>(index - 1)];
    return true;
  }
  if (index < 0) {
    size_t i = static_cast<size_t>(-(static_cast<int64_t>(index))) - 1;
    if (i >= vmArguments.size()) return false;
    out = vmArguments[i];
    return true;
  }
  struct utsname system;
  switch (index) {
    case 1001: out = "unix"; return true;  // path syntax and conventions the image should use
    case 1002:
      out = uname(&system) == 0 ? system.release : "";
      return true;
    case 1003: out = "IX86"; return true;
    case 1004: out = interpreterVersion; return true;
    case 1005: out = "headless"; return true;  // the window system
    case 1006: out = buildText; return true;
    default: return false;
  }
}

// -1 when there is no such attribute (the attribute primitive then fails).
extern "C" sqInt ioAttributeLength(sqInt index) {
  std::string s;
  return attributeString(index, s) ? static_cast<sqInt>(s.size()) : -1;
}

extern "C" sqInt ioAttributeCopy(sqInt index, char* buffer, sqInt length) {
  std::string s;
  return attributeString(index, s) ? copyOut(s, buffer, length) : 0;
}

// ---- external libraries ---------------------------------------------------------------------------

// Tries name, name.so and libname.so through the system's search, then the same three in the
// image's directory.
extern "C" void* ioLoadExternalModule(const char* name) {
  if (!name || !*name) return nullptr;
  static const char* const patterns[3] = {"%s%s", "%s%s.so", "%slib%s.so"};
  const char* directories[2] = {"", imageDirectory.c_str()};
  for (const char* directory : directories) {
    if (directory != directories[0] && !*directory) break;
    for (const char* pattern : patterns) {
      char path[320];
      int n = std::snprintf(path, sizeof path, pattern, directory, name);
      if (n < 0 || static_cast<size_t>(n) >= sizeof path) continue;
      if (void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL)) return handle;
    }
  }
  return nullptr;
}

extern "C" void* ioFindExternalSymbol(const char* symbol, void* handle) {
  return handle && symbol ? dlsym(handle, symbol) : nullptr;
}

extern "C" sqInt ioFreeExternalModule(void* handle) { return handle && dlclose(handle) == 0 ? 1 : 0; }
