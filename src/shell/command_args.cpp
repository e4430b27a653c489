/*
 * Reads named arguments from a PageCall's JSON payload and frames each refusal as the
 * invalid-arguments text. command_arg_lookup is the shared step: it refuses a bytes payload or a
 * missing key. The typed readers add their own type or range check on top and wrap every inner
 * text in the same frame.
 */
#include "shell/command_args.h"

#include "base/json_describe.h"

namespace tolvi::shell {

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view inner) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(inner);
  return text;
}

// The handle is default-built; the call is not consulted.
fs::AppHandle command_app_handle(const webview::PageCall &) { return fs::AppHandle(); }

Result<webview::CallingWindow *> command_calling_window(const webview::PageCall &call) {
  // The missing window is checked first, so is_only_webview is never called through an empty
  // handle.
  if (!call.window)
    return fail("this call came from no window, so there is no calling window");
  if (!call.window->is_only_webview())
    return fail("the calling web view is not the only web view of its window");
  return call.window.get();
}

Result<const nlohmann::json *> command_arg_lookup(std::string_view command, std::string_view key,
                                                  const webview::PageCall &call) {
  const auto *value = std::get_if<nlohmann::json>(&call.payload);
  if (!value)
    return fail("command " + std::string(command) + " expected a value for key " +
                std::string(key) + " but the IPC call used a bytes payload");
  // A payload that is not an object falls through to the missing-key text.
  if (value->is_object())
    if (auto it = value->find(key); it != value->end())
      return &*it;
  return fail("command " + std::string(command) + " missing required key " + std::string(key));
}

Result<std::string> command_string_arg(std::string_view command, std::string_view key,
                                       const webview::PageCall &call) {
  auto value = command_arg_lookup(command, key, call);
  if (!value)
    return fail(invalid_args_text(key, command, value.error()));
  if (!(*value)->is_string())
    return fail(invalid_args_text(key, command, invalid_type_text(**value, "a string")));
  return (*value)->get<std::string>();
}

Result<std::optional<std::uint64_t>> command_optional_uint_arg(std::string_view command,
                                                               std::string_view key,
                                                               const webview::PageCall &call) {
  const auto *payload = std::get_if<nlohmann::json>(&call.payload);
  // A missing key, a null value, or a payload that is not an object all give an empty optional
  // without error. Only a bytes payload, where payload is null, goes on to the lookup and is
  // refused there.
  if (payload) {
    if (!payload->is_object())
      return std::optional<std::uint64_t>();
    auto it = payload->find(key);
    if (it == payload->end() || it->is_null())
      return std::optional<std::uint64_t>();
  }
  auto value = command_arg_lookup(command, key, call); // a bytes payload is refused here
  if (!value)
    return fail(invalid_args_text(key, command, value.error()));
  // The bound UINT64_MAX admits the whole u64 range. Any value this reader refuses is answered
  // with its text inside the frame.
  auto number = unsigned_from_value(**value, UINT64_MAX, "u64");
  if (!number)
    return fail(invalid_args_text(key, command, number.error()));
  return std::optional<std::uint64_t>(*number);
}

} // namespace tolvi::shell
