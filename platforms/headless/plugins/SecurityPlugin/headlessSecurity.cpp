/*
 * Answers the security module's host calls through the table hostSecurity. The user name, the
 * image directory and expanded text all end in copyFitting, which refuses a result that does not
 * fit rather than cut it.
 */
#include "headlessSecurity.h"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <string>

#include "headless.h"

namespace {

// size counts the terminator, so 7 characters need a size of 8; on false the buffer is untouched.
bool copyFitting(const char* text, char* buffer, int size) {
  size_t n = std::strlen(text);
  if (n >= static_cast<size_t>(size)) return false;
  std::memcpy(buffer, text, n + 1);
  return true;
}

bool userName(char* buffer, int size) {
  const passwd* entry = getpwuid(geteuid());
  const char* name = entry != nullptr ? entry->pw_name : std::getenv("USER");
  return name != nullptr && copyFitting(name, buffer, size);
}

bool imageDirectory(char* buffer, int size) { return copyFitting(headlessImageDirectory(), buffer, size); }

bool nothing(const char*, char*, int) { return false; }

// As the Windows call does: %NAME% of a variable that is set becomes its value, anything else
// stays as written.
bool expandEnvironment(const char* text, char* buffer, int size) {
  std::string out;
  for (const char* p = text; *p;) {
    const char* close = *p == '%' ? std::strchr(p + 1, '%') : nullptr;
    if (close == nullptr) {
      out += *p++;
      continue;
    }
    std::string name(p + 1, close);
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value != nullptr) {
      out += value;
      p = close + 1;
    } else {
      // With A unset and B set to x, "%A%B%" becomes "%Ax": "%A" is copied alone, and its closing
      // '%' then opens %B%.
      out.append(p, close);  // the second '%' may open the next name
      p = close;
    }
  }
  return copyFitting(out.c_str(), buffer, size);
}

bool nobodyToAsk(const char*) { return false; }

}  // namespace

extern "C" SecurityHostCalls hostSecurity = {
  userName, imageDirectory, nothing, nothing, expandEnvironment, nobodyToAsk,
};
