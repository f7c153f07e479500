/*
 * Keeps the three permission switches and the two directory texts, and judges names against them.
 * sandboxInit layers the directory sources, a later one overwriting an earlier one, and must run
 * before the name tests are relied on, since they compare against the untrusted directory it
 * leaves. Switches are read and changed by way of switchOf, while the name tests look at the file
 * switch directly. Host calls are checked for null before use, and an absent one counts as having
 * no answer.
 */
#include "sandbox.h"

#include <cstdio>
#include <cstring>

#include "sandboxPaths.h"

int32_t allowFileAccess = 1, allowImageWrite = 1, allowSocketAccess = 1;
char untrustedUserDirectory[sandboxDirectoryBytes];
char secureUserDirectory[sandboxDirectoryBytes];

namespace {

const char defaultUntrustedDirectory[] = "C:\\My Pemrax\\%USERNAME%";
const char* const firstQuestions[] = {
  "WARNING: Re-enabling the ability to access arbitrary files is a serious security hazard. "
  "Do you want to continue?",
  "WARNING: Re-enabling the ability to write the image is a serious security hazard. Do you want to continue?",
  "WARNING: Re-enabling the ability to use sockets is a serious security hazard. Do you want to continue?",
};
const char secondQuestion[] =
  "WARNING: Untrusted code could WIPE OUT your entire hard disk, STEAL your credit card information and send "
  "your PERSONAL documents to the entire world. Do you really want to continue?";
const char thirdQuestion[] =
  "WARNING: This is your last chance. If you proceed you will have to deal with the implications on your "
  "own. WE ARE REJECTING EVERY RESPONSIBILITY IF YOU CLICK ON YES. Do you want to continue?";

int32_t* switchOf(SandboxSwitch which) {
  switch (which) {
    case SandboxSwitch::fileAccess: return &allowFileAccess;
    case SandboxSwitch::imageWrite: return &allowImageWrite;
    case SandboxSwitch::socketAccess: return &allowSocketAccess;
  }
  // An enum value outside the three named cases ends up on the file switch.
  return &allowFileAccess;
}

// A value that fits whole replaces the directory; a longer or empty one leaves it as it was.
void replaceWith(char* directory, const char* value) {
  size_t n = std::strlen(value);
  // The terminator needs a byte too: 260 bytes are copied as 261, a 261-byte value is refused.
  if (n == 0 || n >= sandboxDirectoryBytes) return;
  std::memcpy(directory, value, n + 1);
}

// Appended only where it fits; an untrusted directory that cannot end in '\' is longer than any
// name the tests accept, so it lets nothing through.
void endWithBackslash(char* directory) {
  size_t n = std::strlen(directory);
  if (n > 0 && directory[n - 1] == '\\') return;
  if (n + 1 < sandboxDirectoryBytes) std::memcpy(directory + n, "\\", 2);
}

void fromPreferences(const char* key, char* directory) {
  char value[sandboxDirectoryBytes];
  if (hostSecurity.preference && hostSecurity.preference(key, value, sizeof value)) replaceWith(directory, value);
}

void fromRegistry(const char* name, char* directory) {
  char value[sandboxDirectoryBytes];
  if (!hostSecurity.registryValue || !hostSecurity.registryValue(name, value, sizeof value)) return;
  size_t n = std::strlen(value);
  // Room for a '\' and the terminator is demanded before the last byte is looked at, so 259 bytes
  // pass and 260 do not, even with a '\' already there.
  if (n == 0 || n + 2 > sizeof value) return;
  if (value[n - 1] != '\\') std::memcpy(value + n, "\\", 2);
  replaceWith(directory, value);
}

}  // namespace

int32_t sandboxInit(void) {
  char user[sandboxDirectoryBytes] = "";
  secureUserDirectory[0] = 0;
  if (hostSecurity.imageDirectory) hostSecurity.imageDirectory(secureUserDirectory, sizeof secureUserDirectory);
  if (hostSecurity.userName && hostSecurity.userName(user, sizeof user)) {
    size_t n = std::strlen(secureUserDirectory);
    // When the two together would not fit, the directory stays without the user name.
    if (n + std::strlen(user) < sizeof secureUserDirectory) std::strcpy(secureUserDirectory + n, user);
  }
  std::strcpy(untrustedUserDirectory, defaultUntrustedDirectory);
  fromPreferences("SecureDirectory", secureUserDirectory);
  fromPreferences("UserDirectory", untrustedUserDirectory);
  fromRegistry("SecureDirectory", secureUserDirectory);
  fromRegistry("UserDirectory", untrustedUserDirectory);
  // At most 258 bytes and a terminator; the '\' makes that 259, still a length the name tests
  // judge.
  char expanded[sandboxDirectoryBytes - 2];  // room for the '\' still to come
  if (hostSecurity.expandEnvironment &&
      hostSecurity.expandEnvironment(untrustedUserDirectory, expanded, sizeof expanded))
    replaceWith(untrustedUserDirectory, expanded);
  // Comes after the expansion, which replaces the text. Without the closing '\', a directory C:\a
  // would also let C:\ab through.
  endWithBackslash(untrustedUserDirectory);
  return 1;
}

int32_t sandboxSwitch(SandboxSwitch which) { return *switchOf(which); }

int32_t sandboxSetSwitch(SandboxSwitch which, int32_t flag) {
  int32_t* value = switchOf(which);
  // Made 0 or 1 first, so that a flag of 5 on a switch already on compares equal and asks nothing.
  flag = flag != 0 ? 1 : 0;
  if (*value == flag) return 1;
  if (flag == 0) {
    *value = 0;
    return 1;
  }
  // The enum's value picks the first question, so firstQuestions must keep the enum's order.
  const char* questions[] = {firstQuestions[static_cast<int>(which)], secondQuestion, thirdQuestion};
  // The first No, or a host without askUser, ends the loop with the switch still at 0.
  for (const char* question : questions)
    if (!hostSecurity.askUser || !hostSecurity.askUser(question)) return 0;
  *value = 1;
  return 1;
}

void sandboxDisable(SandboxSwitch which) { *switchOf(which) = 0; }

bool sandboxAllowsFile(const char* name, int32_t count) {
  return allowFileAccess != 0 || sandboxFileNameAllowed(untrustedUserDirectory, name, count);
}

bool sandboxAllowsDirectory(const char* name, int32_t count) {
  return allowFileAccess != 0 || sandboxDirectoryNameAllowed(untrustedUserDirectory, name, count);
}
