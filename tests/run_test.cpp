// The window start-up, the page commands as the page calls them, and the
// close, with a fake host running its message loop on the launcher's thread.
#include "app/launcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <optional>
#include <thread>

#include "core/base/failure.h"
#include "core/base/json_text.h"
#include "core/storage/backup.h"
#include "fake_host.h"
#include "temp_dir.h"

namespace yd {
using namespace yd::testing;
using namespace std::chrono_literals;

class RunTest : public ::testing::Test {
protected:
  tempDir dir;
  // Shared with the fake host, so the tests can still read it once the launcher has destroyed its
  // window.
  std::shared_ptr<pageLog> log = std::make_shared<pageLog>();
  // Hands the host from the launcher's thread to start(). It can be set once, so a fixture serves
  // one window.
  std::promise<fakeHost*> created;
  webviewOptions options;
  // Has no lock: the tests read it after the page got an answer or after run has returned, not
  // while a helper may be adding to it.
  std::vector<std::string> chrome;  // window helpers called, in order
  sayHook say;
  writeGate gate;
  launcherDeps deps;
  startup settled;
  std::future<int> exitCode;
  fakeHost* host = nullptr;
  // Declared last: joined first, before anything its workers use goes away.
  struct workerPool {
    std::mutex m;
    std::vector<std::thread> threads;
    // Goes up after a task has returned, so a test that waits for a count knows that those tasks
    // no longer touch its locals.
    std::atomic<int> finished{0};
    ~workerPool() {
      for (auto& t : threads) t.join();
    }
  } workers;

  RunTest() {
    deps.createWebview = [this](const webviewOptions& o) -> std::unique_ptr<webview> {
      options = o;
      auto h = std::make_unique<fakeHost>(log);
      created.set_value(h.get());
      return h;
    };
    deps.borderless = [this](void*) { chrome.push_back("borderless"); };
    deps.setIcon = [this](void*) { chrome.push_back("setIcon"); };
    deps.dragWindow = [this](void*) { chrome.push_back("drag"); };
    deps.minimizeWindow = [this](void*) { chrome.push_back("minimize"); };
    deps.openURL = [this](const std::string& u) { chrome.push_back("open " + u); };
    deps.alert = [this](const std::string& t) { chrome.push_back("alert " + t); };
    deps.cacheDir = [this] { return dir.at("cache"); };
    deps.setStatusHooks = [this](sayHook s, progressHook) { say = s; };
    deps.prepare = [](const std::string&, bool, std::string&) { return false; };
    deps.get = [](const std::string& path, std::string&) { return "no " + path; };
    deps.restore = [](const std::string&) {};
    deps.startGame = [](const std::string&, const std::string&) {};
    deps.html = "<style>:root { --bg: #0e1014; }</style><img src=\"LOGO_DATA_URI\">";
    deps.logo = "foo";
    deps.startWorker = [this](std::function<void()> task) {
      std::lock_guard lock(workers.m);
      workers.threads.emplace_back([this, task = std::move(task)] {
        task();
        ++workers.finished;
      });
    };
    deps.ticker = [](const std::function<void()>&) {};
    deps.playWait = 50ms;
    deps.clientWrites = &gate;
    settled.root = dir.at("game");
    settled.cfgPath = dir.at("launcher.json");
  }

  void start() {
    exitCode = std::async(std::launch::async, [this] { return run(settled, deps); });
    // Blocks until createWebview has run, so host can be posted to as soon as start() returns. A
    // test whose createWebview does not set the promise must call run directly.
    host = created.get_future().get();
  }
  // Only looks at the future, so it can be asked again; exitCode.get() uses it up.
  bool ended(std::chrono::milliseconds within = 10s) { return exitCode.wait_for(within) == std::future_status::ready; }
};

TEST_F(RunTest, StartsTheWindowThePageAndTheWorkers) {
  std::atomic<bool> ticking{false};
  deps.ticker = [&](const std::function<void()>&) { ticking = true; };
  start();
  EXPECT_FALSE(log->waitFor("setReady()").empty());
  EXPECT_FALSE(log->waitFor("setRealm(").empty());
  while (workers.finished < 3) std::this_thread::sleep_for(5ms);
  host->post(pageMessage(1, "quit"));
  ASSERT_TRUE(ended());
  EXPECT_EQ(exitCode.get(), 0);

  EXPECT_EQ(options.userDataFolder, dir.at("cache", "YarrowduneLauncher"));
  EXPECT_EQ(options.title, "Yarrowdune");
  EXPECT_EQ(options.width, 1240);
  EXPECT_EQ(options.height, 740);
  EXPECT_FALSE(options.devTools);
  EXPECT_EQ(options.background, 0x0e1014u);
  EXPECT_EQ(chrome, (std::vector<std::string>{"borderless", "setIcon"}));
  EXPECT_EQ(log->html, "<style>:root { --bg: #0e1014; }</style><img src=\"data:image/jpeg;base64,Zm9v\">");
  std::vector<std::string> exposed;
  for (auto& s : log->initScripts)
    if (s.rfind("window[\"", 0) == 0) exposed.push_back(s.substr(8, s.find('"', 8) - 8));
  EXPECT_EQ(exposed, (std::vector<std::string>{"drag", "minimize", "quit", "openUrl", "openLogFolder", "refresh",
                                               "play", "getFolder", "setFolder", "restoreClient", "getDownloadLimit",
                                               "setDownloadLimit", "repair", "getChannel", "setChannel", "pause",
                                               "resume", "chooseFolder", "checkFolder"}));
  EXPECT_TRUE(ticking);
  EXPECT_TRUE(log->destroyed);
  ASSERT_TRUE(say);
}

// Each platform says what is missing in its own terms, and opens the page
// that helps only where there is one.
TEST_F(RunTest, WithoutAWebViewItSaysWhyAndOpensOnlyAPageThatHelps) {
  struct {
    const char* name;
    noWebviewHelp help;
    std::vector<std::string> chrome;
  } cases[] = {
      {"a runtime to install", {"needs a runtime", "https://example.com/runtime"},
       {"alert needs a runtime", "open https://example.com/runtime"}},
      {"nothing to open", {"needs a display", ""}, {"alert needs a display"}},
  };
  deps.cacheDir = [] { return std::string(); };
  deps.createWebview = [this](const webviewOptions& o) -> std::unique_ptr<webview> {
    options = o;
    return nullptr;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    chrome.clear();
    deps.noWebview = c.help;
    EXPECT_EQ(run(settled, deps), 0);
    EXPECT_EQ(options.userDataFolder, "YarrowduneLauncher");
    EXPECT_EQ(chrome, c.chrome);
  }
}

TEST_F(RunTest, CommandsAnswerThePageAfterTheirOwnPageCalls) {
  plant(dir.at("other", ".build.info"), "");
  start();
  log->waitFor("setReady()");
  host->post(pageMessage(1, "getFolder"));
  EXPECT_EQ(log->answer(1), "true," + jsonString(dir.at("game")));
  // The path goes in as a user might paste it, quoted and with spaces around; getFolder below
  // gives it back without either.
  host->post(pageMessage(2, "setFolder", "[" + jsonString(" \"" + dir.at("other") + "\" ") + "]"));
  EXPECT_EQ(log->answer(2), "true,\"\"");
  // The start-up's refresh, check and ticker, and the new folder's check, are done.
  while (workers.finished < 4) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(log->waitCount("setReady()", 2)) << "the new folder is updated";
  host->post(pageMessage(3, "getFolder"));
  EXPECT_EQ(log->answer(3), "true," + jsonString(dir.at("other")));
  host->post(pageMessage(4, "drag"));
  host->post(pageMessage(5, "minimize"));
  host->post(pageMessage(6, "openUrl", R"(["https://example.com/a b"])"));
  // Only the last of the three posts is waited for, which covers drag and minimize as long as
  // messages are handled in the order posted.
  EXPECT_EQ(log->answer(6), "true,null");
  EXPECT_EQ(chrome,
            (std::vector<std::string>{"borderless", "setIcon", "drag", "minimize", "open https://example.com/a b"}));

  // The restore's message reaches the page just before the restore's answer.
  host->post(pageMessage(7, "restoreClient"));
  EXPECT_EQ(log->answer(7), "true,\"\"");
  std::vector<std::string> all = log->evaluated();
  auto answer = std::find(all.begin(), all.end(), "window.__yd.settle(7,true,\"\")");
  // Makes answer[-1] below valid: it fails for an empty log as well as for an answer with no
  // script before it.
  ASSERT_NE(answer, all.begin());
  EXPECT_EQ(answer[-1].rfind("setError(\"Original client restored:", 0), 0u) << answer[-1];

  host->post(pageMessage(8, "play"));  // not ready since the restore: nothing starts
  EXPECT_EQ(log->answer(8), "true,null");
  host->post(pageMessage(9, "quit"));
  ASSERT_TRUE(ended());
  // Counted after run has returned, when the launcher's thread can no longer add a late call.
  EXPECT_EQ(log->count("setStatus(\"Starting the game...\")"), 0u);
}

TEST_F(RunTest, PlayStartsTheGameInTheCurrentFolderAndCloses) {
  std::promise<std::string> game;
  deps.startGame = [&](const std::string& root, const std::string&) { game.set_value(root); };
  start();
  // Play does nothing before the launcher is ready, so the message has to wait for this.
  log->waitFor("setReady()");
  host->post(pageMessage(1, "play"));
  EXPECT_EQ(log->answer(1), "true,null");
  // No quit was posted: play itself has to close the window and end run.
  ASSERT_TRUE(ended());
  EXPECT_EQ(game.get_future().get(), dir.at("game"));
  EXPECT_EQ(log->count("setStatus(\"Starting the game...\")"), 1u);
}

TEST_F(RunTest, RefreshDuringAnUpdateFetchesAgainButRunsOneUpdate) {
  std::promise<void> release;
  // A shared future, so that a second prepare, if one wrongly started, would wait here too instead
  // of failing on a future already used.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> prepares{0};
  deps.prepare = [&](const std::string&, bool, std::string&) {
    // Counted before the wait, so even a prepare that is still blocked shows up in the check at
    // the end.
    ++prepares;
    released.wait();
    return false;
  };
  start();
  host->post(pageMessage(1, "refresh"));
  EXPECT_EQ(log->answer(1), "true,null");
  // The first refresh, the ticker, and the command's refresh and check are
  // done; the first update is still running.
  while (workers.finished < 4) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(log->waitCount("setRealm(", 2));
  // The checks above are EXPECTs, so this line is reached even when they fail and the blocked
  // update can end.
  release.set_value();
  log->waitFor("setReady()");
  host->post(pageMessage(2, "quit"));
  ASSERT_TRUE(ended());
  EXPECT_EQ(prepares, 1);
  EXPECT_EQ(log->count("setBusy()"), 1u);
}

// Closes the window while an update is held inside prepare, to tell a close that waits for the
// update from one that does not. Each test runs one such close, since both promises can be used
// once.
class CloseTest : public RunTest {
protected:
  std::promise<void> inside, release;

  // Starts the launcher with an update that stops inside prepare, writing
  // client files or not, and closes the window; true when the close waited.
  bool closeWaitsForUpdate(bool writing) {
    // The future is shared because std::function needs a callable that can be copied, and a plain
    // future cannot be.
    deps.prepare = [this, writing, released = release.get_future().share()](const std::string&, bool, std::string&) {
      // Lives until the lambda returns, so the write counts as in progress during the whole wait
      // for release. Left empty, the update is just a download to the gate.
      std::optional<writingClientFiles> hold;
      if (writing) hold.emplace(gate);
      inside.set_value();
      released.wait();
      return false;
    };
    start();
    // Without this the quit could arrive before the update has taken the gate, and the close would
    // have nothing to wait for.
    inside.get_future().wait();
    host->post(pageMessage(1, "quit"));
    // Still running after 300 ms counts as waiting, since the update cannot finish before the
    // release below.
    bool waited = !ended(300ms);
    EXPECT_TRUE(log->destroyed) << "the window closes at once either way";
    // Needed in both cases: even when run has already returned, the worker is still blocked in
    // prepare and the fixture joins it.
    release.set_value();
    EXPECT_TRUE(ended());
    return waited;
  }
};

TEST_F(CloseTest, WaitsWhileClientFilesAreWritten) { EXPECT_TRUE(closeWaitsForUpdate(true)); }

TEST_F(CloseTest, DoesNotWaitForADownload) { EXPECT_FALSE(closeWaitsForUpdate(false)); }

}  // namespace yd

namespace yd {

// The restore command line with the real restore: its outcome in a message
// box and the exit code.
TEST(RestoreCommand, ShowsTheOutcomeAndExitsOneOnFailure) {
  yd::testing::tempDir d;
  std::vector<std::string> shown;
  launcherDeps deps;
  deps.alert = [&](const std::string& text) { shown.push_back(text); };
  deps.restore = restore;
  // The folder is still empty, so the real restore finds no backup and throws; the text of its
  // failure is what the box shows.
  EXPECT_EQ(restoreCommand(d.str(), deps), 1);
  EXPECT_EQ(shown, (std::vector<std::string>{"no backup of " + d.at(".build.info") +
                                             " (the launcher never changed this client)"}));

  // A saved folder may carry a NUL into the text: the box gets all of it, and
  // a text with a NUL has no form the box can show (it stays empty).
  shown.clear();
  // Joined from pieces because a single literal turned into a string would end at the NUL.
  const std::string withNul = std::string("no backup of C:\\a") + '\0' + "b\\.build.info";
  deps.restore = [&](const std::string&) { throw failure(withNul); };
  EXPECT_EQ(restoreCommand(d.str(), deps), 1);
  // std::string compares by length, so a text cut at the NUL would not pass.
  EXPECT_EQ(shown, std::vector<std::string>{withNul});
  deps.restore = restore;

  // Both backups lie beside the files they replace, under the same name plus a suffix; the
  // originals do not exist, so the contents read below can only come from the restore.
  yd::testing::plant(d.at(".build.info.launcher-backup"), "old info");
  yd::testing::plant(d.at("Data", "data", "shmem.launcher-backup"), "old shmem");
  shown.clear();
  EXPECT_EQ(restoreCommand(d.str(), deps), 0);
  EXPECT_EQ(shown, (std::vector<std::string>{"Original client restored. Start Wow-64_Patched.exe as before."}));
  EXPECT_EQ(yd::testing::slurp(d.at(".build.info")), "old info");
  EXPECT_EQ(yd::testing::slurp(d.at("Data", "data", "shmem")), "old shmem");
}

}  // namespace yd
