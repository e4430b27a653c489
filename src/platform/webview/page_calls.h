// Routing of one page call once the window layer knows which page load sent
// it: ask the access authority, then hand the call to the program's command
// handler or to a framework family (a plug-in or a built-in family), and
// answer with the framework's own texts where they do not take it.
//
// No GTK here: the window layer only moves (page, name, payload) -> reply, so
// everything below runs in unit tests with fake calls.
#pragma once

#include "base/result.h"
#include "platform/webview/application.h"
#include "platform/webview/page_call.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvi::webview {

// The program's command handler: true when it took the call (answered or
// will answer it), false when it does not know the name; it has then
// dropped the call unanswered.
using CommandHandler = std::function<bool(PageCall)>;

// A name the program's handler takes, and whether it reads the call's
// arguments: the window layer knows from the head alone whether to ask the
// engine for a program call's body.
struct ProgramCommand {
  std::string_view name;
  bool takes_arguments = false;
};

// A family of framework commands, called from pages as
// "plugin:<name>|<command>", with optional scripts that the window layer puts
// into every page at document start (see page_scripts).
class Plugin {
public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // The family's part of the page API, such as `__TOLVI__.dialog`.
  virtual std::string_view api_script() const { return {}; }
  // Start-up work of the family in the page, such as replacing `alert`.
  virtual std::string_view init_script() const { return {}; }
  // Every command that handle() takes, so that the commands can be checked
  // against the catalogue without a window.
  virtual std::vector<std::string_view> commands() const = 0;
  // Called once by run before any window exists; an error stops the run.
  virtual Result<void> start() { return {}; }
  // Runs `command` and answers through call.reply when the family knows it;
  // returns false, leaving the call untouched, when it does not.
  virtual bool handle(std::string_view command, PageCall &call) = 0;
  // Whether handle() reads the call's arguments for `command`: only then is
  // the call's body read. A command the family does not know reads none.
  virtual bool takes_arguments(std::string_view command) const {
    auto names = commands();
    return std::ranges::find(names, command) != names.end();
  }
};

// Until the access rules are given: the embedded assets' pages may call
// everything, any other page nothing.
class LocalPagesOnly : public AccessAuthority {
public:
  AccessDecision decide(const CallSite &call) const override;
};

// "Command {} not allowed by ACL" with the name exactly as the page sent it.
std::string not_allowed_text(std::string_view name);

// The body of an error answer: the text as a JSON string. A name that held a
// lone UTF-16 surrogate carries it in its three-byte form; it goes back as a
// \uXXXX escape, so the page gets the very name it sent. Other ill-formed
// bytes become U+FFFD.
std::string error_body(std::string_view text);

// Sends an answer to the calling page even after a handler dropped the
// call's reply path; answers after the first are ignored.
using FrameworkAnswer = std::function<void(Reply)>;

// The scripts put into every page, in order: the core page API, then each
// family's part of the page API, then each family's start-up script.
std::vector<std::string_view> page_scripts(std::span<const std::shared_ptr<Plugin>> families);

// The page's arguments from the body of a call: raw bytes as they came, or
// JSON text. A \uXXXX escape of a lone UTF-16 surrogate, which is how
// JSON.stringify writes one, is read as U+FFFD, the way the page's own text
// encoder turns a lone surrogate into UTF-8. None when the text is not JSON.
std::optional<Payload> read_payload(std::vector<std::uint8_t> body, bool bytes);

// Asks the access authority, then routes the call (route_page_call).
void handle_page_call(const AccessAuthority &access, const CallSite &site, PageCall call,
                      const FrameworkAnswer &answer, const CommandHandler &program,
                      std::span<const std::shared_ptr<Plugin>> families);

// Whether the handler that `decision` routes a call to reads its arguments,
// known from the head alone: the window layer asks the engine for a call's
// body only then. A refused call, a name that no family or program command
// takes (an unknown name, the channel-data fetch) and a command that takes
// no arguments are routed with an empty object.
bool route_takes_arguments(const AccessDecision &decision, std::string_view name,
                           std::span<const ProgramCommand> program,
                           std::span<const std::shared_ptr<Plugin>> families);

// Routes a call as `decision` says; a refused call is answered with the
// refusal. The window layer decides from the request's head and reads the
// body only of a call that is not refused.
void route_page_call(AccessDecision decision, PageCall call, const FrameworkAnswer &answer,
                     const CommandHandler &program,
                     std::span<const std::shared_ptr<Plugin>> families);

} // namespace tolvi::webview
