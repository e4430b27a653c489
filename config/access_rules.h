// The access rules: which page may call which command.
//
// Local pages (the embedded assets) may call the program's own commands, which
// pass without consulting any grant, and the framework commands that the
// default sets of `core` and `dialog` allow. Remote pages on https on the
// service host or its "www." form, in the window "main", may call the same
// framework commands and nothing else. Every other call is refused.
//
// The tables are resolved and every pattern compiled once, when the
// configuration is built; judging a call is one lookup and at most three
// pattern matches.
//
//   auto access = build_access_authority("tolvi.app");
//   if (!access) return fail(access.error());
//   cfg.access = *access;
#pragma once

#include "base/result.h"
#include "config/access_pattern.h"
#include "platform/webview/access_catalogue.h"
#include "platform/webview/application.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvi::config {

// The sets of the window framework's catalogue that the program grants, in
// order.
inline constexpr std::string_view kGrantedSets[] = {"core:default", "dialog:default"};

// The framework's internal command that fetches a channel's data; it passes
// for every page without a grant.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__TOLVI_INTERNAL__|fetch";

// Where a call comes from, as the check sees it.
struct CallOrigin {
  bool local = false;
  std::string url;                 // remote: the page's full address
  std::optional<url::Url> address; // remote: that address parsed; none if it does not parse
};

// One grant of one command.
struct CommandGrant {
  std::optional<RemotePattern> remote; // none: the local grant
  std::vector<LabelPattern> windows;
  std::vector<LabelPattern> webviews;
  std::optional<std::string> scope;
};

using GrantTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;
// The grants that admitted one call; they point into the tables, which live as
// long as the authority that handed them out.
using GrantList = std::vector<const CommandGrant *>;

struct AccessTables {
  webview::FamilyCatalogue catalogue;
  GrantTable grant_table;
  GrantTable deny_table;
  bool app_manifest_present = false;
};

// Resolves the granted sets against the catalogue and gives every granted
// command its local grant and the grants for the two remote patterns of
// `service_host`. Fails when a pattern does not compile.
Result<AccessTables> build_access_tables(std::string_view service_host);

// The grants that admit the call, in table order, or none.
std::optional<GrantList> check_command_access(const AccessTables &tables, std::string_view command,
                                              std::string_view window_label,
                                              std::string_view webview_label,
                                              const CallOrigin &origin);

// Local: the framework's origin for the embedded assets. Every other page is
// remote, with its full address.
CallOrigin is_local_page(std::string_view page_url);

// The authority that the window layer asks about every page call.
class AccessRules final : public webview::AccessAuthority {
public:
  explicit AccessRules(AccessTables tables) : tables_(std::move(tables)) {}
  webview::AccessDecision decide(const webview::CallSite &call) const override;
  const AccessTables &tables() const { return tables_; }

private:
  mutable std::mutex lock_; // held only while the tables are read
  AccessTables tables_;
};

Result<std::shared_ptr<const webview::AccessAuthority>>
build_access_authority(std::string_view service_host);

} // namespace tolvi::config
