#include "shell/settings.h"

#include "base/json_describe.h"
#include "base/json_text.h"
#include "base/utf8.h"
#include "platform/fs/file_system.h"
#include "shell/command_args.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tolvi::shell {

namespace {

constexpr std::string_view kCommand = "save_settings";
constexpr std::string_view kArgKey = "settings";

// The four fields in declaration order; `index` in Settings.
constexpr std::array<std::string_view, 4> kFieldNames = {"setupDone", "scannerName", "scannerUrl",
                                                         "inboxFolder"};

// Field 1..3, the three texts.
std::string &text_field(Settings &s, int index) {
  return index == 1 ? s.scanner_name : index == 2 ? s.scanner_url : s.inbox_folder;
}
const std::string &text_field(const Settings &s, int index) {
  return text_field(const_cast<Settings &>(s), index);
}

int field_index(std::string_view key) {
  for (int i = 0; i < 4; ++i)
    if (kFieldNames[i] == key)
      return i;
  return -1;
}

// A strict JSON reader just large enough for the settings file. Values that
// are not fields are checked for well-formedness and dropped; their nesting
// is followed with an explicit stack, so no depth can exhaust the call stack.
class SettingsReader {
public:
  explicit SettingsReader(std::string_view text) : s_(text) {}

  Result<Settings> read() {
    Settings out;
    skip_ws();
    bool ok = false;
    if (peek() == '{')
      ok = read_object(out);
    else if (peek() == '[')
      ok = read_array(out);
    if (!ok)
      return fail("malformed settings");
    skip_ws();
    if (pos_ != s_.size())
      return fail("trailing characters");
    return out;
  }

private:
  int peek() const { return pos_ < s_.size() ? static_cast<unsigned char>(s_[pos_]) : -1; }
  bool eat(char c) {
    if (peek() != static_cast<unsigned char>(c))
      return false;
    ++pos_;
    return true;
  }
  void skip_ws() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }
  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word)
      return false;
    pos_ += word.size();
    return true;
  }

  bool hex4(unsigned &v) {
    if (pos_ + 4 > s_.size())
      return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= c - '0';
      else if (c >= 'a' && c <= 'f')
        v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        v |= c - 'A' + 10;
      else
        return false;
    }
    return true;
  }

  // A string at pos_ (which must be '"'). With `out`, escapes are decoded and
  // must form valid text (no lone surrogates); without, they are only checked
  // for form, since a dropped value is never turned into text.
  bool string(std::string *out) {
    if (!eat('"'))
      return false;
    for (;;) {
      if (pos_ >= s_.size())
        return false;
      unsigned char c = static_cast<unsigned char>(s_[pos_++]);
      if (c == '"')
        return true;
      if (c < 0x20)
        return false;
      if (c != '\\') {
        if (out)
          *out += static_cast<char>(c);
        continue;
      }
      if (pos_ >= s_.size())
        return false;
      char e = s_[pos_++];
      char plain = 0;
      switch (e) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u': {
        unsigned cp;
        if (!hex4(cp))
          return false;
        if (!out)
          continue;
        if (cp >= 0xdc00 && cp <= 0xdfff)
          return false;
        if (cp >= 0xd800 && cp <= 0xdbff) {
          unsigned lo;
          if (!eat('\\') || !eat('u') || !hex4(lo) || lo < 0xdc00 || lo > 0xdfff)
            return false;
          cp = 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00);
        }
        append_utf8(*out, static_cast<char32_t>(cp));
        continue;
      }
      default:
        return false;
      }
      if (out)
        *out += plain;
    }
  }

  bool digits() {
    std::size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9')
      ++pos_;
    return pos_ > start;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool number() {
    eat('-');
    if (!eat('0')) {
      if (peek() < '1' || peek() > '9')
        return false;
      digits();
    }
    if (eat('.') && !digits())
      return false;
    if (eat('e') || eat('E')) {
      if (!eat('+'))
        eat('-');
      if (!digits())
        return false;
    }
    return true;
  }

  bool scalar() {
    int c = peek();
    if (c == '"')
      return string(nullptr);
    if (c == 't')
      return literal("true");
    if (c == 'f')
      return literal("false");
    if (c == 'n')
      return literal("null");
    if (c == '-' || (c >= '0' && c <= '9'))
      return number();
    return false;
  }

  // `"key" ws : ws` of a dropped object.
  bool member_key() {
    skip_ws();
    if (!string(nullptr))
      return false;
    skip_ws();
    if (!eat(':'))
      return false;
    return true;
  }

  // Any well-formed value, dropped.
  bool skip_value() {
    std::vector<char> open; // '{' or '[' for each enclosing container
    for (;;) {
      skip_ws();
      if (eat('{')) {
        skip_ws();
        if (!eat('}')) {
          open.push_back('{');
          if (!member_key())
            return false;
          continue;
        }
      } else if (eat('[')) {
        skip_ws();
        if (!eat(']')) {
          open.push_back('[');
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      // After a value: close containers until one wants another element.
      for (;;) {
        if (open.empty())
          return true;
        skip_ws();
        if (eat(',')) {
          if (open.back() == '{' && !member_key())
            return false;
          break;
        }
        if (!eat(open.back() == '{' ? '}' : ']'))
          return false;
        open.pop_back();
      }
    }
  }

  bool field_value(Settings &out, int index) {
    if (index == 0) {
      if (literal("true"))
        out.setup_done = true;
      else if (literal("false"))
        out.setup_done = false;
      else
        return false;
      return true;
    }
    std::string &field = text_field(out, index);
    field.clear();
    return peek() == '"' && string(&field);
  }

  bool read_object(Settings &out) {
    eat('{');
    skip_ws();
    if (eat('}'))
      return true;
    bool seen[4] = {};
    for (;;) {
      skip_ws();
      std::string key;
      if (peek() != '"' || !string(&key))
        return false;
      skip_ws();
      if (!eat(':'))
        return false;
      skip_ws();
      int index = field_index(key);
      if (index >= 0) {
        if (seen[index])
          return false; // duplicate field
        seen[index] = true;
        if (!field_value(out, index))
          return false;
      } else if (!skip_value()) {
        return false;
      }
      skip_ws();
      if (eat('}'))
        return true;
      if (!eat(','))
        return false;
    }
  }

  bool read_array(Settings &out) {
    eat('[');
    skip_ws();
    if (eat(']'))
      return true;
    for (int index = 0;; ++index) {
      skip_ws();
      if (index == 4 || !field_value(out, index))
        return false; // a fifth element, or a field of the wrong kind
      skip_ws();
      if (eat(']'))
        return true;
      if (!eat(','))
        return false;
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

void append_field(std::string &out, int index, const Settings &s, std::string_view colon) {
  append_json_string(out, kFieldNames[index]);
  out += colon;
  if (index == 0)
    out += s.setup_done ? "true" : "false";
  else
    append_json_string(out, text_field(s, index));
}

// One field of the argument value; "a boolean" / "a string" on a wrong kind.
Result<void> decode_field(Settings &out, int index, const nlohmann::json &v) {
  if (index == 0) {
    if (!v.is_boolean())
      return fail(invalid_type_text(v, "a boolean"));
    out.setup_done = v.get<bool>();
  } else {
    if (!v.is_string())
      return fail(invalid_type_text(v, "a string"));
    text_field(out, index) = v.get<std::string>();
  }
  return {};
}

} // namespace

Result<std::string> settings_path(const fs::AppHandle &app) {
  auto dir = app.app_data_dir();
  if (!dir)
    return fail(dir.error());
  if (auto made = fs::create_directories(*dir); !made)
    return fail(made.error());
  return *dir + "/settings.json";
}

Settings load_settings(const fs::AppHandle &app) {
  auto path = settings_path(app);
  if (!path)
    return {};
  auto text = fs::read_file(*path, kSettingsFileLimit);
  if (!text || !is_valid_utf8(*text))
    return {};
  return parse_settings(*text).value_or(Settings{});
}

Result<Settings> parse_settings(std::string_view text) { return SettingsReader(text).read(); }

std::string write_settings_json(const Settings &settings) {
  std::string out = "{";
  for (int i = 0; i < 4; ++i) {
    if (i)
      out += ',';
    append_field(out, i, settings, ":");
  }
  out += '}';
  return out;
}

std::string write_settings_pretty(const Settings &settings) {
  std::string out = "{\n";
  for (int i = 0; i < 4; ++i) {
    out += "  ";
    append_field(out, i, settings, ": ");
    out += i < 3 ? ",\n" : "\n";
  }
  out += '}';
  return out;
}

std::string_view settings_expecting() { return "struct Settings"; }

Result<Settings> settings_from_value(const nlohmann::json &value) {
  Settings out;
  if (value.is_object()) {
    // Ascending byte order of the keys, as the parsed argument object holds
    // them: inboxFolder, scannerName, scannerUrl, setupDone.
    for (int index : {3, 1, 2, 0}) {
      auto it = value.find(kFieldNames[index]);
      if (it != value.end())
        if (auto r = decode_field(out, index, *it); !r)
          return fail(r.error());
    }
    return out;
  }
  if (value.is_array()) {
    for (std::size_t i = 0; i < value.size() && i < 4; ++i)
      if (auto r = decode_field(out, static_cast<int>(i), value[i]); !r)
        return fail(r.error());
    if (value.size() > 4)
      return fail(invalid_length_text(value.size(), "fewer elements in array"));
    return out;
  }
  return fail(invalid_type_text(value, settings_expecting()));
}

Result<Settings> decode_settings_arg(const webview::PageCall &call) {
  auto value = command_arg_lookup(kCommand, kArgKey, call);
  if (!value)
    return fail(invalid_args_text(kArgKey, kCommand, value.error()));
  auto settings = settings_from_value(**value);
  if (!settings)
    return fail(invalid_args_text(kArgKey, kCommand, settings.error()));
  return settings;
}

Result<void> save_settings(const fs::AppHandle &app, const Settings &settings) {
  std::string text = write_settings_pretty(settings);
  auto path = settings_path(app);
  if (!path)
    return fail(path.error());
  // Every read would refuse the file, and so lose every setting.
  if (text.size() > kSettingsFileLimit)
    return fail(std::string(kSettingsTooLarge));
  // Trailing white space is harmless to the reader, so an in-place write may
  // pad a shorter text to the old length before it cuts the file.
  return fs::write_file_atomic(*path, text, fs::Padding{' ', kSettingsFileLimit});
}

} // namespace tolvi::shell
