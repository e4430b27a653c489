/*
 * Checks the command-family catalogue from build_family_catalogue against a fixed table of
 * per-family sizes, then checks its shape. Each command must be paired with an allow and a deny
 * permission, named from the command with underscores turned to dashes. Dialog must carry extra
 * ask and confirm permissions that reach its message command. The core family's default set must
 * list the other core default sets in a fixed order, and the partial default sets must include
 * some commands and leave out others. It also checks how framework_command_name and permission_id
 * build names.
 */
#include "platform/webview/access_catalogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace tolvi::webview {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// One expected row per family: the size of its command list, of its permission map and of its
// default set's permission list.
struct FamilyCounts {
  std::string_view family;
  std::size_t commands, permissions, default_set;
};

// The family table as the framework documents it.
constexpr FamilyCounts kCounts[] = {
    {"core", 0, 0, 9},           {"core:app", 16, 32, 8},
    {"core:event", 4, 8, 4},     {"core:image", 5, 10, 5},
    {"core:menu", 22, 44, 22},   {"core:path", 8, 16, 8},
    {"core:resources", 1, 2, 1}, {"core:tray", 12, 24, 12},
    {"core:webview", 18, 36, 4}, {"core:window", 79, 158, 28},
    {"dialog", 3, 10, 3},
};

TEST(FamilyCatalogue, FamiliesCommandsAndPermissionsCount) {
  FamilyCatalogue cat = build_family_catalogue();
  // Eleven is the number of rows in kCounts, so this size check plus the eleven successful lookups
  // below means the catalogue holds exactly those family names.
  ASSERT_EQ(cat.size(), 11u);
  std::size_t commands = 0, permissions = 0;
  for (const FamilyCounts &want : kCounts) {
    SCOPED_TRACE(want.family);
    auto it = cat.find(want.family);
    ASSERT_NE(it, cat.end());
    const CommandFamily &f = it->second;
    EXPECT_EQ(f.name, want.family);
    EXPECT_EQ(f.commands.size(), want.commands);
    EXPECT_EQ(f.permissions.size(), want.permissions);
    EXPECT_EQ(f.default_set.permissions.size(), want.default_set);
    EXPECT_EQ(f.default_set.identifier, "default");
    // Every default set has the identifier "default" and an empty description.
    EXPECT_EQ(f.default_set.description, "");
    // Copying into a std::set drops repeats, so equal sizes mean no command is listed twice within
    // its family.
    EXPECT_EQ(std::set(f.commands.begin(), f.commands.end()).size(), f.commands.size());
    commands += f.commands.size();
    permissions += f.permissions.size();
  }
  // The column sums: 16+4+5+22+8+1+12+18+79+3 = 168 commands and 32+8+10+44+16+2+24+36+158+10 =
  // 340 permissions, which is twice the commands apart from dialog's four extra.
  EXPECT_EQ(commands, 168u);
  EXPECT_EQ(permissions, 340u);
}

// For a command such as set_as_windows_menu_for_nsapp the map must hold
// allow-set-as-windows-menu-for-nsapp, whose allow list is just the underscored command name, and
// the matching deny- entry, whose deny list is that name.
TEST(FamilyCatalogue, EveryCommandHasItsAllowAndDenyPermission) {
  for (const auto &[name, f] : build_family_catalogue()) {
    for (const std::string &command : f.commands) {
      SCOPED_TRACE(name + " " + command);
      std::string dashed = command;
      std::ranges::replace(dashed, '_', '-');
      // at() throws when the key is absent, which gtest reports as a failure of this test.
      const CommandPermission &allow = f.permissions.at("allow-" + dashed);
      EXPECT_EQ(allow.identifier, "allow-" + dashed);
      EXPECT_THAT(allow.allow, ElementsAre(command));
      EXPECT_THAT(allow.deny, IsEmpty());
      const CommandPermission &deny = f.permissions.at("deny-" + dashed);
      EXPECT_THAT(deny.allow, IsEmpty());
      EXPECT_THAT(deny.deny, ElementsAre(command));
    }
  }
}

// Dialog has 3 commands but 10 permissions: the 6 per-command ones plus allow and deny for ask and
// confirm, all four naming message.
TEST(FamilyCatalogue, DialogHasFourMorePermissionsForMessage) {
  const CommandFamily dialog = build_family_catalogue().at("dialog");
  for (std::string_view id : {"allow-ask", "allow-confirm"}) {
    EXPECT_THAT(dialog.permissions.at(std::string(id)).allow, ElementsAre("message"));
    EXPECT_THAT(dialog.permissions.at(std::string(id)).deny, IsEmpty());
  }
  for (std::string_view id : {"deny-ask", "deny-confirm"}) {
    EXPECT_THAT(dialog.permissions.at(std::string(id)).allow, IsEmpty());
    EXPECT_THAT(dialog.permissions.at(std::string(id)).deny, ElementsAre("message"));
  }
  // ElementsAre checks order: commands read message, open, save, while the default set reads
  // message, save, open.
  EXPECT_THAT(dialog.commands, ElementsAre("message", "open", "save"));
  EXPECT_THAT(dialog.default_set.permissions,
              ElementsAre("allow-message", "allow-save", "allow-open"));
}

// Core has no commands or permissions of its own; its default set is the nine "<family>:default"
// ids, in exactly this order.
TEST(FamilyCatalogue, CoreDefaultIsTheNineDefaultSetsInOrder) {
  FamilyCatalogue cat = build_family_catalogue();
  EXPECT_THAT(cat.at("core").default_set.permissions,
              ElementsAre("core:path:default", "core:event:default", "core:window:default",
                          "core:webview:default", "core:app:default", "core:image:default",
                          "core:resources:default", "core:menu:default", "core:tray:default"));
  EXPECT_THAT(cat.at("core").permissions, IsEmpty());
  // The other families' sets allow only, never deny.
  for (const auto &[name, f] : cat) {
    if (name == "core")
      continue;
    for (const std::string &id : f.default_set.permissions)
      EXPECT_TRUE(id.starts_with("allow-")) << name << " " << id;
  }
}

// Window keeps 28 of 158 permissions in its default set, webview 4 of 36 and app 8 of 32;
// internal- and read-only ones are in, while close, set-title, toggle-maximize, print and exit are
// out.
TEST(FamilyCatalogue, PartialDefaultSetsLeaveOutTheWindowAndProgramChangingCommands) {
  FamilyCatalogue cat = build_family_catalogue();
  auto in_default = [&](std::string_view family, std::string_view id) {
    const auto &set = cat.at(std::string(family)).default_set.permissions;
    // True when the id is in the family's default set; at() throws for a family name the catalogue
    // lacks.
    return std::ranges::find(set, id) != set.end();
  };
  EXPECT_TRUE(in_default("core:window", "allow-internal-toggle-maximize"));
  EXPECT_TRUE(in_default("core:window", "allow-title"));
  EXPECT_FALSE(in_default("core:window", "allow-toggle-maximize"));
  EXPECT_FALSE(in_default("core:window", "allow-close"));
  EXPECT_FALSE(in_default("core:window", "allow-set-title"));
  EXPECT_TRUE(in_default("core:webview", "allow-internal-toggle-devtools"));
  EXPECT_FALSE(in_default("core:webview", "allow-print"));
  EXPECT_TRUE(in_default("core:app", "allow-supports-multiple-windows"));
  EXPECT_FALSE(in_default("core:app", "allow-exit"));
  // Event's default set is exactly its four commands' allow permissions, in this order.
  EXPECT_THAT(cat.at("core:event").default_set.permissions,
              ElementsAreArray({"allow-emit", "allow-emit-to", "allow-listen", "allow-unlisten"}));
}

// "core:window" becomes the "window" family in "plugin:window|title", while "dialog", having no
// core: prefix, is used as it is; permission_id prepends the prefix and turns every underscore
// into a dash.
TEST(FrameworkCommandName, DropsTheCorePrefix) {
  EXPECT_EQ(framework_command_name("core:window", "title"), "plugin:window|title");
  EXPECT_EQ(framework_command_name("dialog", "open"), "plugin:dialog|open");
  EXPECT_EQ(permission_id("allow-", "set_as_windows_menu_for_nsapp"),
            "allow-set-as-windows-menu-for-nsapp");
}

} // namespace
} // namespace tolvi::webview
