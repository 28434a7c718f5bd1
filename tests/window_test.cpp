// Real windows under Xvfb: the WebKitGTK host with the page bridge, and the
// launcher's own page through the whole start-up.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/bridge.h"
#include "app/launcher.h"
#include "core/base/build_settings.h"
#include "core/base/embedded.h"
#include "core/server/launcher_log.h"
#include "core/base/paths.h"
#include "platform/chrome.h"
#include "platform/files.h"
#include "platform/webview.h"
#include "temp_dir.h"

namespace yd {
using namespace yd::testing;

namespace {

// Runs fn on the GTK main loop after ms milliseconds.
void after(unsigned ms, std::function<void()> fn) {
  // The full form also takes a destroy callback, which deletes the heap copy of fn once GLib drops
  // the timer.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Makes the timer one-shot; returning G_SOURCE_CONTINUE would run fn again every ms
        // milliseconds.
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Saves the whole Xvfb screen under the build folder for a person to look at.
void screenshot(const std::string& name) {
  // Without the variable the picture goes to the current folder.
  const char* dir = std::getenv("YD_SCREENSHOT_DIR");
  std::string path = join(dir ? dir : ".", name);
  std::string command = "import -window root '" + path + "'";
  // system() gives 0 only when the shell ran the import tool and it succeeded; the file itself is
  // checked separately below.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_TRUE(exists(path)) << path;
}

webviewOptions testOptions() {
  webviewOptions o;
  o.userDataFolder = join(cacheDir(), "YarrowduneLauncher");
  return o;
}

// The script records each result in the order it happens and reports the list once at the end. The
// quote, the angle bracket and U+2028 must survive the trip to the host and back, and echo(5)
// passes a number where the host function takes text, so its promise must reject.
const char* const bridgePage = R"(<!DOCTYPE html><html><body style="background:#203040;color:#fff;font:24px sans-serif">
<h1 id="status">waiting</h1>
<script>
const out = [];
function setStatus(t) { out.push('status ' + t); document.getElementById('status').textContent = t; }
(async () => {
  out.push('echo ' + await echo('a"<b\u2028'));
  try { await echo(5); out.push('echo(5) fulfilled'); } catch (e) { out.push('rejected ' + e); }
  out.push('nothing ' + JSON.stringify(await nothing()));
  report(JSON.stringify(out));
})();
</script></body></html>)";

}  // namespace

// Loads the same page twice, the second time from inside the first report, and expects the same
// record from both documents. The second report leads to a screenshot and a window close, which
// must make run() return; the window's geometry is read after that.
TEST(Window, PageCallsHostFunctionsAndTheirPromisesSettle) {
  std::unique_ptr<webview> host = createWebview(testOptions());
  ASSERT_TRUE(host) << "no display";
  auto* window = static_cast<GtkWindow*>(host->nativeHandle());
  borderless(window);
  setIcon(window);

  // One channel is shared by eval, which calls into the page, and the bridge, which answers the
  // page's calls.
  auto channel = std::make_shared<windowChannel>(host.get());
  pageEval eval(channel);
  hostBridge bridge(*host, channel);
  std::vector<std::string> reports;
  bridge.bind("echo", [&](const std::string& s) {
    // Calls the page before returning the answer, so the status entry has to stand ahead of the
    // echo entry in the expected list.
    eval("setStatus", "from " + s);
    return s + "!";
  });
  // A host function without a result must still settle its promise; the page sees null.
  bridge.bind("nothing", [] {});
  bridge.bind("report", [&](const std::string& r) {
    reports.push_back(r);
    if (reports.size() == 1) {
      // Functions stay exposed for every document loaded later.
      host->setHtml(bridgePage);
    } else {
      // Half a second lets the page be drawn before the screen is captured.
      after(500, [&] {
        screenshot("window-bridge.png");
        gtk_window_close(window);  // as the window manager's close does
      });
    }
  });
  after(60000, [&] { host->terminate(); });  // a broken bridge fails the test instead of hanging it
  host->setHtml(bridgePage);
  host->run();

  // JSON is compared as parsed values, so the way the page escapes U+2028 does not matter.
  nlohmann::json want = {"status from a\"<b\u2028", "echo a\"<b\u2028!", "rejected echo takes one text argument.",
                         "nothing null"};
  ASSERT_EQ(reports.size(), 2u);
  for (const std::string& r : reports) EXPECT_EQ(nlohmann::json::parse(r), want) << r;

  // Undecorated, 1240 x 740, centred on the 1920 x 1080 screen.
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_window_get_size(window, &w, &h);
  EXPECT_FALSE(gtk_window_get_decorated(window));
  EXPECT_EQ(w, 1240);
  EXPECT_EQ(h, 740);
  // (1920 - 1240) / 2 = 340 across and (1080 - 740) / 2 = 170 down.
  EXPECT_EQ(x, 340);
  EXPECT_EQ(y, 170);
  EXPECT_NE(gtk_window_get_icon(window), nullptr);
}

// A worker thread makes 300 page calls and then asks for the record. The worker starts before
// run(), so calls may be made before the page has defined its functions; they must be kept and
// delivered in order, without loss or repeats, for the lists to match.
TEST(Window, PageCallsFromAnotherThreadArriveInOrder) {
  std::unique_ptr<webview> host = createWebview(testOptions());
  ASSERT_TRUE(host) << "no display";
  auto channel = std::make_shared<windowChannel>(host.get());
  pageEval eval(channel);
  hostBridge bridge(*host, channel);
  std::string seen;
  bridge.bind("report", [&](const std::string& r) {
    seen = r;
    host->terminate();
  });
  host->setHtml(
      "<script>const seen = []; function record(i) { seen.push(i); }"
      "function finish() { report(JSON.stringify(seen)); }</script>");
  std::thread worker([&] {
    // Passed as double, yet the page's JSON shows whole numbers without a fraction, which is what
    // the integers in want dump to.
    for (int i = 0; i < 300; ++i) eval("record", double(i));
    eval("finish");
  });
  after(60000, [&] { host->terminate(); });
  host->run();
  // The worker uses eval, so it must end before eval goes out of scope.
  worker.join();
  nlohmann::json want = nlohmann::json::array();
  for (int i = 0; i < 300; ++i) want.push_back(i);
  EXPECT_EQ(seen, want.dump());
}

// Once its page has loaded, the view goes nowhere else: not by script, a
// reload or a dropped file (which opens like a typed address); a new window
// asked for goes to the browser when it is a web link, else nowhere.
TEST(Window, ShowsOnlyItsOwnPage) {
  std::vector<std::string> opened;
  webviewOptions options = testOptions();
  // Records the links given out instead of starting a browser.
  options.openExternal = [&](const std::string& u) { opened.push_back(u); };
  std::unique_ptr<webview> host = createWebview(options);
  ASSERT_TRUE(host) << "no display";
  // Relies on the native handle being a window whose single child is the web view.
  auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(host->nativeHandle())));
  // As a player's click would: window.open then reaches the host's decision.
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view), TRUE);
  auto channel = std::make_shared<windowChannel>(host.get());
  pageEval eval(channel);
  hostBridge bridge(*host, channel);
  std::vector<std::string> reports;
  bridge.bind("report", [&](const std::string& r) {
    reports.push_back(r);
    // The second report ends the test, whatever it says. A reload that went through would send
    // "loaded" again, and a javascript: window that ran would send "opened"; either would take the
    // place of "42".
    if (reports.size() > 1) return host->terminate();
    eval.script(
        "location.href = 'https://example.invalid/'; window.open('https://realm.example/news');"
        "window.open('file:///etc/hostname'); window.open('javascript:report(\"opened\")');");
    webkit_web_view_reload(view);
    webkit_web_view_load_uri(view, "file:///etc/hostname");
    // Leaves the attempts time to take effect before asking for the marker, which would be
    // undefined in another document.
    after(1500, [&] { eval.script("report(String(window.marker))"); });
  });
  after(60000, [&] { host->terminate(); });
  host->setHtml("<script>window.marker = 42; addEventListener('load', () => report('loaded'));</script>");
  host->run();
  EXPECT_EQ(reports, (std::vector<std::string>{"loaded", "42"}));
  EXPECT_EQ(opened, std::vector<std::string>{"https://realm.example/news"});
  EXPECT_STREQ(webkit_web_view_get_uri(view), "about:blank");
}

TEST(OpenURL, HandsOnlyWebLinksToXdgOpenAsOneArgument) {
  tempDir dir;
  // The script appends its argument count and then each argument, all ended by '|'. A link passed
  // whole gives "1|link|"; one split at its space would give a larger count.
  plant(dir.at("xdg-open"), "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" >> \"$(dirname \"$0\")/opened\"\n");
  std::filesystem::permissions(dir.at("xdg-open"), std::filesystem::perms::owner_all);
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // Puts the folder first in PATH so that this xdg-open is found ahead of an installed one.
  setenv("PATH", (dir.str() + ":" + path).c_str(), 1);
  // Upper-case schemes, a leading space and empty text are refused along with the other schemes.
  for (const char* ignored : {"HTTPS://example.com", "Http://example.com", "ftp://example.com", "file:///etc/passwd",
                              "javascript:alert(1)", " https://example.com", ""})
    openURL(ignored);
  openURL("https://example.com/a b?c=1&d='x'");
  openURL("http://example.com/$(id)");
  auto fields = [&] {
    std::string opened = slurp(dir.at("opened"));
    return std::count(opened.begin(), opened.end(), '|');
  };
  // Two links write two fields each, so four separators mean both are done. Waits at most about
  // 500 * 10 ms = 5 seconds.
  for (int i = 0; i < 500 && fields() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  setenv("PATH", path.c_str(), 1);
  std::string opened = slurp(dir.at("opened"));
  // The two links may be opened in either order; nothing else is.
  EXPECT_TRUE(opened == "1|https://example.com/a b?c=1&d='x'|1|http://example.com/$(id)|" ||
              opened == "1|http://example.com/$(id)|1|https://example.com/a b?c=1&d='x'|")
      << opened;
}

// Runs the launcher's real start-up and window with canned network answers and a scripted update.
// Once three worker tasks have ended, the probe thread has the page send its state through
// openUrl, which also schedules the end of run(); then the page state, the opened folder and the
// log are checked.
TEST(Window, LauncherPageShowsTheRealmAndTheUpdateOutcome) {
  tempDir dir;
  launcherDeps deps;
  webview* host = nullptr;
  deps.createWebview = [&](const webviewOptions& o) {
    auto h = createWebview(o);
    // Keeps a plain pointer for the probe and the timers, while the launcher owns the window; it
    // is usable only while run() is going.
    host = h.get();
    return h;
  };
  deps.borderless = borderless;
  deps.setIcon = setIcon;
  deps.dragWindow = dragWindow;
  deps.minimizeWindow = minimizeWindow;
  deps.alert = [](const std::string& t) { ADD_FAILURE() << "alert: " << t; };
  deps.cacheDir = cacheDir;
  deps.html = uiHTML;
  deps.logo = logoJPG;
  sayHook say;
  progressHook progress;
  // The launcher hands over its hooks here, and prepare below calls them to play the part of an
  // update.
  deps.setStatusHooks = [&](sayHook s, progressHook p) {
    say = s;
    progress = p;
  };
  // An empty return means success with body filled in; other text is the error.
  deps.get = [](const std::string& path, std::string& body) -> std::string {
    if (path == "/launcher/status.json")
      body = R"({"online":true,"players":3,"text":"Yarrowdune"})";
    else if (path == "/launcher/news.json")
      body = R"([{"date":"2024-05-01","title":"Hello","body":[]}])";
    else
      return "404";
    return "";
  };
  // Returning false is what the log later records as "up to date".
  deps.prepare = [&](const std::string&, bool, std::string&) {
    say("Checking for updates...");
    progress("Downloading", 42.5);
    say("Ready to play");
    progress("", 100);
    return false;
  };
  std::atomic<int> finished{0};
  deps.startWorker = [&](std::function<void()> task) {
    // The count rises only after a task has returned, so a count of three means those tasks make
    // no more page calls.
    std::thread([&finished, task = std::move(task)] {
      task();
      ++finished;
    }).detach();
  };
  // Returns at once without calling its argument, so the ticker's task can end and be counted.
  deps.ticker = [](const std::function<void()>&) {};
  writeGate gate;
  deps.clientWrites = &gate;
  // The page's state comes back through openUrl, the one command that hands
  // the page's text to the program unchanged.
  std::string state;
  deps.openURL = [&](const std::string& u) {
    state = u.substr(std::string("https://state/").size());
    after(700, [&] {
      screenshot("window-launcher.png");
      host->terminate();
    });
  };
  deps.openLog = openLog;
  std::vector<std::string> folders;
  deps.openFolder = [&](const std::string& f) { folders.push_back(f); };
  startup settled;
  settled.root = dir.at("game");
  // The log and the folder shown by the log button both follow from where this file lies, not from
  // the game folder.
  settled.cfgPath = dir.at("launcher.json");

  std::thread probe([&] {
    // refresh, check and the ticker have ended: their page calls are queued
    // before this script.
    while (finished < 3) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    host->dispatch([&] {
      // The button is clicked before the state is sent, since the arrival of the state starts the
      // timer that ends the window.
      host->evalScript(R"(document.getElementById('logFolderButton').click();
        openUrl('https://state/' + JSON.stringify({
        status: document.getElementById('status').textContent,
        realm: document.getElementById('realm').textContent,
        playDisabled: document.getElementById('play').disabled })))");
    });
  });
  EXPECT_EQ(run(settled, deps), 0);
  probe.join();
  // Stops here when no state came, because parsing empty text would throw.
  ASSERT_FALSE(state.empty());
  nlohmann::json page = nlohmann::json::parse(state);
  EXPECT_EQ(page["status"], "Ready to play");
  EXPECT_EQ(page["realm"], "Realm online \u00b7 3 players");
  EXPECT_EQ(page["playDisabled"], false);
  EXPECT_EQ(folders, std::vector<std::string>{dir.str()}) << "Open log folder shows the folder of launcher.json";

  // The log beside launcher.json: the version, the folder, the status lines
  // and the outcome, each under its time stamp.
  std::string text = slurp(dir.at("launcher.log"));
  std::string lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    // Drops the first 25 characters of each line, the time stamp, and joins the rest with '|'. A
    // line from 0 to a newline at 40 keeps the 15 characters from 25 on. Each line must be at
    // least that long and end in a newline.
    lines += text.substr(at + 25, end - at - 25) + "|";
    at = end + 1;
  }
  // Only the say texts appear between the update line and the outcome; the progress calls leave no
  // line.
  EXPECT_EQ(lines, "Yarrowdune Launcher " + version + ", game folder " + dir.at("game") + "|update of " +
                       dir.at("game") + "|Checking for updates...|Ready to play|outcome: up to date|window closed|");
}

}  // namespace yd
