/*
 * Maps page command names to handlers in two tables and answers each recognised call once.
 * Immediate commands run on the calling thread through run_immediate, which turns an escaping
 * exception into an error reply. Task commands move the call into a coroutine on the runtime
 * through spawn_command_task, which sends either the task's reply or the exception's text.
 * program_commands publishes the same tables, so the window layer learns each name and whether to
 * fetch its arguments.
 */
#include "shell/commands.h"

#include "base/json_text.h"
#include "platform/runtime/runtime.h"
#include "platform/webview/local_origin.h"
#include "scanner/commands.h"
#include "shell/command_args.h"
#include "shell/inbox.h"
#include "shell/settings.h"

#include <array>
#include <exception>
#include <string_view>

namespace tolvi::shell {

using webview::PageCall;
using webview::Reply;

namespace {

Reply null_reply() { return Reply::json_text("null"); }

// `ok` is built by the caller even when `r` failed, so only cheap replies such as null_reply are
// passed here.
template <class T> Reply error_or(const Result<T> &r, Reply ok) {
  return r ? std::move(ok) : Reply::error(r.error());
}

// Immediate commands: arguments in table order (the framework-supplied one
// first), then the body; the first refusal is the answer.

Reply get_settings(PageCall &call) {
  return Reply::json_text(write_settings_json(load_settings(command_app_handle(call))));
}

Reply save_settings(PageCall &call) {
  // The handle is taken before the argument, following the rule that the framework-supplied
  // argument comes first.
  auto app = command_app_handle(call);
  auto settings = decode_settings_arg(call);
  if (!settings)
    return Reply::error(settings.error());
  auto saved = shell::save_settings(app, *settings);
  return error_or(saved, null_reply());
}

Reply default_inbox_folder(PageCall &call) {
  auto folder = shell::default_inbox_folder(command_app_handle(call));
  // The folder travels as a JSON string literal made by json_string.
  return folder ? Reply::json_text(json_string(*folder)) : Reply::error(folder.error());
}

Reply list_inbox(PageCall &call) {
  auto entries = shell::list_inbox(command_app_handle(call));
  return entries ? Reply::json_text(write_inbox_list_json(*entries))
                 : Reply::error(entries.error());
}

Reply read_inbox_file(PageCall &call) {
  auto app = command_app_handle(call);
  auto path = command_string_arg("read_inbox_file", "path", call);
  if (!path)
    return Reply::error(path.error());
  auto body = shell::read_inbox_file(app, *path);
  // The body is sent as JSON text unchanged, so it must already be a complete JSON value.
  return body ? Reply::json_text(std::move(*body)) : Reply::error(body.error());
}

Reply mark_imported(PageCall &call) {
  auto app = command_app_handle(call);
  auto path = command_string_arg("mark_imported", "path", call);
  if (!path)
    return Reply::error(path.error());
  return error_or(shell::mark_imported(app, *path), null_reply());
}

Reply open_setup(PageCall &call) {
  auto window = command_calling_window(call);
  if (!window)
    return Reply::error(window.error());
  (*window)->navigate(setup_page_url());
  return null_reply();
}

// Task commands: the argument is decoded here, inside the task; the value's
// JSON text is written once, here.

template <class T, class Write> Reply written_or_error(const Result<T> &r, Write write) {
  return r ? Reply::json_text(write(*r)) : Reply::error(r.error());
}

rt::Task<Reply> find_scanners(PageCall &call) {
  auto timeout = command_optional_uint_arg("find_scanners", "timeoutMs", call);
  if (!timeout)
    co_return Reply::error(timeout.error());
  // An absent timeout is passed on as absent; the scanner side decides what that means.
  auto found = co_await scanner::find_scanners(*timeout);
  co_return written_or_error(found, scanner::write_scanners_json);
}

rt::Task<Reply> probe_scanner(PageCall &call) {
  auto address = command_string_arg("probe_scanner", "address", call);
  if (!address)
    co_return Reply::error(address.error());
  auto probed = co_await scanner::probe_scanner(std::move(*address));
  co_return written_or_error(probed, scanner::write_probe_reply_json);
}

rt::Task<Reply> scanner_caps(PageCall &call) {
  auto base_url = command_string_arg("scanner_caps", "baseUrl", call);
  if (!base_url)
    co_return Reply::error(base_url.error());
  auto caps = co_await scanner::scanner_caps(std::move(*base_url));
  co_return written_or_error(caps, scanner::write_caps_json);
}

rt::Task<Reply> scan(PageCall &call) {
  auto options = decode_scan_options_arg(call);
  if (!options)
    co_return Reply::error(options.error());
  auto pages = co_await scanner::scan(std::move(*options));
  if (!pages)
    co_return Reply::error(pages.error());
  // json() can only be called on an rvalue, hence the move out of the result.
  co_return Reply::json_text(std::move(*pages).json());
}

// Each entry says whether its command reads the call's arguments: the window
// asks the engine for a call's body only then.
struct ImmediateCommand {
  std::string_view name;
  Reply (*run)(PageCall &);
  bool takes_arguments;
};
struct TaskCommand {
  std::string_view name;
  CommandTask run;
  bool takes_arguments;
};

// dispatch_command searches kImmediate first, so a name placed in both tables would always run as
// an immediate command.
constexpr std::array<ImmediateCommand, 7> kImmediate = {{
    {"get_settings", get_settings, false},
    {"save_settings", save_settings, true},
    {"default_inbox_folder", default_inbox_folder, false},
    {"list_inbox", list_inbox, false},
    {"read_inbox_file", read_inbox_file, true},
    {"mark_imported", mark_imported, true},
    {"open_setup", open_setup, false},
}};
constexpr std::array<TaskCommand, 4> kTasks = {{
    {"find_scanners", find_scanners, true},
    {"probe_scanner", probe_scanner, true},
    {"scanner_caps", scanner_caps, true},
    {"scan", scan, true},
}};

// Only a std::exception supplies its own text; anything else thrown becomes "unknown error".
std::string exception_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception &ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
}

void run_immediate(PageCall &call, Reply (*run)(PageCall &)) {
  // reply is replaced either by run's result or by the error before the single send below, so the
  // call is answered once whether or not run throws.
  Reply reply;
  try {
    reply = run(call);
  } catch (...) {
    reply = Reply::error(exception_text(std::current_exception()));
  }
  call.reply.send(std::move(reply));
}

} // namespace

void spawn_command_task(PageCall call, CommandTask run) {
  // The call is moved into the lambda so it lives in the coroutine frame for the whole task; `run`
  // works on a reference to that copy.
  rt::spawn([call = std::move(call), run]() mutable -> rt::Task<void> {
    Reply reply;
    // The exception is kept and the reply is sent after the try, so one send covers both the
    // normal and the thrown outcome.
    std::exception_ptr thrown;
    try {
      reply = co_await run(call);
    } catch (...) {
      thrown = std::current_exception();
    }
    call.reply.send(thrown ? Reply::error(exception_text(thrown)) : std::move(reply));
  });
}

std::string setup_page_url() { return webview::local_url("/index.html?setup=1"); }

Result<scanner::ScanOptions> decode_scan_options_arg(const PageCall &call) {
  // Both the lookup failure and the reader failure are framed with key "options" and command
  // "scan", so the page sees one format for either.
  auto value = command_arg_lookup("scan", "options", call);
  if (!value)
    return fail(invalid_args_text("options", "scan", value.error()));
  auto options = scanner::scan_options_from_value(**value);
  if (!options)
    return fail(invalid_args_text("options", "scan", options.error()));
  return options;
}

// Immediate names come first and task names second, each in table order.
std::vector<webview::ProgramCommand> program_commands() {
  std::vector<webview::ProgramCommand> out;
  for (const auto &c : kImmediate)
    out.push_back({c.name, c.takes_arguments});
  for (const auto &c : kTasks)
    out.push_back({c.name, c.takes_arguments});
  return out;
}

// Names are compared by exact string equality. The call is moved into a task only on a match;
// otherwise it is left for the return below.
bool dispatch_command(PageCall call) {
  for (const auto &c : kImmediate)
    if (c.name == call.name) {
      run_immediate(call, c.run);
      return true;
    }
  for (const auto &c : kTasks)
    if (c.name == call.name) {
      spawn_command_task(std::move(call), c.run);
      return true;
    }
  return false; // `call` is released here, unanswered
}

} // namespace tolvi::shell
