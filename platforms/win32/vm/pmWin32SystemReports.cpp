// The host descriptions of the crash report. Every value read from the registry or an INI file is
// cut to reportValueBytes, so that no value, however long, can make a report unbounded; what
// cannot be read is "???" (a string) or -1 (a number).
#include "pmWin32SystemReports.h"
#include <cstdlib>
#include <cstring>
#include <string>
#include "pmWin32.h"

// Collects facts about the host into three static strings and publishes them as C pointers.
// gatherSystemReports runs the three gatherers in turn, each appending to its own string, and sets
// the pointers after the last has finished. Registry text is read whole by registryBytes,
// converted by utf8Of and cut by bounded, while numbers go through registryNumber. A key that
// cannot be opened is a null handle, which registryText and registryNumber answer with their
// missing value, so a report goes on past a failure.
constexpr size_t reportValueBytes = 256;  // of UTF-8, the terminator not counted
// Counts the terminator: appendFormat drops whatever goes beyond 1023 bytes in one call.
constexpr size_t reportLineBytes = 1024;  // one formatted line holds a few values

// These own the characters that the exported pointers show, so changing one after publication can
// leave its pointer dangling.
static std::string hardwareText, operatingSystemText, displayText;

extern "C" {
// Empty strings rather than null, so a reader that comes before gatherSystemReports finds valid
// text.
const char* hardwareReport = "";
const char* operatingSystemReport = "";
const char* displayReport = "";
}

// ---- bounded reading ---------------------------------------------------------------------------

// text cut to reportValueBytes, never inside a UTF-8 sequence.
static std::string bounded(std::string text) {
  if (text.size() <= reportValueBytes) return text;
  // Steps back while the first byte to be dropped continues a character. With a three-byte
  // character at 255 to 257, byte 256 is a continuation and byte 255 is the lead, so the text is
  // cut to 255 bytes and the whole character goes.
  size_t n = reportValueBytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
  text.resize(n);
  return text;
}

// Converts a counted run of UTF-16 units, which needs no terminator. Zeros at the end are dropped,
// but zeros between the strings of a list stay in the result.
static std::string utf8Of(const wchar_t* wide, size_t units) {
  while (units > 0 && wide[units - 1] == 0) units--;  // the terminator(s) stored with the value
  // The conversion rejects a length of zero, so empty text is answered here.
  if (units == 0) return std::string();
  // The first call measures and the second fills. As the length is given explicitly, n counts no
  // terminator.
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(units), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string text(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(units), &text[0], n, nullptr, nullptr);
  return text;
}

// The raw bytes of a value, or false. Values are read whole, whatever their length, and cut later.
static bool registryBytes(HKEY key, const char* valueName, std::string& bytes, DWORD& type) {
  wchar_t wideName[reportValueBytes];
  if (MultiByteToWideChar(CP_UTF8, 0, valueName, -1, wideName, static_cast<int>(reportValueBytes)) <= 0) return false;
  DWORD size = 0;
  // With no buffer this call yields just the type and the size in bytes.
  if (RegQueryValueExW(key, wideName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  for (int tries = 0; tries < 3; tries++) {  // the value may grow between the two calls
    // The two extra bytes keep the buffer from being empty when the value has no data. They are
    // not offered to the read, whose limit is size.
    bytes.assign(size + 2, '\0');
    DWORD got = size;
    LONG status = RegQueryValueExW(key, wideName, nullptr, &type, reinterpret_cast<BYTE*>(&bytes[0]), &got);
    if (status == ERROR_SUCCESS) {
      bytes.resize(got);
      return true;
    }
    if (status != ERROR_MORE_DATA) return false;
    // On ERROR_MORE_DATA the system has put the needed size in got. If a value grew from 10 to 14
    // bytes, the first read fails with 14 in got and the next try has room for it. After three
    // tries the value counts as unreadable.
    size = got;
  }
  return false;
}

// A string value (stored as text or, as display drivers do, as UTF-16 bytes), in UTF-8.
static std::string registryText(HKEY key, const char* valueName, const char* missing = "???") {
  std::string bytes;
  DWORD type = 0;
  // A value that exists but is empty gives an empty string, not the missing text.
  if (!key || !registryBytes(key, valueName, bytes, type)) return missing;
  if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ && type != REG_BINARY) return missing;
  bytes.append(2, '\0');  // an odd count or a missing terminator
  // The two bytes just added are not counted, and a half unit is dropped: 5 stored bytes become 7,
  // and (7 - 2) / 2 gives 2 units.
  return bounded(utf8Of(reinterpret_cast<const wchar_t*>(bytes.data()), (bytes.size() - 2) / 2));
}

// Takes the first four bytes of a DWORD or a binary value. A long has 32 bits on Windows, so a
// stored 0xFFFFFFFF also comes out as -1 and cannot be told from a missing number.
static long registryNumber(HKEY key, const char* valueName) {
  std::string bytes;
  DWORD type = 0;
  if (!key || !registryBytes(key, valueName, bytes, type)) return -1;
  if ((type != REG_DWORD && type != REG_BINARY) || bytes.size() < 4) return -1;
  DWORD value;
  // Copied rather than read through a cast pointer, which would break the aliasing rules.
  std::memcpy(&value, bytes.data(), sizeof value);
  return static_cast<long>(value);
}

// Opens a key below HKEY_LOCAL_MACHINE for reading, or returns null when the name does not fit the
// buffer or the key will not open. The caller passes the result to closeKey, which accepts null.
static HKEY openMachineKey(const char* name) {
  wchar_t wide[2 * hostNameBytes];
  HKEY key = nullptr;
  if (MultiByteToWideChar(CP_UTF8, 0, name, -1, wide, 2 * hostNameBytes) <= 0) return nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide, 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
  return key;
}

static void closeKey(HKEY key) {
  if (key) RegCloseKey(key);
}

static void appendFormat(std::string& report, const char* format, ...) {
  char line[reportLineBytes];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // A negative count means formatting failed and adds nothing. A count above the buffer size means
  // the line was cut, and the part that fitted is appended.
  if (n > 0) report += line;
}

// ---- hardware --------------------------------------------------------------------------------------

static std::string oemInfo(const char* key) {
  // The 16 bytes beyond the directory's length hold "\OEMINFO.INI" and its terminator, 13 in all.
  // The value buffer makes the INI read itself cut at reportValueBytes.
  char directory[hostNameBytes + 1], path[hostNameBytes + 16], value[reportValueBytes + 1];
  UINT n = GetSystemDirectoryA(directory, sizeof directory);
  // A result as large as the buffer is the size that would have been needed, so the directory was
  // not stored.
  if (n == 0 || n >= sizeof directory) return "Unknown";
  std::snprintf(path, sizeof path, "%s\\OEMINFO.INI", directory);
  GetPrivateProfileStringA("General", key, "Unknown", value, sizeof value, path);
  return value;
}

static void gatherHardwareReport() {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  MEMORYSTATUS memory;
  memory.dwLength = sizeof memory;
  GlobalMemoryStatus(&memory);
  // Divides before narrowing, so 8 GB becomes 8388608, which an int holds.
  auto kbytes = [](SIZE_T bytes) { return static_cast<int>(bytes / 1024); };
  std::string& report = hardwareText;
  appendFormat(report,
               "Hardware information: \n\tManufacturer: %s\n\tModel: %s\n\tNumber of processors: %d\n\tPage size: %d\n"
               "\nMemory Information (upon launch):\n\tPhysical Memory Size: %d kbytes\n\tPhysical Memory Free: %d "
               "kbytes\n\tPage File Size: %d kbytes\n\tPage File Free: %d kbytes\n\tVirtual Memory Size: %d kbytes\n"
               "\tVirtual Memory Free: %d kbytes\n\tMemory Load: %d percent\n",
               oemInfo("Manufacturer").c_str(), oemInfo("Model").c_str(), static_cast<int>(system.dwNumberOfProcessors),
               static_cast<int>(system.dwPageSize), kbytes(memory.dwTotalPhys), kbytes(memory.dwAvailPhys),
               kbytes(memory.dwTotalPageFile), kbytes(memory.dwAvailPageFile), kbytes(memory.dwTotalVirtual),
               kbytes(memory.dwAvailVirtual), static_cast<int>(memory.dwMemoryLoad));
  for (DWORD n = 0; n < system.dwNumberOfProcessors; n++) {
    char name[96];
    // The fixed part has 45 characters and a 32-bit number at most 10 digits, so the name fits in
    // 96 bytes.
    std::snprintf(name, sizeof name, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\%lu", static_cast<unsigned long>(n));
    HKEY key = openMachineKey(name);
    appendFormat(report, "\nProcessor %d: %s\n\tIdentifier: %s\n\t~MHZ: %d\n", static_cast<int>(n),
                 registryText(key, "ProcessorNameString").c_str(), registryText(key, "Identifier").c_str(),
                 static_cast<int>(registryNumber(key, "~MHz")));
    closeKey(key);
  }
}

// ---- operating system ----------------------------------------------------------------------------

static void gatherOperatingSystemReport() {
  OSVERSIONINFOEXA version;
  // Zeroed first so that, if just the shorter record can be filled, the service pack, suite and
  // product fields print as 0 rather than as stack contents.
  std::memset(&version, 0, sizeof version);
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version))) {
    version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);  // systems before the extended record
    GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version));
  }
  // Makes sure the text ends inside its array before it is printed with %s.
  version.szCSDVersion[sizeof version.szCSDVersion - 1] = 0;
  // The NT family and the older systems keep the product name and the owner under different keys.
  HKEY key = openMachineKey(version.dwPlatformId == VER_PLATFORM_WIN32_NT
                                ? "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"
                                : "SOFTWARE\\Microsoft\\Windows\\CurrentVersion");
  appendFormat(operatingSystemText,
               "Operating System: %s (Build %d %s)\n\tRegistered Owner: %s\n\tRegistered Company: %s\n"
               "\tSP major version: %d\n\tSP minor version: %d\n\tSuite mask: %lx\n\tProduct type: %lx\n",
               registryText(key, "ProductName").c_str(), static_cast<int>(version.dwBuildNumber),
               version.szCSDVersion, registryText(key, "RegisteredOwner").c_str(),
               registryText(key, "RegisteredOrganization").c_str(), static_cast<int>(version.wServicePackMajor),
               static_cast<int>(version.wServicePackMinor), static_cast<unsigned long>(version.wSuiteMask),
               static_cast<unsigned long>(version.wProductType));
  closeKey(key);
}

// ---- display -------------------------------------------------------------------------------------

typedef BOOL(WINAPI* EnumDisplayDevicesFunction)(LPCSTR, DWORD, PDISPLAY_DEVICEA, DWORD);

// Names the first display device. The function is looked up at run time, so a user32 without it
// costs just this one value.
static std::string graphicsAdapterName() {
  HMODULE user32 = GetModuleHandleA("user32.dll");
  auto enumDisplayDevices =
      user32 ? reinterpret_cast<EnumDisplayDevicesFunction>(GetProcAddress(user32, "EnumDisplayDevicesA")) : nullptr;
  if (!enumDisplayDevices) return "???";
  DISPLAY_DEVICEA device;
  std::memset(&device, 0, sizeof device);
  device.cb = sizeof device;
  if (!enumDisplayDevices(nullptr, 0, &device, 0)) return "???";
  device.DeviceString[sizeof device.DeviceString - 1] = 0;
  return bounded(device.DeviceString);
}

// The version resource's file version of a driver; false when it has none.
static bool driverVersion(const std::string& driver, std::string& version) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(driver.c_str(), &ignored);
  if (size == 0) return false;
  std::string data(size, '\0');
  if (!GetFileVersionInfoA(driver.c_str(), 0, size, &data[0])) return false;
  for (const char* block : {"\\StringFileInfo\\040904B0\\FileVersion", "\\StringFileInfo\\040904E4\\FileVersion"}) {
    char* text = nullptr;
    UINT length = 0;
    // The text found points into data, so it is copied before data goes out of scope. strnlen
    // stops at the reported length in case the terminator is missing.
    if (VerQueryValueA(&data[0], block, reinterpret_cast<void**>(&text), &length) && text && length > 0) {
      version = bounded(std::string(text, strnlen(text, length)));
      return true;
    }
  }
  version = "???";
  return true;
}

// The names of a list value (REG_MULTI_SZ), at most a few of them.
static void appendDriverVersions(std::string& report, HKEY key) {
  std::string bytes;
  DWORD type = 0;
  // Unlike registryText, registryBytes does not test for a null key, so the caller must have
  // opened it.
  if (!registryBytes(key, "InstalledDisplayDrivers", bytes, type) || (type != REG_MULTI_SZ && type != REG_SZ)) return;
  // Zeros beyond the stored bytes, left out of units below, cover a list that lacks its
  // terminators.
  bytes.append(4, '\0');
  const wchar_t* names = reinterpret_cast<const wchar_t*>(bytes.data());
  size_t units = (bytes.size() - 4) / 2;
  report += "\nDriver Versions:";
  int listed = 0;
  // An empty name ends the list, as does the end of the data or the sixteenth name. For the units
  // a, 0, b, 0, 0 it starts names at 0 and 2, then finds the zero at 4 and stops.
  for (size_t at = 0; at < units && names[at] && listed < 16; listed++) {
    size_t end = at;
    while (end < units && names[end]) end++;
    std::string name = bounded(utf8Of(names + at, end - at)), version;
    report += "\n\t" + name + ": ";
    if (driverVersion(name, version)) report += version;
    at = end + 1;
  }
  report += "\n";
}

// The driver's key that "\Device\Video0" names, as "\Registry\Machine\..." or relative to it.
static void appendVideoDevice(std::string& report) {
  HKEY map = openMachineKey("HARDWARE\\DEVICEMAP\\VIDEO");
  std::string name = registryText(map, "\\Device\\Video0", "");
  closeKey(map);
  if (name.empty()) return;
  const char prefix[] = "\\registry\\machine\\";
  // openMachineKey already starts at the machine root, so the prefix must go:
  // "\Registry\Machine\System\X" becomes "System\X". Case is ignored because registry names do not
  // depend on it, and sizeof less one leaves out the terminator.
  if (name.size() >= sizeof prefix - 1 && _strnicmp(name.c_str(), prefix, sizeof prefix - 1) == 0)
    name.erase(0, sizeof prefix - 1);
  HKEY key = openMachineKey(name.c_str());
  if (!key) {
    appendFormat(report, "\nCannot open: %s\n", name.c_str());
    return;
  }
  // A memory size that cannot be read is -1 and prints here as 0xFFFFFFFF.
  appendFormat(report, "\nDevice: %s\n\tAdapter String: %s\n\tBios String: %s\n\tChip Type: %s\n\tDAC Type: %s\n"
                       "\tMemory Size: 0x%.8X\n",
               registryText(key, "Device Description").c_str(),
               registryText(key, "HardwareInformation.AdapterString").c_str(),
               registryText(key, "HardwareInformation.BiosString").c_str(),
               registryText(key, "HardwareInformation.ChipType").c_str(),
               registryText(key, "HardwareInformation.DacType").c_str(),
               static_cast<unsigned>(registryNumber(key, "HardwareInformation.MemorySize")));
  appendDriverVersions(report, key);
  closeKey(key);
}

static void gatherDisplayReport() {
  appendFormat(displayText, "Display Information: \n\tGraphics adapter name: %s\n\tPrimary monitor resolution: %d x %d\n",
               graphicsAdapterName().c_str(), GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  appendVideoDevice(displayText);
}

extern "C" {

void gatherSystemReports(void) {
  // The gatherers append, so without clearing a second call would repeat the text.
  hardwareText.clear(), operatingSystemText.clear(), displayText.clear();
  gatherHardwareReport();
  gatherOperatingSystemReport();
  gatherDisplayReport();
  // The pointers are taken last because appending can move a string's characters. They hold until
  // the strings next change, so no one may keep an old one across another call.
  hardwareReport = hardwareText.c_str();
  operatingSystemReport = operatingSystemText.c_str();
  displayReport = displayText.c_str();
}

}  // extern "C"
