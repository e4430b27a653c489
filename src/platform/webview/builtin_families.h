// The framework's own command families that answer without a plug-in:
// "app" (the program's identity) and "path" (path text helpers and the
// per-user folders). A granted command that a family does not know is
// answered "Command {} not found" by the router.
#pragma once

#include "platform/webview/application.h"
#include "platform/webview/page_calls.h"

#include <memory>
#include <vector>

namespace tolvi::webview {

std::vector<std::shared_ptr<Plugin>> make_builtin_families(const AppConfig &config);

// The application's plug-ins followed by the built-in families: the order in
// which the router asks them and their scripts go into pages.
std::vector<std::shared_ptr<Plugin>> all_families(std::vector<std::shared_ptr<Plugin>> plugins,
                                                  const AppConfig &config);

} // namespace tolvi::webview
