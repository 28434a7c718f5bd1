// Starting programs with posix_spawn: no shell, every argument whole.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "core/base/failure.h"
#include "platform/files.h"

extern char** environ;

namespace yd {

namespace {

struct spawnActions {
  posix_spawn_file_actions_t v;
  spawnActions() { posix_spawn_file_actions_init(&v); }
  ~spawnActions() { posix_spawn_file_actions_destroy(&v); }
};

struct spawnAttributes {
  posix_spawnattr_t v;
  spawnAttributes() { posix_spawnattr_init(&v); }
  ~spawnAttributes() { posix_spawnattr_destroy(&v); }
};

[[noreturn]] void fail(const std::string& program, int err) {
  throw failure("start " + program + ": " + std::strerror(err));
}

}  // namespace

// A program name without a slash is looked up on PATH, as a shell would.
std::vector<std::string> programArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

void startProcess(const std::string& program, const std::vector<std::string>& args, const std::string& workingDir) {
  spawnActions actions;
  int err = 0;
  for (int fd : {0, 1, 2}) {
    if (err == 0) err = posix_spawn_file_actions_addopen(&actions.v, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // The child changes folder itself, so the launcher's own folder never moves
  // under its other threads.
  if (err == 0 && !workingDir.empty()) err = posix_spawn_file_actions_addchdir_np(&actions.v, workingDir.c_str());
  if (err != 0) fail(program, err);

  // Workers may block signals; the child starts with none blocked.
  spawnAttributes attributes;
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes.v, &none);
  posix_spawnattr_setflags(&attributes.v, POSIX_SPAWN_SETSIGMASK);

  // The child changes folder before it starts the program, so a relative
  // program path must be made absolute here.
  bool search = program.find('/') == std::string::npos;
  std::string path = search ? program : absolutePath(program);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  err = search ? posix_spawnp(&pid, path.c_str(), &actions.v, &attributes.v, argv.data(), environ)
               : posix_spawn(&pid, path.c_str(), &actions.v, &attributes.v, argv.data(), environ);
  if (err != 0) fail(program, err);

  // Nobody waits for the program; this thread only collects its exit status
  // so that it leaves no zombie behind.
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

programImage runnableImage() {
#if defined(__x86_64__)
  return {programFormat::elf, 64, processor::x86_64};
#elif defined(__aarch64__)
  return {programFormat::elf, 64, processor::arm64};
#elif defined(__i386__)
  return {programFormat::elf, 32, processor::x86};
#else
  return {programFormat::elf, int(sizeof(void*) * 8), processor::other};
#endif
}

bool selfUpdateSupported() { return false; }

// The dynamic loader never looks in the executable's folder unless told to.
void restrictLibrarySearch() {}

}  // namespace yd
