#include "platform/webview/page_calls.h"

namespace tolvi::webview {

bool split_framework_command(std::string_view name, std::string &family, std::string &command) {
  CommandTarget target = split_command_name(name);
  family = target.family;
  command = target.command;
  return target.framework;
}

bool is_local_url(std::string_view url) {
  auto origin = std::string(kLocalOrigin);
  if (!url.starts_with(origin))
    return false;
  auto rest = url.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

AccessDecision LocalPagesOnly::decide(const CallSite &call) const {
  AccessDecision d;
  if (!is_local_url(call.page_url))
    return d;
  d.route = split_framework_command(call.command, d.family, d.command) ? Route::framework
                                                                       : Route::program;
  return d;
}

void handle_page_call(const AccessAuthority &access, const CallSite &site, PageCall call,
                      const FrameworkAnswer &answer, const CommandHandler &program,
                      std::span<const std::shared_ptr<Plugin>> families) {
  auto decision = access.decide(site);
  call.access = std::move(decision.grants);
  switch (decision.route) {
  case Route::refused:
    answer(Reply::error("Command " + call.name + " not allowed by ACL"));
    return;
  case Route::program: {
    std::string name = call.name;
    if (!program || !program(std::move(call)))
      answer(Reply::error("Command " + name + " not found"));
    return;
  }
  case Route::framework:
    for (const auto &family : families)
      if (family && family->name() == decision.family) {
        if (!family->handle(decision.command, call))
          answer(Reply::error("Command " + decision.command + " not found"));
        return;
      }
    answer(Reply::error("Command " + decision.command + " not found"));
    return;
  }
}

} // namespace tolvi::webview
