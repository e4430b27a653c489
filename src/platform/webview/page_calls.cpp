#include "platform/webview/page_calls.h"

#include "base/json_text.h"
#include "base/utf8.h"
#include "platform/webview/call_json.h"
#include "platform/webview/page_scripts.h"

#include <algorithm>

namespace tolvi::webview {

namespace {

// ED A0..BF 80..BF: U+D800..U+DFFF written as if it were a scalar value.
bool surrogate_at(std::string_view s, std::size_t i) {
  // All three bytes must lie inside `s`. For example ED A0 80 matches and is the form of U+D800,
  // while ED 9F BF (U+D7FF) fails the second test.
  return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xED &&
         (static_cast<unsigned char>(s[i + 1]) & 0xE0) == 0xA0 &&
         (static_cast<unsigned char>(s[i + 2]) & 0xC0) == 0x80;
}

int hex_digit(std::uint8_t c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  // Setting bit 0x20 maps 'A'..'F' onto 'a'..'f', so one range test covers both cases; no other
  // byte lands in that range.
  c |= 0x20;
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The code unit of a \uXXXX escape at `i`, or -1.
long escaped_unit(const std::vector<std::uint8_t> &s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u')
    return -1;
  long unit = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    int d = hex_digit(s[k]);
    if (d < 0)
      return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

// Rewrites each escape of a lone surrogate as \ufffd, which has the same
// length, so the text is mended in place. Escapes only stand in strings;
// a backslash elsewhere leaves the text no JSON either way.
void mend_lone_surrogates(std::vector<std::uint8_t> &s) {
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] != '\\')
      continue;
    long unit = escaped_unit(s, i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      i += unit < 0 ? 1 : 5; // past "\x" or the whole escape
      continue;
    }
    // Only a high surrogate (D800..DBFF) may open a pair, and its partner must be the escape
    // directly after it. A low surrogate found here is lone by definition.
    long next = unit <= 0xDBFF ? escaped_unit(s, i + 6) : -1;
    if (next >= 0xDC00 && next <= 0xDFFF) {
      // The whole 12-byte pair is skipped, which with the loop's own step is 11 plus 1.
      i += 11; // a pair
      continue;
    }
    static constexpr char kReplacement[] = "fffd";
    std::copy(kReplacement, kReplacement + 4, s.begin() + static_cast<std::ptrdiff_t>(i + 2));
    i += 5;
  }
}

// The family the router hands a framework call to: the first of that name.
Plugin *family_named(std::span<const std::shared_ptr<Plugin>> families, std::string_view name) {
  // Null entries are skipped. With duplicate names, the earlier family in the span wins.
  for (const auto &family : families)
    if (family && family->name() == name)
      return family.get();
  return nullptr;
}

} // namespace

std::optional<Payload> read_payload(std::vector<std::uint8_t> body, bool bytes) {
  if (bytes)
    return Payload(std::move(body));
  mend_lone_surrogates(body);
  auto value =
      read_call_json(std::string_view(reinterpret_cast<const char *>(body.data()), body.size()));
  if (!value)
    return std::nullopt;
  return Payload(std::move(*value));
}

std::string not_allowed_text(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

std::string error_body(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  std::size_t start = 0;
  auto flush = [&](std::size_t end) {
    std::string chunk = json_string(utf8_lossy(text.substr(start, end - start)));
    // json_string returns a quoted string. Its outer quotes are dropped so that the pieces on
    // either side of each surrogate join into one JSON string.
    out.append(chunk, 1, chunk.size() - 2);
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!surrogate_at(text, i))
      continue;
    flush(i);
    unsigned unit = 0xD000 | (static_cast<unsigned char>(text[i + 1]) & 0x3F) << 6 |
                    (static_cast<unsigned char>(text[i + 2]) & 0x3F);
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
      out += kHex[(unit >> shift) & 15];
    // Skips the two continuation bytes. The next flush starts just after them.
    i += 2;
    start = i + 1;
  }
  flush(text.size());
  out += '"';
  return out;
}

std::vector<std::string_view> page_scripts(std::span<const std::shared_ptr<Plugin>> families) {
  std::vector<std::string_view> scripts{kCoreApiScript};
  for (const auto &family : families)
    if (!family->api_script().empty())
      scripts.push_back(family->api_script());
  for (const auto &family : families)
    if (!family->init_script().empty())
      scripts.push_back(family->init_script());
  return scripts;
}

AccessDecision LocalPagesOnly::decide(const CallSite &call) const {
  AccessDecision d;
  if (!is_local_url(call.page_url))
    return d;
  CommandTarget target = split_command_name(call.command);
  d.route = target.framework ? Route::framework : Route::program;
  d.family = target.family;
  d.command = target.command;
  return d;
}

void handle_page_call(const AccessAuthority &access, const CallSite &site, PageCall call,
                      const FrameworkAnswer &answer, const CommandHandler &program,
                      std::span<const std::shared_ptr<Plugin>> families) {
  route_page_call(access.decide(site), std::move(call), answer, program, families);
}

bool route_takes_arguments(const AccessDecision &decision, std::string_view name,
                           std::span<const ProgramCommand> program,
                           std::span<const std::shared_ptr<Plugin>> families) {
  switch (decision.route) {
  case Route::refused:
    return false;
  case Route::program: {
    // The handler is given the call's name whole, so the name is looked up.
    auto known = std::ranges::find(program, name, &ProgramCommand::name);
    // A name missing from the list reads no arguments, so its body is never fetched.
    return known != program.end() && known->takes_arguments;
  }
  case Route::framework:
    break;
  }
  const Plugin *family = family_named(families, decision.family);
  // Framework calls ignore `name` and ask the family named by the decision about the decision's
  // command part.
  return family && family->takes_arguments(decision.command);
}

void route_page_call(AccessDecision decision, PageCall call, const FrameworkAnswer &answer,
                     const CommandHandler &program,
                     std::span<const std::shared_ptr<Plugin>> families) {
  // The grants move into the call before routing, so both the program's handler and a family
  // receive them.
  call.access = std::move(decision.grants);
  switch (decision.route) {
  case Route::refused:
    answer(Reply::error(not_allowed_text(call.name)));
    return;
  case Route::program: {
    // The name is copied first because the call, and with it call.name, is moved into the handler.
    std::string name = call.name;
    if (!program || !program(std::move(call)))
      answer(Reply::error("Command " + name + " not found"));
    return;
  }
  case Route::framework:
    Plugin *family = family_named(families, decision.family);
    // handle() takes the call by reference and leaves it unanswered when it returns false, so the
    // not-found text goes through the framework's answer. That text holds the command part from
    // the decision, not the page's whole name.
    if (!family || !family->handle(decision.command, call))
      answer(Reply::error("Command " + decision.command + " not found"));
    return;
  }
}

} // namespace tolvi::webview
