// The program's command handler: the table of its eleven commands.
//
// The window layer calls dispatch_command on its event-loop thread for every
// admitted page call whose name is not a plug-in's. Names match exactly and
// whole. The seven immediate commands (settings, default folder, Inbox,
// open_setup) run and answer before it returns; the four scanner commands
// are moved whole into a task on the shared runtime, which decodes their
// argument and answers when it finishes. Every recognised call is answered
// exactly once; for an unknown name it returns false without answering, and
// the window layer answers "Command {} not found".
#pragma once

#include "base/result.h"
#include "platform/runtime/runtime.h"
#include "platform/webview/page_call.h"
#include "platform/webview/page_calls.h"
#include "scanner/scan_options.h"

#include <string>
#include <vector>

namespace tolvi::shell {

bool dispatch_command(webview::PageCall call);

// The names dispatch_command takes, each with whether it reads the call's
// arguments, from the same table; the names are static.
std::vector<webview::ProgramCommand> program_commands();

// The `options` argument of `scan`, read by the scan options reader; errors
// are the whole invalid-arguments text.
Result<scanner::ScanOptions> decode_scan_options_arg(const webview::PageCall &call);

// Moves `call` into a task on the shared runtime that runs `run` and answers
// the call with its reply, or with the text of an exception escaping it.
using CommandTask = rt::Task<webview::Reply> (*)(webview::PageCall &);
void spawn_command_task(webview::PageCall call, CommandTask run);

// The embedded setup page with the query that makes it show the wizard.
std::string setup_page_url();

} // namespace tolvi::shell
