// The window layer: our stand-in for a desktop web-view window framework on
// GTK 3 and WebKitGTK 4.1.
//
// THREAD RULE: only the window thread (the thread that calls run, which
// turns the event loop) touches GTK or WebKit. Work on other threads hands
// its results back through one dispatch, post_to_window_thread; a page
// call's ReplyPath may be used from any thread and does that itself.
//
//   webview::Builder builder;
//   builder.plugin(webview::make_dialog_plugin());
//   builder.command_handler(&dispatch_command, program_commands());
//   if (auto r = builder.run(std::move(config), [](webview::RunEvent) {}); !r)
//     fatal(r.error());
//
// run builds the application from the configuration (plug-ins, page scripts,
// schemes), creates every window of the configuration and turns the event
// loop until the last window closes; the process then ends with exit code 0
// without returning. A failure to build comes back as the error; a failure
// to create a window ends the process with "Failed to setup app: {}" (101).
#pragma once

#include "base/result.h"
#include "platform/webview/application.h"
#include "platform/webview/page_calls.h"

#include <functional>
#include <memory>
#include <vector>

namespace tolvi::webview {

enum class RunEvent { ready, exit };
using RunEventCallback = std::function<void(RunEvent)>;

class Builder {
public:
  Builder &plugin(std::shared_ptr<Plugin> plugin);
  // Replaces the default handler, which knows no command. `commands` are the
  // names it takes; a call of another name is answered without its body.
  Builder &command_handler(CommandHandler handler, std::vector<ProgramCommand> commands);

  // Does not return once the event loop runs.
  Result<void> run(AppConfig config, RunEventCallback on_event);

private:
  std::vector<std::shared_ptr<Plugin>> plugins_;
  CommandHandler handler_ = [](PageCall) { return false; };
  std::vector<ProgramCommand> commands_;
};

// The native dialog facility, plug-in "dialog": message, open and save.
std::shared_ptr<Plugin> make_dialog_plugin();

// Runs f on the window thread: at once when called there, else soon.
void post_to_window_thread(std::function<void()> f);

} // namespace tolvi::webview
