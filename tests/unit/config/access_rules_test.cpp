/*
 * Tests the access tables built for the service host and the routes the authority built from them
 * gives each call. The grant table holds the framework commands allowed by default, each with one
 * local grant and two remote grants (for the host and its www form), all for the main window only.
 * A decision takes the command, the window labels and the page address. Program commands are
 * reached only from the local asset origin, granted framework commands from local pages or from
 * pages matching a remote pattern, and the rest are refused. The last tests tie the rules'
 * local-page judgement to the window layer's cases.
 */
#include "config/access_rules.h"

#include "platform/webview/page_calls.h"
#include "unit/platform/webview/local_url_cases.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace tolvi::config {
namespace {

using ::testing::IsEmpty;
using webview::framework_command_name;
using webview::Route;
using namespace std::literals;

constexpr std::string_view kHost = "tolvi.app";
constexpr std::string_view kLocalPage = "tolvi://localhost/index.html";

// Commands the program itself handles. None may hold a framework grant, and only the local page
// may reach them.
constexpr std::string_view kProgramCommands[] = {
    "get_settings",  "save_settings", "default_inbox_folder", "list_inbox",    "read_inbox_file",
    "mark_imported", "open_setup",    "find_scanners",        "probe_scanner", "scanner_caps",
    "scan",
};

// Built once on first use; the dereference assumes the build succeeds for kHost.
const AccessTables &tables() {
  static const AccessTables t = *build_access_tables(kHost);
  return t;
}

// For a name such as "plugin:dialog|open" this gives "dialog", the key used to count grants per
// family.
std::string_view family_of(std::string_view name) {
  return webview::split_command_name(name).family;
}

// Per-family counts pin the default set: 8+3+4+5+22+8+1+12+4+28 = 95. Spot checks follow, and no
// program command may appear.
TEST(AccessTables, GrantTableHoldsThe95DefaultCommands) {
  const GrantTable &grants = tables().grant_table;
  EXPECT_EQ(grants.size(), 95u);
  std::map<std::string_view, int> per_family;
  for (const auto &[name, _] : grants)
    ++per_family[family_of(name)];
  EXPECT_EQ(per_family, (std::map<std::string_view, int>{{"app", 8},
                                                         {"dialog", 3},
                                                         {"event", 4},
                                                         {"image", 5},
                                                         {"menu", 22},
                                                         {"path", 8},
                                                         {"resources", 1},
                                                         {"tray", 12},
                                                         {"webview", 4},
                                                         {"window", 28}}));
  for (std::string_view name :
       {"plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save",
        "plugin:window|internal_toggle_maximize", "plugin:path|resolve_directory",
        "plugin:event|listen", "plugin:resources|close", "plugin:app|version",
        "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:tray|set_icon_with_as_template",
        "plugin:webview|internal_toggle_devtools", "plugin:window|scene_identifier"})
    EXPECT_TRUE(grants.contains(name)) << name;
  for (std::string_view name : kProgramCommands)
    EXPECT_FALSE(grants.contains(name)) << name;
}

// Of the 168 catalogue commands, 168 − 95 = 73 have no grant, all in the app, webview and window
// families (8 + 14 + 51 = 73).
TEST(AccessTables, The73OtherCatalogueCommandsHaveNoGrant) {
  std::map<std::string_view, int> refused;
  int total = 0;
  for (const auto &[family, f] : tables().catalogue)
    for (const std::string &command : f.commands) {
      ++total;
      // The catalogue's family and command are joined into the name form the grant table is keyed
      // by before the lookup.
      if (!tables().grant_table.contains(framework_command_name(family, command)))
        ++refused[family];
    }
  EXPECT_EQ(total, 168);
  EXPECT_EQ(refused, (std::map<std::string_view, int>{
                         {"core:app", 8}, {"core:webview", 14}, {"core:window", 51}}));
  for (std::string_view name :
       {"plugin:window|close", "plugin:window|toggle_maximize", "plugin:window|set_title",
        "plugin:window|create", "plugin:app|exit", "plugin:webview|print",
        "plugin:webview|create_webview_window"})
    EXPECT_FALSE(tables().grant_table.contains(name)) << name;
}

// Grant order is fixed: index 0 is the local grant, 1 and 2 are the host and www patterns. Each
// grant names only the main window, with no webviews and no scope, and the tables hold no deny
// rules and no app manifest.
TEST(AccessTables, EveryGrantIsLocalThenTheTwoRemotePatternsInMain) {
  for (const auto &[name, grants] : tables().grant_table) {
    SCOPED_TRACE(name);
    ASSERT_EQ(grants.size(), 3u);
    EXPECT_FALSE(grants[0].remote);
    ASSERT_TRUE(grants[1].remote);
    EXPECT_EQ(grants[1].remote->text(), "https://tolvi.app/*");
    ASSERT_TRUE(grants[2].remote);
    EXPECT_EQ(grants[2].remote->text(), "https://www.tolvi.app/*");
    for (const CommandGrant &g : grants) {
      ASSERT_EQ(g.windows.size(), 1u);
      EXPECT_EQ(g.windows[0].text(), "main");
      EXPECT_THAT(g.webviews, IsEmpty());
      EXPECT_FALSE(g.scope);
    }
  }
  EXPECT_THAT(tables().deny_table, IsEmpty());
  EXPECT_FALSE(tables().app_manifest_present);
}

// A host that yields a pattern that does not compile, here through an unmatched parenthesis, makes
// both builders return an error.
TEST(AccessTables, PatternThatDoesNotCompileFailsTheBuild) {
  EXPECT_FALSE(build_access_tables("tolvi.app("));
  EXPECT_FALSE(build_access_authority("tolvi.app("));
  EXPECT_TRUE(build_access_authority("example.test"));
}

// With a port in the host, only pages on that exact port match. Port 443, whether written or
// implied, does not.
TEST(AccessTables, ServiceHostMayCarryAPort) {
  Result<std::shared_ptr<const webview::AccessAuthority>> access =
      build_access_authority("tolvi.test:8443");
  ASSERT_TRUE(access);
  auto route = [&](std::string_view page) {
    // Both labels are "main", so only the page address decides the route.
    return (*access)->decide({"plugin:dialog|message", "main", "main", page}).route;
  };
  EXPECT_EQ(route("https://tolvi.test:8443/app/"), Route::framework);
  EXPECT_EQ(route("https://www.tolvi.test:8443/"), Route::framework);
  EXPECT_EQ(route("https://tolvi.test/app/"), Route::refused);
  EXPECT_EQ(route("https://tolvi.test:443/app/"), Route::refused);
}

// --- The decision for calls from many pages -------------------------------

class Decide : public ::testing::Test {
public:
  // One authority is shared by every Decide test: built once for the suite, released after it, and
  // assumed to build for kHost.
  static void SetUpTestSuite() { authority_ = *build_access_authority(kHost); }
  static void TearDownTestSuite() { authority_.reset(); }

  static webview::AccessDecision decide(std::string_view page, std::string_view command,
                                        std::string_view window = "main") {
    // The same label fills both label fields, so passing "other" moves the call out of main in
    // both.
    return authority_->decide({command, window, window, page});
  }

  static std::shared_ptr<const webview::AccessAuthority> authority_;
};
std::shared_ptr<const webview::AccessAuthority> Decide::authority_;

struct CallCase {
  std::string_view page, command;
  Route route;
};

// For a framework route, the decision must also carry the family and command that
// split_command_name gives for the name.
void expect_routes(std::span<const CallCase> cases, std::string_view window = "main") {
  for (const CallCase &c : cases) {
    webview::AccessDecision d = Decide::decide(c.page, c.command, window);
    EXPECT_EQ(d.route, c.route) << c.page << " calls " << c.command << " in " << window;
    if (d.route == Route::framework) {
      webview::CommandTarget t = webview::split_command_name(c.command);
      EXPECT_EQ(d.family, t.family);
      EXPECT_EQ(d.command, t.command);
    }
  }
}

TEST_F(Decide, LocalPage) {
  // Plugin-form names are refused unless granted exactly, including with extra parts, trailing
  // text or a NUL. Any other name from the local page goes to the program, which answers unknown
  // ones itself. Query and fragment in the local address change nothing.
  constexpr CallCase kCases[] = {
      {kLocalPage, "plugin:dialog|open", Route::framework},
      {kLocalPage, "plugin:dialog|message", Route::framework},
      {kLocalPage, "plugin:path|resolve_directory", Route::framework},
      {kLocalPage, "plugin:window|internal_toggle_maximize", Route::framework},
      {kLocalPage, "plugin:window|close", Route::refused},
      {kLocalPage, "plugin:app|exit", Route::refused},
      {kLocalPage, "plugin:window", Route::refused},
      {kLocalPage, "plugin:dialog|open|x", Route::refused},
      {kLocalPage, "plugin:nosuch|thing", Route::refused},
      // Not the dispatcher's: it answers "not found" itself.
      {kLocalPage, "no_such_command", Route::program},
      {"tolvi://localhost/index.html?setup=1", "open_setup", Route::program},
      {"tolvi://localhost/icon.png#x", "get_settings", Route::program},
      // A NUL is part of the name like any other code point.
      {kLocalPage, "get_settings\0"sv, Route::program},
      {kLocalPage, "plugin:window|close\0x"sv, Route::refused},
      {kLocalPage, "plugin:dialog|open\0"sv, Route::refused},
  };
  expect_routes(kCases);
  for (std::string_view command : kProgramCommands)
    EXPECT_EQ(decide(kLocalPage, command).route, Route::program) << command;
}

// Framework grants name only the main window, so the window "other" loses them, while program
// commands still go through.
TEST_F(Decide, LocalProgramCommandsIgnoreTheWindowLabelButFrameworkOnesDoNot) {
  constexpr CallCase kCases[] = {
      {kLocalPage, "get_settings", Route::program},
      {kLocalPage, "plugin:dialog|open", Route::refused},
  };
  expect_routes(kCases, "other");
}

// The decision carries, inside a std::any, the GrantList that allowed the call. For the local page
// that is the local grant alone, not the two remote ones.
TEST_F(Decide, LocalGrantTravelsWithTheCall) {
  webview::AccessDecision d = decide(kLocalPage, "plugin:dialog|open");
  // any_cast on a pointer yields null instead of throwing when the held type is not GrantList.
  const GrantList *grants = std::any_cast<GrantList>(&d.grants);
  ASSERT_TRUE(grants);
  ASSERT_EQ(grants->size(), 1u);
  EXPECT_FALSE((*grants)[0]->remote);
}

// A remote page never reaches a program command; when its address fits a
// remote pattern it reaches the granted framework commands in "main".
void expect_remote_page(std::string_view page, bool fits) {
  SCOPED_TRACE(page);
  for (std::string_view command : kProgramCommands)
    EXPECT_EQ(Decide::decide(page, command).route, Route::refused) << command;
  // Only granted framework commands depend on the match. Program commands, unknown names and
  // ungranted commands are refused from any remote page.
  const Route granted = fits ? Route::framework : Route::refused;
  const CallCase kCases[] = {
      {page, "no_such_command", Route::refused},
      {page, "plugin:dialog|message", granted},
      {page, "plugin:dialog|open", granted},
      {page, "plugin:path|resolve_directory", granted},
      {page, "plugin:event|listen", granted},
      {page, "plugin:window|close", Route::refused},
      {page, "plugin:window", Route::refused},
      {page, "x\0y"sv, Route::refused},
      {page, "plugin:dialog|message\0"sv, Route::refused},
      // The channel-data fetch passes for every page.
      {page, kChannelFetchCommand, Route::framework},
  };
  expect_routes(kCases);
  // Even a matching page gets no framework command outside the main window.
  EXPECT_EQ(Decide::decide(page, "plugin:dialog|message", "other").route, Route::refused);
}

// Each of these counts as the host: uppercase letters, an explicit 443, user info, any path, query
// or fragment, backslashes in place of slashes, and surrounding whitespace all still match.
TEST_F(Decide, ServiceHostPagesGetTheFrameworkCommandsOnly) {
  for (std::string_view page : {
           "https://tolvi.app/app/",
           "https://tolvi.app",
           "https://tolvi.app/",
           "https://tolvi.app:443/a/b?c=d#e",
           "https://TOLVI.app/App/",
           "https://user:pw@tolvi.app/",
           "https://www.tolvi.app/",
           "https://www.tolvi.app/deep/path/page.html?q=1&r=2#frag",
           "https://WWW.TOLVI.APP/?#",
           "https:\\\\tolvi.app\\x",
           " https://tolvi.app/\n",
       })
    expect_remote_page(page, true);
}

// A page fits one pattern, so the list has a single grant naming either the bare or the www
// pattern.
TEST_F(Decide, RemoteGrantNamesThePatternThatFits) {
  auto pattern_of = [](std::string_view page) {
    webview::AccessDecision d = decide(page, "plugin:event|listen");
    // The reference form of any_cast throws std::bad_any_cast if the held type differs, which
    // fails the test.
    const GrantList &grants = std::any_cast<const GrantList &>(d.grants);
    EXPECT_EQ(grants.size(), 1u);
    return grants.at(0)->remote->text();
  };
  EXPECT_EQ(pattern_of("https://tolvi.app/app/"), "https://tolvi.app/*");
  EXPECT_EQ(pattern_of("https://www.tolvi.app/app/"), "https://www.tolvi.app/*");
}

// None of these counts as the host: another scheme or port, a port that is not a number, a host
// that only contains the name or adds labels around it, and the host placed only in user info,
// query, fragment or path. Look-alike local addresses and the empty string are also rejected.
TEST_F(Decide, EveryOtherPageGetsNothing) {
  for (std::string_view page : {
           "http://tolvi.app/app/",
           "http://www.tolvi.app/",
           "wss://tolvi.app/",
           "https://tolvi.app:8443/app/",
           "https://tolvi.app:x/",
           "/app/",
           "https://evil.tolvi.app.example/",
           "https://tolvi.app.evil.example/",
           "https://eviltolvi.app/",
           "https://wwwtolvi.app/",
           "https://sub.www.tolvi.app/",
           "https://tolvi.app@evil.example/",
           "https://www.tolvi.app:x@evil.example/",
           "https://evil.example/?https://tolvi.app/",
           "https://evil.example/#https://tolvi.app/",
           "https://evil.example/https://tolvi.app/",
           "http://localhost/index.html",
           "https://localhost/index.html",
           "tolvi://evil/index.html",
           "tolvi://localhost.evil/index.html",
           "about:blank",
           "data:text/html,hi",
           "",
       })
    expect_remote_page(page, false);
}

// Grants are matched on the origin's local flag: clearing it on a local origin leaves no grant,
// and a bare local origin gets exactly one.
TEST(CheckCommandAccess, RemoteOriginNeverFitsTheLocalGrant) {
  CallOrigin remote = is_local_page(kLocalPage);
  remote.local = false;
  EXPECT_FALSE(check_command_access(tables(), "plugin:dialog|open", "main", "main", remote));
  std::optional<GrantList> local =
      check_command_access(tables(), "plugin:dialog|open", "main", "main", {true, {}, {}});
  ASSERT_TRUE(local);
  EXPECT_EQ(local->size(), 1u);
}

// The access rules judge a page local exactly when the window layer does.
TEST(LocalOrigin, TheRulesGiveTheWindowLayersAnswer) {
  std::shared_ptr<const webview::AccessAuthority> rules = *build_access_authority(kHost);
  for (const webview::test::LocalUrlCase &c : webview::test::kLocalUrlCases) {
    SCOPED_TRACE(c.url);
    // The URL cases are shared with the window layer's tests, so the rules and that layer judge
    // each address alike.
    EXPECT_EQ(is_local_page(c.url).local, c.local);
    // A program command is routed to the program exactly for the local cases and refused for the
    // rest.
    EXPECT_EQ(rules->decide({"get_settings", "main", "main", c.url}).route,
              c.local ? Route::program : Route::refused);
  }
}

// The origin keeps the full address, query and fragment included.
TEST(IsLocalPage, OnlyTheEmbeddedAssetOrigin) {
  EXPECT_TRUE(is_local_page("tolvi://localhost/index.html").local);
  CallOrigin remote = is_local_page("https://tolvi.app/app/?x#y");
  EXPECT_FALSE(remote.local);
  EXPECT_EQ(remote.url, "https://tolvi.app/app/?x#y");
}

} // namespace
} // namespace tolvi::config
