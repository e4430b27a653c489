// Page-call arguments: the first byte picks a key and whether the payload is
// raw bytes; the rest is the payload (JSON text when it parses). Each reader
// agrees with the payload itself, refuses with the invalid-arguments text,
// and a decoded settings argument survives being written and decoded again.
#include "check.h"
#include "shell/command_args.h"
#include "shell/settings.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using nlohmann::json;
using namespace tolvi::shell;

constexpr std::string_view kCommand = "fuzz_command";
constexpr std::string_view kKeys[] = {"path", "settings", "n", ""};

bool refused_properly(const std::string &error, std::string_view key,
                      std::string_view command = kCommand) {
  const std::string prefix = invalid_args_text(key, command, "");
  return error.starts_with(prefix) && error.size() > prefix.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0)
    return 0;
  const std::string_view key = kKeys[data[0] % 4];
  const bool bytes = (data[0] & 4) != 0;
  const std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);
  tolvi::webview::PageCall call;
  call.name = std::string(kCommand);
  const json *value = nullptr; // the payload's value under `key`, if any
  if (bytes) {
    call.payload = std::vector<std::uint8_t>(rest.begin(), rest.end());
  } else {
    json parsed = json::parse(rest, nullptr, false);
    if (parsed.is_discarded())
      return 0;
    call.payload = std::move(parsed);
    const json &payload = std::get<json>(call.payload);
    if (payload.is_object())
      if (auto it = payload.find(key); it != payload.end())
        value = &*it;
  }

  auto text = command_string_arg(kCommand, key, call);
  if (value && value->is_string())
    FUZZ_CHECK(text && *text == value->get<std::string>());
  else
    FUZZ_CHECK(!text && refused_properly(text.error(), key));

  auto number = command_optional_uint_arg(kCommand, key, call);
  if (bytes) {
    FUZZ_CHECK(!number && refused_properly(number.error(), key));
  } else if (!value || value->is_null()) {
    FUZZ_CHECK(number && !number->has_value());
  } else if (value->is_number_unsigned()) {
    FUZZ_CHECK(number && number->value() == value->get<std::uint64_t>());
  } else if (!value->is_number()) {
    FUZZ_CHECK(!number && refused_properly(number.error(), key));
  } else if (number) {
    FUZZ_CHECK(number->has_value() && static_cast<double>(number->value()) == value->get<double>());
  } else {
    FUZZ_CHECK(refused_properly(number.error(), key));
  }

  auto settings = decode_settings_arg(call);
  if (settings) {
    auto again = settings_from_value(json::parse(write_settings_json(*settings)));
    FUZZ_CHECK(again && *again == *settings);
  } else {
    FUZZ_CHECK(refused_properly(settings.error(), "settings", "save_settings"));
  }
  return 0;
}
