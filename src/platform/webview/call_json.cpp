#include "platform/webview/call_json.h"

#include "base/utf8.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tolvi::webview {

namespace {

using Json = nlohmann::json;

class Reader {
public:
  explicit Reader(std::string_view text)
      : p_(reinterpret_cast<const std::uint8_t *>(text.data())), end_(p_ + text.size()) {}

  // Containers open on the way down are kept on a stack of our own, so that
  // deep nesting costs no call stack. A container's address stays put while
  // it is open: its parent grows only once it is closed.
  std::optional<Json> read() {
    static constexpr std::uint8_t kBom[] = {0xEF, 0xBB, 0xBF};
    if (end_ - p_ >= 3 && std::equal(kBom, kBom + 3, p_))
      p_ += 3;
    Json root;
    std::vector<Json *> open;
    Json *slot = &root;
    for (;;) {
      // A value into *slot; an empty container is complete at once.
      skip_space();
      if (p_ == end_)
        return std::nullopt;
      bool opened = false;
      if (*p_ == '{' || *p_ == '[') {
        bool object = *p_ == '{';
        ++p_;
        *slot = object ? Json::object() : Json::array();
        skip_space();
        if (p_ < end_ && *p_ == (object ? '}' : ']')) {
          ++p_;
        } else {
          open.push_back(slot);
          opened = true;
        }
      } else if (!scalar(*slot)) {
        return std::nullopt;
      }
      // Where the next value goes: the first of a container just opened,
      // else the next after a comma, closing containers as they end.
      if (opened) {
        slot = next_slot(*open.back());
        if (!slot)
          return std::nullopt;
        continue;
      }
      for (;;) {
        skip_space();
        // Anything after the value, a NUL too, leaves the text no JSON.
        if (open.empty())
          return p_ == end_ ? std::optional<Json>(std::move(root)) : std::nullopt;
        if (p_ == end_)
          return std::nullopt;
        Json &top = *open.back();
        if (*p_ == (top.is_object() ? '}' : ']')) {
          ++p_;
          open.pop_back();
          continue;
        }
        if (*p_ != ',')
          return std::nullopt;
        ++p_;
        slot = next_slot(top);
        if (!slot)
          return std::nullopt;
        break;
      }
    }
  }

private:
  std::string_view rest() const {
    return {reinterpret_cast<const char *>(p_), static_cast<std::size_t>(end_ - p_)};
  }

  void skip_space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
      ++p_;
  }

  // An array's next element, or an object's next member after its key.
  Json *next_slot(Json &container) {
    if (container.is_array())
      return &container.emplace_back();
    skip_space();
    std::string key;
    if (p_ == end_ || *p_ != '"' || !string(key))
      return nullptr;
    skip_space();
    if (p_ == end_ || *p_ != ':')
      return nullptr;
    ++p_;
    // An equal key later in the object replaces the earlier one's value.
    return &container[std::move(key)];
  }

  bool scalar(Json &out) {
    switch (*p_) {
    case '"': {
      std::string text;
      if (!string(text))
        return false;
      out = std::move(text);
      return true;
    }
    case 't':
      return literal("true", Json(true), out);
    case 'f':
      return literal("false", Json(false), out);
    case 'n':
      return literal("null", Json(nullptr), out);
    default:
      return number(out);
    }
  }

  bool literal(std::string_view word, Json value, Json &out) {
    if (!rest().starts_with(word))
      return false;
    p_ += word.size();
    out = std::move(value);
    return true;
  }

  // A number is short: the library reads it, so that its kinds (signed,
  // unsigned, floating), range rules and rounding are the library's own.
  bool number(Json &out) {
    const std::uint8_t *start = p_;
    while (p_ < end_ && ((*p_ >= '0' && *p_ <= '9') || *p_ == '-' || *p_ == '+' || *p_ == '.' ||
                         *p_ == 'e' || *p_ == 'E'))
      ++p_;
    if (p_ == start)
      return false;
    Json value = Json::parse(start, p_, nullptr, false);
    if (!value.is_number())
      return false;
    out = std::move(value);
    return true;
  }

  // At the opening quote. Runs of characters that stand for themselves are
  // appended whole.
  bool string(std::string &out) {
    ++p_;
    for (;;) {
      const std::uint8_t *run = p_;
      while (p_ < end_) {
        std::uint8_t c = *p_;
        if (c >= 0x80) {
          char32_t code;
          std::size_t bad = 0, n = decode_utf8_at(rest(), 0, code, bad);
          if (n == 0)
            return false;
          p_ += n;
        } else if (c >= 0x20 && c != '"' && c != '\\') {
          ++p_;
        } else {
          break;
        }
      }
      out.append(reinterpret_cast<const char *>(run), static_cast<std::size_t>(p_ - run));
      if (p_ == end_ || *p_ < 0x20)
        return false;
      if (*p_++ == '"')
        return true;
      if (!escape(out))
        return false;
    }
  }

  // After the backslash.
  bool escape(std::string &out) {
    if (p_ == end_)
      return false;
    char c = static_cast<char>(*p_++);
    switch (c) {
    case '"':
    case '\\':
    case '/':
      out += c;
      return true;
    case 'b':
      out += '\b';
      return true;
    case 'f':
      out += '\f';
      return true;
    case 'n':
      out += '\n';
      return true;
    case 'r':
      out += '\r';
      return true;
    case 't':
      out += '\t';
      return true;
    case 'u':
      break;
    default:
      return false;
    }
    long unit = hex4();
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF))
      return false;
    std::uint32_t code = static_cast<std::uint32_t>(unit);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
        return false;
      p_ += 2;
      long low = hex4();
      if (low < 0xDC00 || low > 0xDFFF)
        return false;
      code = 0x10000 + ((code - 0xD800) << 10) + static_cast<std::uint32_t>(low - 0xDC00);
    }
    append_utf8(out, code);
    return true;
  }

  long hex4() {
    if (end_ - p_ < 4)
      return -1;
    long unit = 0;
    for (int i = 0; i < 4; ++i) {
      std::uint8_t c = *p_++;
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0)
        return -1;
      unit = unit * 16 + d;
    }
    return unit;
  }

  const std::uint8_t *p_;
  const std::uint8_t *end_;
};

} // namespace

std::optional<nlohmann::json> read_call_json(std::string_view text) { return Reader(text).read(); }

} // namespace tolvi::webview
