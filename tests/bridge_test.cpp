/*
 * Checks both directions between the page and the host functions. Toward the page, a call is built
 * as JavaScript text and sent through the channel to the fake host, whose log records what was
 * evaluated. From the page, a posted JSON text names a bound function; draining the host runs it,
 * and the result goes back as a settle call with the same id.
 */
#include "app/bridge.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "fake_host.h"

namespace yd {
using namespace yd::testing;

TEST(PageCall, WritesArgumentsAsCompactJson) {
  const std::pair<std::string, std::string> cases[] = {
      {pageCall("setBusy"), "setBusy()"},
      {pageCall("setStatus", "Checking for updates..."), R"(setStatus("Checking for updates..."))"},
      {pageCall("setProgress", "a", 42.5), R"(setProgress("a",42.5))"},
      {pageCall("setProgress", "", 100.0), R"(setProgress("",100))"},
      {pageCall("setProgress", "", 0.1), R"(setProgress("",0.1))"},
      {pageCall("setError", "</script>&\"\\\n\xe2\x80\xa8\xe2\x80\xa9"),
       R"(setError("\u003c/script\u003e\u0026\"\\\n\u2028\u2029"))"},
      {pageCall("setRealm", nlohmann::json::parse(R"({"text":"x","online":true,"players":7,"extra":[1,null]})")),
       R"(setRealm({"extra":[1,null],"online":true,"players":7,"text":"x"}))"},
      {pageCall("setNews", nlohmann::json(nullptr)), "setNews(null)"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

class BridgeTest : public ::testing::Test {
protected:
  // Declaration order matters: the host takes the log, the channel points at the host, and eval
  // and the bridge take the channel.
  std::shared_ptr<pageLog> log = std::make_shared<pageLog>();
  fakeHost host{log};
  std::shared_ptr<windowChannel> channel = std::make_shared<windowChannel>(&host);
  pageEval eval{channel};
  hostBridge bridge{host, channel};

  // The page posts a call; the window thread handles it; the answer's text.
  std::string call(int id, const std::string& name, const std::string& args) {
    host.post(pageMessage(id, name, args));
    host.drain();
    return log->answer(id);
  }
};

TEST_F(BridgeTest, DecodesArgumentsAndAnswersWithTheResultAsJson) {
  bridge.bind("echo", [](const std::string& s) { return s; });
  bridge.bind("nothing", [] {});
  bridge.bind("text", [] { return std::string("ok"); });
  bridge.bind("fails", []() -> std::string { throw std::runtime_error("it broke"); });
  // The arguments must be a JSON array of exactly the length the function takes, so the object
  // {"0":"a"} is refused. An exception's text becomes the answer after false.
  const struct {
    const char* name;
    const char* args;
    const char* answer;
  } cases[] = {
      {"echo", R"(["a\"<b"])", R"(true,"a\"\u003cb")"},
      {"echo", R"([""])", R"(true,"")"},
      {"nothing", "[]", "true,null"},
      {"text", "[]", R"(true,"ok")"},
      {"fails", "[]", R"(false,"it broke")"},
      {"nothing", R"(["x"])", R"(false,"nothing takes no arguments.")"},
      {"echo", "[]", R"(false,"echo takes one text argument.")"},
      {"echo", "[5]", R"(false,"echo takes one text argument.")"},
      {"echo", "[null]", R"(false,"echo takes one text argument.")"},
      {"echo", R"(["a","b"])", R"(false,"echo takes one text argument.")"},
      {"echo", R"({"0":"a"})", R"(false,"echo takes one text argument.")"},
      {"nope", "[]", R"(false,"No host function named nope.")"},
  };
  // A fresh id for each case keeps log->answer from finding an earlier case's answer.
  int id = 0;
  for (const auto& c : cases) EXPECT_EQ(call(++id, c.name, c.args), c.answer) << c.name << " " << c.args;
}

TEST_F(BridgeTest, DropsTextsThatAreNotCalls) {
  bridge.bind("nothing", [] {});
  // None of these carries a numeric id, so there is no call to settle. The name is bound, so an
  // unknown function cannot explain the silence.
  for (const char* text :
       {"", "not json", "[1]", R"({"name":"nothing","args":[]})", R"({"id":"1","name":"nothing","args":[]})"})
    host.post(text);
  host.drain();
  EXPECT_TRUE(log->evaluated().empty());
}

TEST_F(BridgeTest, DefinesOneGlobalPerHostFunctionBeforeThePageLoads) {
  bridge.bind("drag", [] {});
  bridge.bind("setFolder", [](const std::string&) { return std::string(); });
  std::vector<std::string> scripts = log->initScripts;
  ASSERT_EQ(scripts.size(), 3u);  // the promise bookkeeping, then one per function
  EXPECT_NE(scripts[0].find("window.__yd"), std::string::npos);
  EXPECT_EQ(scripts[1], R"(window["drag"] = (...args) => window.__yd.call("drag", args);)");
  EXPECT_EQ(scripts[2], R"(window["setFolder"] = (...args) => window.__yd.call("setFolder", args);)");
}

TEST_F(BridgeTest, CallsRunInArrivalOrderAndTheirPageCallsComeFirst) {
  std::vector<std::string> ran;
  bridge.bind("first", [&] {
    ran.push_back("first");
    eval("setStatus", "one");
    eval("setBusy");
  });
  bridge.bind("second", [&](const std::string& s) {
    ran.push_back("second " + s);
    eval("setError", s);
    return s;
  });
  host.post(pageMessage(1, "first"));
  host.post(pageMessage(2, "second", R"(["x"])"));
  host.drain();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second x"}));
  // Each call's own evals precede its settle, and the second call runs after the first is settled,
  // although both were posted before the drain.
  EXPECT_EQ(log->evaluated(),
            (std::vector<std::string>{R"(setStatus("one"))", "setBusy()", "window.__yd.settle(1,true,null)",
                                      R"(setError("x"))", R"(window.__yd.settle(2,true,"x"))"}));
}

TEST_F(BridgeTest, PageCallsAfterTheWindowIsGoneAreDropped) {
  eval("setStatus", "before");
  channel->detach();
  eval("setStatus", "after");
  eval.terminate();
  // Draining last lets a call wrongly queued after the detach still reach the log and fail the
  // test.
  host.drain();
  EXPECT_EQ(log->evaluated(), (std::vector<std::string>{R"(setStatus("before"))"}));
  EXPECT_FALSE(host.terminated());
}

}  // namespace yd
