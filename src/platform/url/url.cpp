/*
 * Turns URL text into a Url record and back. parse decodes UTF-8 to code points, trims leading and
 * trailing C0 controls and spaces, removes tabs and newlines, and runs Parser, a state machine
 * that walks the code points once and writes each component into the record. Parser's states share
 * one buffer_, one pointer_ and the userinfo and bracket flags. A state that hands a code point to
 * the next state steps pointer_ back so the same code point is read again. Authority text goes
 * through parse_host_code_points, which picks IPv6, opaque, IPv4 or domain, and Host::serialize
 * and Url::href rebuild the text. parse_into starts the same machine in a given state over an
 * existing record, with no base.
 */
#include "platform/url/url.h"

#include "platform/url/internal/unicode.h"

#include <algorithm>
#include <cstddef>

namespace tolvi::url {
namespace {

using internal::append_utf8;
using internal::decode_utf8;
using internal::encode_utf8;

// Lies above every Unicode code point, so it cannot match any decoded input code point. c()
// returns it past either end of the input.
constexpr char32_t kEof = 0xFFFFFFFF;

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
bool is_ascii_hex(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
// The precondition is that c is an ASCII hex digit, because any other input gives a meaningless
// value. For example, 'F' is lowered to 'f', giving 'f' - 'a' + 10 = 15.
int hex_value(char32_t c) {
  if (is_ascii_digit(c))
    return static_cast<int>(c - '0');
  return static_cast<int>(ascii_lower(c) - 'a' + 10);
}

// Every code point at or below 0x1F or above 0x7E belongs to every set, so controls, DEL and all
// non-ASCII code points are always encoded. Path, userinfo and component each add characters to
// the set before them, and special_query is query plus the apostrophe.
bool in_set(char32_t c, EncodeSet set) {
  if (c <= 0x1F || c > 0x7E)
    return true;
  auto any = [c](std::u32string_view chars) { return chars.find(c) != std::u32string_view::npos; };
  switch (set) {
  case EncodeSet::c0_control:
    return false;
  case EncodeSet::fragment:
    return any(U" \"<>`");
  case EncodeSet::query:
    return any(U" \"#<>");
  case EncodeSet::special_query:
    return any(U" \"#<>'");
  case EncodeSet::path:
    return any(U" \"#<>?^`{}");
  case EncodeSet::userinfo:
    return any(U" \"#<>?^`{}/:;=@[\\]|");
  case EncodeSet::component:
    return any(U" \"#<>?^`{}/:;=@[\\]|$%&+,");
  }
  // Only an EncodeSet value outside the enumerators reaches this line, and such a value encodes
  // everything.
  return true;
}

// ASCII outside the set is copied as one byte. Anything in the set is written as its UTF-8 bytes,
// each as "%" and two upper-case hex digits. For example, U+00E9 gives bytes C3 A9, written
// "%C3%A9", and a space in the path set becomes "%20".
void encode_code_point(std::string &out, char32_t c, EncodeSet set) {
  if (!in_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  std::string bytes;
  append_utf8(bytes, c);
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char b : bytes) {
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
}

std::string encode_all(std::u32string_view input, EncodeSet set) {
  std::string out;
  for (char32_t c : input)
    encode_code_point(out, c, set);
  return out;
}

// Folds case for ASCII letters only. Bytes of 0x80 and above go through unsigned char, so they
// compare as themselves and never match a letter.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(static_cast<unsigned char>(x)) ==
                  ascii_lower(static_cast<unsigned char>(y));
         });
}

// Both dot tests also accept percent-encoded dots in either case, because path_state compares
// segments after they are encoded. For example, ".%2E" counts as "..".
bool is_single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") ||
         ascii_iequals(s, "%2e%2e");
}

// A template, so it serves both the byte segments of path_state and the u32string buffer_ of
// file_host_state. "C:" and "c|" both match.
template <class S> bool is_windows_drive_letter(const S &s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}
// A drive letter counts here only when it is the whole rest of the input or is followed by '/',
// '\\', '?' or '#'. So "c:/x" matches and "c:x" does not.
bool starts_with_windows_drive_letter(std::u32string_view s) {
  if (s.size() < 2 || !is_ascii_alpha(s[0]) || (s[1] != ':' && s[1] != '|'))
    return false;
  if (s.size() == 2)
    return true;
  const char32_t c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// ---- hosts ----

bool is_forbidden_host_code_point(char32_t c) {
  // Opaque hosts are rejected if they contain any of these code points.
  switch (c) {
  case 0x00:
  case 0x09:
  case 0x0A:
  case 0x0D:
  case ' ':
  case '#':
  case '/':
  case ':':
  case '<':
  case '>':
  case '?':
  case '@':
  case '[':
  case '\\':
  case ']':
  case '^':
  case '|':
    return true;
  default:
    return false;
  }
}
// Applied to a domain after ASCII conversion, so it also catches characters that only appear after
// percent-decoding, such as "%2F".
bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// The IPv4 number parser: nullopt on failure. Values above 2^32 saturate,
// which every caller rejects.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty())
    return std::nullopt;
  int radix = 10;
  // "0x" or "0X" selects hex. A leading '0' in an input of two or more code points selects octal,
  // so "010" is 8 and "0" on its own is decimal 0.
  if (input.size() >= 2 && (input.substr(0, 2) == "0x" || input.substr(0, 2) == "0X")) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // A bare prefix such as "0x" gives 0, not a failure.
  if (input.empty())
    return 0;
  uint64_t value = 0;
  for (char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    int digit;
    if (radix == 16 && is_ascii_hex(c))
      digit = hex_value(c);
    else if (radix == 10 && is_ascii_digit(c))
      digit = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      digit = c - '0';
    else
      return std::nullopt;
    // The cap of 2^40 keeps value * radix + digit well inside uint64_t. It is still above every
    // limit that parse_ipv4 accepts, so a capped value is always rejected.
    value = std::min<uint64_t>(value * static_cast<uint64_t>(radix) + digit, 1ull << 40);
  }
  return value;
}

// Always returns at least one part. "a..b." gives ["a", "", "b", ""], and "" gives [""].
std::vector<std::string_view> split_on_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// One trailing empty label, from a trailing dot, is ignored unless it is the only label. The host
// then ends in a number if its last label is all digits or parses as an IPv4 number. So "x.0x1f"
// does, and "example.com" does not.
bool ends_in_a_number(std::string_view input) {
  auto parts = split_on_dots(input);
  if (parts.back().empty()) {
    if (parts.size() == 1)
      return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) {
        return is_ascii_digit(static_cast<unsigned char>(c));
      }))
    return true;
  return parse_ipv4_number(last).has_value();
}

// For example, "0x7f.1" gives the numbers [127, 1]. The last number must be below 2^(8*(5-2)) =
// 2^24, and the result is (127 << 24) + 1, which is 127.0.0.1. With four parts the last limit is
// 2^8, and with one part it is 2^32. An empty label such as the one in "1..2" fails, because
// parse_ipv4_number rejects "".
std::optional<uint32_t> parse_ipv4(std::string_view input) {
  auto parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1)
    parts.pop_back();
  if (parts.size() > 4)
    return std::nullopt;
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n)
      return std::nullopt;
    numbers.push_back(*n);
  }
  // Every number except the last must fit in one byte.
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255)
      return std::nullopt;
  if (numbers.back() >= (1ull << (8 * (5 - numbers.size()))))
    return std::nullopt;
  uint64_t ipv4 = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(ipv4);
}

// Fills eight 16-bit fields from left to right. compress records the field index where "::"
// appeared, and the fields after it are moved to the end once parsing stops.
std::optional<std::array<uint16_t, 8>> parse_ipv6(std::u32string_view input) {
  std::array<uint16_t, 8> address{};
  size_t field = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  auto c = [&]() -> char32_t { return p < input.size() ? input[p] : kEof; };
  auto at = [&](size_t i) -> char32_t { return i < input.size() ? input[i] : kEof; };
  // A leading colon is valid only as part of a leading "::".
  if (c() == ':') {
    if (at(p + 1) != ':')
      return std::nullopt;
    p += 2;
    compress = ++field;
  }
  while (c() != kEof) {
    if (field == 8)
      return std::nullopt;
    // A colon at the start of a field is the second colon of "::", because the first was consumed
    // after the previous field. A second "::" fails.
    if (c() == ':') {
      if (compress)
        return std::nullopt;
      ++p;
      compress = ++field;
      continue;
    }
    uint32_t value = 0;
    size_t length = 0;
    // At most four hex digits are read. A fifth digit then fails below, because it is neither '.',
    // ':' nor the end.
    while (length < 4 && is_ascii_hex(c())) {
      value = value * 0x10 + static_cast<uint32_t>(hex_value(c()));
      ++p;
      ++length;
    }
    // A dotted quad ends the address. The hex digits just read are rewound and read again as
    // decimal, and two fields must still be free.
    if (c() == '.') {
      if (length == 0)
        return std::nullopt;
      p -= length;
      if (field > 6)
        return std::nullopt;
      int numbers_seen = 0;
      while (c() != kEof) {
        std::optional<uint32_t> octet;
        if (numbers_seen > 0) {
          if (c() == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_ascii_digit(c()))
          return std::nullopt;
        while (is_ascii_digit(c())) {
          const uint32_t number = c() - '0';
          // A leading zero followed by another digit, as in "01", is rejected.
          if (!octet)
            octet = number;
          else if (*octet == 0)
            return std::nullopt;
          else
            octet = *octet * 10 + number;
          if (*octet > 255)
            return std::nullopt;
          ++p;
        }
        address[field] = static_cast<uint16_t>(address[field] * 0x100 + *octet);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4)
          ++field;
      }
      if (numbers_seen != 4)
        return std::nullopt;
      break;
    }
    // A single colon must be followed by something, so "1:" fails.
    if (c() == ':') {
      ++p;
      if (c() == kEof)
        return std::nullopt;
    } else if (c() != kEof) {
      return std::nullopt;
    }
    address[field] = static_cast<uint16_t>(value);
    ++field;
  }
  // For example, "1::2" ends with field == 3 and compress == 2. swaps is 1, so address[2] moves
  // into address[7], giving 1:0:0:0:0:0:0:2. Without "::", exactly eight fields must have been
  // read.
  if (compress) {
    size_t swaps = field - *compress;
    field = 7;
    while (field != 0 && swaps > 0) {
      std::swap(address[field], address[*compress + swaps - 1]);
      --field;
      --swaps;
    }
  } else if (field != 8) {
    return std::nullopt;
  }
  return address;
}

// On success, kind and only the matching member of Host are set.
std::optional<Host> parse_host_code_points(std::u32string_view input, bool opaque) {
  Host host;
  if (!input.empty() && input.front() == '[') {
    // A lone "[" fails on the ']' test, because its last code point is the '[' itself.
    if (input.back() != ']' || input.size() < 2)
      return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address)
      return std::nullopt;
    host.kind = Host::Kind::ipv6;
    host.ipv6 = *address;
    return host;
  }
  if (opaque) {
    for (char32_t c : input)
      if (is_forbidden_host_code_point(c))
        return std::nullopt;
    host.name = encode_all(input, EncodeSet::c0_control);
    // An empty opaque host is kept as Kind::empty, not rejected. A special URL's empty host fails
    // below.
    host.kind = host.name.empty() ? Host::Kind::empty : Host::Kind::opaque;
    return host;
  }
  if (input.empty())
    return std::nullopt;
  // Re-encodes to bytes, percent-decodes, then decodes and re-encodes UTF-8, so any ill-formed
  // byte runs from the decoding become U+FFFD. For example, "%41bc" becomes "Abc".
  const std::string domain = encode_utf8(decode_utf8(percent_decode(encode_utf8(input))));
  std::string ascii;
  // A host that is all ASCII skips domain_to_ascii and is only lowercased.
  if (std::all_of(domain.begin(), domain.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    ascii = domain;
    for (char &c : ascii)
      c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
  } else {
    auto converted = internal::domain_to_ascii(domain);
    if (!converted)
      return std::nullopt;
    ascii = std::move(*converted);
  }
  if (ascii.empty())
    return std::nullopt;
  for (char c : ascii)
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
      return std::nullopt;
  if (ends_in_a_number(ascii)) {
    auto ipv4 = parse_ipv4(ascii);
    if (!ipv4)
      return std::nullopt;
    host.kind = Host::Kind::ipv4;
    host.ipv4 = *ipv4;
    return host;
  }
  host.kind = Host::Kind::domain;
  host.name = std::move(ascii);
  return host;
}

std::string serialize_ipv6(const std::array<uint16_t, 8> &address) {
  // The first longest run of two or more zero fields becomes "::".
  std::optional<size_t> compress;
  // Starting at 1 means a single zero field is never compressed. The strict '>' below keeps the
  // first of two runs of equal length.
  size_t longest = 1;
  for (size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < 8 && address[j] == 0)
      ++j;
    if (j - i > longest) {
      longest = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out;
  // Set after "::" so the remaining zeros of the compressed run are skipped.
  bool ignore0 = false;
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0)
      continue;
    ignore0 = false;
    if (compress == i) {
      // Inside the address only one ':' is added, because the previous field already wrote its
      // trailing ':'. So [1,0,0,0,0,0,0,2] gives "1::2".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const uint16_t v = address[i];
    bool started = false;
    // Hex without leading zeros. The shift == 0 test makes a zero field print as "0".
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (v >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7)
      out.push_back(':');
  }
  return out;
}

// ---- the basic URL parser ----

class Parser {
public:
  // Starts in the override state if one is given, otherwise at the scheme.
  Parser(std::u32string input, const Url *base, Url &url, std::optional<State> override)
      : input_(std::move(input)), base_(base), url_(url), override_(override),
        state_(override ? *override : State::scheme_start) {}

  // False on failure.
  bool run();

private:
  // next continues the loop. done stops with success before the input ends, which setters use.
  // failure stops the parse.
  enum class Step { next, done, failure };

  // Also returns kEof for a negative pointer_, the position a state uses to restart from the
  // beginning.
  char32_t c() const {
    return pointer_ >= 0 && static_cast<size_t>(pointer_) < input_.size() ? input_[pointer_] : kEof;
  }
  std::u32string_view remaining() const {
    const auto from = static_cast<size_t>(pointer_ + 1);
    return from < input_.size() ? std::u32string_view(input_).substr(from) : std::u32string_view();
  }
  bool remaining_starts_with(char32_t ch) const {
    auto r = remaining();
    return !r.empty() && r.front() == ch;
  }
  bool special() const { return url_.is_special(); }
  // The code points that end the authority's host and port.
  bool ends_authority(char32_t ch) const {
    return ch == kEof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\');
  }
  // A file URL whose only segment is a normalised drive letter keeps it, so ".." cannot climb
  // above "C:".
  void shorten_path() {
    auto &path = url_.path;
    if (url_.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0]))
      return;
    if (!path.empty())
      path.pop_back();
  }
  void start_query() {
    url_.query = "";
    state_ = State::query;
  }
  void start_fragment() {
    url_.fragment = "";
    state_ = State::fragment;
  }
  // "//" goes on to the authority; anything else to `otherwise`, from this code point.
  Step two_slashes_or(State otherwise) {
    // The second slash is consumed here and run() steps past it. Otherwise pointer_ steps back so
    // `otherwise` reads the current code point again.
    if (c() == '/' && remaining_starts_with('/')) {
      state_ = State::special_authority_ignore_slashes;
      ++pointer_;
    } else {
      state_ = otherwise;
      --pointer_;
    }
    return Step::next;
  }
  // Needs base_ to be non-null. Only the relative states call it, and those are reached only with
  // a base.
  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  Step step();
  Step scheme_state();
  Step authority_state();
  Step host_state();
  Step port_state();
  Step file_state();
  Step file_host_state();
  Step path_state();

  std::u32string input_;
  const Url *base_;
  Url &url_;
  std::optional<State> override_;
  State state_;
  // Holds the code points of the component being read, such as the scheme, authority, host, port,
  // path segment or query. Each state clears it when it hands off.
  std::u32string buffer_;
  // Once set, a later '@' means the earlier text was userinfo, so it is kept as "%40".
  bool at_sign_seen_ = false;
  // While this is set, ':' belongs to an IPv6 literal and does not start a port.
  bool inside_brackets_ = false;
  // Only the first ':' across all userinfo chunks splits the username from the password.
  bool password_token_seen_ = false;
  // Signed, so a state can step back to -1 before run() increments it.
  std::ptrdiff_t pointer_ = 0;
};

// After each step, pointer_ advances by one. The state that is current when pointer_ reaches the
// input size is stepped once more with kEof, so states that finish a component, such as path, see
// the end. A state that steps back at the end hands kEof to the next state.
bool Parser::run() {
  for (;;) {
    const Step s = step();
    if (s == Step::failure)
      return false;
    if (s == Step::done)
      return true;
    if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size()))
      return true;
    ++pointer_;
  }
}

Parser::Step Parser::step() {
  const char32_t ch = c();
  switch (state_) {
  case State::scheme_start:
    if (is_ascii_alpha(ch)) {
      buffer_.push_back(ascii_lower(ch));
      state_ = State::scheme;
    } else if (!override_) {
      state_ = State::no_scheme;
      --pointer_;
    } else {
      return Step::failure;
    }
    return Step::next;

  case State::scheme:
    return scheme_state();

  case State::no_scheme:
    // A base with an opaque path only accepts a fragment. For example, "#x" against "mailto:a"
    // keeps the scheme, path and query and sets the fragment.
    if (base_ == nullptr || (base_->has_opaque_path && ch != '#'))
      return Step::failure;
    if (base_->has_opaque_path && ch == '#') {
      url_.scheme = base_->scheme;
      url_.has_opaque_path = true;
      url_.opaque_path = base_->opaque_path;
      url_.path.clear();
      url_.query = base_->query;
      start_fragment();
    } else if (base_->scheme != "file") {
      state_ = State::relative;
      --pointer_;
    } else {
      state_ = State::file;
      --pointer_;
    }
    return Step::next;

  case State::special_relative_or_authority:
    return two_slashes_or(State::relative);

  case State::path_or_authority:
    if (ch == '/') {
      state_ = State::authority;
    } else {
      state_ = State::path;
      --pointer_;
    }
    return Step::next;

  case State::relative:
    url_.scheme = base_->scheme;
    if (ch == '/' || (special() && ch == '\\')) {
      state_ = State::relative_slash;
    } else {
      copy_authority_from_base();
      url_.path = base_->path;
      url_.query = base_->query;
      if (ch == '?') {
        start_query();
      } else if (ch == '#') {
        start_fragment();
      } else if (ch != kEof) {
        url_.query.reset();
        shorten_path();
        state_ = State::path;
        --pointer_;
      }
    }
    return Step::next;

  case State::relative_slash:
    if (special() && (ch == '/' || ch == '\\')) {
      state_ = State::special_authority_ignore_slashes;
    } else if (ch == '/') {
      state_ = State::authority;
    } else {
      copy_authority_from_base();
      state_ = State::path;
      --pointer_;
    }
    return Step::next;

  case State::special_authority_slashes:
    return two_slashes_or(State::special_authority_ignore_slashes);

  // Skips any run of '/' and '\\' before the authority.
  case State::special_authority_ignore_slashes:
    if (ch != '/' && ch != '\\') {
      state_ = State::authority;
      --pointer_;
    }
    return Step::next;

  case State::authority:
    return authority_state();
  case State::host:
  case State::hostname:
    return host_state();
  case State::port:
    return port_state();
  case State::file:
    return file_state();

  case State::file_slash:
    if (ch == '/' || ch == '\\') {
      state_ = State::file_host;
    } else {
      // "/x" against a file base takes the base host, and also takes the base's drive letter
      // unless the input begins with its own.
      if (base_ != nullptr && base_->scheme == "file") {
        url_.host = base_->host;
        if (!starts_with_windows_drive_letter(std::u32string_view(input_).substr(pointer_)) &&
            !base_->path.empty() && is_normalized_windows_drive_letter(base_->path[0]))
          url_.path.push_back(base_->path[0]);
      }
      state_ = State::path;
      --pointer_;
    }
    return Step::next;

  case State::file_host:
    return file_host_state();

  // A special URL consumes one slash here. For other URLs, '?' and '#' start the query or fragment
  // directly. A setter reaching the end with no host records one empty segment.
  case State::path_start:
    if (special()) {
      state_ = State::path;
      if (ch != '/' && ch != '\\')
        --pointer_;
    } else if (!override_ && ch == '?') {
      start_query();
    } else if (!override_ && ch == '#') {
      start_fragment();
    } else if (ch != kEof) {
      state_ = State::path;
      if (ch != '/')
        --pointer_;
    } else if (override_ && !url_.host) {
      url_.path.emplace_back();
    }
    return Step::next;

  case State::path:
    return path_state();

  case State::opaque_path:
    if (ch == '?') {
      start_query();
    } else if (ch == '#') {
      start_fragment();
    } else if (ch == ' ') {
      // A space just before '?' or '#' is written as "%20", and other spaces stay literal.
      if (remaining_starts_with('?') || remaining_starts_with('#'))
        url_.opaque_path += "%20";
      else
        url_.opaque_path.push_back(' ');
    } else if (ch != kEof) {
      encode_code_point(url_.opaque_path, ch, EncodeSet::c0_control);
    }
    return Step::next;

  case State::query:
    // With an override, '#' is part of the query. The whole buffered query is encoded at once,
    // using the apostrophe set for special schemes.
    if ((!override_ && ch == '#') || ch == kEof) {
      if (!url_.query)
        url_.query = "";
      *url_.query += encode_all(buffer_, special() ? EncodeSet::special_query : EncodeSet::query);
      buffer_.clear();
      if (ch == '#') {
        start_fragment();
      }
    } else {
      buffer_.push_back(ch);
    }
    return Step::next;

  case State::fragment:
    // Unlike the query, the fragment is encoded one code point at a time as it is read.
    if (ch != kEof) {
      if (!url_.fragment)
        url_.fragment = "";
      encode_code_point(*url_.fragment, ch, EncodeSet::fragment);
    }
    return Step::next;
  }
  // Reached only for a state value outside the enumerators.
  return Step::failure;
}

Parser::Step Parser::scheme_state() {
  const char32_t ch = c();
  // Scheme code points are lowercased as they are buffered, so "HTTPS" becomes "https".
  if (is_ascii_alnum(ch) || ch == '+' || ch == '-' || ch == '.') {
    buffer_.push_back(ascii_lower(ch));
    return Step::next;
  }
  if (ch == ':') {
    const std::string buffer = encode_utf8(buffer_);
    // A setter cannot switch between special and non-special schemes. It also cannot make a URL
    // with credentials or a port into "file", or change a file URL whose host is empty. In these
    // cases it returns done and leaves the scheme unchanged.
    if (override_) {
      if (is_special_scheme(url_.scheme) != is_special_scheme(buffer))
        return Step::done;
      if ((url_.includes_credentials() || url_.port) && buffer == "file")
        return Step::done;
      if (url_.scheme == "file" && url_.host && url_.host->kind == Host::Kind::empty)
        return Step::done;
    }
    url_.scheme = buffer;
    if (override_) {
      // A setter drops a port that equals the new scheme's default. For example, port 443
      // disappears when the scheme becomes "https".
      if (url_.port && url_.port == default_port(url_.scheme))
        url_.port.reset();
      return Step::done;
    }
    buffer_.clear();
    if (url_.scheme == "file") {
      state_ = State::file;
    } else if (special() && base_ != nullptr && base_->scheme == url_.scheme) {
      state_ = State::special_relative_or_authority;
    } else if (special()) {
      state_ = State::special_authority_slashes;
    } else if (remaining_starts_with('/')) {
      state_ = State::path_or_authority;
      ++pointer_;
    } else {
      // A non-special scheme not followed by '/' has an opaque path, as in "mailto:x".
      url_.has_opaque_path = true;
      url_.opaque_path.clear();
      url_.path.clear();
      state_ = State::opaque_path;
    }
    return Step::next;
  }
  // Any other code point, including the end as in "abc", means there was no scheme. pointer_ is
  // set to -1, so the no_scheme state rereads the input from its first code point.
  if (!override_) {
    buffer_.clear();
    state_ = State::no_scheme;
    pointer_ = -1;
    return Step::next;
  }
  return Step::failure;
}

Parser::Step Parser::authority_state() {
  const char32_t ch = c();
  // At each '@', the buffered chunk is flushed into the username, or into the password once a ':'
  // has been seen. For example, "a:b@c@h" gives the username "a" and the password "b%40c".
  if (ch == '@') {
    if (at_sign_seen_)
      buffer_.insert(0, U"%40");
    at_sign_seen_ = true;
    for (char32_t cp : buffer_) {
      if (cp == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      encode_code_point(password_token_seen_ ? url_.password : url_.username, cp,
                        EncodeSet::userinfo);
    }
    buffer_.clear();
  } else if (ends_authority(ch)) {
    if (at_sign_seen_ && buffer_.empty())
      return Step::failure;
    // Steps back to the first code point after the last '@' (buffer length plus the current code
    // point, then run() adds one), so host_state reads the host and port again. For "h:80/", the
    // pointer moves back 5 and lands on 'h'.
    pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
    buffer_.clear();
    state_ = State::host;
  } else {
    buffer_.push_back(ch);
  }
  return Step::next;
}

Parser::Step Parser::host_state() {
  const char32_t ch = c();
  // A setter on a file URL parses the host by the file rules.
  if (override_ && url_.scheme == "file") {
    --pointer_;
    state_ = State::file_host;
  } else if (ch == ':' && !inside_brackets_) {
    if (buffer_.empty())
      return Step::failure;
    // The hostname setter cannot set a port.
    if (override_ == State::hostname)
      return Step::failure;
    auto host = parse_host_code_points(buffer_, !special());
    if (!host)
      return Step::failure;
    url_.host = std::move(*host);
    buffer_.clear();
    state_ = State::port;
  } else if (ends_authority(ch)) {
    // Steps back so path_start sees the delimiter.
    --pointer_;
    if (special() && buffer_.empty())
      return Step::failure;
    // A setter cannot empty the host of a URL that has credentials or a port.
    if (override_ && buffer_.empty() && (url_.includes_credentials() || url_.port))
      return Step::failure;
    auto host = parse_host_code_points(buffer_, !special());
    if (!host)
      return Step::failure;
    url_.host = std::move(*host);
    buffer_.clear();
    state_ = State::path_start;
    if (override_)
      return Step::done;
  } else {
    if (ch == '[')
      inside_brackets_ = true;
    if (ch == ']')
      inside_brackets_ = false;
    buffer_.push_back(ch);
  }
  return Step::next;
}

Parser::Step Parser::port_state() {
  const char32_t ch = c();
  // With a setter, only the leading digits count, so "8080abc" sets 8080. An empty port such as
  // "h:/" leaves no port.
  if (is_ascii_digit(ch)) {
    buffer_.push_back(ch);
  } else if (ends_authority(ch) || override_) {
    if (!buffer_.empty()) {
      uint32_t port = 0;
      for (char32_t d : buffer_) {
        port = port * 10 + (d - '0');
        // Checked after each digit, so the value stays below 655360 and never overflows uint32_t.
        if (port > 65535)
          return Step::failure;
      }
      if (default_port(url_.scheme) == port)
        url_.port.reset();
      else
        url_.port = static_cast<uint16_t>(port);
      buffer_.clear();
      if (override_)
        return Step::done;
    }
    if (override_)
      return Step::failure;
    state_ = State::path_start;
    --pointer_;
  } else {
    return Step::failure;
  }
  return Step::next;
}

Parser::Step Parser::file_state() {
  const char32_t ch = c();
  url_.scheme = "file";
  // A file URL always has a host, even if it is empty.
  url_.host = Host{};
  if (ch == '/' || ch == '\\') {
    state_ = State::file_slash;
  } else if (base_ != nullptr && base_->scheme == "file") {
    url_.host = base_->host;
    url_.path = base_->path;
    url_.query = base_->query;
    if (ch == '?') {
      start_query();
    } else if (ch == '#') {
      start_fragment();
    } else if (ch != kEof) {
      url_.query.reset();
      // A reference starting with a drive letter replaces the whole base path. Otherwise, the last
      // base segment is dropped.
      if (!starts_with_windows_drive_letter(std::u32string_view(input_).substr(pointer_)))
        shorten_path();
      else
        url_.path.clear();
      state_ = State::path;
      --pointer_;
    }
  } else {
    state_ = State::path;
    --pointer_;
  }
  return Step::next;
}

Parser::Step Parser::file_host_state() {
  const char32_t ch = c();
  if (ch == kEof || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
    --pointer_;
    if (!override_ && is_windows_drive_letter(buffer_)) {
      state_ = State::path;
    } else if (buffer_.empty()) {
      url_.host = Host{};
      if (override_)
        return Step::done;
      state_ = State::path_start;
    } else {
      auto host = parse_host_code_points(buffer_, !special());
      if (!host)
        return Step::failure;
      // The host "localhost" becomes the empty host.
      if (host->kind == Host::Kind::domain && host->name == "localhost")
        *host = Host{};
      url_.host = std::move(*host);
      if (override_)
        return Step::done;
      buffer_.clear();
      state_ = State::path_start;
    }
  } else {
    buffer_.push_back(ch);
  }
  return Step::next;
}

Parser::Step Parser::path_state() {
  const char32_t ch = c();
  const bool slash = ch == '/' || (special() && ch == '\\');
  // At a delimiter, the buffered segment is applied. ".." removes the last segment, and "." is
  // dropped. At the end of the path, either one leaves an empty segment, so "/a/b/.." gives "/a/".
  if (ch == kEof || slash || (!override_ && (ch == '?' || ch == '#'))) {
    std::string segment = encode_utf8(buffer_);
    if (is_double_dot(segment)) {
      shorten_path();
      if (!slash)
        url_.path.emplace_back();
    } else if (is_single_dot(segment) && !slash) {
      url_.path.emplace_back();
    } else if (!is_single_dot(segment)) {
      // In a file URL, a first segment of "C|" is stored as "C:".
      if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(segment))
        segment[1] = ':';
      url_.path.push_back(std::move(segment));
    }
    buffer_.clear();
    if (ch == '?') {
      start_query();
    }
    if (ch == '#') {
      start_fragment();
    }
  } else {
    std::string encoded;
    // Code points are encoded before buffering, so buffer_ holds only ASCII, and the dot tests see
    // forms such as "%2e".
    encode_code_point(encoded, ch, EncodeSet::path);
    buffer_.append(encoded.begin(), encoded.end());
  }
  return Step::next;
}

std::u32string strip_tabs_and_newlines(std::u32string s) {
  // Removes tabs and newlines anywhere in the input, not only at the ends.
  std::erase_if(s, [](char32_t c) { return c == '\t' || c == '\n' || c == '\r'; });
  return s;
}

} // namespace

std::string Host::serialize() const {
  switch (kind) {
  case Kind::ipv4:
    return std::to_string(ipv4 >> 24) + "." + std::to_string((ipv4 >> 16) & 0xFF) + "." +
           std::to_string((ipv4 >> 8) & 0xFF) + "." + std::to_string(ipv4 & 0xFF);
  case Kind::ipv6: {
    std::string text = "[";
    text += serialize_ipv6(ipv6);
    text += ']';
    return text;
  }
  case Kind::domain:
  case Kind::opaque:
  case Kind::empty:
    return name;
  }
  return name;
}

bool is_special_scheme(std::string_view s) {
  return s == "ftp" || s == "file" || s == "http" || s == "https" || s == "ws" || s == "wss";
}

// "file" is special but has no default port.
std::optional<uint16_t> default_port(std::string_view s) {
  if (s == "ftp")
    return 21;
  if (s == "http" || s == "ws")
    return 80;
  if (s == "https" || s == "wss")
    return 443;
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

// Each segment gets a leading '/'. An empty list gives "".
std::string Url::path_string() const {
  if (has_opaque_path)
    return opaque_path;
  std::string out;
  for (const auto &segment : path) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::string Url::href(bool exclude_fragment) const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (includes_credentials()) {
      out += username;
      if (!password.empty())
        out += ":" + password;
      out += "@";
    }
    out += host->serialize();
    if (port)
      out += ":" + std::to_string(*port);
  }
  // Without a host, a path that starts with an empty segment would serialise as "//x" and read
  // back as an authority. Writing "/." before it prevents that.
  if (!host && !has_opaque_path && path.size() > 1 && path[0].empty())
    out += "/.";
  out += path_string();
  if (query)
    out += "?" + *query;
  if (!exclude_fragment && fragment)
    out += "#" + *fragment;
  return out;
}

Result<Url> parse(std::string_view input, const Url *base) {
  std::u32string text = decode_utf8(input);
  auto is_c0_or_space = [](char32_t c) { return c <= 0x20; };
  const auto first = std::find_if_not(text.begin(), text.end(), is_c0_or_space);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), is_c0_or_space).base();
  // If the input is only spaces and controls, first lands after last, and the text becomes empty.
  text = first < last ? std::u32string(first, last) : std::u32string();
  Url url;
  Parser parser(strip_tabs_and_newlines(std::move(text)), base, url, std::nullopt);
  if (!parser.run())
    return fail("Invalid URL");
  return url;
}

bool parse_into(std::string_view input, Url &url, State state_override) {
  // Unlike parse, this does not trim the ends. It has no base and writes into the caller's record
  // as it goes.
  Parser parser(strip_tabs_and_newlines(decode_utf8(input)), nullptr, url, state_override);
  return parser.run();
}

std::optional<Host> parse_host(std::string_view input, bool opaque) {
  return parse_host_code_points(decode_utf8(input), opaque);
}

std::string percent_encode(std::string_view input, EncodeSet set) {
  // The input is decoded as UTF-8 first, so an ill-formed byte becomes U+FFFD and is written as
  // "%EF%BF%BD".
  return encode_all(decode_utf8(input), set);
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    // A '%' needs two hex digits after it, so "%4" at the end stays literal. The decoded bytes
    // need not form valid UTF-8.
    if (c == '%' && i + 2 < input.size() &&
        is_ascii_hex(static_cast<unsigned char>(input[i + 1])) &&
        is_ascii_hex(static_cast<unsigned char>(input[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(input[i + 2]))));
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Replaces the whole username, encoding it with the userinfo set, as the password setter below
// also does.
void set_username(Url &url, std::string_view username) {
  url.username = percent_encode(username, EncodeSet::userinfo);
}

void set_password(Url &url, std::string_view password) {
  url.password = percent_encode(password, EncodeSet::userinfo);
}

} // namespace tolvi::url
