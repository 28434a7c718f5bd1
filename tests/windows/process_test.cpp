#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../report_fields.h"
#include "../temp_dir.h"
#include "core/base/failure.h"
#include "core/base/paths.h"
#include "platform/files.h"
#include "platform/windows/wide.h"

namespace yd {
namespace {

struct echoed {
  std::string cwd;
  std::vector<std::string> runtimeArgs, shellArgs;
  std::vector<std::string> handlePaths;  // per "handle=N" argument
};

// Waits for echo_args's report: startProcess does not wait for the child.
echoed readEcho(const std::string& path) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fileExists(path)) {
    if (std::chrono::steady_clock::now() > deadline) throw failure("echo_args wrote no report to " + path);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  testing::reportFields f(readFile(path), path);
  echoed e;
  e.cwd = f.next();
  e.runtimeArgs = f.list();
  e.shellArgs = f.list();
  e.handlePaths = f.list();
  return e;
}

std::string echoArgs() { return join(dirName(exePath()), "echo_args.exe"); }

TEST(StartProcess, EveryArgumentArrivesWholeInTheGivenFolder) {
  testing::tempDir dir;
  // A working folder whose name itself needs quoting and UTF-16.
  std::string work = dir.at("work dir \xc3\xa9");
  makeDirs(work);
  std::string report = dir.at("report with space.bin");
  const std::vector<std::string> args = {
      "plain",
      "",
      "two words",
      " ",
      "\t",
      "quote\"inside",
      "\"",
      "\"\"",
      "\\\"",
      "a\\\\\"b",
      "trailing\\",
      "trailing space\\ ",
      "dir with space\\",
      "\\\\server\\share\\",
      "back\\slash\\in\\middle",
      "multi\nline",
      "url.dll,FileProtocolHandler",
      "https://example.com/a b?q=\"x\"&y=1",
      "\xc3\xbc" "n" "\xc3\xaf" "c" "\xc3\xb6" "d" "\xc3\xa9 \xe2\x98\x83",
      "",
  };
  std::vector<std::string> all = {report};
  all.insert(all.end(), args.begin(), args.end());
  startProcess(echoArgs(), all, work);

  echoed e = readEcho(report);
  EXPECT_EQ(e.runtimeArgs, args);
  EXPECT_EQ(e.shellArgs, args);
  EXPECT_EQ(e.cwd, absolutePath(work));
}

TEST(StartProcess, KeepsTheCurrentFolderWhenNoneIsGiven) {
  testing::tempDir dir;
  std::string report = dir.at("report.bin");
  startProcess(echoArgs(), {report}, "");
  EXPECT_EQ(readEcho(report).cwd, absolutePath("."));
}

// The game and a new launcher get the null device and nothing else: not the
// folder lock, an open client file or a socket that was inheritable.
TEST(StartProcess, TheChildInheritsNoHandleOfOurs) {
  testing::tempDir dir;
  std::string secret = dir.at("open-in-the-parent.bin");
  writeFile(secret, "x");
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE h = CreateFileW(widen(secret).c_str(), GENERIC_READ, FILE_SHARE_READ, &inheritable, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::string report = dir.at("report.bin");
  startProcess(echoArgs(), {report, "handle=" + std::to_string(reinterpret_cast<intptr_t>(h))}, "");
  echoed e = readEcho(report);
  CloseHandle(h);
  ASSERT_EQ(e.handlePaths.size(), 1u);
  // The value may by chance name a handle of the child's own, never our file.
  EXPECT_EQ(e.handlePaths[0].find("open-in-the-parent.bin"), std::string::npos) << e.handlePaths[0];
}

TEST(StartProcess, FailsWithTheSystemsTextWhenTheProgramCannotStart) {
  testing::tempDir dir;
  for (const std::string& program : {dir.at("missing.exe"), dir.at("not a program.exe")}) {
    if (program.find("not a program") != std::string::npos) writeFile(program, "plain text, not an executable");
    try {
      startProcess(program, {}, "");
      ADD_FAILURE() << program << " started";
    } catch (const failure& f) {
      EXPECT_FALSE(std::string(f.what()).empty()) << program;
    }
  }
  EXPECT_THROW(startProcess(echoArgs(), {"x"}, dir.at("no such folder")), failure);
  // A NUL would cut the command line short and change the argument.
  EXPECT_THROW(startProcess(echoArgs(), {std::string("a\0b", 3)}, ""), failure);
}

}  // namespace
}  // namespace yd
