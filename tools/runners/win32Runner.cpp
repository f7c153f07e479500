/*
 * Launches a Windows executable through a Wine script, waits for it, then replays what it printed
 * and hands back its exit status. The executable and script paths come from the environment or the
 * source tree, and the image path is rewritten for Wine. The child writes to two temporary files,
 * which are copied to stdout and stderr only after it has ended.
 */
#include "win32Runner.h"
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace {

// A variable set to the empty string counts as unset.
std::string fromEnvironment(const char* name, const std::string& otherwise) {
  const char* value = std::getenv(name);
  return value && *value ? value : otherwise;
}

// Wine sees the Unix root as drive Z:.
std::string windowsPath(const std::string& path) {
  char absolute[PATH_MAX];
  // When realpath fails, as for a missing file, the path is used as given; otherwise /tmp/a.image
  // becomes Z:\tmp\a.image.
  std::string p = realpath(path.c_str(), absolute) ? absolute : path;
  for (char& c : p)
    if (c == '/') c = '\\';
  return "Z:" + p;
}

void copyOut(std::FILE* from, std::FILE* to) {
  // The child's duplicated descriptor shares this file's offset, which its writes left at the end.
  std::rewind(from);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, from)) > 0) std::fwrite(buffer, 1, n, to);
  std::fclose(from);
  std::fflush(to);
}

}  // namespace

int runImageOnWin32(const std::string& imagePath, const std::string& memoryMegabytes) {
  std::string exe = fromEnvironment("PEMRAX_WIN32_EXE", PEMRAX_SOURCE_DIR "/build/win32/Pemrax.exe");
  std::string wine = fromEnvironment("PEMRAX_WINE", PEMRAX_SOURCE_DIR "/cmake/wine-run.sh");
  if (access(exe.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "pemrax-eval: no %s (build the win32 build first)\n", exe.c_str());
    return 2;
  }
  std::string image = windowsPath(imagePath);
  // These pointers borrow from the strings, which must stay alive and unchanged until the spawn.
  std::vector<const char*> argv{wine.c_str(), exe.c_str(), "-headless"};
  if (!memoryMegabytes.empty()) argv.insert(argv.end(), {"-memory:", memoryMegabytes.c_str()});
  argv.insert(argv.end(), {image.c_str(), nullptr});
  // Output and errors go through files, not our own streams: Wine's helper processes (the desktop,
  // started with the first window) inherit them and would keep a caller's pipe open long after.
  std::FILE* output = std::tmpfile();
  std::FILE* errors = std::tmpfile();
  if (!output || !errors) {
    std::perror("pemrax-eval: tmpfile");
    return 2;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fileno(output), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fileno(errors), STDERR_FILENO);
  pid_t child;
  // posix_spawn returns its error number, zero meaning success, and does no PATH search.
  int started = posix_spawn(&child, wine.c_str(), &actions, nullptr, const_cast<char**>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (started == 0) {
    // A signal can interrupt the wait, so it is retried.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  } else {
    std::fprintf(stderr, "pemrax-eval: cannot start %s\n", wine.c_str());
  }
  copyOut(output, stdout);
  copyOut(errors, stderr);
  if (started != 0) return 2;
  // A child killed by a signal has no exit status and answers 2.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
