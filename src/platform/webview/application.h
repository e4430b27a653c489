// The window layer's description of the application before it runs: the
// identity, the windows to create, the embedded assets, the default window
// icon and the access authority that judges page calls. The page scripts are
// the window layer's own (page_calls.h: page_scripts).
//
// The application configuration (config/) fills one AppConfig; the window
// layer's run creates every listed window from it. Nothing here includes GTK
// or WebKit, so the configuration and its tests build without a window.
#pragma once

#include "base/result.h"
#include "platform/webview/local_origin.h"

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvi::webview {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
};

struct PackageInfo {
  std::string product_name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

enum class Theme { light, dark };

struct WindowConfig {
  std::string label;
  std::string url; // relative: an embedded asset path; absolute: loaded as is
  std::string title;
  int width = 800, height = 600;
  std::optional<int> min_width, min_height, max_width, max_height;
  std::optional<int> x, y; // none: the system places the window
  bool center = false;
  bool create = true, visible = true, focus = true, focusable = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, shadow = true;
  bool fullscreen = false, maximized = false, transparent = false;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool skip_taskbar = false, content_protected = false;
  std::optional<Theme> theme; // none: follows the system
  // The web view.
  bool javascript = true, drag_drop = true, autofill = true;
  bool zoom_hotkeys = false, incognito = false, browser_extensions = false;
  bool use_https_scheme = false;
};

// One embedded asset: its path with a leading "/" and its content as one
// Brotli stream made at build time.
struct EmbeddedAsset {
  std::string_view path;
  std::span<const std::uint8_t> brotli;
};
using AssetTable = std::vector<EmbeddedAsset>;

struct Icon {
  unsigned width = 0, height = 0;
  std::vector<std::uint8_t> rgba; // width * height * 4 bytes
};

// What the access authority is told about one page call. `page_url` is the
// committed address of the very page load that sent the call.
struct CallSite {
  std::string_view command;
  std::string_view window_label;
  std::string_view webview_label;
  std::string_view page_url;
};

enum class Route {
  program,   // to the program's command handler
  framework, // to a framework family's handler (plug-in or built-in)
  refused,   // "Command {} not allowed by ACL"
};

struct AccessDecision {
  Route route = Route::refused;
  std::string family;  // Route::framework: text after "plugin:" up to the first "|"
  std::string command; // Route::framework: text after that "|" up to the next "|"
  std::any grants;     // the grants that admitted the call
};

// A command name split as the framework routes it: "plugin:" + family + "|" +
// command is a framework command (the command part is empty without a "|");
// anything else is a program command.
struct CommandTarget {
  bool framework = false;
  std::string_view family;
  std::string_view command;
};
inline CommandTarget split_command_name(std::string_view name) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!name.starts_with(kPrefix))
    return {};
  std::string_view rest = name.substr(kPrefix.size());
  std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos)
    return {true, rest, {}};
  std::string_view command = rest.substr(bar + 1);
  return {true, rest.substr(0, bar), command.substr(0, command.find('|'))};
}

class AccessAuthority {
public:
  virtual ~AccessAuthority() = default;
  virtual AccessDecision decide(const CallSite &call) const = 0;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  PackageInfo package;
  std::vector<WindowConfig> windows;
  AssetTable assets;
  std::optional<Icon> default_window_icon;
  std::shared_ptr<const AccessAuthority> access;
};

} // namespace tolvi::webview
