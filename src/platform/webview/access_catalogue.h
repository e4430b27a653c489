// The window framework's catalogue of command families and their permissions.
//
// A family's command X is called by pages as "plugin:" + family (without a
// leading "core:") + "|" + X. Every command has the two permissions
// "allow-X" and "deny-X" (with "_" turned into "-"); the family "dialog" has
// four more for `message`. Each family's default set names the permissions
// that an application grants by granting that set; the set "default" of
// `core` names the default sets of the nine core families instead. The access
// rules of the application choose which sets they grant.
//
//   FamilyCatalogue cat = build_family_catalogue();
//   const CommandFamily &window = cat.at("core:window");
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tolvi::webview {

struct CommandPermission {
  std::string identifier;
  std::vector<std::string> allow; // commands of the family
  std::vector<std::string> deny;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  // Identifiers of permissions of the same family, or of other families' sets
  // in the form "family:set" (only `core` does this).
  std::vector<std::string> permissions;
};

struct CommandFamily {
  std::string name;
  std::vector<std::string> commands; // the family's commands, granted ones first
  PermissionSet default_set;
  std::map<std::string, CommandPermission, std::less<>> permissions;
};

using FamilyCatalogue = std::map<std::string, CommandFamily, std::less<>>;

// The whole catalogue. The access rules build it once, with the configuration.
FamilyCatalogue build_family_catalogue();

// The permission identifier for a command: `prefix` + command, "_" -> "-".
std::string permission_id(std::string_view prefix, std::string_view command);

// "core:window" + "close" -> "plugin:window|close".
std::string framework_command_name(std::string_view family, std::string_view command);

} // namespace tolvi::webview
