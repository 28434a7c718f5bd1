// Starting programs with posix_spawn.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <cstring>

#include "core/failure.h"

extern char** environ;

namespace yd {

void startProcess(const std::string& program, const std::vector<std::string>& args, const std::string& workingDir) {
  // The launcher never waits for what it starts; children are reaped by the
  // system instead of lingering as zombies.
  static const bool reaping = [] {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sa.sa_flags = SA_NOCLDWAIT;
    return sigaction(SIGCHLD, &sa, nullptr) == 0;
  }();
  (void)reaping;

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, workingDir.c_str());
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int err = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (err != 0) throw failure("start " + program + ": " + std::strerror(err));
}

}  // namespace yd
