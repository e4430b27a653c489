/*
 * Assembles the window layer's configuration record from constants fixed at build time.
 * build_app_config parses the version first, then fills the identity fields, the package record,
 * the one window from main_window, the caller's asset table, the window icon taken from the
 * embedded icon file and the access authority for service_host. A failed version parse or a failed
 * access build ends it with that error and no record.
 */
#include "config/app_config.h"

#include "config/access_rules.h"
#include "config/build_settings.h"
#include "config/embedded_data.h"
#include "platform/webview/semver.h"
#include "platform/webview/window_icon.h"

namespace tolvi::config {
namespace {

constexpr std::string_view kProductName = "Tolvi Desktop";
constexpr std::string_view kVersion = "0.1.0";
constexpr std::string_view kIdentifier = "app.tolvi.desktop";
constexpr std::string_view kDescription =
    "Tolvi Desktop: setup wizard, network scanner support and Inbox";
constexpr std::string_view kPackageName = "tolvi-desktop";
constexpr std::string_view kAuthors = "";

// The one window, labelled "main" (the label the remote access grants name), loads index.html at
// 1280 by 820 and can never be resized below 900 by 600.
webview::WindowConfig main_window() {
  webview::WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = "Tolvi";
  w.width = 1280;
  w.height = 820;
  w.min_width = 900;
  w.min_height = 600;
  // No maximum size and no position: the system places the window.
  w.center = false;
  w.create = w.visible = w.focus = w.focusable = true;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.decorations = w.shadow = true;
  w.fullscreen = w.maximized = w.transparent = false;
  w.always_on_top = w.always_on_bottom = w.visible_on_all_workspaces = false;
  w.skip_taskbar = w.content_protected = false;
  w.theme = std::nullopt; // follows the system's light or dark setting
  w.javascript = w.drag_drop = w.autofill = true;
  w.zoom_hotkeys = w.incognito = w.browser_extensions = false;
  w.use_https_scheme = false;
  return w;
}

} // namespace

webview::AssetTable embedded_assets() {
  return {{"/index.html", embedded::index_html_br()}, {"/icon.png", embedded::icon_png_br()}};
}

Result<webview::AppConfig> build_app_config(webview::AssetTable assets) {
  // Parsed before any field is set, so a bad version text returns the parser's error and no partly
  // built record.
  auto version = webview::parse_semver(kVersion);
  if (!version)
    return fail(version.error());

  webview::AppConfig cfg;
  cfg.product_name = kProductName;
  cfg.version = kVersion;
  cfg.identifier = kIdentifier;
  // The package record takes its fields by position; the version is moved out of the parse result,
  // which is not read again.
  cfg.package = {std::string(kProductName), std::move(*version), std::string(kAuthors),
                 std::string(kDescription), std::string(kPackageName)};
  cfg.windows.push_back(main_window());
  cfg.assets = std::move(assets);
  cfg.default_window_icon = webview::load_default_window_icon(embedded::icon_ico());
  // A pattern in the access tables that does not compile fails the whole configuration, passing on
  // the authority's error.
  auto access = build_access_authority(service_host);
  if (!access)
    return fail(access.error());
  cfg.access = std::move(*access);
  return cfg;
}

} // namespace tolvi::config
