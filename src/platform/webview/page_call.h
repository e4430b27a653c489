// One command call from a page, as the window layer hands it to the program's
// command handler, and the single-use path by which it is answered.
//
// The handler takes a PageCall over whole. Every path answers it exactly
// once: reply.send() a second time is a fatal fault. A ReplyPath dropped
// unused leaves the call unanswered (the page's promise stays pending).
//
//   bool dispatch_command(PageCall call);
//   call.reply.send(Reply::value(nullptr));
#pragma once

#include <nlohmann/json.hpp>

#include <any>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace tolvi::webview {

// A reply: on success `body` is JSON text; on failure it is the error text
// for the user (the page's promise rejects with it as a string).
struct Reply {
  bool ok = true;
  std::string body;

  static Reply json_text(std::string text) { return {true, std::move(text)}; }
  // Text that is not UTF-8 (a file name from the system) goes out with
  // U+FFFD in place of the bad bytes rather than throwing.
  static Reply value(const nlohmann::ordered_json &v) {
    return {true, v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
  }
  static Reply error(std::string text) { return {false, std::move(text)}; }
};

class ReplyPath {
public:
  using Sink = std::function<void(Reply)>;

  ReplyPath() = default;
  explicit ReplyPath(Sink sink) : state_(std::make_unique<State>()) {
    state_->sink = std::move(sink);
  }
  ReplyPath(ReplyPath &&) = default;
  ReplyPath &operator=(ReplyPath &&) = default;

  // Answers the call. May be called from any thread; the window layer's sink
  // carries the answer to the page's thread itself.
  void send(Reply reply) {
    Sink sink;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->used) {
        // A second answer is a programming fault, never a page's doing.
        std::fputs("reply path used twice\n", stderr);
        std::abort();
      }
      state_->used = true;
      sink = std::move(state_->sink);
    }
    sink(std::move(reply));
  }

private:
  struct State {
    std::mutex mutex;
    Sink sink;
    bool used = false;
  };
  std::unique_ptr<State> state_;
};

// The window (and its one web view) whose page made a call. Methods are
// called on the window thread only.
class CallingWindow {
public:
  virtual ~CallingWindow() = default;
  virtual std::string window_label() const = 0;
  virtual std::string webview_label() const = 0;
  // True when the calling web view is its window's only web view.
  virtual bool is_only_webview() const = 0;
  // Asks the web view to load `url`. Failures of the load are not reported.
  virtual void navigate(const std::string &url) = 0;
};

// The page's arguments: a parsed JSON value (objects keep their keys in
// ascending byte order), or raw bytes sent unparsed.
using Payload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

struct PageCall {
  std::string name;
  Payload payload = nlohmann::json::object();
  std::shared_ptr<CallingWindow> window; // null outside a window (test tools)
  ReplyPath reply;
  std::any access; // grants the access check found; no command reads them
};

} // namespace tolvi::webview
