/*
 * Checks the configuration build_app_config assembles from an asset table: the program's identity
 * and package info, one main window with fixed sizes and flags, and the given assets. It also
 * checks the access rules for the service host and a default window icon sized from the large icon
 * metric. Each test builds its own configuration.
 */
#include "config/app_config.h"

#include "config/build_settings.h"
#include "platform/webview/window_icon.h"

#include <gtest/gtest.h>

#include <array>

namespace tolvi::config {
namespace {

TEST(AppConfig, CarriesTheProgramsIdentity) {
  // An empty asset table is enough here; only the icon test passes the embedded assets.
  auto cfg = build_app_config({});
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_EQ(cfg->product_name, "Tolvi Desktop");
  EXPECT_EQ(cfg->version, "0.1.0");
  EXPECT_EQ(cfg->identifier, "app.tolvi.desktop");

  const webview::PackageInfo &p = cfg->package;
  EXPECT_EQ(p.product_name, "Tolvi Desktop");
  // The version text "0.1.0" is also split into numbers, with empty pre-release and build parts.
  EXPECT_EQ(p.version.major, 0u);
  EXPECT_EQ(p.version.minor, 1u);
  EXPECT_EQ(p.version.patch, 0u);
  EXPECT_EQ(p.version.pre, "");
  EXPECT_EQ(p.version.build, "");
  EXPECT_EQ(p.authors, "");
  EXPECT_EQ(p.description, "Tolvi Desktop: setup wizard, network scanner support and Inbox");
  EXPECT_EQ(p.package_name, "tolvi-desktop");
}

TEST(AppConfig, ListsExactlyTheMainWindow) {
  auto cfg = build_app_config({});
  ASSERT_TRUE(cfg) << cfg.error();
  ASSERT_EQ(cfg->windows.size(), 1u);
  const webview::WindowConfig &w = cfg->windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Tolvi");
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 820);
  EXPECT_EQ(w.min_width, 900);
  EXPECT_EQ(w.min_height, 600);
  EXPECT_EQ(w.max_width, std::nullopt);
  EXPECT_EQ(w.max_height, std::nullopt);
  EXPECT_EQ(w.x, std::nullopt);
  EXPECT_EQ(w.y, std::nullopt);
  EXPECT_EQ(w.theme, std::nullopt);

  // Settings that are on, then those that are off, each named for the message.
  const std::array<std::pair<const char *, bool>, 13> on = {{
      {"create", w.create},
      {"visible", w.visible},
      {"focus", w.focus},
      {"focusable", w.focusable},
      {"resizable", w.resizable},
      {"maximizable", w.maximizable},
      {"minimizable", w.minimizable},
      {"closable", w.closable},
      {"decorations", w.decorations},
      {"shadow", w.shadow},
      {"javascript", w.javascript},
      {"drag_drop", w.drag_drop},
      {"autofill", w.autofill},
  }};
  for (auto [name, value] : on)
    EXPECT_TRUE(value) << name;
  const std::array<std::pair<const char *, bool>, 13> off = {{
      {"fullscreen", w.fullscreen},
      {"maximized", w.maximized},
      {"transparent", w.transparent},
      {"always_on_top", w.always_on_top},
      {"always_on_bottom", w.always_on_bottom},
      {"visible_on_all_workspaces", w.visible_on_all_workspaces},
      {"skip_taskbar", w.skip_taskbar},
      {"content_protected", w.content_protected},
      {"zoom_hotkeys", w.zoom_hotkeys},
      {"incognito", w.incognito},
      {"browser_extensions", w.browser_extensions},
      {"use_https_scheme", w.use_https_scheme},
      {"center", w.center},
  }};
  for (auto [name, value] : off)
    EXPECT_FALSE(value) << name;
}

TEST(AppConfig, TakesTheGivenAssetTable) {
  // static constexpr gives the bytes one fixed address for the pointer comparison below.
  static constexpr std::uint8_t bytes[] = {1, 2, 3};
  auto cfg = build_app_config({{"/a.txt", bytes}});
  ASSERT_TRUE(cfg) << cfg.error();
  ASSERT_EQ(cfg->assets.size(), 1u);
  EXPECT_EQ(cfg->assets[0].path, "/a.txt");
  // Equal pointers show that the table refers to the caller's bytes rather than a copy of them.
  EXPECT_EQ(cfg->assets[0].brotli.data(), bytes);
}

TEST(AppConfig, CarriesTheAccessRulesOfTheServiceHost) {
  auto cfg = build_app_config({});
  ASSERT_TRUE(cfg) << cfg.error();
  ASSERT_TRUE(cfg->access);
  // The local page is built from the window layer's origin constant and the remote page from the
  // configured service host, so both follow the build settings.
  const std::string local = std::string(webview::kLocalOrigin) + "/index.html?setup=1";
  const std::string remote = "https://" + std::string(service_host) + "/app/";
  struct Case {
    std::string_view command, page;
    webview::Route route;
  };
  // Program commands are reached only from the local page, while a granted framework command is
  // reached from both pages.
  const Case cases[] = {
      {"get_settings", local, webview::Route::program},
      {"plugin:dialog|open", local, webview::Route::framework},
      {"get_settings", remote, webview::Route::refused},
      {"plugin:dialog|open", remote, webview::Route::framework},
  };
  for (const Case &c : cases)
    EXPECT_EQ(cfg->access->decide({c.command, "main", "main", c.page}).route, c.route)
        << c.command << " from " << c.page;
}

TEST(AppConfig, DefaultWindowIconAtTheLargeIconSize) {
  auto cfg = build_app_config(embedded_assets());
  ASSERT_TRUE(cfg) << cfg.error();
  ASSERT_TRUE(cfg->default_window_icon);
  // The expected size goes through icon_size_or_default, so it follows whatever fallback that
  // function applies to the metric.
  const image::IconMetric metric = image::large_icon_metric();
  const webview::Icon &icon = *cfg->default_window_icon;
  EXPECT_EQ(icon.width, webview::icon_size_or_default(metric.width));
  EXPECT_EQ(icon.height, webview::icon_size_or_default(metric.height));
  // Pixels are four RGBA bytes each with no row padding; a 32 by 32 icon would hold 4096 bytes.
  EXPECT_EQ(icon.rgba.size(), std::size_t(icon.width) * icon.height * 4);
}

} // namespace
} // namespace tolvi::config
