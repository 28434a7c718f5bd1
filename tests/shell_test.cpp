// The page commands and the workers, run one by one on the test's thread.
#include "app/shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <nlohmann/json.hpp>

#include "core/base/failure.h"
#include "core/server/byte_budget.h"
#include "core/server/channel.h"
#include "core/server/unreachable.h"
#include "core/base/status.h"
#include "fake_host.h"
#include "log_capture.h"
#include "temp_dir.h"

namespace yd {
using namespace yd::testing;

// Runs a shell without threads, network or a real window. The callbacks in deps record what they
// receive, started workers wait in tasks until a test calls them, and the fake host logs what the
// page would evaluate. A test first changes deps, settled or channel and then calls makeShell,
// which hands over their values at that moment.
class ShellTest : public ::testing::Test {
protected:
  // Order matters from here on: log is needed to build host, host to build channel, and dir to
  // fill settled in the constructor. Destruction runs backwards, so the channel member goes before
  // its host and the folder is removed last.
  tempDir dir;
  std::shared_ptr<pageLog> log = std::make_shared<pageLog>();
  fakeHost host{log};
  std::shared_ptr<windowChannel> channel = std::make_shared<windowChannel>(&host);
  std::vector<std::function<void()>> tasks;  // started workers, run by the test
  // The folders handed to prepare, restore and startGame, in call order.
  std::vector<std::string> prepared, restored, started;
  launcherDeps deps;
  startup settled;

  ShellTest() {
    // Nothing runs here, so the size of tasks tells whether a call started a worker, and the test
    // picks the moment it runs.
    deps.startWorker = [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
    deps.prepare = [this](const std::string& root, bool, std::string&) {
      prepared.push_back(root);
      // False lets check go on to enable Play; true means that the launcher replaced itself and
      // has to close.
      return false;
    };
    deps.restore = [this](const std::string& root) { restored.push_back(root); };
    deps.startGame = [this](const std::string& root, const std::string&) { started.push_back(root); };
    // The returned text is the error and an empty one means success, so by default each fetch
    // fails.
    deps.get = [](const std::string& path, std::string&) { return "no " + path; };
    deps.playWait = std::chrono::milliseconds(0);
    settled.root = dir.at("game");
    settled.cfgPath = dir.at("launcher.json");
  }

  // The channel is read at the call, so a test that wants another host must replace channel before
  // it makes the shell.
  std::shared_ptr<shell> makeShell() { return std::make_shared<shell>(deps, settled, pageEval(channel)); }
  // What reached the page since the last call.
  std::vector<std::string> page() {
    // Drained before the log is read, so that calls still waiting in the host are counted. Only
    // the fixture's own host is drained: a test with another host drains that one and moves seen
    // on itself. With seen at 2 and three calls in the log, the result is the third call and seen
    // becomes 3.
    host.drain();
    std::vector<std::string> all = log->evaluated();
    std::vector<std::string> fresh(all.begin() + long(seen), all.end());
    seen = all.size();
    return fresh;
  }
  // How much of the log has been compared already. The hosts of a test share one log, so this
  // carries on across cases and hosts.
  size_t seen = 0;
};

using calls = std::vector<std::string>;

// Covers the four ways a check can go: nothing to do, a failure, a replaced launcher that must
// close, and a check that finds another one running.
TEST_F(ShellTest, CheckSetsTheFlagsAndTellsThePage) {
  const struct {
    const char* name;
    std::function<bool(const std::string&, bool, std::string&)> prepare;
    bool alreadyBusy;
    bool ready;
    calls page;
    bool terminated;
  } cases[] = {
      {"up to date", [](auto&, bool, auto&) { return false; }, false, true, {"setBusy()", "setReady()"}, false},
      {"a failure",
       [](auto&, bool, auto&) -> bool { throw failure("Cannot reach the server (is the server up?)"); },
       false,
       false,
       {"setBusy()", R"x(setError("Cannot reach the server (is the server up?)"))x"},
       false},
      {"the launcher replaced itself", [](auto&, bool, auto&) { return true; }, false, false, {"setBusy()"}, true},
      {"another update running", [](auto&, bool, auto&) -> bool { throw failure("must not run"); }, true, true, {}, false},
  };
  for (const auto& c : cases) {
    deps.prepare = c.prepare;
    // A host of its own for each case, because terminated() would otherwise still be true in the
    // cases after the one that closes the window.
    fakeHost caseHost{log};
    channel = std::make_shared<windowChannel>(&caseHost);
    auto s = makeShell();
    // Set beforehand so that the failure and the replaced launcher show that check clears it,
    // while the check that finds another update running must leave it alone.
    s->ready = true;
    // True stands for an update that another worker holds. If check went on regardless, prepare
    // would throw and its text would show up as a page call, where that case expects none.
    s->busy = c.alreadyBusy;
    s->check();
    caseHost.drain();
    std::vector<std::string> all = log->evaluated();
    EXPECT_EQ(calls(all.begin() + long(seen), all.end()), c.page) << c.name;
    seen = all.size();
    // A check releases busy only if it took it: it is false again even after prepare threw, and
    // stays true when it belonged to another update.
    EXPECT_EQ(s->busy, c.alreadyBusy) << c.name;
    EXPECT_EQ(s->ready, c.ready) << c.name;
    EXPECT_EQ(caseHost.terminated(), c.terminated) << c.name;
  }
}

TEST_F(ShellTest, CheckUpdatesTheFolderItStartedWithInTestMode) {
  settled.test = true;
  bool gotTest = false;
  // Captures the local flag by reference, which works because check calls prepare before it
  // returns.
  deps.prepare = [&](const std::string& root, bool test, std::string&) {
    prepared.push_back(root);
    gotTest = test;
    return false;
  };
  makeShell()->check();
  EXPECT_EQ(prepared, calls{dir.at("game")});
  EXPECT_TRUE(gotTest);
}

// The two documents are judged separately. News that cannot be fetched or parsed sends nothing,
// while a bad status is replaced by the offline object. What is sent is written anew from the
// parsed value, so keys come out sorted and 1.50 becomes 1.5. The text null is valid JSON and is
// therefore sent.
TEST_F(ShellTest, RefreshSendsNewsOnlyWhenItDecodesAndTheRealmAlways) {
  // Must outlive the table below, which keeps only pointers to its characters.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const struct {
    const char* name;
    const char* news;    // null: the fetch fails
    const char* status;  // null: the fetch fails
    calls page;
  } cases[] = {
      // 200 KB of nested arrays: far too deep to be a document, and deep
      // enough to overflow any recursive reader or writer.
      {"100,000 levels", deep.c_str(), deep.c_str(), {R"(setRealm({"online":false,"text":"Realm offline"}))"}},
      {"both fine",
       R"([{"title":"T","date":"1"}])",
       R"({"text":"Up","online":true,"players":3})",
       {R"(setNews([{"date":"1","title":"T"}]))", R"(setRealm({"online":true,"players":3,"text":"Up"}))"}},
      {"both unreachable", nullptr, nullptr, {R"(setRealm({"online":false,"text":"Realm offline"}))"}},
      {"neither is JSON", "<html>", "{\"online\":", {R"(setRealm({"online":false,"text":"Realm offline"}))"}},
      {"empty documents", "", "", {R"(setRealm({"online":false,"text":"Realm offline"}))"}},
      {"null news, any realm shape", "null", "[1.50,\"x\"]", {"setNews(null)", R"(setRealm([1.5,"x"]))"}},
  };
  for (const auto& c : cases) {
    // Answers by path: a null document, or a path that is neither of the two, gives an error text.
    // An empty document is a successful fetch whose body fails to parse, which is a different way
    // to the same page call.
    deps.get = [&c](const std::string& path, std::string& body) -> std::string {
      const char* doc = path == "/launcher/news.json" ? c.news : path == "/launcher/status.json" ? c.status : nullptr;
      if (!doc) return "GET " + path + ": 404 Not Found";
      body = doc;
      return "";
    };
    makeShell()->refresh();
    EXPECT_EQ(page(), c.page) << c.name;
  }
}

// White space around the text goes first, then the quotes, and nothing is trimmed after that.
// Quotes around a path that begins with a space therefore leave the space in place, and the lookup
// fails. A refused folder leaves the root, the settings file and the list of workers as they were.
TEST_F(ShellTest, SetFolderTrimsChecksSavesAndStartsAnUpdate) {
  plant(dir.at("my game", ".build.info"), "");
  std::filesystem::create_directories(dir.at("odd", ".build.info"));  // any kind of entry passes
  std::filesystem::create_directories(dir.at("empty"));
  const std::string noBuildInfo =
      "That folder has no .build.info: pick the World of Warcraft folder (the one with Wow-64.exe).";
  const struct {
    const char* name;
    std::string typed;
    std::string answer;
    std::string root;  // afterwards
  } cases[] = {
      {"pasted with spaces and quotes", " \t\"" + dir.at("my game") + "\"\n ", "", dir.at("my game")},
      {"quotes doubled", "\"\"" + dir.at("odd") + "\"\"", "", dir.at("odd")},
      {"no .build.info", dir.at("empty"), noBuildInfo, dir.at("game")},
      {"not a folder", dir.at("missing"), noBuildInfo, dir.at("game")},
      {"spaces inside the quotes stay", "\" " + dir.at("my game") + "\"", noBuildInfo, dir.at("game")},
  };
  for (const auto& c : cases) {
    // Removed so that a file found afterwards was written by this case; removing a file that isn't
    // there is no error.
    std::filesystem::remove(dir.at("launcher.json"));
    tasks.clear();
    auto s = makeShell();
    EXPECT_EQ(s->setFolder(c.typed), c.answer) << c.name;
    EXPECT_EQ(s->root.get(), c.root) << c.name;
    if (c.answer.empty()) {
      EXPECT_EQ(slurp(dir.at("launcher.json")), "{\"game_folder\":" + nlohmann::json(c.root).dump() + "}") << c.name;
      // ASSERT stops the test here, since the next line would index an empty vector.
      ASSERT_EQ(tasks.size(), 1u) << c.name;
      tasks[0]();
      // The list grows over all cases, so only its last entry belongs to this one.
      EXPECT_EQ(prepared.back(), c.root) << c.name << ": the update works on the new folder";
    } else {
      EXPECT_FALSE(exists(dir.at("launcher.json"))) << c.name;
      EXPECT_TRUE(tasks.empty()) << c.name;
    }
  }
}

// The page's call of a host function, as the bridge's prelude posts it.
std::string pageCallText(int id, const std::string& name, const nlohmann::json& args) {
  return nlohmann::json{{"id", id}, {"name", name}, {"args", args}}.dump();
}

TEST_F(ShellTest, ChooseFolderOpensThePickerAfterTheHandlerAndWhereTheFieldPoints) {
  plant(dir.at("wow", ".build.info"), "");
  std::filesystem::create_directories(dir.at("empty"));
  std::vector<std::string> opened;  // the start folder of each picker
  void* owner = nullptr;
  std::shared_ptr<shell> s;
  std::string again = "(not asked)";
  deps.pickFolder = [&](void* window, const std::string& start) {
    owner = window;
    opened.push_back(start);
    // The picker's own loop runs a second call, once.
    if (start == dir.at("empty") && again == "(not asked)") {
      again = "(asking)";
      again = s->chooseFolder(window, start);
    }
    return dir.at("wow");
  };
  s = makeShell();
  hostBridge bridge(host, channel);
  exposeCommands(bridge, host, s);
  const struct {
    const char* name;
    std::string field;
    std::string start;
  } cases[] = {
      {"a folder", dir.at("empty"), dir.at("empty")},
      {"pasted with quotes", " \"" + dir.at("wow") + "\" ", dir.at("wow")},
      {"empty: the current folder", "", dir.at("game")},
      {"no such folder: the current folder", dir.at("missing"), dir.at("game")},
  };
  int id = 0;
  for (const auto& c : cases) {
    opened.clear();
    // As the engine's message handler hands it over: the picker, a modal
    // window, waits until the handler has returned.
    bridge.receive(pageCallText(++id, "chooseFolder", {c.field}));
    EXPECT_TRUE(opened.empty()) << c.name << ": opened inside the engine's handler";
    host.drain();
    EXPECT_EQ(opened, calls{c.start}) << c.name;
    EXPECT_EQ(log->answer(id), "true," + nlohmann::json(dir.at("wow")).dump()) << c.name;
  }
  EXPECT_EQ(owner, host.nativeHandle());
  EXPECT_EQ(again, "") << "a second picker while one is open";

  // Checked as Save checks it, and nothing saved or started.
  host.post(pageCallText(++id, "checkFolder", {dir.at("empty")}));
  host.post(pageCallText(++id, "checkFolder", {"\"" + dir.at("wow") + "\""}));
  host.drain();
  EXPECT_EQ(log->answer(id - 1),
            "true,\"That folder has no .build.info: pick the World of Warcraft folder (the one with Wow-64.exe).\"");
  EXPECT_EQ(log->answer(id), "true,\"\"");
  EXPECT_FALSE(exists(dir.at("launcher.json")));
  EXPECT_TRUE(tasks.empty());
  EXPECT_EQ(s->root.get(), dir.at("game"));

  // Cancelled, and a platform without a picker: the empty text.
  deps.pickFolder = [](void*, const std::string&) { return std::string(); };
  EXPECT_EQ(makeShell()->chooseFolder(nullptr, ""), "");
  deps.pickFolder = nullptr;
  EXPECT_EQ(makeShell()->chooseFolder(nullptr, ""), "");
}

TEST_F(ShellTest, TheTaskbarButtonFollowsTheUpdateInOrder) {
  std::vector<std::string> button;
  void* owner = nullptr;
  deps.showTaskbar = [&](void* window, taskbarState state, double pct) {
    owner = window;
    const char* names[] = {"none", "normal", "paused", "error"};
    button.push_back(std::string(names[int(state)]) + (state == taskbarState::none ? "" : " " + std::to_string(int(pct))));
  };
  deps.flashWindow = [&](void*) { button.push_back("flash"); };
  std::shared_ptr<shell> s;
  std::function<void()> during;
  deps.prepare = [&](const std::string&, bool, std::string&) {
    during();
    return false;
  };
  s = makeShell();
  hostBridge bridge(host, channel);
  exposeCommands(bridge, host, s);
  auto command = [&](const char* name) {
    host.post(pageCallText(0, name, nlohmann::json::array()));
    host.drain();
  };
  const struct {
    const char* name;
    std::function<void()> during;
    calls button;
  } cases[] = {
      {"a download paused and resumed",
       [&] {
         s->progress("Downloading", 10.01);
         s->progress("Downloading", 10.05);  // the same tenth on the button
         s->progress("Downloading", 40);
         command("pause");
         s->progress("Downloading", 55);
         command("resume");
         s->progress("", 100);  // the check's end
       },
       {"normal 10", "normal 40", "paused 40", "paused 55", "normal 55", "none", "flash"}},
      {"a failed download", [&] {
         s->progress("Downloading", 20);
         throw failure("cannot write data.042: No space left on device");
       },
       {"normal 20", "error 100"}},
      {"the next check clears the error; nothing to download: no flash",
       [&] { s->progress("", 100); },
       {"none"}},
      {"a failure before any download", [&] { throw failure("no .build.info here"); }, {"error 100"}},
  };
  for (const auto& c : cases) {
    button.clear();
    during = c.during;
    s->check();
    host.drain();
    EXPECT_EQ(button, c.button) << c.name;
  }
  EXPECT_EQ(owner, host.nativeHandle());
}

TEST_F(ShellTest, SetFolderThatCannotSaveKeepsTheFolder) {
  plant(dir.at("new", ".build.info"), "");
  // The old content is compared at the end, to show that a failed save did not touch it.
  plant(dir.at("read-only", "launcher.json"), "{\"game_folder\":\"old\"}");
  // Without an option, permissions() replaces all bits, which leaves the file without any write
  // permission. Its folder stays writable, so a temporary file could still be created beside it;
  // the listing below shows that none remains.
  std::filesystem::permissions(dir.at("read-only", "launcher.json"), std::filesystem::perms::owner_read |
                                                                         std::filesystem::perms::group_read |
                                                                         std::filesystem::perms::others_read);
  // Two causes of failure: the parent folder does not exist, or the file exists but is read-only.
  for (const std::string& cfg : {dir.at("no-such-folder", "launcher.json"), dir.at("read-only", "launcher.json")}) {
    settled.cfgPath = cfg;
    auto s = makeShell();
    auto begun = std::chrono::steady_clock::now();
    std::string answer = s->setFolder(dir.at("new"));
    // Refused for good at once, not retried as if the file were briefly locked.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(1400)) << cfg;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(answer.rfind("Cannot save the setting: ", 0), 0u) << answer;
    EXPECT_GT(answer.size(), std::string("Cannot save the setting: ").size()) << "the system's text follows";
    // The player's file is named, not a temporary one.
    EXPECT_NE(answer.find(cfg), std::string::npos) << answer;
    EXPECT_EQ(answer.find(".partial"), std::string::npos) << answer;
    // The new folder is applied only after it has been saved, so a failed save leaves the old root
    // and starts no update.
    EXPECT_EQ(s->root.get(), dir.at("game"));
    EXPECT_TRUE(tasks.empty());
  }
  EXPECT_EQ(slurp(dir.at("read-only", "launcher.json")), "{\"game_folder\":\"old\"}");
  EXPECT_EQ(listing(dir.at("read-only")), std::vector<std::string>{"launcher.json"});
  // Given back so that the folder can be removed: on Windows a read-only file cannot be deleted,
  // and tempDir's destructor changes the permissions of the folder alone.
  std::filesystem::permissions(dir.at("read-only", "launcher.json"), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
}

// The limit is checked, saved beside the folder and applied to the downloads
// at once; a refused one changes nothing.
TEST_F(ShellTest, SetDownloadLimitChecksSavesAndApplies) {
  // A folder is saved already, so the exact texts below also show that writing the limit keeps it.
  plant(settled.cfgPath, R"({"game_folder":"C:\\WoW"})");
  settled.downloadLimit = "";
  auto s = makeShell();
  // The spaces are trimmed before the text is checked and saved. K, M and G count in steps of
  // 1024, so 2M is 2 x 1024 x 1024 = 2097152 bytes per second, the 2u << 20 below.
  EXPECT_EQ(s->setDownloadLimit("  2M "), "");
  EXPECT_EQ(slurp(settled.cfgPath), R"({"game_folder":"C:\\WoW","download_limit":"2M"})");
  EXPECT_EQ(s->downloadLimit.get(), "2M");
  // downloadBudget does not belong to the fixture and keeps its rate between tests; the last step
  // here sets it back to 0.
  EXPECT_EQ(downloadBudget.rate(), 2u << 20);

  EXPECT_EQ(s->setDownloadLimit("fast"),
            "\"fast\" is not a download limit: give bytes per second, or a number with K, M or G, as in 500K or 2M");
  EXPECT_EQ(s->downloadLimit.get(), "2M");
  EXPECT_EQ(downloadBudget.rate(), 2u << 20);

  // Zero is turned into the empty text, which removes the key from the file, and the budget's rate
  // of 0 stands for no limit.
  EXPECT_EQ(s->setDownloadLimit("0"), "") << "0 is no limit, saved as none";
  EXPECT_EQ(slurp(settled.cfgPath), R"({"game_folder":"C:\\WoW"})");
  EXPECT_EQ(s->downloadLimit.get(), "");
  EXPECT_EQ(downloadBudget.rate(), 0u);
  EXPECT_TRUE(tasks.empty()) << "no update starts";
}

// The channel is checked, saved beside the other settings, taken by the next
// check and named in the sidebar; a refused one changes nothing.
TEST_F(ShellTest, SetChannelChecksSavesAndApplies) {
  plant(settled.cfgPath, R"({"game_folder":"C:\\WoW","download_limit":"2M"})");
  auto s = makeShell();
  page();
  EXPECT_EQ(s->setChannel(" beta "), "");
  EXPECT_EQ(slurp(settled.cfgPath), R"({"game_folder":"C:\\WoW","download_limit":"2M","channel":"beta"})");
  EXPECT_EQ(s->channel.get(), "beta");
  EXPECT_EQ(updateChannel(), "beta");
  EXPECT_EQ(page(), calls{R"(showChannel("beta"))"});

  EXPECT_EQ(s->setChannel("../beta"),
            "Test builds: the channel name \"../beta\" must be 1 to 32 lower-case letters, digits, '-' or '_'.");
  EXPECT_EQ(s->channel.get(), "beta");
  EXPECT_EQ(updateChannel(), "beta");
  EXPECT_TRUE(page().empty());

  EXPECT_EQ(s->setChannel(""), "") << "left: the realm's current build";
  EXPECT_EQ(slurp(settled.cfgPath), R"({"game_folder":"C:\\WoW","download_limit":"2M"})");
  EXPECT_EQ(updateChannel(), "");
  EXPECT_EQ(page(), calls{R"(showChannel(""))"});
  EXPECT_TRUE(tasks.empty()) << "the dialog's Save starts the check";
}

// Text that is empty after trimming names the working folder.
TEST_F(ShellTest, SetFolderWithNothingButSpacesAndQuotesLooksInTheWorkingFolder) {
  // The working folder belongs to the whole process, so it has to be put back however the test
  // ends. The member initializer stores the old folder before the constructor's body changes it.
  // The destructor runs before the fixture removes its temporary folder, which Windows would
  // refuse while it is the working folder.
  struct workingFolder {
    std::filesystem::path saved = std::filesystem::current_path();
    explicit workingFolder(const std::string& p) { std::filesystem::current_path(p); }
    ~workingFolder() { std::filesystem::current_path(saved); }
  };
  std::filesystem::create_directories(dir.at("bare"));
  plant(dir.at("client", ".build.info"), "");
  {
    // Ends with the inner block, so that the second workingFolder stores the original folder and
    // not this one.
    workingFolder in(dir.at("bare"));
    EXPECT_EQ(makeShell()->setFolder(" \"\" "),
              "That folder has no .build.info: pick the World of Warcraft folder (the one with Wow-64.exe).");
  }
  workingFolder in(dir.at("client"));
  auto s = makeShell();
  EXPECT_EQ(s->setFolder(" \"\" "), "");
  // The trimmed text is applied and saved as it is, not turned into an absolute path.
  EXPECT_EQ(s->root.get(), "");
  EXPECT_EQ(slurp(dir.at("launcher.json")), "{\"game_folder\":\"\"}");
}

// The running update goes on with its folder; the new one is updated next.
TEST_F(ShellTest, SetFolderDuringAnUpdateSavesAndAppliesItForTheNextCheck) {
  plant(dir.at("new", ".build.info"), "");
  // Declared before the callback that captures it by reference and assigned only after it; the
  // callback first runs in check, when s is set.
  std::shared_ptr<shell> s;
  deps.prepare = [&](const std::string& root, bool, std::string&) {
    prepared.push_back(root);
    // Only the first call changes the folder; the second check must not start another change.
    if (prepared.size() == 1) {
      EXPECT_EQ(s->setFolder(dir.at("new")), "");
      EXPECT_EQ(s->root.get(), dir.at("new"));
      EXPECT_EQ(tasks.size(), 1u);
      for (auto& task : tasks) task();  // the folder change's check returns at once
    }
    return false;
  };
  s = makeShell();
  s->check();
  // Workers run only when a test calls them, so up to here just the old folder was prepared. The
  // next check is made by hand and reads the new root.
  EXPECT_EQ(prepared, calls{dir.at("game")});
  EXPECT_EQ(slurp(dir.at("launcher.json")), "{\"game_folder\":" + nlohmann::json(dir.at("new")).dump() + "}");
  s->check();
  EXPECT_EQ(prepared, (calls{dir.at("game"), dir.at("new")}));
}

// A failure is returned as the answer and leaves the page and Play alone. Success returns an empty
// answer, turns Play off and shows its text through setError. While an update runs, the restore is
// refused before the callback is reached.
TEST_F(ShellTest, RestoreClientHoldsBusyAndReportsItsOutcome) {
  // The three escaped bytes are the UTF-8 form of U+27F3, the reload sign.
  const std::string restoredText =
      "setError(\"Original client restored: start Wow-64_Patched.exe to play without the launcher, or press "
      "\xE2\x9F\xB3 to update again.\")";
  const struct {
    const char* name;
    bool busy;
    std::function<void(const std::string&)> restore;
    std::string answer;
    bool ready;
    calls page;
  } cases[] = {
      {"restored", false, [](auto&) {}, "", false, {restoredText}},
      {"no backup",
       false,
       [](auto&) { throw failure("no backup of x (the launcher never changed this client)"); },
       "no backup of x (the launcher never changed this client)",
       true,
       {}},
      {"an update running",
       true,
       [](auto&) { ADD_FAILURE() << "restored during an update"; },
       "Wait until the update is done.",
       true,
       {}},
  };
  for (const auto& c : cases) {
    std::shared_ptr<shell> s;
    bool busyDuring = false;
    // Wraps the case's own callback to look at busy from inside the restore. The flag is read
    // before c.restore, which may throw.
    deps.restore = [&](const std::string& root) {
      EXPECT_EQ(root, dir.at("game"));
      busyDuring = s->busy;
      s->check();  // an update that a refresh starts meanwhile returns at once
      c.restore(root);
    };
    s = makeShell();
    s->ready = true;
    s->busy = c.busy;
    EXPECT_EQ(s->restoreClient(), c.answer) << c.name;
    EXPECT_EQ(s->ready, c.ready) << c.name;
    EXPECT_EQ(s->busy, c.busy) << c.name << ": busy is released";
    EXPECT_EQ(page(), c.page) << c.name;
    // In the refused case the callback never ran, so busyDuring says nothing there.
    if (!c.busy) {
      EXPECT_TRUE(busyDuring) << c.name;
    }
  }
  // The default prepare records each call, so an empty list shows that the check made inside the
  // restore did no work.
  EXPECT_TRUE(prepared.empty());
}

// The MD5 that prepare reports through its last argument is kept by the shell and handed to
// startGame with the folder, so the game starts with the hash of the last check.
TEST_F(ShellTest, PlayStartsTheCheckedGameThenClosesOrShowsTheFailure) {
  deps.prepare = [](const std::string&, bool, std::string& exeMD5) {
    exeMD5 = "0cc175b9c0f1b6a831c399e269772661";
    return false;
  };
  deps.startGame = [this](const std::string& root, const std::string& exeMD5) {
    started.push_back(root + " " + exeMD5);
  };
  auto s = makeShell();
  s->play();  // nothing checked yet
  EXPECT_TRUE(tasks.empty());
  s->check();
  // Drops the calls of the check, so that the next comparison holds only those of play.
  page();
  s->play();
  ASSERT_EQ(tasks.size(), 1u);
  tasks[0]();
  EXPECT_EQ(started, calls{dir.at("game") + " 0cc175b9c0f1b6a831c399e269772661"});
  EXPECT_EQ(page(), calls{R"(setStatus("Starting the game..."))"});
  EXPECT_TRUE(host.terminated());

  // A game that cannot start, or whose executable changed since the check.
  deps.startGame = [](const std::string&, const std::string&) {
    throw failure("Wow-64_Custom.exe changed after the update check: press \xE2\x9F\xB3 to check it again.");
  };
  // The first host has been terminated already, so the failing start needs a fresh one to show
  // that the window stays open.
  fakeHost other{log};
  channel = std::make_shared<windowChannel>(&other);
  s = makeShell();
  s->ready = true;
  // Called directly, without play and its queue, as only the worker's handling of a failure
  // matters here.
  s->playWorker(dir.at("game"), "");
  other.drain();
  std::vector<std::string> all = log->evaluated();
  EXPECT_EQ(calls(all.begin() + long(seen), all.end()),
            (calls{R"(setStatus("Starting the game..."))",
                   "setError(\"Wow-64_Custom.exe changed after the update check: press \xE2\x9F\xB3 to check it "
                   "again.\")"}));
  EXPECT_FALSE(other.terminated());
  // Play stays enabled after a failed start, so the player can try again.
  EXPECT_TRUE(s->ready);
}

// Ready belongs to one folder. A check that finds the folder changed when it ends must neither
// enable Play nor let its hash be used for the new folder.
TEST_F(ShellTest, AFolderChangeKeepsPlayOffUntilThatFoldersCheckEnds) {
  plant(dir.at("new", ".build.info"), "");
  std::shared_ptr<shell> s;
  deps.prepare = [&](const std::string& root, bool, std::string& exeMD5) {
    prepared.push_back(root);
    // The player picks another folder while the first check runs.
    if (prepared.size() == 1) {
      EXPECT_EQ(s->setFolder(dir.at("new")), "");
    }
    // A text that names its folder, so that a hash paired with the wrong folder would show in
    // started.
    exeMD5 = "md5 of " + root;
    return false;
  };
  deps.startGame = [this](const std::string& root, const std::string& exeMD5) {
    started.push_back(root + ": " + exeMD5);
  };
  s = makeShell();
  s->ready = true;
  s->check();
  EXPECT_FALSE(s->ready) << "the check of the old folder must not enable Play for the new one";
  EXPECT_EQ(page(), calls{"setBusy()"});
  // Play is off, so this must add no worker; the count of two below would be three otherwise.
  s->play();
  // The new folder's checks: the one its change started and the one the
  // first check started when it ended; one of them does the work.
  ASSERT_EQ(tasks.size(), 2u);
  for (size_t i = 0; i < 2; ++i) tasks[i]();
  EXPECT_EQ(prepared[1], dir.at("new"));
  EXPECT_TRUE(s->ready);
  // Only the last call is compared, so it does not matter which of the two workers did the update.
  EXPECT_EQ(page().back(), "setReady()");

  tasks.clear();
  s->play();
  ASSERT_EQ(tasks.size(), 1u);
  tasks[0]();
  EXPECT_EQ(started, calls{dir.at("new") + ": md5 of " + dir.at("new")});
}

// The plain-words line follows the failure's own text, which stays as it
// is; a failure without one sends nothing more.
TEST_F(ShellTest, TheAnnouncedBuildPreloadsBehindAnOfferedPlay) {
  const std::string name = R"(setPreload("Patch 2.5","ready for release on 12 March"))";
  const struct {
    const char* what;
    std::function<std::string()> outcome;  // after the announcement
    bool announced;
    calls page;
  } cases[] = {
      {"pre-loaded", [] { return std::string("Patch 2.5 pre-loaded: ready for release on 12 March"); }, true,
       {"setBusy()", "setReady()", name, R"(setPreload("","Patch 2.5 pre-loaded: ready for release on 12 March"))"}},
      {"nothing announced", [] { return std::string(); }, false, {"setBusy()", "setReady()"}},
      {"a failure",
       []() -> std::string { throw failure("not enough free space to pre-load the next build"); },
       true,
       {"setBusy()", "setReady()", name,
        R"(setPreload("","Pre-loading stopped: not enough free space to pre-load the next build"))"}},
  };
  for (const auto& c : cases) {
    std::shared_ptr<shell> s = makeShell();
    bool playable = false;
    deps.preload = [&](const std::string& root, const std::function<bool()>&,
                       const std::function<void(const std::string&, const std::string&)>& announce) {
      EXPECT_EQ(root, dir.at("game")) << c.what;
      playable = s->ready;
      if (c.announced) announce("Patch 2.5", "ready for release on 12 March");
      return c.outcome();
    };
    s = makeShell();
    page();
    s->check();
    EXPECT_EQ(page(), c.page) << c.what;
    EXPECT_TRUE(playable) << c.what << ": Play is offered while it pre-loads";
    EXPECT_TRUE(s->ready) << c.what;
    EXPECT_FALSE(s->busy) << c.what;
  }
}

TEST_F(ShellTest, APreloadGivesWayToTheNextCheck) {
  int runs = 0;
  std::shared_ptr<shell> s;
  std::thread retry;
  deps.preload = [&](const std::string&, const std::function<bool()>& stop,
                     const std::function<void(const std::string&, const std::string&)>& announce) -> std::string {
    if (++runs > 1) return "";
    announce("Patch 2.5", "ready for release");
    retry = std::thread([&] { s->check(); });  // Retry pressed while it pre-loads
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stop() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(stop());
    throw failure("the download was stopped");
  };
  s = makeShell();
  s->check();
  retry.join();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(prepared.size(), 2u);
  EXPECT_EQ(page(), (calls{"setBusy()", "setReady()", R"(setPreload("Patch 2.5","ready for release"))",
                           R"(setPreload("",""))", "setBusy()", "setReady()"}));
}

TEST_F(ShellTest, AFailedCheckGetsItsPlainWordsLine) {
  const struct {
    const char* name;
    std::string advice;
    bool unreachable;
    calls page;
  } cases[] = {
      {"a line", "Free some space.", false, {"setBusy()", R"(setError("boom"))", R"(setAdvice("Free some space.",false))"}},
      {"no line", "", false, {"setBusy()", R"(setError("boom"))"}},
      {"a line, and the server did not answer", "Down.", true,
       {"setBusy()", R"(setError("boom"))", R"(setAdvice("Down.",true))"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    deps.advice = [&](const std::string& message) {
      asked.push_back(message);
      return c.advice;
    };
    deps.prepare = [&](const std::string&, bool, std::string&) -> bool {
      if (c.unreachable) throw serverUnreachable("boom");
      throw failure("boom");
    };
    makeShell()->check();
    EXPECT_EQ(page(), c.page) << c.name;
    EXPECT_EQ(asked, calls{"boom"}) << c.name;
  }
}

// What support reads of a failed check and a folder change: the check, its
// status lines, the failure and its plain-words line.
TEST_F(ShellTest, AFailedCheckAndAFolderChangeAreLogged) {
  deps.advice = [](const std::string&) { return "Try again later."; };
  deps.prepare = [](const std::string&, bool, std::string&) -> bool {
    say("Checking for updates...");
    throw failure("cannot download /tpr/wow/data/ab/cd/abcd: 500 Internal Server Error (is the server up?)");
  };
  plant(dir.at("other", ".build.info"), "");
  auto saved = say;
  std::string text = logOf(dir, [&] {
    auto s = makeShell();
    say = [s](const std::string& line) { s->say(line); };  // as the window's start-up points it
    s->check();
    EXPECT_EQ(s->setFolder(dir.at("other")), "");
  });
  say = saved;
  std::string lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    lines += text.substr(at + 25, end - at - 25) + "|";
    at = end + 1;
  }
  EXPECT_EQ(lines, "update of " + dir.at("game") +
                       "|Checking for updates...|outcome: failed: cannot download /tpr/wow/data/ab/cd/abcd: 500 "
                       "Internal Server Error (is the server up?)|advice: Try again later.|game folder " +
                       dir.at("other") + "|");
}

// A server that cannot be reached leaves Play on a client that is as the last
// completed check left it; any other failure, or a changed client, does not.
TEST_F(ShellTest, AnUnreachableServerOffersPlayOnTheLastCheckedClient) {
  const std::string down = "cannot download /launcher/manifest.json: Connection refused (is the server up?)";
  const std::string error = "setError(\"" + down + "\")";
  const std::string retry = "setAdvice(\"\",true)";  // the page tries again by itself
  const struct {
    const char* name;
    bool unreachable;
    std::string offlineExe;  // what the folder's last check vouches for
    calls page;
  } cases[] = {
      {"unreachable, client as checked", true, "md5", {"setBusy()", error, retry, "setOffline()"}},
      {"unreachable, client changed since", true, "", {"setBusy()", error, retry}},
      {"another failure", false, "md5", {"setBusy()", error}},
  };
  for (const auto& c : cases) {
    deps.prepare = [&](const std::string&, bool, std::string&) -> bool {
      if (c.unreachable) throw serverUnreachable(down);
      throw failure(down);
    };
    std::vector<std::string> asked;
    deps.offlineExe = [&](const std::string& root) {
      asked.push_back(root);
      return c.offlineExe;
    };
    tasks.clear();
    started.clear();
    deps.startGame = [this](const std::string& root, const std::string& exeMD5) {
      started.push_back(root + " " + exeMD5);
    };
    // A host of its own: a game that starts closes the window.
    fakeHost caseHost{log};
    channel = std::make_shared<windowChannel>(&caseHost);
    auto s = makeShell();
    s->check();
    caseHost.drain();
    std::vector<std::string> all = log->evaluated();
    EXPECT_EQ(calls(all.begin() + long(seen), all.end()), c.page) << c.name;
    seen = all.size();
    EXPECT_EQ(asked, c.unreachable ? calls{dir.at("game")} : calls{}) << c.name;
    EXPECT_EQ(s->ready, c.page.back() == "setOffline()") << c.name;
    s->play();
    for (auto& task : tasks) task();
    // The game starts only while its executable is still the checked one.
    EXPECT_EQ(started, c.page.back() == "setOffline()" ? calls{dir.at("game") + " md5"} : calls{}) << c.name;
    caseHost.drain();
    seen = log->evaluated().size();
  }
}

TEST_F(ShellTest, RepairRunsTheRepairingCheckUnlessAnUpdateRuns) {
  std::vector<std::string> repaired;
  deps.repair = [&](const std::string& root, bool, std::string&) {
    repaired.push_back(root);
    return false;
  };
  auto s = makeShell();
  s->repair();
  EXPECT_EQ(repaired, calls{dir.at("game")});
  EXPECT_TRUE(prepared.empty());
  EXPECT_EQ(page(), (calls{"setBusy()", "setReady()"}));
  s->busy = true;
  s->repair();
  EXPECT_EQ(repaired.size(), 1u);
  EXPECT_TRUE(page().empty());
}

// The window and the view start in this colour, before the page has drawn.
TEST(PageHtml, TheBackgroundIsThePagesBgProperty) {
  const std::pair<const char*, uint32_t> cases[] = {
      {":root {\n  --bg: #0e1014;\n  --sidebar: #101217;", 0x0e1014},
      {"--bg:#ABCDEF;", 0xabcdef},
      {"--panel: #123456;", 0xFFFFFF},  // none: the platform's white
      {"--bg: black;", 0xFFFFFF},
      {"--bg: #12", 0xFFFFFF},
      {"--bg: #12345g;", 0xFFFFFF},
  };
  for (const auto& [html, colour] : cases) EXPECT_EQ(pageBackground(html), colour) << html;
}

// The three bytes of foo encode to Zm9v without padding. Each occurrence is replaced, wherever it
// stands and also at the very end of the text, while a placeholder that lacks its last letter is
// left as it is.
TEST(PageHtml, FillsInEveryLogoPlaceholder) {
  EXPECT_EQ(pageHtml("<img src=\"LOGO_DATA_URI\"><i style=\"url(LOGO_DATA_URI)\">LOGO_DATA_URI", "foo"),
            "<img src=\"data:image/jpeg;base64,Zm9v\"><i style=\"url(data:image/jpeg;base64,Zm9v)\">"
            "data:image/jpeg;base64,Zm9v");
  EXPECT_EQ(pageHtml("no logo here", "foo"), "no logo here");
  EXPECT_EQ(pageHtml("LOGO_DATA_UR", ""), "LOGO_DATA_UR");
}

}  // namespace yd
