/*
 * Turns constant tables into the command family catalogue. Each FamilyData row names a family's
 * granted and refused commands, and optionally an explicit default set and extra permissions.
 * build_family_catalogue hands every row to build_family and stores the result under the family's
 * name. build_family gives each listed command an "allow-" and a "deny-" permission through
 * permission_id, adds the extra permissions, then fills the default set. framework_command_name
 * builds the name a page uses to call a command.
 */
#include "platform/webview/access_catalogue.h"

#include <span>

namespace tolvi::webview {
namespace {

using Names = std::span<const std::string_view>;

// The catalogue as data. For each family: the commands its default set allows
// (in the set's order), the commands no granted set allows, and for `dialog`
// the set's own order and its four extra permissions.

constexpr std::string_view kAppGranted[] = {
    "bundle_type",       "identifier",        "name",
    "register_listener", "remove_listener",   "supports_multiple_windows",
    "version",           "framework_version",
};
// Refused commands still get their "allow-" and "deny-" permissions in build_family; they are only
// left out of the generated default set.
constexpr std::string_view kAppRefused[] = {
    "app_hide",
    "app_show",
    "default_window_icon",
    "exit",
    "fetch_data_store_identifiers",
    "remove_data_store",
    "set_app_theme",
    "set_dock_visibility",
};

constexpr std::string_view kDialogGranted[] = {"message", "open", "save"};
// Needed because the order differs from kDialogGranted: generating the set would give
// allow-message, allow-open, allow-save, but this set lists allow-save before allow-open.
constexpr std::string_view kDialogDefault[] = {"allow-message", "allow-save", "allow-open"};

constexpr std::string_view kEventGranted[] = {"emit", "emit_to", "listen", "unlisten"};

constexpr std::string_view kImageGranted[] = {"from_bytes", "from_path", "new", "rgba", "size"};

constexpr std::string_view kMenuGranted[] = {
    "append",
    "create_default",
    "get",
    "insert",
    "is_checked",
    "is_enabled",
    "items",
    "new",
    "popup",
    "prepend",
    "remove",
    "remove_at",
    "set_accelerator",
    "set_as_app_menu",
    "set_as_help_menu_for_nsapp",
    "set_as_window_menu",
    "set_as_windows_menu_for_nsapp",
    "set_checked",
    "set_enabled",
    "set_icon",
    "set_text",
    "text",
};

constexpr std::string_view kPathGranted[] = {
    "basename", "dirname",   "extname", "is_absolute",
    "join",     "normalize", "resolve", "resolve_directory",
};

constexpr std::string_view kResourcesGranted[] = {"close"};

constexpr std::string_view kTrayGranted[] = {
    "get_by_id",
    "new",
    "remove_by_id",
    "set_icon",
    "set_icon_as_template",
    "set_icon_with_as_template",
    "set_menu",
    "set_show_menu_on_left_click",
    "set_temp_dir_path",
    "set_title",
    "set_tooltip",
    "set_visible",
};

constexpr std::string_view kWebviewGranted[] = {"get_all_webviews", "internal_toggle_devtools",
                                                "webview_position", "webview_size"};
constexpr std::string_view kWebviewRefused[] = {
    "clear_all_browsing_data",
    "create_webview",
    "create_webview_window",
    "print",
    "reparent",
    "set_webview_auto_resize",
    "set_webview_background_color",
    "set_webview_focus",
    "set_webview_position",
    "set_webview_size",
    "set_webview_zoom",
    "webview_close",
    "webview_hide",
    "webview_show",
};

constexpr std::string_view kWindowGranted[] = {
    "activity_name",      "available_monitors", "current_monitor", "cursor_position",
    "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
    "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
    "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
    "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
    "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
    "scale_factor",       "scene_identifier",   "theme",           "title",
};
constexpr std::string_view kWindowRefused[] = {
    "center",
    "close",
    "create",
    "destroy",
    "hide",
    "maximize",
    "minimize",
    "request_user_attention",
    "set_always_on_bottom",
    "set_always_on_top",
    "set_background_color",
    "set_badge_count",
    "set_badge_label",
    "set_closable",
    "set_content_protected",
    "set_cursor_grab",
    "set_cursor_icon",
    "set_cursor_position",
    "set_cursor_visible",
    "set_decorations",
    "set_effects",
    "set_enabled",
    "set_focus",
    "set_focusable",
    "set_fullscreen",
    "set_fullscreen_on_monitor",
    "set_icon",
    "set_ignore_cursor_events",
    "set_max_size",
    "set_maximizable",
    "set_min_size",
    "set_minimizable",
    "set_overlay_icon",
    "set_position",
    "set_progress_bar",
    "set_resizable",
    "set_shadow",
    "set_simple_fullscreen",
    "set_size",
    "set_size_constraints",
    "set_skip_taskbar",
    "set_theme",
    "set_title",
    "set_title_bar_style",
    "set_visible_on_all_workspaces",
    "show",
    "start_dragging",
    "start_resize_dragging",
    "toggle_maximize",
    "unmaximize",
    "unminimize",
};

// The default set of `core`: the nine core families' default sets, in order.
constexpr std::string_view kCoreDefault[] = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default",
};

// A permission outside the "allow-X"/"deny-X" pattern that allows or denies at most one command of
// its family.
struct ExtraPermission {
  std::string_view identifier;
  std::string_view allow, deny; // empty: none
};
// All four name the `message` command; none of these identifiers equals a generated
// "allow-"/"deny-" identifier of message, open or save.
constexpr ExtraPermission kDialogExtra[] = {
    {"allow-ask", "message", ""},
    {"allow-confirm", "message", ""},
    {"deny-ask", "", "message"},
    {"deny-confirm", "", "message"},
};

// One row of kFamilies; the spans point into the constant arrays above, which live for the whole
// program.
struct FamilyData {
  std::string_view name;
  Names granted;
  Names refused;
  Names default_set; // empty: "allow-" of every granted command, in order
  std::span<const ExtraPermission> extra;
};

// The names are distinct, so each emplace in build_family_catalogue adds a new entry. The `core`
// row lists no commands, so its family has no commands or permissions, only a default set that
// points at the other families' sets.
const FamilyData kFamilies[] = {
    {"core", {}, {}, kCoreDefault, {}},
    {"core:app", kAppGranted, kAppRefused, {}, {}},
    {"core:event", kEventGranted, {}, {}, {}},
    {"core:image", kImageGranted, {}, {}, {}},
    {"core:menu", kMenuGranted, {}, {}, {}},
    {"core:path", kPathGranted, {}, {}, {}},
    {"core:resources", kResourcesGranted, {}, {}, {}},
    {"core:tray", kTrayGranted, {}, {}, {}},
    {"core:webview", kWebviewGranted, kWebviewRefused, {}, {}},
    {"core:window", kWindowGranted, kWindowRefused, {}, {}},
    {"dialog", kDialogGranted, {}, kDialogDefault, kDialogExtra},
};

// Builds one family from its row; the commands and permissions it produces do not depend on the
// row's position in kFamilies.
CommandFamily build_family(const FamilyData &data) {
  CommandFamily family;
  family.name = data.name;
  family.default_set.identifier = "default";
  // Granted commands come before refused ones, which gives `commands` its "granted first" order.
  for (Names list : {data.granted, data.refused}) {
    for (std::string_view command : list) {
      family.commands.emplace_back(command);
      std::string allow = permission_id("allow-", command);
      std::string deny = permission_id("deny-", command);
      // The identifier uses dashes but the command keeps its underscores, e.g. "set_title" gives
      // "allow-set-title", which allows "set_title".
      family.permissions[allow] = {allow, {std::string(command)}, {}};
      family.permissions[deny] = {deny, {}, {std::string(command)}};
    }
  }
  for (const ExtraPermission &extra : data.extra) {
    // operator[] creates the entry, or reuses one with the same identifier and appends to its
    // lists.
    CommandPermission &p = family.permissions[std::string(extra.identifier)];
    p.identifier = extra.identifier;
    if (!extra.allow.empty())
      p.allow.emplace_back(extra.allow);
    if (!extra.deny.empty())
      p.deny.emplace_back(extra.deny);
  }
  // An explicit set is copied as it is; for `core` this yields the nine "core:X:default"
  // references.
  if (!data.default_set.empty()) {
    family.default_set.permissions.assign(data.default_set.begin(), data.default_set.end());
  } else {
    // e.g. core:event yields allow-emit, allow-emit-to, allow-listen, allow-unlisten.
    for (std::string_view command : data.granted)
      family.default_set.permissions.push_back(permission_id("allow-", command));
  }
  return family;
}

} // namespace

// Only "_" is replaced; letters keep their case. An empty command gives just the prefix.
std::string permission_id(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  for (char c : command)
    id.push_back(c == '_' ? '-' : c);
  return id;
}

// Strips at most one leading "core:"; "dialog" with "open" gives "plugin:dialog|open".
// split_command_name on that result yields family "dialog" and command "open", so the family part
// no longer carries "core:".
std::string framework_command_name(std::string_view family, std::string_view command) {
  constexpr std::string_view kCorePrefix = "core:";
  if (family.starts_with(kCorePrefix))
    family.remove_prefix(kCorePrefix.size());
  std::string name = "plugin:";
  name.append(family).append("|").append(command);
  return name;
}

// The map orders families by name, not by table order. std::less<> lets callers look families up
// with a string_view.
FamilyCatalogue build_family_catalogue() {
  FamilyCatalogue catalogue;
  for (const FamilyData &data : kFamilies)
    catalogue.emplace(std::string(data.name), build_family(data));
  return catalogue;
}

} // namespace tolvi::webview
