/*
 * Compiles and runs URL patterns. A constructor string is tokenized leniently and split by a state
 * machine into the protocol, username, password, hostname, port, pathname, search and hash
 * components. process_init fills and normalizes these from a base URL, and create sets each
 * missing component to "*". Each component string is then tokenized strictly and parsed into
 * parts: fixed text and groups, each with a prefix, suffix and modifier. The fixed text is
 * canonicalized by a per-component encoder that runs the URL parser on a copy of a dummy URL. The
 * parts are then built into matcher nodes, a compiled program and a regenerated pattern string.
 * Matching serializes each component of a parsed URL and runs the eight programs in order under
 * one shared budget.
 */
#include "platform/url/urlpattern.h"

#include "platform/url/internal/matcher.h"
#include "platform/url/internal/regexp.h"
#include "platform/url/internal/unicode.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace tolvi::url {
namespace {

using internal::capture_node;
using internal::decode_utf8;
using internal::encode_utf8;
using internal::Groups;
using internal::kInfinite;
using internal::literal_node;
using internal::Node;
using internal::repeat_node;
using internal::sequence_node;

// ---- tokens ----

enum class TokenType : uint8_t {
  open,
  close,
  // Holds a whole "(...)" group; its value is the text between the parentheses.
  regexp,
  name,
  character,
  escaped_char,
  // Holds "+" or "?"; "*" has its own type because it can also stand for a full wildcard.
  other_modifier,
  asterisk,
  end,
  // Made only under the lenient policy, for a stray "\", a ":" without a name or a bad "(...)"
  // that strict tokenizing rejects.
  invalid_char,
};

// The value is the token's own text: an escaped code point without its backslash, a group name
// without its ":", or a regexp without its parentheses.
struct Token {
  TokenType type = TokenType::invalid_char;
  size_t index = 0; // code point offset in the pattern
  std::u32string value;
};

// Component patterns are tokenized strictly; constructor strings leniently, so stray characters
// there become invalid_char tokens instead of errors.
enum class Policy : uint8_t { strict, lenient };

bool is_valid_name_code_point(char32_t c, bool first) {
  return first ? internal::is_identifier_start(c) : internal::is_identifier_part(c);
}

// index_ is where the current token starts and next_ is the code point after cp_. Each add records
// a token at index_ and moves index_ on, so every branch of run must call add or error to make
// progress.
class Tokenizer {
public:
  Tokenizer(std::u32string_view input, Policy policy) : input_(input), policy_(policy) {}

  Result<std::vector<Token>> run();

private:
  // Reads without a bounds check; every caller first checks that the position is below the input
  // size.
  void get_next() { cp_ = input_[next_++]; }
  void seek_and_get(size_t i) {
    next_ = i;
    get_next();
  }
  // For "\a" at offset 0, the escaped_char token takes its value from position 1 with length 1,
  // and index_ becomes 2.
  void add(TokenType type, size_t next_position, size_t value_position, size_t value_length) {
    tokens_.push_back(
        Token{type, index_, std::u32string(input_.substr(value_position, value_length))});
    index_ = next_position;
  }
  void add(TokenType type, size_t next_position, size_t value_position) {
    add(type, next_position, value_position, next_position - value_position);
  }
  // A single-code-point token whose value is input_[index_, next_).
  void add(TokenType type) { add(type, next_, index_); }
  // False when the policy is strict: the pattern is invalid.
  bool error(size_t next_position, size_t value_position, const char *why) {
    if (policy_ == Policy::strict) {
      reason_ = why;
      return false;
    }
    // Under the lenient policy the offending text becomes an invalid_char token, and scanning
    // resumes at next_position.
    add(TokenType::invalid_char, next_position, value_position);
    return true;
  }
  bool regexp_token();

  std::u32string_view input_;
  Policy policy_;
  std::vector<Token> tokens_;
  size_t index_ = 0;
  size_t next_ = 0;
  char32_t cp_ = 0;
  std::string reason_;
};

Result<std::vector<Token>> Tokenizer::run() {
  const size_t n = input_.size();
  while (index_ < n) {
    seek_and_get(index_);
    if (cp_ == '*') {
      add(TokenType::asterisk);
    } else if (cp_ == '+' || cp_ == '?') {
      add(TokenType::other_modifier);
    } else if (cp_ == '\\') {
      // A backslash in the last position has no code point to escape.
      if (index_ == n - 1) {
        if (!error(next_, index_, "a \"\\\" at the end escapes nothing"))
          return fail(reason_);
        continue;
      }
      // The value starts after the backslash, so the token holds only the escaped code point.
      const size_t escaped_index = next_;
      get_next();
      add(TokenType::escaped_char, next_, escaped_index);
    } else if (cp_ == '{') {
      add(TokenType::open);
    } else if (cp_ == '}') {
      add(TokenType::close);
    } else if (cp_ == ':') {
      size_t name_position = next_;
      const size_t name_start = name_position;
      while (name_position < n) {
        seek_and_get(name_position);
        // The first code point must be an identifier start and later ones identifier parts: ":id1"
        // gives the name "id1", while ":1a" gives no name.
        if (!is_valid_name_code_point(cp_, name_position == name_start))
          break;
        name_position = next_;
      }
      if (name_position <= name_start) {
        // Under the lenient policy the value runs from index_ to name_start, so only the ":"
        // becomes an invalid_char token.
        if (!error(name_start, index_, "a \":\" without a group name"))
          return fail(reason_);
        continue;
      }
      add(TokenType::name, name_position, name_start);
    } else if (cp_ == '(') {
      if (!regexp_token())
        return fail(reason_);
    } else {
      add(TokenType::character);
    }
  }
  // The end token has an empty value and the input length as its index, so make_component_string
  // can use it as the end of the last component.
  add(TokenType::end, index_, index_);
  return std::move(tokens_);
}

// A "(...)" group; false when it is invalid under the strict policy.
bool Tokenizer::regexp_token() {
  const size_t n = input_.size();
  int depth = 1;
  size_t position = next_;
  const size_t start = position;
  const char *bad = nullptr;
  while (position < n) {
    seek_and_get(position);
    if (cp_ >= 0x80) {
      bad = "a regular expression may hold ASCII characters only";
      break;
    }
    if (position == start && cp_ == '?') {
      bad = "a regular expression group may not start with \"?\"";
      break;
    }
    // A backslash and the code point it escapes are consumed together, so "\)" neither closes the
    // group nor counts toward depth.
    if (cp_ == '\\') {
      if (position == n - 1) {
        bad = "a \"\\\" at the end of a regular expression";
        break;
      }
      get_next();
      if (cp_ >= 0x80) {
        bad = "a regular expression may hold ASCII characters only";
        break;
      }
      position = next_;
      continue;
    }
    if (cp_ == ')') {
      if (--depth == 0) {
        position = next_;
        break;
      }
    } else if (cp_ == '(') {
      ++depth;
      // A "(" in the last position cannot be followed by "?", so the group can never close.
      if (position == n - 1) {
        bad = "a \"(\" without its \")\"";
        break;
      }
      // Peeks at the code point after "(" and then rewinds next_, so the "?" is scanned again on
      // the next pass.
      const size_t temporary = next_;
      get_next();
      if (cp_ != '?') {
        bad = "a capturing group inside a regular expression group";
        break;
      }
      next_ = temporary;
    }
    position = next_;
  }
  if (bad == nullptr && depth != 0)
    bad = "a \"(\" without its \")\"";
  // position is one past the closing ")", so the content length is position - start - 1; for "(a)"
  // at offset 0, start is 1, position is 3 and the length is 1.
  if (bad == nullptr && position - start - 1 == 0)
    bad = "an empty regular expression group";
  if (bad != nullptr)
    return error(start, index_, bad);
  add(TokenType::regexp, position, start, position - start - 1);
  return true;
}

// ---- parts ----

enum class PartType : uint8_t { fixed_text, regexp, segment_wildcard, full_wildcard };
enum class Modifier : uint8_t { none, optional, zero_or_more, one_or_more };

// value is empty for wildcard parts; name is empty for fixed text and is a decimal number for
// unnamed groups; prefix and suffix are encoded fixed text matched around the capture.
struct Part {
  PartType type = PartType::fixed_text;
  std::string value; // fixed text (encoded) or the regexp
  Modifier modifier = Modifier::none;
  std::string name;
  std::string prefix;
  std::string suffix;
};

// The delimiter is the code point a segment wildcard stops at. The prefix is the single code point
// that a group takes as its own prefix when it stands right before the group, as "/" does in the
// pathname "/:id".
struct Options {
  std::string delimiter; // "" or one ASCII code point
  std::string prefix;    // "" or one ASCII code point
};
const Options kDefaultOptions{"", ""};
const Options kHostnameOptions{".", ""};
const Options kPathnameOptions{"/", "/"};

using Encoder = Result<std::string> (*)(std::string_view);

constexpr std::string_view kFullWildcardRegexp = ".*";

// Escapes byte by byte, placing a backslash before each regular expression metacharacter and
// before "/".
std::string escape_regexp_string(std::string_view input) {
  std::string out;
  for (char c : input) {
    if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos)
      out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Escapes the characters that the tokenizer treats specially, so reparsing the output reads them
// as fixed text.
std::string escape_pattern_string(std::string_view input) {
  std::string out;
  for (char c : input) {
    if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos)
      out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// A delimiter of "/" gives "[^\/]+?", and an empty delimiter gives "[^]+?".
std::string segment_wildcard_regexp(const Options &options) {
  return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

std::string_view modifier_string(Modifier m) {
  switch (m) {
  case Modifier::zero_or_more:
    return "*";
  case Modifier::optional:
    return "?";
  case Modifier::one_or_more:
    return "+";
  case Modifier::none:
    break;
  }
  return "";
}

// try_consume reads tokens_[index_] unchecked. This holds because the list always ends with an end
// token, and only the last check in run consumes it. pending_ gathers fixed text until a group or
// the end flushes it as one fixed_text part.
class PatternParser {
public:
  PatternParser(std::vector<Token> tokens, const Options &options, Encoder encoder)
      : tokens_(std::move(tokens)), options_(options), encoder_(encoder),
        segment_wildcard_(segment_wildcard_regexp(options)) {}

  Result<std::vector<Part>> run();

private:
  const Token *try_consume(TokenType type) {
    if (tokens_[index_].type != type)
      return nullptr;
    return &tokens_[index_++];
  }
  const Token *try_consume_modifier() {
    if (auto t = try_consume(TokenType::other_modifier))
      return t;
    return try_consume(TokenType::asterisk);
  }
  // A "*" counts as a full wildcard only when no name comes before it; after a name it is left to
  // be the modifier, so ":id*" is a named segment wildcard with zero_or_more.
  const Token *try_consume_regexp_or_wildcard(const Token *name) {
    auto t = try_consume(TokenType::regexp);
    if (name == nullptr && t == nullptr)
      t = try_consume(TokenType::asterisk);
    return t;
  }
  // Joins consecutive character and escaped_char tokens, the text inside "{...}" before and after
  // a group.
  std::u32string consume_text() {
    std::u32string out;
    for (;;) {
      auto t = try_consume(TokenType::character);
      if (t == nullptr)
        t = try_consume(TokenType::escaped_char);
      if (t == nullptr)
        return out;
      out += t->value;
    }
  }
  // Empty text never reaches the encoder, so every encoder sees only non-empty input.
  Result<std::string> encode(const std::u32string &text) const {
    if (text.empty())
      return std::string();
    return encoder_(encode_utf8(text));
  }
  Result<void> add_pending();
  Result<void> add_part(const std::u32string &prefix, const Token *name, const Token *regexp,
                        const std::u32string &suffix, const Token *modifier);

  std::vector<Token> tokens_;
  // Held by reference; the Options must outlive the parser, which the module-level constants and
  // the caller's argument do.
  const Options &options_;
  Encoder encoder_;
  std::string segment_wildcard_;
  std::vector<Part> parts_;
  std::u32string pending_;
  size_t index_ = 0;
  // Unnamed groups are numbered from 0 in their order of appearance.
  int next_numeric_name_ = 0;
};

// Does nothing when no fixed text is waiting; otherwise encodes it and emits it as one part.
Result<void> PatternParser::add_pending() {
  if (pending_.empty())
    return {};
  auto encoded = encode(pending_);
  if (!encoded)
    return fail(encoded.error());
  pending_.clear();
  parts_.push_back(Part{PartType::fixed_text, std::move(*encoded), Modifier::none, "", "", ""});
  return {};
}

Result<void> PatternParser::add_part(const std::u32string &prefix, const Token *name_token,
                                     const Token *regexp_token, const std::u32string &suffix,
                                     const Token *modifier_token) {
  Modifier modifier = Modifier::none;
  if (modifier_token != nullptr) {
    // The value of a modifier token is always one of "?", "*" or "+".
    if (modifier_token->value == U"?")
      modifier = Modifier::optional;
    else if (modifier_token->value == U"*")
      modifier = Modifier::zero_or_more;
    else if (modifier_token->value == U"+")
      modifier = Modifier::one_or_more;
  }
  if (name_token == nullptr && regexp_token == nullptr && modifier == Modifier::none) {
    pending_ += prefix; // a plain "{text}" joins the fixed text around it
    return {};
  }
  // Flushing first keeps the fixed text ahead of this part in the list.
  if (auto r = add_pending(); !r)
    return r;
  // "{abc}?" becomes an optional fixed_text part, and "{}?" adds nothing at all.
  if (name_token == nullptr && regexp_token == nullptr) {
    if (prefix.empty())
      return {};
    auto encoded = encode(prefix);
    if (!encoded)
      return fail(encoded.error());
    parts_.push_back(Part{PartType::fixed_text, std::move(*encoded), modifier, "", "", ""});
    return {};
  }
  std::string regexp_value;
  if (regexp_token == nullptr)
    regexp_value = segment_wildcard_;
  else if (regexp_token->type == TokenType::asterisk)
    regexp_value = kFullWildcardRegexp;
  else
    regexp_value = encode_utf8(regexp_token->value);
  PartType type = PartType::regexp;
  // A regexp spelled exactly like a wildcard is stored as that wildcard, so in a pathname
  // "([^\/]+?)" and ":x" build the same kind of part, and "(.*)" is the same as "*".
  if (regexp_value == segment_wildcard_) {
    type = PartType::segment_wildcard;
    regexp_value.clear();
  } else if (regexp_value == kFullWildcardRegexp) {
    type = PartType::full_wildcard;
    regexp_value.clear();
  }
  std::string name;
  if (name_token != nullptr)
    name = encode_utf8(name_token->value);
  else
    name = std::to_string(next_numeric_name_++);
  // Checked against every earlier part; fixed-text names are empty and group names never are, so
  // only group names can clash.
  if (std::any_of(parts_.begin(), parts_.end(), [&](const Part &p) { return p.name == name; }))
    return fail("the group name \"" + name + "\" is used twice");
  auto encoded_prefix = encode(prefix);
  if (!encoded_prefix)
    return fail(encoded_prefix.error());
  auto encoded_suffix = encode(suffix);
  if (!encoded_suffix)
    return fail(encoded_suffix.error());
  parts_.push_back(Part{type, std::move(regexp_value), modifier, std::move(name),
                        std::move(*encoded_prefix), std::move(*encoded_suffix)});
  return {};
}

Result<std::vector<Part>> PatternParser::run() {
  while (index_ < tokens_.size()) {
    // A single character right before a name or a regexp is the candidate prefix.
    const Token *char_token = try_consume(TokenType::character);
    const Token *name_token = try_consume(TokenType::name);
    const Token *regexp_token = try_consume_regexp_or_wildcard(name_token);
    if (name_token != nullptr || regexp_token != nullptr) {
      std::u32string prefix = char_token != nullptr ? char_token->value : U"";
      // Only the option's prefix code point stays as the group's prefix; in a pathname "/:id"
      // keeps "/", while "-:id" moves "-" into the fixed text and leaves the group unprefixed.
      if (!prefix.empty() && encode_utf8(prefix) != options_.prefix) {
        pending_ += prefix;
        prefix.clear();
      }
      if (auto r = add_pending(); !r)
        return fail(r.error());
      const Token *modifier = try_consume_modifier();
      if (auto r = add_part(prefix, name_token, regexp_token, U"", modifier); !r)
        return fail(r.error());
      continue;
    }
    // A character that no group follows, or an escaped character, is plain fixed text.
    const Token *fixed = char_token;
    if (fixed == nullptr)
      fixed = try_consume(TokenType::escaped_char);
    if (fixed != nullptr) {
      pending_ += fixed->value;
      continue;
    }
    // The "{prefix :name(regexp) suffix}modifier" form, where every piece inside the braces may be
    // missing.
    if (try_consume(TokenType::open) != nullptr) {
      const std::u32string prefix = consume_text();
      name_token = try_consume(TokenType::name);
      regexp_token = try_consume_regexp_or_wildcard(name_token);
      const std::u32string suffix = consume_text();
      if (try_consume(TokenType::close) == nullptr)
        return fail("a \"{\" without its \"}\"");
      const Token *modifier = try_consume_modifier();
      if (auto r = add_part(prefix, name_token, regexp_token, suffix, modifier); !r)
        return fail(r.error());
      continue;
    }
    // Only an end token or an unexpected token can reach this point; pending text is flushed
    // before either is handled.
    if (auto r = add_pending(); !r)
      return fail(r.error());
    // For example, a "}" with no "{", or the "?" in "a?", since a modifier after plain text
    // belongs to no group.
    if (try_consume(TokenType::end) == nullptr) {
      const Token &t = tokens_[index_];
      return fail("an unexpected \"" + encode_utf8(t.value) + "\" at offset " +
                  std::to_string(t.index));
    }
  }
  return std::move(parts_);
}

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const Options &options,
                                               Encoder encoder) {
  const std::u32string text = decode_utf8(input);
  auto tokens = Tokenizer(text, Policy::strict).run();
  if (!tokens)
    return fail(tokens.error());
  return PatternParser(std::move(*tokens), options, encoder).run();
}

// Uses the non-first test, so digits count; true when the text would extend a group name if
// written right after it.
bool starts_with_name_code_point(std::string_view s) {
  const std::u32string cps = decode_utf8(s);
  return !cps.empty() && is_valid_name_code_point(cps.front(), false);
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a port pattern is nothing but the digits of `port`, however many
// leading zeros it has: "0443" is the port 443, as the URL parser reads it.
bool is_port_value(std::string_view text, std::optional<uint16_t> port) {
  // "000" is cut to "0" rather than to the empty string, because one digit is always kept.
  if (!port || text.empty() || !std::all_of(text.begin(), text.end(), is_ascii_digit))
    return false;
  while (text.size() > 1 && text.front() == '0')
    text.remove_prefix(1);
  return text == std::to_string(*port);
}

// Rebuilds a pattern string from the parts, adding "{...}" only where a bare form would reparse
// into different parts.
std::string generate_pattern_string(const std::vector<Part> &parts, const Options &options) {
  std::string result;
  for (size_t i = 0; i < parts.size(); ++i) {
    const Part &part = parts[i];
    const Part *previous = i > 0 ? &parts[i - 1] : nullptr;
    const Part *next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
    if (part.type == PartType::fixed_text) {
      if (part.modifier == Modifier::none) {
        result += escape_pattern_string(part.value);
      } else {
        result += "{" + escape_pattern_string(part.value) + "}";
        result += modifier_string(part.modifier);
      }
      continue;
    }
    // Names that start with a digit are the numbered ones and are written without ":name".
    const bool custom_name = !is_ascii_digit(part.name[0]);
    // A suffix, or any prefix other than the option's prefix, can only be written inside braces.
    bool needs_grouping =
        !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    // A named segment wildcard would absorb what follows: fixed text "x" after ":id" would read as
    // ":idx", and an unnamed "(\d+)" after it would become its regexp, so both need "{:id}".
    if (!needs_grouping && custom_name && part.type == PartType::segment_wildcard &&
        part.modifier == Modifier::none && next != nullptr && next->prefix.empty() &&
        next->suffix.empty()) {
      if (next->type == PartType::fixed_text)
        needs_grouping = starts_with_name_code_point(next->value);
      else
        needs_grouping = is_ascii_digit(next->name[0]);
    }
    // In a pathname, fixed "/" followed by an unprefixed ":id" must be written "/{:id}"; "/:id"
    // would reparse with "/" as the group's prefix.
    if (!needs_grouping && part.prefix.empty() && previous != nullptr &&
        previous->type == PartType::fixed_text && !previous->value.empty() &&
        !options.prefix.empty() && previous->value.back() == options.prefix[0])
      needs_grouping = true;
    if (needs_grouping)
      result += "{";
    result += escape_pattern_string(part.prefix);
    if (custom_name)
      result += ":" + part.name;
    if (part.type == PartType::regexp) {
      result += "(" + part.value + ")";
    } else if (part.type == PartType::segment_wildcard && !custom_name) {
      result += "(" + segment_wildcard_regexp(options) + ")";
    } else if (part.type == PartType::full_wildcard) {
      // A bare "*" after a group that has no modifier, braces or prefix would read as that group's
      // modifier, so "(.*)" is written there instead; named full wildcards always use ":name(.*)".
      if (!custom_name &&
          (previous == nullptr || previous->type == PartType::fixed_text ||
           previous->modifier != Modifier::none || needs_grouping || !part.prefix.empty()))
        result += "*";
      else
        result += "(" + std::string(kFullWildcardRegexp) + ")";
    }
    // Inside braces, suffix text starting with a name code point would extend the name, so
    // "{:id\x}" escapes it rather than giving "{:idx}".
    if (part.type == PartType::segment_wildcard && custom_name && !part.suffix.empty() &&
        starts_with_name_code_point(part.suffix))
      result += "\\";
    result += escape_pattern_string(part.suffix);
    if (needs_grouping)
      result += "}";
    result += modifier_string(part.modifier);
  }
  return result;
}

// ---- the part list as matcher nodes ----
//
// The nodes mirror the standard's regular expression for a part list
// ("[^/]+?" lazy, ".*" greedy, greedy modifiers), with each regexp group's
// own expression read in place, so groups come out as a regular expression
// engine would give them.

Result<Node> build_nodes(const std::vector<Part> &parts, const Options &options,
                         size_t group_count) {
  // Maps a modifier to repeat bounds: none is 1..1, optional 0..1, zero_or_more 0..infinite and
  // one_or_more 1..infinite. The last two arguments give the capture indices inside the child, or
  // 0 and 0 when it holds none.
  auto modified = [](Modifier m, Node child, size_t first_capture, size_t capture_count) {
    const size_t min = m == Modifier::optional || m == Modifier::zero_or_more ? 0 : 1;
    const size_t max = m == Modifier::optional || m == Modifier::none ? 1 : kInfinite;
    return repeat_node(std::move(child), min, max, true, first_capture, capture_count);
  };
  std::vector<Node> seq;
  // Counts only non-fixed parts, in the same order compile_component collects names, so capture k
  // belongs to names[k].
  size_t group = 0;
  for (const Part &part : parts) {
    if (part.type == PartType::fixed_text) {
      Node lit = literal_node(part.value);
      seq.push_back(part.modifier == Modifier::none
                        ? std::move(lit)
                        : modified(part.modifier, std::move(lit), 0, 0));
      continue;
    }
    Node inner;
    if (part.type == PartType::segment_wildcard) {
      inner.kind = Node::segment;
      // An empty delimiter is passed as the code point 0.
      inner.delimiter = options.delimiter.empty() ? 0 : options.delimiter[0];
    } else if (part.type == PartType::full_wildcard) {
      inner.kind = Node::full;
    } else {
      auto parsed = internal::parse_regexp(part.value, group_count);
      if (!parsed)
        return fail("the regular expression (" + part.value + ") " + parsed.error());
      inner = std::move(*parsed);
    }
    const size_t k = group++;
    const bool repeating =
        part.modifier == Modifier::zero_or_more || part.modifier == Modifier::one_or_more;
    // Without a prefix or suffix, an optional group wraps its capture so it can stay unset, while
    // a repeating group captures all of its repetitions as a single group.
    if (part.prefix.empty() && part.suffix.empty()) {
      if (!repeating) {
        Node cap = capture_node(k, std::move(inner));
        seq.push_back(part.modifier == Modifier::none
                          ? std::move(cap)
                          : modified(part.modifier, std::move(cap), k, 1));
      } else {
        seq.push_back(capture_node(k, modified(part.modifier, std::move(inner), 0, 0)));
      }
      continue;
    }
    // Prefix, capture and suffix are repeated together, so the prefix and suffix are matched only
    // when the group is present.
    if (!repeating) {
      Node body = sequence_node({literal_node(part.prefix), capture_node(k, std::move(inner)),
                                 literal_node(part.suffix)});
      seq.push_back(part.modifier == Modifier::none
                        ? std::move(body)
                        : modified(part.modifier, std::move(body), k, 1));
      continue;
    }
    // For a repeating group with a prefix or suffix, the capture holds the first item and then
    // each further item preceded by suffix+prefix. The pathname "/:id+" thus matches "/a/b" with
    // the group "a/b".
    Node again = sequence_node({literal_node(part.suffix + part.prefix), inner});
    Node items =
        sequence_node({std::move(inner), modified(Modifier::zero_or_more, std::move(again), 0, 0)});
    Node body = sequence_node(
        {literal_node(part.prefix), capture_node(k, std::move(items)), literal_node(part.suffix)});
    // zero_or_more makes the whole body optional; one_or_more needs it once, and the inner repeat
    // supplies the rest.
    seq.push_back(part.modifier == Modifier::zero_or_more
                      ? modified(Modifier::optional, std::move(body), k, 1)
                      : std::move(body));
  }
  return sequence_node(std::move(seq));
}

// ---- encoding callbacks ----

const Url &dummy_url() {
  // Parsed once on first use; every callback that assigns it to a Url works on its own copy.
  static const Url dummy = *parse("https://dummy.invalid/");
  return dummy;
}

Result<std::string> canonicalize_protocol(std::string_view value) {
  if (value.empty())
    return std::string();
  auto u = parse(std::string(value) + "://dummy.invalid/");
  if (!u)
    return fail("the protocol \"" + std::string(value) + "\" is not valid");
  return u->scheme;
}

Result<std::string> canonicalize_userinfo(std::string_view value) {
  return percent_encode(value, EncodeSet::userinfo);
}

// Runs the parser from its hostname state on a copy of the dummy URL and returns the serialized
// host.
Result<std::string> canonicalize_hostname(std::string_view value) {
  if (value.empty())
    return std::string();
  Url u = dummy_url();
  if (!parse_into(value, u, State::hostname))
    return fail("the hostname \"" + std::string(value) + "\" is not valid");
  return u.host ? u.host->serialize() : std::string();
}

// Allows only hex digits, brackets and colons, lowercasing each; "[::ABCD]" becomes "[::abcd]".
Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
  std::string out;
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (!std::isxdigit(c) && c != '[' && c != ']' && c != ':')
      return fail("the IPv6 hostname \"" + std::string(value) + "\" is not valid");
    out.push_back(static_cast<char>(std::tolower(c)));
  }
  return out;
}

// The standard parses the port against an https dummy URL, which would turn
// "443" into "" for any protocol; the protocol's own default port has already
// been dropped when the pattern was made, so here no port counts as default.
Result<std::string> canonicalize_port(std::string_view value) {
  if (value.empty())
    return std::string();
  Url u = dummy_url();
  // A scheme with no default port, so a port such as "443" is kept; "0443" comes out as "443".
  u.scheme = "dummy";
  if (!parse_into(value, u, State::port))
    return fail("the port \"" + std::string(value) + "\" is not valid");
  return u.port ? std::to_string(*u.port) : std::string();
}

Result<std::string> canonicalize_pathname(std::string_view value) {
  if (value.empty())
    return std::string();
  const bool leading_slash = value.front() == '/';
  // The parser would make this part of a path absolute; a "/-" of our own stops that
  // (and stops a leading "." from reading as a dot segment) and is cut off.
  std::string modified = leading_slash ? "" : "/-";
  modified += value;
  Url u = dummy_url();
  u.path.clear();
  // For "../x", the text parsed is "/-../x", in which "-.." is not a dot segment; cutting off the
  // two added code points leaves the canonical relative path.
  parse_into(modified, u, State::path_start);
  std::string result = u.path_string();
  if (!leading_slash)
    result.erase(0, 2);
  return result;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty())
    return std::string();
  Url u = dummy_url();
  u.has_opaque_path = true;
  u.opaque_path.clear();
  u.path.clear();
  // Parses in the opaque-path state with an empty path, so the result is only this value, encoded
  // as an opaque path.
  if (!parse_into(value, u, State::opaque_path))
    return fail("the pathname \"" + std::string(value) + "\" is not valid");
  return u.path_string();
}

Result<std::string> canonicalize_search(std::string_view value) {
  if (value.empty())
    return std::string();
  Url u = dummy_url();
  u.query = "";
  // Runs the query state into an emptied query; the result has no leading "?".
  parse_into(value, u, State::query);
  return *u.query;
}

Result<std::string> canonicalize_hash(std::string_view value) {
  if (value.empty())
    return std::string();
  Url u = dummy_url();
  u.fragment = "";
  parse_into(value, u, State::fragment);
  return *u.fragment;
}

// A hostname pattern is taken as IPv6 when it starts with "[", or with "{[" or "\[".
bool is_ipv6_hostname_pattern(std::string_view s) {
  if (s.size() < 2)
    return false;
  return s[0] == '[' || ((s[0] == '{' || s[0] == '\\') && s[1] == '[');
}

// True for "/", "\/" or "{/" at the start; other pathnames are resolved against a base's path.
bool is_absolute_pathname(std::string_view s) {
  if (s.empty())
    return false;
  if (s[0] == '/')
    return true;
  return s.size() >= 2 && (s[0] == '\\' || s[0] == '{') && s[1] == '/';
}

constexpr std::array<std::string_view, 6> kSpecialSchemes = {"ftp",   "file", "http",
                                                             "https", "ws",   "wss"};

} // namespace

// ---- compiled components ----

struct UrlPattern::Compiled {
  std::string pattern_string;
  // The group names in part order, which is also the capture index order.
  std::vector<std::string> names;
  bool has_regexp_groups = false;
  // program refers into root, so root must stay at its address; Compiled is created by make_unique
  // and stored behind unique_ptr here, so it is not moved.
  Node root;
  internal::Program program; // points into `root`

  // The groups, nothing when the input does not fit, or why matching gave up.
  Result<std::optional<Groups>> exec(std::string_view input, internal::Budget &budget) const {
    return internal::match(program, input, budget);
  }
};

namespace {

Result<std::unique_ptr<UrlPattern::Compiled>>
compile_component(std::string_view input, Encoder encoder, const Options &options) {
  auto parts = parse_pattern_string(input, options, encoder);
  if (!parts)
    return fail(parts.error());
  auto c = std::make_unique<UrlPattern::Compiled>();
  for (const Part &p : *parts) {
    if (p.type != PartType::fixed_text)
      c->names.push_back(p.name);
    if (p.type == PartType::regexp)
      c->has_regexp_groups = true;
  }
  // Passes the number of groups in this component.
  auto root = build_nodes(*parts, options, c->names.size());
  if (!root)
    return fail(root.error());
  c->root = std::move(*root);
  c->program = internal::compile(c->root, c->names.size());
  // The regenerated string reflects the canonicalized fixed text, not the input exactly.
  c->pattern_string = generate_pattern_string(*parts, options);
  return c;
}

// True when the protocol pattern matches any of the six special schemes; "*" and "http{s}?" both
// do.
bool matches_special_scheme(const UrlPattern::Compiled &protocol) {
  internal::Budget budget;
  return std::any_of(kSpecialSchemes.begin(), kSpecialSchemes.end(), [&](std::string_view s) {
    auto fits = protocol.exec(s, budget);
    return fits && fits->has_value();
  });
}

// ---- the constructor string parser ----

enum class CState : uint8_t {
  // Order matters: change_state compares states with <= to tell which components came before the
  // next one.
  init,
  protocol,
  authority,
  username,
  password,
  hostname,
  port,
  pathname,
  search,
  hash,
  done
};

// The component each state reads; init, authority and done read none.
std::optional<Component> component_of(CState s) {
  using enum Component;
  // Indexed by CState order, so this table must stay in step with the enum.
  static constexpr std::array<std::optional<Component>, 11> kComponents = {
      std::nullopt, protocol, std::nullopt, username, password,    hostname,
      port,         pathname, search,       hash,     std::nullopt};
  return kComponents[static_cast<size_t>(s)];
}

// component_start_ is the first token of the current component. token_increment_ is how far run
// advances after each step, and change_state zeroes it because it has already moved token_index_
// itself.
class ConstructorParser {
public:
  ConstructorParser(std::u32string input, std::vector<Token> tokens)
      : input_(std::move(input)), tokens_(std::move(tokens)) {}

  Result<UrlPatternInit> run();

private:
  // An index past the end yields the final end token.
  const Token &safe_token(size_t i) const {
    return i < tokens_.size() ? tokens_[i] : tokens_.back();
  }
  // Only one-code-point literal tokens count as separators, and an escaped character counts too; a
  // modifier or a regexp never does, even with the same text.
  bool is_non_special_pattern_char(size_t i, char32_t value) const {
    const Token &t = safe_token(i);
    if (t.value.size() != 1 || t.value[0] != value)
      return false;
    return t.type == TokenType::character || t.type == TokenType::escaped_char ||
           t.type == TokenType::invalid_char;
  }
  bool is(char32_t value) const { return is_non_special_pattern_char(token_index_, value); }
  // A "?" starts the search when it is literal, or when it is a modifier token that no name,
  // regexp, "}" or "*" precedes to take it; in "/path?q" it follows a character, so it counts.
  bool is_search_prefix() const {
    if (is('?'))
      return true;
    if (tokens_[token_index_].value != U"?")
      return false;
    if (token_index_ == 0)
      return true;
    const TokenType previous = safe_token(token_index_ - 1).type;
    return !(previous == TokenType::name || previous == TokenType::regexp ||
             previous == TokenType::close || previous == TokenType::asterisk);
  }
  bool next_is_authority_slashes() const {
    return is_non_special_pattern_char(token_index_ + 1, '/') &&
           is_non_special_pattern_char(token_index_ + 2, '/');
  }
  // Takes the input's code points from the component's first token up to the current token, so
  // escapes and braces are kept as written.
  std::string make_component_string() const {
    const size_t start = safe_token(component_start_).index;
    const size_t end = tokens_[token_index_].index;
    return encode_utf8(std::u32string_view(input_).substr(start, end - start));
  }
  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }
  void rewind_and_set(CState s) {
    rewind();
    state_ = s;
  }
  void change_state(CState next, size_t skip);
  Result<void> step();

  std::u32string input_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  size_t component_start_ = 0;
  size_t token_index_ = 0;
  size_t token_increment_ = 1;
  size_t group_depth_ = 0;
  int ipv6_bracket_depth_ = 0;
  bool protocol_is_special_ = false;
  CState state_ = CState::init;
};

void ConstructorParser::change_state(CState next, size_t skip) {
  // Stores the component the state being left was reading.
  if (auto c = component_of(state_))
    result_[*c] = make_component_string();
  if (state_ != CState::init && next != CState::done) {
    const auto before = [&](CState last) { return state_ >= CState::protocol && state_ <= last; };
    // Leaving protocol or userinfo for a later state implies an empty hostname; "mailto:x" goes
    // from protocol to pathname and sets hostname to "".
    if (before(CState::password) &&
        (next == CState::port || next == CState::pathname || next == CState::search ||
         next == CState::hash) &&
        !result_[Component::hostname])
      result_[Component::hostname] = "";
    if (before(CState::port) && (next == CState::search || next == CState::hash) &&
        !result_[Component::pathname])
      result_[Component::pathname] = protocol_is_special_ ? "/" : "";
    // Reaching hash with no search implies an empty search.
    if (before(CState::pathname) && next == CState::hash && !result_[Component::search])
      result_[Component::search] = "";
  }
  state_ = next;
  token_index_ += skip;
  component_start_ = token_index_;
  token_increment_ = 0;
}

Result<void> ConstructorParser::step() {
  switch (state_) {
  case CState::init:
    // The first literal ":" outside braces marks a protocol; rewinding scans again from the start
    // in protocol state.
    if (is(':'))
      rewind_and_set(CState::protocol);
    break;
  case CState::protocol:
    if (is(':')) {
      auto protocol =
          compile_component(make_component_string(), canonicalize_protocol, kDefaultOptions);
      if (!protocol)
        return fail(protocol.error());
      // The protocol is compiled here only to learn whether it can match a special scheme.
      protocol_is_special_ = matches_special_scheme(**protocol);
      CState next = CState::pathname;
      size_t skip = 1;
      // "://" skips the ":" and both slashes, three tokens in all.
      if (next_is_authority_slashes()) {
        next = CState::authority;
        skip = 3;
      } else if (protocol_is_special_) {
        next = CState::authority;
      }
      change_state(next, skip);
    }
    break;
  // Looks ahead: an "@" means there is userinfo, while the end of the authority means there is
  // only a hostname; both rewind to the start of the authority.
  case CState::authority:
    if (is('@'))
      rewind_and_set(CState::username);
    else if (is('/') || is_search_prefix() || is('#'))
      rewind_and_set(CState::hostname);
    break;
  case CState::username:
    if (is(':'))
      change_state(CState::password, 1);
    else if (is('@'))
      change_state(CState::hostname, 1);
    break;
  case CState::password:
    if (is('@'))
      change_state(CState::hostname, 1);
    break;
  case CState::hostname:
    // Brackets are counted so that the colons of an IPv6 address do not start the port.
    if (is('['))
      ++ipv6_bracket_depth_;
    else if (is(']'))
      --ipv6_bracket_depth_;
    else if (is(':') && ipv6_bracket_depth_ == 0)
      change_state(CState::port, 1);
    else if (is('/'))
      change_state(CState::pathname, 0);
    else if (is_search_prefix())
      change_state(CState::search, 1);
    else if (is('#'))
      change_state(CState::hash, 1);
    break;
  case CState::port:
    if (is('/'))
      change_state(CState::pathname, 0);
    else if (is_search_prefix())
      change_state(CState::search, 1);
    else if (is('#'))
      change_state(CState::hash, 1);
    break;
  case CState::pathname:
    if (is_search_prefix())
      change_state(CState::search, 1);
    else if (is('#'))
      change_state(CState::hash, 1);
    break;
  case CState::search:
    if (is('#'))
      change_state(CState::hash, 1);
    break;
  case CState::hash:
  case CState::done:
    break;
  }
  return {};
}

Result<UrlPatternInit> ConstructorParser::run() {
  while (token_index_ < tokens_.size()) {
    token_increment_ = 1;
    if (tokens_[token_index_].type == TokenType::end) {
      if (state_ == CState::init) {
        // No protocol: a relative pattern, starting at its pathname, search or hash.
        rewind();
        if (is('#'))
          change_state(CState::hash, 1);
        else if (is_search_prefix())
          change_state(CState::search, 1);
        else
          change_state(CState::pathname, 0);
        // change_state has set the increment to 0, so the loop scans again from the first token in
        // the new state.
        token_index_ += token_increment_;
        continue;
      }
      if (state_ == CState::authority) {
        rewind_and_set(CState::hostname); // no "@": no user info
        token_index_ += token_increment_;
        continue;
      }
      // Moving to done stores the last component, and for done implies no other components.
      change_state(CState::done, 0);
      break;
    }
    // Component boundaries never fall inside "{...}".
    if (tokens_[token_index_].type == TokenType::open) {
      ++group_depth_;
      token_index_ += token_increment_;
      continue;
    }
    // Inside braces every token is skipped; a closing "}" lowers the depth and then goes to step,
    // where it never matches a separator.
    if (group_depth_ > 0) {
      if (tokens_[token_index_].type == TokenType::close) {
        --group_depth_;
      } else {
        token_index_ += token_increment_;
        continue;
      }
    }
    if (auto r = step(); !r)
      return fail(r.error());
    token_index_ += token_increment_;
  }
  // A hostname without a port means the default port, not any port.
  if (result_[Component::hostname] && !result_[Component::port])
    result_[Component::port] = "";
  return std::move(result_);
}

// Processing of the components for a pattern (the standard's "pattern" type).
Result<UrlPatternInit> process_init(const UrlPatternInit &init) {
  UrlPatternInit result;
  std::optional<Url> base;
  // True when init gives any of the listed components.
  auto has = [&](std::initializer_list<Component> cs) {
    return std::any_of(cs.begin(), cs.end(), [&](Component c) { return init[c].has_value(); });
  };
  using enum Component;
  // A component is taken from the base only when init gives neither it nor any earlier one. init
  // with only a pathname takes the protocol, hostname and port from the base, but not its search
  // or hash; the username and password are never taken from it.
  if (init.base_url) {
    auto parsed = parse(*init.base_url);
    if (!parsed)
      return fail("the base URL \"" + *init.base_url + "\" is not valid");
    base = std::move(*parsed);
    if (!has({protocol}))
      result[protocol] = escape_pattern_string(base->scheme);
    if (!has({protocol, hostname}))
      result[hostname] = escape_pattern_string(base->host ? base->host->serialize() : "");
    if (!has({protocol, hostname, port}))
      result[port] = base->port ? std::to_string(*base->port) : "";
    if (!has({protocol, hostname, port, pathname}))
      result[pathname] = escape_pattern_string(base->path_string());
    if (!has({protocol, hostname, port, pathname, search}))
      result[search] = escape_pattern_string(base->query.value_or(""));
    if (!has({protocol, hostname, port, pathname, search, hash}))
      result[hash] = escape_pattern_string(base->fragment.value_or(""));
  }
  // "https:" becomes "https".
  if (init[protocol]) {
    std::string v = *init[protocol];
    if (!v.empty() && v.back() == ':')
      v.pop_back();
    result[protocol] = v;
  }
  for (Component c : {username, password, hostname, port})
    if (init[c])
      result[c] = init[c];
  if (init[pathname]) {
    std::string v = *init[pathname];
    // A relative pathname is joined to the base path up to its last slash: base "/a/b" with "c"
    // gives "/a/c".
    if (base && !base->has_opaque_path && !is_absolute_pathname(v)) {
      const std::string base_path = escape_pattern_string(base->path_string());
      const size_t slash = base_path.rfind('/');
      if (slash != std::string::npos)
        v = base_path.substr(0, slash + 1) + v;
    }
    result[pathname] = v;
  }
  if (init[search]) {
    std::string v = *init[search];
    // A leading "?" is dropped, and likewise a leading "#" for the hash.
    if (!v.empty() && v.front() == '?')
      v.erase(0, 1);
    result[search] = v;
  }
  if (init[hash]) {
    std::string v = *init[hash];
    if (!v.empty() && v.front() == '#')
      v.erase(0, 1);
    result[hash] = v;
  }
  return result;
}

// Passes success through unchanged and prefixes any error with the whole pattern text.
Result<UrlPattern> with_context(Result<UrlPattern> r, std::string_view text) {
  if (r)
    return r;
  return fail("Invalid URL pattern \"" + std::string(text) + "\": " + r.error());
}

} // namespace

std::string_view component_name(Component c) {
  // Indexed by Component, so the order must match that enum.
  static constexpr std::array<std::string_view, kComponentCount> kNames = {
      "protocol", "username", "password", "hostname", "port", "pathname", "search", "hash"};
  return kNames[static_cast<size_t>(c)];
}

UrlPattern::UrlPattern() = default;
UrlPattern::UrlPattern(UrlPattern &&) noexcept = default;
UrlPattern &UrlPattern::operator=(UrlPattern &&) noexcept = default;
UrlPattern::~UrlPattern() = default;

Result<UrlPatternInit> UrlPattern::parse_constructor_string(std::string_view text) {
  std::u32string input = decode_utf8(text);
  // Lenient tokenizing lets stray characters pass through the split; each component is tokenized
  // strictly again when it is compiled.
  auto tokens = Tokenizer(input, Policy::lenient).run();
  if (!tokens)
    return fail(tokens.error());
  return ConstructorParser(std::move(input), std::move(*tokens)).run();
}

Result<UrlPattern> UrlPattern::parse(std::string_view text,
                                     std::optional<std::string_view> base_url) {
  auto init = parse_constructor_string(text);
  if (!init)
    return with_context(fail(init.error()), text);
  // Without a base URL the pattern must give its own protocol.
  if (!base_url && !(*init)[Component::protocol])
    return with_context(fail("a relative pattern needs a base URL"), text);
  if (base_url)
    init->base_url = std::string(*base_url);
  return with_context(create(*init), text);
}

Result<UrlPattern> UrlPattern::create(const UrlPatternInit &init) {
  auto processed = process_init(init);
  if (!processed)
    return fail(processed.error());
  UrlPatternInit &p = *processed;
  // A missing component becomes "*", which matches anything.
  for (auto &c : p.components)
    if (!c)
      c = "*";
  using enum Component;
  // For a special scheme, a port pattern equal to its default port, such as "443" or "0443" for
  // "https", becomes "", since a parsed URL serializes its default port as empty.
  if (is_special_scheme(*p[protocol]) && is_port_value(*p[port], default_port(*p[protocol])))
    p[port] = "";

  UrlPattern pattern;
  auto set = [&](Component c, Encoder encoder, const Options &options) -> Result<void> {
    auto compiled = compile_component(*p[c], encoder, options);
    if (!compiled)
      return fail(std::string(component_name(c)) + ": " + compiled.error());
    pattern.components_[static_cast<size_t>(c)] = std::move(*compiled);
    return {};
  };
  // Chosen from the raw hostname pattern before it is compiled.
  const bool ipv6 = is_ipv6_hostname_pattern(*p[hostname]);
  Result<void> r = set(protocol, canonicalize_protocol, kDefaultOptions);
  if (r)
    r = set(username, canonicalize_userinfo, kDefaultOptions);
  if (r)
    r = set(password, canonicalize_userinfo, kDefaultOptions);
  if (r)
    r = set(hostname, ipv6 ? canonicalize_ipv6_hostname : canonicalize_hostname, kHostnameOptions);
  if (r)
    r = set(port, canonicalize_port, kDefaultOptions);
  if (r) {
    // The pathname encoder depends on whether the compiled protocol can match a special scheme; a
    // protocol of "*" can, so it gets hierarchical path rules.
    if (matches_special_scheme(*pattern.components_[static_cast<size_t>(protocol)]))
      r = set(pathname, canonicalize_pathname, kPathnameOptions);
    else
      r = set(pathname, canonicalize_opaque_pathname, kDefaultOptions);
  }
  if (r)
    r = set(search, canonicalize_search, kDefaultOptions);
  if (r)
    r = set(hash, canonicalize_hash, kDefaultOptions);
  if (!r)
    return fail(r.error());
  return pattern;
}

Result<std::optional<MatchResult>>
UrlPattern::match(std::string_view text, std::optional<std::string_view> base_url) const {
  std::optional<Url> base;
  if (base_url) {
    auto b = url::parse(*base_url);
    // An invalid base URL or input gives no match rather than an error.
    if (!b)
      return std::optional<MatchResult>();
    base = std::move(*b);
  }
  auto u = url::parse(text, base ? &*base : nullptr);
  if (!u)
    return std::optional<MatchResult>();
  return match(*u);
}

Result<std::optional<MatchResult>> UrlPattern::match(const Url &u) const {
  // The order must match the Component enum, since inputs[i] is run against components_[i].
  const std::array<std::string, kComponentCount> inputs = {
      u.scheme,
      u.username,
      u.password,
      u.host ? u.host->serialize() : std::string(),
      u.port ? std::to_string(*u.port) : std::string(),
      u.path_string(),
      u.query.value_or(""),
      u.fragment.value_or(""),
  };
  MatchResult result;
  internal::Budget budget; // one for the whole address
  for (size_t i = 0; i < kComponentCount; ++i) {
    const Compiled &c = *components_[i];
    auto groups = c.exec(inputs[i], budget);
    // An error means matching gave up, as when the shared budget ran out, and not that the URL
    // failed to fit.
    if (!groups)
      return fail("the URL pattern gave up on the " +
                  std::string(component_name(static_cast<Component>(i))) + ": " + groups.error());
    // The first component that does not fit ends the match with no result.
    if (!*groups)
      return std::optional<MatchResult>();
    ComponentMatch &m = result.components[i];
    m.input = inputs[i];
    // The captures are indexed in the same order as the names.
    for (size_t g = 0; g < c.names.size(); ++g)
      m.groups.emplace_back(c.names[g], (**groups)[g]);
  }
  return std::optional<MatchResult>(std::move(result));
}

bool UrlPattern::test(std::string_view url) const {
  // Both an error and a failed match give false.
  auto m = match(url);
  return m && m->has_value();
}

const std::string &UrlPattern::pattern_string(Component c) const {
  return components_[static_cast<size_t>(c)]->pattern_string;
}

// True when any component holds a custom regular expression rather than only wildcards and fixed
// text.
bool UrlPattern::has_regexp_groups() const {
  return std::any_of(components_.begin(), components_.end(),
                     [](const auto &c) { return c->has_regexp_groups; });
}

Result<UrlPattern> parse_remote_pattern(std::string_view text) {
  auto init = UrlPattern::parse_constructor_string(text);
  if (!init)
    return with_context(fail(init.error()), text);
  if (!(*init)[Component::protocol])
    return with_context(fail("a relative pattern needs a base URL"), text);
  for (Component c : {Component::search, Component::hash}) {
    auto &v = (*init)[c];
    if (!v || v->empty())
      v = "*";
  }
  auto &path = (*init)[Component::pathname];
  if (!path || path->empty() || *path == "/")
    path = "*";
  return with_context(UrlPattern::create(*init), text);
}

} // namespace tolvi::url
