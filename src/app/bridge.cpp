/*
 * Carries calls both ways between the page's script and the program. A page call arrives as JSON
 * text in receive(), is checked against the table that add() fills, and runs in answerCall(). Its
 * result returns through settle() as a script that resolves or rejects the promise waiting under
 * the same id. Everything sent to the page passes through windowChannel, whose lock guards the
 * host pointer shared with other threads.
 */
#include "app/bridge.h"

#include <exception>
#include <nlohmann/json.hpp>

#include "core/base/json_text.h"

namespace yd {

namespace {

// Defines the promise bookkeeping once per document. Page calls are posted
// through whichever channel the platform's engine offers.
const char* const prelude = R"JS((function () {
  if (window.__yd) return;
  const post = (window.chrome && window.chrome.webview)
    ? (text) => window.chrome.webview.postMessage(text)
    : (text) => window.webkit.messageHandlers.yd.postMessage(text);
  const pending = new Map();
  let next = 0;
  Object.defineProperty(window, '__yd', { value: Object.freeze({
    call(name, args) {
      return new Promise((resolve, reject) => {
        const id = ++next;
        pending.set(id, { resolve, reject });
        post(JSON.stringify({ id, name, args }));
      });
    },
    settle(id, ok, value) {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value); else p.reject(value);
    },
  }) });
})();)JS";

}  // namespace

// The lock is held across dispatch, so detach() cannot slip in between the null check and the use
// of the host. The closure runs later without the lock, hence the local copy of the pointer.
void windowChannel::post(std::function<void(webview&)> fn) {
  std::lock_guard lock(m_);
  if (!host_) return;
  webview* host = host_;
  host->dispatch([host, fn = std::move(fn)] { fn(*host); });
}

// Waits for a post() in progress; once this returns, no later post() touches the host and the
// owner may destroy it.
void windowChannel::detach() {
  std::lock_guard lock(m_);
  host_ = nullptr;
}

std::string pageArgument(std::string_view text) { return jsonString(text); }
std::string pageArgument(double number) { return jsonText(nlohmann::json(number)); }
std::string pageArgument(const nlohmann::json& value) { return jsonText(value); }

void pageEval::script(std::string js) const {
  channel_->post([js = std::move(js)](webview& w) { w.evalScript(js); });
}

void pageEval::onWindow(std::function<void(webview&)> fn) const { channel_->post(std::move(fn)); }

void pageEval::terminate() const {
  channel_->post([](webview& w) { w.terminate(); });
}

hostBridge::hostBridge(webview& host, std::shared_ptr<windowChannel> channel)
    : host_(host), channel_(std::move(channel)) {
  // Registered before any stub from add(), since the stubs call window.__yd.
  host_.addInitScript(prelude);
  // The handler keeps a bare this, so the bridge must live as long as the host can deliver
  // messages.
  host_.onMessage([this](const std::string& message) { receive(message); });
}

void hostBridge::add(const std::string& name, size_t arity, call run) {
  // Adding a name again replaces its entry and clears modal, which is why bindModal sets the flag
  // after bind.
  functions_[name] = entry{arity, std::move(run)};
  host_.addInitScript("window[" + jsonString(name) + "] = (...args) => window.__yd.call(" + jsonString(name) +
                      ", args);");
}

// Both id and value are pasted in as they are, so they must already be JSON text: id 7 with a null
// result gives window.__yd.settle(7,true,null).
void hostBridge::settle(const std::string& id, bool ok, const std::string& value) {
  std::string js = "window.__yd.settle(" + id + "," + (ok ? "true" : "false") + "," + value + ")";
  channel_->post([js = std::move(js)](webview& w) { w.evalScript(js); });
}

void hostBridge::receive(const std::string& message) {
  // With exceptions turned off, malformed text parses to a discarded value, which the is_object()
  // test then rejects.
  nlohmann::json m = nlohmann::json::parse(message, nullptr, false);
  // Without a numeric id there is no promise to answer; such a text did not
  // come from the prelude and is dropped.
  if (!m.is_object() || !m.contains("id") || !m["id"].is_number()) return;
  std::string id = jsonText(m["id"]);
  const nlohmann::json* name = m.contains("name") ? &m["name"] : nullptr;
  if (!name || !name->is_string()) return settle(id, false, jsonString("A host call needs a function name."));
  auto found = functions_.find(name->get<std::string>());
  if (found == functions_.end())
    return settle(id, false, jsonString("No host function named " + name->get<std::string>() + "."));
  const entry& fn = found->second;

  std::vector<std::string> args;
  bool fits = m.contains("args") && m["args"].is_array() && m["args"].size() == fn.arity;
  if (fits) {
    for (auto& a : m["args"]) {
      if (!a.is_string()) {
        fits = false;
        break;
      }
      args.push_back(a.get<std::string>());
    }
  }
  if (!fits) {
    // Two wordings are enough because bind registers arity 0 or 1 only.
    std::string want = fn.arity == 0 ? " takes no arguments." : " takes one text argument.";
    return settle(id, false, jsonString(found->first + want));
  }

  if (fn.modal) {
    // Captures copies of the id, entry and arguments, because the locals of receive() are gone
    // when this runs.
    channel_->post([this, id, fn, args](webview&) { answerCall(id, fn, args); });
    return;
  }
  answerCall(id, fn, args);
}

void hostBridge::answerCall(const std::string& id, const entry& fn, const std::vector<std::string>& args) {
  // The one boundary between the page and the program: whatever a host
  // function raises becomes the promise's rejection.
  try {
    // A function without a result resolves its promise with null, while an empty text still
    // arrives as a text.
    std::optional<std::string> result = fn.run(args);
    settle(id, true, result ? jsonString(*result) : "null");
  } catch (const std::exception& e) {
    settle(id, false, jsonString(e.what()));
  }
}

}  // namespace yd
