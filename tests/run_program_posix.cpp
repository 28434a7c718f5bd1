/*
 * Starts a child with posix_spawn and polls for its end about every 10 ms, so that a child that
 * hangs is killed after a minute instead of blocking the tests. The child gets environ as it
 * stands at that moment, so setEnv has to come before runToEnd to reach it.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/base/failure.h"
#include "run_program.h"

extern char** environ;

namespace yd::testing {

int runToEnd(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    throw failure("cannot start " + program);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    // A child ended by a signal is reported as a shell does it: SIGKILL, number 9, gives 137.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0 && errno != EINTR) throw failure("cannot wait for " + program);
    // The blocking wait after the kill reaps the child, so no zombie is left.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      throw failure(program + " did not end");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void setEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

}  // namespace yd::testing
