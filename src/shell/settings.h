// The settings store: one Settings record in "settings.json" in the
// per-user application data folder, read afresh by every caller.
//
// Reading never fails: a missing, unreadable or malformed file gives the
// default record. The file is written pretty-printed; get_settings answers the
// compact form.
//
//   Settings s = load_settings(app);
//   s.setup_done = true;
//   if (auto r = save_settings(app, s); !r) report(r.error());
#pragma once

#include "base/result.h"
#include "platform/fs/app_handle.h"
#include "platform/webview/page_call.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvi::shell {

// 8 MiB: a settings file larger than this is far beyond any record and reads
// as a failed read, without being read.
inline constexpr std::uint64_t kSettingsFileLimit = 8 << 20;
// What save_settings answers for a record whose file would be larger.
inline constexpr std::string_view kSettingsTooLarge =
    "These settings are too large to save (the settings file holds at most 8 MiB); the saved "
    "settings are kept.";

struct Settings {
  bool setup_done = false;  // setupDone
  std::string scanner_name; // scannerName
  std::string scanner_url;  // scannerUrl
  std::string inbox_folder; // inboxFolder

  bool operator==(const Settings &) const = default;
};

// The application data folder (created when missing) joined with
// "settings.json"; "unknown path" or the operating system's error text.
Result<std::string> settings_path(const fs::AppHandle &app);

Settings load_settings(const fs::AppHandle &app);

// The strict reader of the file's text (RFC 8259; an object, or an array of
// the fields in order). Its error texts are never shown.
Result<Settings> parse_settings(std::string_view text);

// {"setupDone":false,"scannerName":"",...}
std::string write_settings_json(const Settings &settings);
// The file's form: two-space indent, no line feed after the closing brace.
std::string write_settings_pretty(const Settings &settings);

// "struct Settings", the record's name in decoding errors.
std::string_view settings_expecting();

// The reader of an already parsed value (the `settings` argument).
Result<Settings> settings_from_value(const nlohmann::json &value);
// Looks up `settings` in the call and decodes it; errors are the whole
// invalid-arguments text.
Result<Settings> decode_settings_arg(const webview::PageCall &call);

// Writes the record, pretty, over the settings file. A record whose text is
// over kSettingsFileLimit is refused before anything is written.
Result<void> save_settings(const fs::AppHandle &app, const Settings &settings);

} // namespace tolvi::shell
