#pragma once
// The bridge between the program and the page, above the web-view host:
// host functions that the page calls (carried as JSON, answered through
// promises) and page calls that any thread makes through `eval`.
//
// A page call to a host function posts {"id":n,"name":"...","args":[...]};
// the answer is the script window.__yd.settle(id, ok, value), where value is
// the result as JSON (null or a text) or the rejection's text.
#include <cstddef>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/webview.h"

namespace yd {

// The way to the window thread, shared with workers that may outlive the
// window: after detach() whatever is posted is dropped, so nothing touches a
// destroyed host.
class windowChannel {
public:
  explicit windowChannel(webview* host) : host_(host) {}
  // Any thread. fn runs later on the window thread, in posting order.
  void post(std::function<void(webview&)> fn);
  void detach();

private:
  std::mutex m_;
  webview* host_;
};

// A page call's argument as JSON text: texts page-safely escaped, numbers in
// the shortest form that reads back as the same double, decoded documents
// re-encoded with sorted keys.
std::string pageArgument(std::string_view text);
inline std::string pageArgument(const char* text) { return pageArgument(std::string_view(text)); }
inline std::string pageArgument(const std::string& text) { return pageArgument(std::string_view(text)); }
std::string pageArgument(double number);
std::string pageArgument(const nlohmann::json& value);

template <typename... Args>
std::string pageCall(std::string_view fn, const Args&... args) {
  const std::string parts[] = {pageArgument(args)..., ""};
  std::string js(fn);
  js += '(';
  for (size_t i = 0; i + 1 < std::size(parts); ++i) js += (i ? "," : "") + parts[i];
  js += ')';
  return js;
}

// `eval`: calls a page function from any thread; the call reaches the page
// later, on the window thread, after the calls this thread made before it.
class pageEval {
public:
  explicit pageEval(std::shared_ptr<windowChannel> channel) : channel_(std::move(channel)) {}
  template <typename... Args>
  void operator()(std::string_view fn, const Args&... args) const {
    script(pageCall(fn, args...));
  }
  void script(std::string js) const;
  // Runs fn on the window thread with the host, after the calls made before it.
  void onWindow(std::function<void(webview&)> fn) const;
  // Ends the message loop, from any thread.
  void terminate() const;

private:
  std::shared_ptr<windowChannel> channel_;
};

// Exposes host functions to the page. A host function takes no argument or
// one text and returns nothing or a text. Calls run on the window thread, one
// at a time, in arrival order; each answer is dispatched after whatever the
// function itself dispatched, so a command's page calls come before its
// promise settles.
class hostBridge {
public:
  hostBridge(webview& host, std::shared_ptr<windowChannel> channel);
  hostBridge(const hostBridge&) = delete;
  hostBridge& operator=(const hostBridge&) = delete;

  template <typename F>
  void bind(const std::string& name, F fn) {
    if constexpr (std::is_invocable_v<F>) {
      add(name, 0, [fn](const std::vector<std::string>&) { return answer(fn); });
    } else {
      add(name, 1, [fn](const std::vector<std::string>& args) { return answer(fn, args[0]); });
    }
  }

  // Like bind, for a function that shows a modal window: it runs once the
  // engine's message handler has returned, dispatched to the window thread,
  // since no engine takes a nested message loop inside its handlers. Other
  // host functions may run while the window is open.
  template <typename F>
  void bindModal(const std::string& name, F fn) {
    bind(name, std::move(fn));
    functions_[name].modal = true;
  }

  // The text of one posted call; public so that tests can post like a page.
  void receive(const std::string& message);

private:
  using call = std::function<std::optional<std::string>(const std::vector<std::string>&)>;
  struct entry {
    size_t arity;
    call run;
    bool modal = false;
  };

  template <typename F, typename... A>
  static std::optional<std::string> answer(const F& fn, const A&... a) {
    if constexpr (std::is_void_v<std::invoke_result_t<const F&, const A&...>>) {
      fn(a...);
      return std::nullopt;
    } else {
      return std::string(fn(a...));
    }
  }

  void add(const std::string& name, size_t arity, call run);
  void settle(const std::string& id, bool ok, const std::string& value);
  void answerCall(const std::string& id, const entry& fn, const std::vector<std::string>& args);

  webview& host_;
  std::shared_ptr<windowChannel> channel_;
  std::map<std::string, entry> functions_;
};

}  // namespace yd
