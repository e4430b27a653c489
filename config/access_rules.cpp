/*
 * Resolves the granted permission sets into per-command tables once, then answers each page call
 * with lookups in them. resolve_set flattens sets, through nested ones, into allowed and denied
 * command names; build_access_tables gives each name its own grants; check_command_access consults
 * deny before allow; AccessRules::decide turns the result into a route.
 */
#include "config/access_rules.h"

#include <algorithm>

namespace tolvi::config {
namespace {

using webview::build_family_catalogue;
using webview::CommandFamily;
using webview::FamilyCatalogue;
using webview::framework_command_name;

constexpr std::string_view kMainWindow = "main";
constexpr int kMaxSetDepth = 4; // "core:default" -> "core:path:default" -> permissions

// The commands that the granted sets allow and deny, resolved to the names
// pages call them by, in the order the sets name them.
struct ResolvedSets {
  std::vector<std::string> allowed, denied;
};

// A linear search keeps each name at its first position, so repeats across sets add nothing; it
// runs only while tables are built.
void add_once(std::vector<std::string> &list, std::string name) {
  if (std::ranges::find(list, name) == list.end())
    list.push_back(std::move(name));
}

Result<void> resolve_set(const FamilyCatalogue &catalogue, std::string_view reference, int depth,
                         ResolvedSets &out) {
  // The last colon splits family from set, so "core:path:default" names set "default" in family
  // "core:path"; only a family's default set is accepted, and depths 0 through 4 pass.
  std::size_t colon = reference.rfind(':');
  if (colon == std::string_view::npos || depth > kMaxSetDepth)
    return fail("unknown permission set `" + std::string(reference) + "`");
  auto family = catalogue.find(reference.substr(0, colon));
  if (family == catalogue.end() ||
      reference.substr(colon + 1) != family->second.default_set.identifier)
    return fail("unknown permission set `" + std::string(reference) + "`");
  const CommandFamily &f = family->second;
  for (const std::string &entry : f.default_set.permissions) {
    // An entry with a colon names another set, resolved in place one level deeper; an entry
    // without one names a permission of this same family.
    if (entry.find(':') != std::string::npos) {
      if (Result<void> r = resolve_set(catalogue, entry, depth + 1, out); !r)
        return r;
      continue;
    }
    auto permission = f.permissions.find(entry);
    if (permission == f.permissions.end())
      return fail("unknown permission `" + f.name + ":" + entry + "`");
    for (const std::string &command : permission->second.allow)
      add_once(out.allowed, framework_command_name(f.name, command));
    for (const std::string &command : permission->second.deny)
      add_once(out.denied, framework_command_name(f.name, command));
  }
  return {};
}

// The local grant, then one grant for each remote pattern, all in "main".
Result<std::vector<CommandGrant>> make_grants(std::string_view service_host) {
  std::vector<CommandGrant> grants;
  auto add = [&](std::optional<RemotePattern> remote) -> Result<void> {
    Result<LabelPattern> main_window = LabelPattern::compile(kMainWindow);
    if (!main_window)
      return fail(main_window.error());
    CommandGrant &grant = grants.emplace_back();
    grant.remote = std::move(remote);
    grant.windows.push_back(std::move(*main_window));
    return {};
  };
  if (Result<void> r = add(std::nullopt); !r)
    return fail(r.error());
  for (std::string_view prefix : {"https://", "https://www."}) {
    Result<RemotePattern> remote =
        RemotePattern::compile(std::string(prefix) + std::string(service_host) + "/*");
    if (!remote)
      return fail(remote.error());
    if (Result<void> r = add(std::move(*remote)); !r)
      return fail(r.error());
  }
  return grants;
}

bool origin_fits(const CommandGrant &grant, const CallOrigin &origin) {
  // A grant without a remote pattern serves only local pages, and a remote grant never serves
  // them.
  if (!grant.remote)
    return origin.local;
  // An address that does not parse fits no pattern.
  return !origin.local && origin.address && grant.remote->matches(*origin.address);
}

bool any_matches(const std::vector<LabelPattern> &patterns, std::string_view label) {
  return std::ranges::any_of(patterns, [label](const LabelPattern &p) { return p.matches(label); });
}

} // namespace

Result<AccessTables> build_access_tables(std::string_view service_host) {
  AccessTables tables;
  tables.catalogue = build_family_catalogue();
  ResolvedSets sets;
  // Any unknown set or permission fails the whole build, so no partial tables are returned.
  for (std::string_view set : kGrantedSets)
    if (Result<void> r = resolve_set(tables.catalogue, set, 0, sets); !r)
      return fail(r.error());
  // Every grant holds patterns compiled for it alone.
  for (auto [names, table] : {std::pair{&sets.allowed, &tables.grant_table},
                              std::pair{&sets.denied, &tables.deny_table}}) {
    for (std::string &name : *names) {
      Result<std::vector<CommandGrant>> grants = make_grants(service_host);
      if (!grants)
        return fail(grants.error());
      table->emplace(std::move(name), std::move(*grants));
    }
  }
  return tables;
}

std::optional<GrantList> check_command_access(const AccessTables &tables, std::string_view command,
                                              std::string_view window_label,
                                              std::string_view webview_label,
                                              const CallOrigin &origin) {
  // A fitting deny grant refuses the call whatever the labels are, before any allow is looked at.
  if (auto deny = tables.deny_table.find(command); deny != tables.deny_table.end())
    if (std::ranges::any_of(deny->second,
                            [&](const CommandGrant &g) { return origin_fits(g, origin); }))
      return std::nullopt;
  auto entry = tables.grant_table.find(command);
  if (entry == tables.grant_table.end())
    return std::nullopt;
  GrantList kept;
  for (const CommandGrant &grant : entry->second) {
    if (!origin_fits(grant, origin))
      continue;
    // Either label may fit: the web-view label against web-view patterns, or the window label
    // against window patterns.
    if (any_matches(grant.webviews, webview_label) || any_matches(grant.windows, window_label))
      kept.push_back(&grant);
  }
  if (kept.empty())
    return std::nullopt;
  return kept;
}

// Only the framework's scheme marks a page local; any other address is kept as text, and as a URL
// only when it parses.
CallOrigin is_local_page(std::string_view page_url) {
  // The embedded assets are served under the framework's own scheme only.
  // Plain http(s) on "localhost" would be any local server, not the assets.
  if (webview::is_local_url(page_url))
    return {true, {}, std::nullopt};
  Result<url::Url> address = url::parse(page_url);
  std::optional<url::Url> parsed;
  if (address)
    parsed = std::move(*address);
  return {false, std::string(page_url), std::move(parsed)};
}

webview::AccessDecision AccessRules::decide(const webview::CallSite &call) const {
  // The address is parsed before taking the lock, which covers only the table lookup and the
  // manifest flag.
  CallOrigin origin = is_local_page(call.page_url);
  std::optional<GrantList> grants;
  bool manifest_present;
  {
    std::lock_guard hold(lock_);
    grants =
        check_command_access(tables_, call.command, call.window_label, call.webview_label, origin);
    manifest_present = tables_.app_manifest_present;
  }
  webview::CommandTarget target = webview::split_command_name(call.command);
  webview::AccessDecision decision;
  // Without an app manifest, a program command from a local page goes to the program with no
  // grants, whatever the tables said.
  if (!target.framework && origin.local && !manifest_present) {
    decision.route = webview::Route::program;
    return decision;
  }
  // The channel fetch command passes even without grants; any other command without fitting grants
  // is refused.
  if (call.command != kChannelFetchCommand && !grants) {
    decision.route = webview::Route::refused;
    return decision;
  }
  decision.route = target.framework ? webview::Route::framework : webview::Route::program;
  decision.family = target.family;
  decision.command = target.command;
  if (grants)
    decision.grants = std::move(*grants);
  return decision;
}

Result<std::shared_ptr<const webview::AccessAuthority>>
build_access_authority(std::string_view service_host) {
  // Build errors pass through unchanged; on success the tables move into one shared, read-only
  // AccessRules.
  Result<AccessTables> tables = build_access_tables(service_host);
  if (!tables)
    return fail(tables.error());
  return std::make_shared<const AccessRules>(std::move(*tables));
}

} // namespace tolvi::config
