// How a command obtains its arguments from a PageCall, and the texts with
// which a bad page argument is refused.
//
// Page arguments are looked up by exact key in the payload object. A refusal
// is the invalid-arguments text "invalid args `KEY` for command `NAME`: INNER";
// the command then does not run.
//
//   auto path = command_string_arg("read_inbox_file", "path", call);
//   if (!path) return Reply::error(path.error());
#pragma once

#include "base/result.h"
#include "platform/fs/app_handle.h"
#include "platform/webview/page_call.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvi::shell {

// "invalid args `{key}` for command `{command}`: {inner}"
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view inner);

// The per-user folders, reached through the call; never refused.
fs::AppHandle command_app_handle(const webview::PageCall &call);

// The window whose page made the call. Refused when the calling web view is
// not its window's only one, or when the call came from no window at all.
Result<webview::CallingWindow *> command_calling_window(const webview::PageCall &call);

// The value under `key`, or the inner text for a missing key or a bytes
// payload (the caller frames it). A payload that is not an object has no keys.
Result<const nlohmann::json *> command_arg_lookup(std::string_view command, std::string_view key,
                                                  const webview::PageCall &call);

// A JSON string under `key`, or the invalid-arguments text.
Result<std::string> command_string_arg(std::string_view command, std::string_view key,
                                       const webview::PageCall &call);

// Absent for a missing key or null; an integer 0..2^64-1; else the
// invalid-arguments text.
Result<std::optional<std::uint64_t>> command_optional_uint_arg(std::string_view command,
                                                               std::string_view key,
                                                               const webview::PageCall &call);

} // namespace tolvi::shell
