// The scripts the window layer puts into every page at document start, in
// the top frame only, before the page's own scripts run.
//
// kCoreApiScript makes `window.__TOLVI__` with `core.invoke(cmd, args)`, has
// the page's fetch and XMLHttpRequest send Blob and FormData bodies to the
// transport as plain bytes, and goes into every page first; the dialog
// plug-in brings kDialogApiScript, which adds `__TOLVI__.dialog`, and
// kDialogInitScript, its start-up script, which replaces `alert` and
// `confirm` with the native message dialog.
#pragma once

#include <string_view>

namespace tolvi::webview {

// The page API object's name on the page's window object.
inline constexpr std::string_view kPageApiObject = "__TOLVI__";

// Page calls travel to this origin: POST <origin>/<urlencoded command>.
inline constexpr std::string_view kIpcScheme = "tolvi-ipc";
inline constexpr std::string_view kIpcOrigin = "tolvi-ipc://localhost";
// The path at which a page fetches the invoke key of its own load.
inline constexpr std::string_view kIpcKeyPath = "/.invoke-key";
// Request headers of a page call.
inline constexpr std::string_view kInvokeKeyHeader = "Tolvi-Invoke-Key";
inline constexpr std::string_view kCommandHeader = "Tolvi-Command";
// A call whose body is raw bytes rather than JSON text.
inline constexpr std::string_view kBytesContentType = "application/octet-stream";

// What a call rejects with when its request fails at the network level:
// the page's Content-Security-Policy does not let it connect to kIpcOrigin,
// or else the page was left while the call was on its way.
inline constexpr std::string_view kCallLostText =
    "the call got no answer: its page was left while the call was on its way";
inline constexpr std::string_view kCallBlockedText =
    "the call could not reach Tolvi Desktop: the page's Content-Security-Policy blocks connections "
    "to tolvi-ipc://localhost (connect-src)";

extern const std::string_view kCoreApiScript;
extern const std::string_view kDialogApiScript;
extern const std::string_view kDialogInitScript;

} // namespace tolvi::webview
