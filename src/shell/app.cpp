/*
 * Starts the window application and turns every fatal failure into a line on standard error and
 * exit code 101. run_app builds the configuration on a separate thread with an 8 MiB stack, then
 * runs the webview builder with the dialog plug-in and the command table. run_main installs a
 * terminate handler and a catch-all around whatever app it is given.
 */
#include "shell/app.h"

#include "config/app_config.h"
#include "platform/runtime/thread.h"
#include "platform/webview/webview.h"
#include "shell/commands.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace tolvi::shell {

namespace {

constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

[[noreturn]] void fatal(const char *message, const std::string &detail) {
  std::fprintf(stderr, "%s: %s\n", message, detail.c_str());
  std::fflush(stderr);
  // std::_Exit ends the process at once, without destructors or atexit handlers, so the flush just
  // above is what gets the message out.
  std::_Exit(101);
}

} // namespace

void run_app() {
  webview::Builder builder;
  builder.plugin(webview::make_dialog_plugin());
  builder.command_handler(&dispatch_command, program_commands());

  // run_on_thread reports whether the thread failed to start, threw, or returned a value. Only a
  // returned value holding a result goes on to run the window.
  auto generated = rt::run_on_thread("generate-config", kConfigStack, [] {
    return config::build_app_config(config::embedded_assets());
  });
  if (generated.end == rt::ThreadEnd::not_started)
    fatal("unable to create thread with 8MiB stack", generated.start_error);
  // The short-circuit means value is dereferenced only when the thread returned. A thrown build
  // and a failed build end the process with the same message.
  if (generated.end == rt::ThreadEnd::threw || !generated.value->has_value()) {
    std::fputs("the generated configuration failed during its creation\n", stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }
  webview::AppConfig config = std::move(generated.value->value());

  auto ran = builder.run(std::move(config), [](webview::RunEvent) {});
  if (!ran)
    fatal("error while running Tolvi Desktop", ran.error());
}

void app_main() { run_app(); }

namespace {

[[noreturn]] void fatal_failure(const char *what) {
  std::fprintf(stderr, "fatal failure: %s\n", what);
  std::fflush(stderr);
  std::_Exit(101);
}

[[noreturn]] void fatal_exception(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception &ex) {
    fatal_failure(ex.what());
  } catch (...) {
    fatal_failure("unknown exception");
  }
}

// Reached from std::terminate on any thread. If an exception is in flight, its what() text is
// reported; otherwise the message is "terminate called".
[[noreturn]] void on_terminate() {
  if (std::exception_ptr e = std::current_exception())
    fatal_exception(e);
  fatal_failure("terminate called");
}

} // namespace

int run_main(void (*app)()) {
  std::set_terminate(on_terminate);
  try {
    app();
  } catch (...) {
    fatal_exception(std::current_exception());
  }
  return 0;
}

} // namespace tolvi::shell
