// The framework families that answer in the window layer (the built-in ones
// and the dialog plug-in) against the catalogue, and the page scripts they
// bring. Nothing here opens a window.
#include "platform/webview/access_catalogue.h"
#include "platform/webview/builtin_families.h"
#include "platform/webview/page_scripts.h"
#include "platform/webview/webview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace tolvi::webview {
namespace {

using Names = std::set<std::string, std::less<>>;

std::vector<std::shared_ptr<Plugin>> families() {
  return all_families({make_dialog_plugin()}, AppConfig{});
}

// The catalogue family that pages reach as "plugin:<name>|...".
const CommandFamily *catalogue_family(const FamilyCatalogue &cat, std::string_view name) {
  for (const auto &[_, family] : cat)
    if (split_command_name(framework_command_name(family.name, "x")).family == name)
      return &family;
  return nullptr;
}

// The commands that the family's default set allows.
Names granted(const CommandFamily &family) {
  Names out;
  for (const std::string &id : family.default_set.permissions)
    if (auto p = family.permissions.find(id); p != family.permissions.end())
      out.insert(p->second.allow.begin(), p->second.allow.end());
  return out;
}

// Granted commands that no handler takes; pages get "Command {} not found".
const std::map<std::string_view, Names> kGrantedWithoutHandler = {
    {"app", {"bundle_type", "register_listener", "remove_listener", "supports_multiple_windows"}},
};

TEST(FrameworkFamilies, EveryGrantedCommandHasAHandlerAndEveryHandlerACatalogueEntry) {
  const FamilyCatalogue cat = build_family_catalogue();
  Names seen;
  for (const auto &plugin : families()) {
    const std::string name(plugin->name());
    SCOPED_TRACE(name);
    EXPECT_TRUE(seen.insert(name).second) << "two families answer to the same name";
    const CommandFamily *family = catalogue_family(cat, name);
    ASSERT_NE(family, nullptr) << "no catalogue family";

    const Names allowed = granted(*family);
    Names handled;
    for (std::string_view command : plugin->commands()) {
      EXPECT_TRUE(handled.emplace(command).second) << command << " is listed twice";
      EXPECT_NE(std::ranges::find(family->commands, command), family->commands.end())
          << command << " is not in the catalogue";
      EXPECT_TRUE(allowed.contains(command)) << command << " is not granted by the default set";
    }
    Names missing;
    std::ranges::set_difference(allowed, handled, std::inserter(missing, missing.end()));
    auto known = kGrantedWithoutHandler.find(name);
    EXPECT_EQ(missing, known == kGrantedWithoutHandler.end() ? Names{} : known->second);
  }
  EXPECT_EQ(seen, (Names{"app", "dialog", "path"}));
}

TEST(FrameworkFamilies, ListedCommandsAreTheOnesTheFamilyTakes) {
  for (const auto &plugin : families()) {
    if (plugin->name() == "dialog")
      continue; // its commands open a dialog: the end-to-end tests call them
    SCOPED_TRACE(std::string(plugin->name()));
    for (std::string_view command : plugin->commands()) {
      PageCall call;
      bool answered = false;
      call.reply = ReplyPath([&](Reply) { answered = true; });
      EXPECT_TRUE(plugin->handle(command, call)) << command;
      EXPECT_TRUE(answered) << command;
    }
    PageCall call;
    EXPECT_FALSE(plugin->handle("no_such_command", call));
  }
}

// The window asks the engine for no body when a command takes no arguments,
// so such a command must answer the same whatever it would have been given.
TEST(FrameworkFamilies, CommandsThatTakeNoArgumentsAnswerTheSameWhateverTheyAreGiven) {
  const nlohmann::json given = {{"path", "/a/b.txt"}, {"directory", "home"}, {"paths", {"a"}}};
  std::map<std::string, Names> bodiless;
  for (const auto &plugin : families()) {
    for (std::string_view command : plugin->commands()) {
      if (plugin->takes_arguments(command))
        continue;
      bodiless[std::string(plugin->name())].emplace(command);
      std::vector<std::string> answers;
      for (const auto &payload : {nlohmann::json::object(), given}) {
        PageCall call;
        call.payload = payload;
        call.reply = ReplyPath([&](Reply r) { answers.push_back(r.body); });
        ASSERT_TRUE(plugin->handle(command, call)) << command;
      }
      ASSERT_EQ(answers.size(), 2u) << command;
      EXPECT_EQ(answers[0], answers[1]) << command;
    }
    EXPECT_FALSE(plugin->takes_arguments("no_such_command")) << plugin->name();
  }
  std::map<std::string, Names> expected{
      {"app", {"framework_version", "identifier", "name", "version"}}};
  EXPECT_EQ(bodiless, expected);
}

TEST(PageScripts, CoreApiThenTheDialogApiThenTheDialogStartUpScript) {
  const auto scripts = page_scripts(families());
  ASSERT_EQ(scripts.size(), 3u);
  // The very texts, not copies: compare where they live.
  EXPECT_EQ(scripts[0].data(), kCoreApiScript.data());
  EXPECT_EQ(scripts[1].data(), kDialogApiScript.data());
  EXPECT_EQ(scripts[2].data(), kDialogInitScript.data());
}

// The core page API rejects with these very texts when a request fails.
TEST(PageScripts, CoreApiRejectsFailedRequestsWithTheGivenTexts) {
  for (std::string_view text : {kCallLostText, kCallBlockedText}) {
    std::string quoted = "\"" + std::string(text) + "\"";
    EXPECT_NE(kCoreApiScript.find(quoted), std::string_view::npos) << text;
  }
}

} // namespace
} // namespace tolvi::webview
