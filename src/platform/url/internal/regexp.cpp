/*
 * Reads one regexp group's source into a tree of matcher nodes by recursive descent. disjunction
 * splits on "|", alternative gathers terms and joins adjacent literals, and term reads one atom
 * with its quantifier. The class and escape routines build character sets as sorted, disjoint code
 * point ranges. The first error is kept in error_ and the loops stop once failed() is true, so run
 * reports the earliest problem. The modifiers in force live in flags_, are saved and restored
 * around each "(?ims-ims:...)" group, and are stamped onto each leaf as it is built.
 */
#include "platform/url/internal/regexp.h"

#include "platform/url/internal/unicode.h"

#include <algorithm>
#include <string>

namespace tolvi::url::internal {
namespace {

using Ranges = std::vector<std::pair<char32_t, char32_t>>;

constexpr char32_t kMaxCodePoint = 0x10FFFF;
// Groups and classes inside one another; each level costs stack when matched.
constexpr size_t kMaxNesting = 64;

// Sorts the ranges and merges any that overlap or touch, giving the sorted, disjoint form that
// nodes require. For example (5,9),(1,3),(4,4) sorts to (1,3),(4,4),(5,9); 4 is at most 3+1, so
// (1,4); 5 is at most 4+1, so (1,9).
Ranges normalized(Ranges r) {
  std::sort(r.begin(), r.end());
  Ranges out;
  for (const auto &x : r) {
    if (!out.empty() && x.first <= out.back().second + 1)
      out.back().second = std::max(out.back().second, x.second);
    else
      out.push_back(x);
  }
  return out;
}

// Needs sorted, disjoint input and walks the gaps between ranges from 0 up to kMaxCodePoint. For
// example ('0','9') gives (0,0x2F) and (0x3A,0x10FFFF), and an empty input gives the whole range.
Ranges complement(const Ranges &r) {
  Ranges out;
  char32_t next = 0;
  for (const auto &x : r) {
    if (x.first > next)
      out.emplace_back(next, x.first - 1);
    next = x.second + 1;
  }
  if (next <= kMaxCodePoint)
    out.emplace_back(next, kMaxCodePoint);
  return out;
}

const Ranges kDigit{{'0', '9'}};
const Ranges kWord{{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
const Ranges kSpace{{0x09, 0x0D},     {0x20, 0x20},     {0xA0, 0xA0},     {0x1680, 0x1680},
                    {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F},
                    {0x3000, 0x3000}, {0xFEFF, 0xFEFF}};
// What "." leaves out without the "s" modifier.
const Ranges kLineTerminators{{0x0A, 0x0A}, {0x0D, 0x0D}, {0x2028, 0x2029}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only for characters that pass is_hex; "c | 0x20" lowers an ASCII letter, so 'F' and 'f' both
// give 15.
int hex_value(char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
bool is_syntax_char(char c) {
  return std::string_view("^$\\.*+?()[]{}|").find(c) != std::string_view::npos;
}

// Compares two decimal numbers written out (no sign), of any length.
int compare_decimal(std::string_view a, std::string_view b) {
  // Leading zeros go, keeping one digit, so "000" still compares as "0". Then the longer text is
  // the larger number, and texts of equal length compare digit by digit. For example "007" against
  // "12" leaves "7", which is shorter, so -1. Nothing is converted, so counts too large for size_t
  // still compare exactly.
  while (a.size() > 1 && a[0] == '0')
    a.remove_prefix(1);
  while (b.size() > 1 && b[0] == '0')
    b.remove_prefix(1);
  if (a.size() != b.size())
    return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
}

size_t decimal_value(std::string_view digits) {
  size_t v = 0;
  for (char c : digits) {
    // Saturates at kInfinite - 1 before an overflow, so a huge written bound stays finite and
    // never turns into kInfinite, which repeat bounds read as unbounded. While v passes this test,
    // v * 10 + 9 stays at or below kInfinite - 1.
    if (v > (kInfinite - 1 - 9) / 10)
      return kInfinite - 1; // more than any input can repeat
    v = v * 10 + static_cast<size_t>(c - '0');
  }
  return v;
}

// Every set node goes through normalized, so its ranges keep the sorted, disjoint rule in whatever
// order the operands came.
Node set_node(Ranges ranges) {
  Node n;
  n.kind = Node::char_set;
  n.ranges = normalized(std::move(ranges));
  return n;
}

// The code points of a that are not in b, taken as the complement of (complement of a, joined with
// b). a must already be sorted and disjoint; b may come in any order. For example a = ('a','z')
// and b = ('m','m') give ('a','l'),('n','z').
Ranges without(const Ranges &a, const Ranges &b) {
  Ranges both = complement(a);
  both.insert(both.end(), b.begin(), b.end());
  return complement(normalized(std::move(both)));
}

// Under "i" a set holds folded code points only (ECMAScript's
// MaybeSimpleCaseFolding), and the matcher looks the input's folded code point
// up in it.
Ranges case_folded(Ranges r) {
  // Code points that folding leaves alone stay as they are, and each code point of r that folding
  // changes is replaced by its folded form. For example ('A','C') keeps nothing directly and adds
  // 'a', 'b' and 'c'. Every code point of folded_code_points is checked against r, so the cost
  // grows with that list, not with r.
  r = normalized(std::move(r));
  const Ranges &changed = folded_code_points();
  Ranges out = without(r, changed);
  for (const auto &[low, high] : changed)
    for (char32_t c = low; c <= high; ++c)
      if (std::any_of(r.begin(), r.end(),
                      [c](const auto &x) { return x.first <= c && c <= x.second; }))
        out.emplace_back(simple_case_fold(c), simple_case_fold(c));
  return normalized(std::move(out));
}

// A complement under "i": of the code points that folding leaves as they are.
Ranges folded_complement(const Ranges &r) { return without(complement(r), folded_code_points()); }

// Holds the cursor pos_ into s_, the first error, the nesting depth and the modifiers in force.
// Its routines return false or nullopt after recording an error, and their callers return at once.
// A Parser reads one source once.
class Parser {
public:
  Parser(std::string_view s, size_t group_count) : s_(s), group_count_(group_count) {}

  Result<Node> run() {
    Node n = disjunction();
    // The error check comes first, since a failed parse can stop anywhere. Text left over after a
    // clean parse is a ")" that no group opened, or anything else that disjunction did not take.
    if (!error_.empty())
      return fail(error_);
    if (pos_ < s_.size())
      return fail(invalid(s_[pos_] == ')' ? "unmatched \")\"" : "unexpected text"));
    return n;
  }

private:
  static std::string invalid(std::string_view why) { return "is not valid: " + std::string(why); }
  bool set_error(std::string text) {
    // Only the first error is kept, so failures that follow while unwinding do not overwrite the
    // cause. It returns false so that callers can return its result directly.
    if (error_.empty())
      error_ = std::move(text);
    return false;
  }
  bool bad(std::string_view why) { return set_error(invalid(why)); }
  bool unsupported() { return set_error("is not supported"); }
  bool failed() const { return !error_.empty(); }
  bool at_end() const { return pos_ >= s_.size(); }
  // Past the end it gives '\0', so a caller that must tell the end from a NUL in the source also
  // checks at_end, as atom_escape and class_operand do.
  char peek(size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }
  bool eat(char c) {
    if (at_end() || s_[pos_] != c)
      return false;
    ++pos_;
    return true;
  }
  bool eat(std::string_view text) {
    // substr clamps at the end, so text running past it simply fails to compare and pos_ stays
    // where it was.
    if (s_.substr(pos_, text.size()) != text)
      return false;
    pos_ += text.size();
    return true;
  }

  Node disjunction();
  Node alternative();
  bool term(std::vector<Node> &out);
  bool quantifier(Node &atom);
  bool atom_escape(Node &out);
  bool character_class(Node &out);
  bool class_operand(Ranges &out);
  // One character of an escape after "\" (not a class escape); nullopt with
  // no error when the escape is something else.
  std::optional<char32_t> character_escape(bool in_class);
  std::optional<char32_t> unicode_escape();
  std::optional<Ranges> class_escape(char c) const;

  // The modifiers in force: the pattern's flags ("v" alone), changed within
  // "(?ims-ims:...)" groups.
  struct Flags {
    bool ignore_case = false, multiline = false, dot_all = false;
  };
  bool modifiers(Flags &flags);
  Node char_node(char32_t c) const;
  // A class escape's set ("\d", "\W", ...) under the flags in force.
  std::optional<Ranges> escape_set(char c) const;
  // Under "i" a set's leaf ranges become folded code points, as char_set nodes with ignore_case
  // must hold.
  Ranges leaf_set(Ranges r) const { return flags_.ignore_case ? case_folded(std::move(r)) : r; }
  Node flagged(Node n) const {
    n.ignore_case = flags_.ignore_case;
    return n;
  }

  std::string_view s_;
  size_t group_count_;
  size_t pos_ = 0;
  size_t nesting_ = 0;
  Flags flags_;
  std::string error_;
};

Node Parser::char_node(char32_t c) const {
  if (c >= 0xD800 && c <= 0xDFFF)
    return flagged(set_node({{c, c}})); // a lone surrogate: no text holds it
  if (!flags_.ignore_case)
    return literal_node(encode_utf8(std::u32string(1, c)));
  // Under "i" the literal text holds the folded code point, so 'K' gives "k", and the node is
  // marked ignore_case.
  Node n = literal_node(encode_utf8(std::u32string(1, simple_case_fold(c))));
  n.ignore_case = true;
  return n;
}

std::optional<Ranges> Parser::escape_set(char c) const {
  auto set = class_escape(c);
  // Without "i", or for a letter that is no class escape, the set goes back just as class_escape
  // gave it.
  if (!set || !flags_.ignore_case)
    return set;
  // "\D", "\W" and "\S" are complements of the folded sets.
  const char lower = static_cast<char>(c | 0x20);
  // 'd', 'w' and 's' equal their own c | 0x20. For "\W", folding kWord gives digits, 'a' to 'z'
  // and '_'; folded_complement then leaves out 'K' too, since an input 'K' folds to 'k' and so
  // must not match.
  if (c == lower)
    return case_folded(std::move(*set));
  return folded_complement(case_folded(*class_escape(lower)));
}

// After "(?": "ims-ims:" with each letter at most once on either side and
// some letter given; false (with the error) when it is not such a group.
bool Parser::modifiers(Flags &flags) {
  // The scan moves a local `at`, so pos_ and the flags stay untouched on failure; only a fully
  // valid header changes the flags and moves pos_ past the ':'. For example "(?i-m:" turns
  // ignore_case on and multiline off and leaves dot_all as it was, while "(?-:", "(?ii:" and
  // "(?i-i:" are refused.
  std::string add, remove;
  size_t at = pos_;
  auto letters = [&](std::string &into) {
    while (at < s_.size() && std::string_view("ims").find(s_[at]) != std::string_view::npos)
      into.push_back(s_[at++]);
  };
  letters(add);
  const bool dash = at < s_.size() && s_[at] == '-';
  if (dash) {
    ++at;
    letters(remove);
  }
  if (at >= s_.size() || s_[at] != ':')
    return bad("invalid group");
  auto twice = [](std::string_view x) {
    return std::any_of(x.begin(), x.end(),
                       [&](char c) { return std::count(x.begin(), x.end(), c) > 1; });
  };
  const bool shared = std::any_of(add.begin(), add.end(),
                                  [&](char c) { return remove.find(c) != std::string::npos; });
  if ((dash && add.empty() && remove.empty()) || twice(add) || twice(remove) || shared)
    return bad("invalid modifiers");
  for (char c : add + remove) {
    const bool on = add.find(c) != std::string::npos;
    (c == 'i' ? flags.ignore_case : c == 'm' ? flags.multiline : flags.dot_all) = on;
  }
  pos_ = at + 1;
  return true;
}

Node Parser::disjunction() {
  std::vector<Node> choices;
  choices.push_back(alternative());
  while (!failed() && eat('|'))
    choices.push_back(alternative());
  // A single alternative is returned as it is, with no alternation node around it.
  if (choices.size() == 1)
    return std::move(choices[0]);
  Node n;
  n.kind = Node::alternation;
  n.children = std::move(choices);
  return n;
}

Node Parser::alternative() {
  std::vector<Node> terms;
  // Stops at "|" or ")" without taking it, leaving those to disjunction and term.
  while (!failed() && !at_end() && peek() != '|' && peek() != ')')
    if (!term(terms))
      break;
  // Adjacent fixed characters match as one text.
  std::vector<Node> merged;
  // Only literals with the same ignore_case join, and a quantified atom is already a repeat node.
  // So "ab" becomes one literal "ab", while "ab*" stays "a" followed by a repeat of "b". An empty
  // alternative gives a sequence with no children.
  for (Node &t : terms) {
    if (t.kind == Node::literal && !merged.empty() && merged.back().kind == Node::literal &&
        merged.back().ignore_case == t.ignore_case)
      merged.back().text += t.text;
    else
      merged.push_back(std::move(t));
  }
  if (merged.size() == 1)
    return std::move(merged[0]);
  return sequence_node(std::move(merged));
}

bool Parser::term(std::vector<Node> &out) {
  const char c = peek();
  Node atom;
  bool quantifiable = true;
  if (c == '^' || c == '$') {
    ++pos_;
    atom.kind = Node::assertion;
    if (flags_.multiline)
      atom.assert = c == '^' ? Node::line_start : Node::line_end;
    else
      atom.assert = c == '^' ? Node::start : Node::end;
    // Assertions and look-aheads take no quantifier; a quantifier after one is refused below as
    // "nothing to repeat".
    quantifiable = false;
  } else if (c == '.') {
    ++pos_;
    atom = flagged(
        set_node(flags_.dot_all ? Ranges{{0, kMaxCodePoint}} : complement(kLineTerminators)));
  } else if (c == '(') {
    // Each group counts one level until its ")" is taken, so groups nested 65 deep are refused.
    if (++nesting_ > kMaxNesting)
      return set_error("is not supported: nested too deeply");
    if (eat("(?:")) {
      // A non-capturing group is just its contents; no node wraps it.
      atom = disjunction();
    } else if (s_.substr(pos_, 2) == "(?" && (peek(2) == '=' || peek(2) == '!')) {
      atom.kind = Node::lookahead;
      atom.negate = peek(2) == '!';
      pos_ += 3;
      atom.children.push_back(disjunction());
      quantifiable = false;
    } else if (eat("(?<=") || eat("(?<!")) {
      return unsupported();
    } else if (eat("(?<")) {
      return unsupported(); // a named group
    } else if (eat("(?")) {
      // The outer modifiers come back after the group, so "(?i:a)b" folds only the "a".
      const Flags outer = flags_;
      if (!modifiers(flags_))
        return false;
      atom = disjunction();
      flags_ = outer;
    } else {
      return unsupported(); // a capturing group
    }
    if (failed())
      return false;
    if (!eat(')'))
      return bad("unterminated group");
    --nesting_;
  } else if (c == '[') {
    if (!character_class(atom))
      return false;
  } else if (c == '\\') {
    ++pos_;
    if (peek() == 'b' || peek() == 'B') {
      atom.kind = Node::assertion;
      atom.assert = peek() == 'b' ? Node::word_boundary : Node::not_word_boundary;
      atom.ignore_case = flags_.ignore_case;
      ++pos_;
      quantifiable = false;
    } else if (!atom_escape(atom)) {
      return false;
    }
  } else if (c == '*' || c == '+' || c == '?') {
    return bad("nothing to repeat");
  } else if (c == '{' || c == '}' || c == ']') {
    return bad(c == '{' ? "incomplete quantifier" : "lone quantifier brackets");
  } else {
    ++pos_;
    atom = char_node(static_cast<unsigned char>(c));
  }
  const char q = peek();
  if (q == '*' || q == '+' || q == '?' || q == '{') {
    if (!quantifiable)
      return bad("nothing to repeat");
    if (!quantifier(atom))
      return false;
  }
  out.push_back(std::move(atom));
  return true;
}

bool Parser::quantifier(Node &atom) {
  // The defaults are those of "*" (0 to unbounded); "+" raises min and "?" lowers max. "{n}" gives
  // n to n, "{n,}" gives n to kInfinite and "{n,m}" gives n to m. The order of n and m is checked
  // on the digit text, so even numbers beyond size_t compare exactly. A trailing "?" makes the
  // repeat lazy: "{2,5}?" gives min 2, max 5, not greedy.
  size_t min = 0, max = kInfinite;
  const char q = s_[pos_++];
  if (q == '+') {
    min = 1;
  } else if (q == '?') {
    max = 1;
  } else if (q == '{') {
    const size_t start = pos_;
    while (is_digit(peek()))
      ++pos_;
    const std::string_view low = s_.substr(start, pos_ - start);
    if (low.empty())
      return bad("incomplete quantifier");
    min = max = decimal_value(low);
    if (eat(',')) {
      const size_t hstart = pos_;
      while (is_digit(peek()))
        ++pos_;
      const std::string_view high = s_.substr(hstart, pos_ - hstart);
      max = kInfinite;
      if (!high.empty()) {
        if (compare_decimal(low, high) > 0)
          return bad("numbers out of order in {} quantifier");
        max = decimal_value(high);
      }
    }
    if (!eat('}'))
      return bad("incomplete quantifier");
  }
  const bool greedy = !eat('?');
  // A second quantifier, as in "a**" or "a+?+", has nothing to repeat.
  const char next = peek();
  if (next == '*' || next == '+' || next == '?' || next == '{')
    return bad("nothing to repeat");
  atom = repeat_node(std::move(atom), min, max, greedy);
  return true;
}

std::optional<char32_t> Parser::unicode_escape() {
  // After "\u".
  if (eat('{')) {
    const size_t start = pos_;
    char32_t v = 0;
    while (is_hex(peek())) {
      v = v * 16 + static_cast<char32_t>(hex_value(s_[pos_++]));
      if (v > kMaxCodePoint) {
        bad("invalid Unicode escape");
        return std::nullopt;
      }
    }
    if (pos_ == start || !eat('}')) {
      bad("invalid Unicode escape");
      return std::nullopt;
    }
    return v;
  }
  auto four = [&](size_t at) -> std::optional<char32_t> {
    if (at + 4 > s_.size())
      return std::nullopt;
    char32_t v = 0;
    for (size_t i = at; i < at + 4; ++i) {
      if (!is_hex(s_[i]))
        return std::nullopt;
      v = v * 16 + static_cast<char32_t>(hex_value(s_[i]));
    }
    return v;
  };
  auto v = four(pos_);
  if (!v) {
    bad("invalid Unicode escape");
    return std::nullopt;
  }
  pos_ += 4;
  if (*v >= 0xD800 && *v <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
    if (auto low = four(pos_ + 2); low && *low >= 0xDC00 && *low <= 0xDFFF) {
      pos_ += 6;
      return 0x10000 + ((*v - 0xD800) << 10) + (*low - 0xDC00);
    }
  }
  return v;
}

std::optional<char32_t> Parser::character_escape(bool in_class) {
  // Reads the escape after the "\" already taken. Named control and hex escapes come first; then
  // "/" and the syntax characters stand for themselves. Inside a class the listed punctuators also
  // stand for themselves, and "\b" means U+0008. Anything else, including the end of the source,
  // is an invalid escape.
  const char c = peek();
  switch (c) {
  case 'f':
    ++pos_;
    return U'\f';
  case 'n':
    ++pos_;
    return U'\n';
  case 'r':
    ++pos_;
    return U'\r';
  case 't':
    ++pos_;
    return U'\t';
  case 'v':
    ++pos_;
    return U'\v';
  case 'c': {
    const char letter = peek(1);
    if (!((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z'))) {
      bad("invalid escape");
      return std::nullopt;
    }
    pos_ += 2;
    // The letter's value modulo 32: 'J' (74) and 'j' (106) both give 10, a line feed.
    return static_cast<char32_t>(letter % 32);
  }
  case '0':
    // "\0" must not be followed by a digit, so "\01" is refused.
    if (is_digit(peek(1))) {
      bad("invalid decimal escape");
      return std::nullopt;
    }
    ++pos_;
    return U'\0';
  case 'x':
    if (!is_hex(peek(1)) || !is_hex(peek(2))) {
      bad("invalid escape");
      return std::nullopt;
    }
    pos_ += 3;
    return static_cast<char32_t>(hex_value(s_[pos_ - 2]) * 16 + hex_value(s_[pos_ - 1]));
  case 'u':
    ++pos_;
    return unicode_escape();
  default:
    break;
  }
  if (c == '/' || (c != '\0' && is_syntax_char(c))) {
    ++pos_;
    return static_cast<char32_t>(c);
  }
  // Punctuation a class may escape ("v" mode's reserved punctuators).
  if (in_class && c != '\0' &&
      std::string_view("&-!#%,:;<=>@`~").find(c) != std::string_view::npos) {
    ++pos_;
    return static_cast<char32_t>(c);
  }
  if (in_class && c == 'b') {
    ++pos_;
    return U'\b';
  }
  bad("invalid escape");
  return std::nullopt;
}

std::optional<Ranges> Parser::class_escape(char c) const {
  switch (c) {
  case 'd':
    return kDigit;
  case 'D':
    return complement(kDigit);
  case 'w':
    return kWord;
  case 'W':
    return complement(kWord);
  case 's':
    return kSpace;
  case 'S':
    return complement(kSpace);
  default:
    return std::nullopt;
  }
}

bool Parser::atom_escape(Node &out) {
  const char c = peek();
  if (c == '\0' && at_end())
    return bad("\\ at end of pattern");
  // A backreference takes all the digits that follow and compares them as text with group_count_,
  // so no count overflows. With two groups "\3" is refused, and "\2" names group index 1, since
  // groups count from zero here.
  if (c >= '1' && c <= '9') {
    const size_t start = pos_;
    while (is_digit(peek()))
      ++pos_;
    const std::string_view digits = s_.substr(start, pos_ - start);
    if (compare_decimal(digits, std::to_string(group_count_)) > 0)
      return bad("invalid escape");
    out.kind = Node::backreference;
    out.group = decimal_value(digits) - 1;
    out.ignore_case = flags_.ignore_case;
    return true;
  }
  if (auto set = escape_set(c)) {
    ++pos_;
    out = flagged(set_node(std::move(*set)));
    return true;
  }
  // "\p" and "\P" property escapes are refused rather than read as identity escapes.
  if (c == 'p' || c == 'P')
    return unsupported();
  auto ch = character_escape(false);
  if (!ch)
    return false;
  out = char_node(*ch);
  return true;
}

// One operand of a class union: a character (or range), a class escape or a
// nested class.
bool Parser::class_operand(Ranges &out) {
  // single reads one character, escaped or plain, and refuses what "v" mode reserves: unescaped
  // brackets, parentheses, braces, "/", "-" and "|", and a doubled punctuator such as "&&" or
  // "!!".
  auto single = [&]() -> std::optional<char32_t> {
    const char c = peek();
    if (c == '\\') {
      ++pos_;
      return character_escape(true);
    }
    if (c == '\0' && at_end()) {
      bad("unterminated character class");
      return std::nullopt;
    }
    if (std::string_view("()[]{}/-|").find(c) != std::string_view::npos) {
      bad("invalid character in character class");
      return std::nullopt;
    }
    if (std::string_view("&!#$%*+,.:;<=>?@^`~").find(c) != std::string_view::npos && peek(1) == c) {
      bad("invalid set operation in character class");
      return std::nullopt;
    }
    ++pos_;
    return static_cast<char32_t>(static_cast<unsigned char>(c));
  };
  // A nested class arrives already negated or folded, so its ranges join the union as they are.
  if (peek() == '[') {
    Node nested;
    if (!character_class(nested))
      return false;
    out.insert(out.end(), nested.ranges.begin(), nested.ranges.end());
    return true;
  }
  if (peek() == '\\') {
    if (auto set = escape_set(peek(1))) {
      pos_ += 2;
      out.insert(out.end(), set->begin(), set->end());
      return true;
    }
    // "\q" is refused like property escapes. A class escape cannot be a range end, since single
    // refuses the "-" that would follow it.
    if (peek(1) == 'p' || peek(1) == 'P' || peek(1) == 'q')
      return unsupported();
  }
  auto low = single();
  if (!low)
    return false;
  char32_t high = *low;
  // A "-" followed by another "-" is no range; it stays for character_class, which refuses "--" as
  // subtraction.
  if (peek() == '-' && peek(1) != '-') {
    ++pos_;
    auto h = single();
    if (!h)
      return false;
    if (*h < *low)
      return bad("range out of order in character class");
    high = *h;
  }
  // Under "i" the range is folded before it joins the union.
  const Ranges leaf = leaf_set({{*low, high}});
  out.insert(out.end(), leaf.begin(), leaf.end());
  return true;
}

bool Parser::character_class(Node &out) {
  // Counts one nesting level for each "[" until its "]". Operands are appended unsorted and
  // normalized once at the end. Under "i" a negated class is complemented among code points that
  // folding leaves alone, so the set still holds only folded code points; "[^a]" with "i" thus
  // refuses 'A', which folds to 'a'.
  if (++nesting_ > kMaxNesting)
    return set_error("is not supported: nested too deeply");
  ++pos_; // "["
  const bool negate = eat('^');
  Ranges ranges;
  for (;;) {
    if (at_end())
      return bad("unterminated character class");
    if (eat(']'))
      break;
    if (s_.substr(pos_, 2) == "&&" || s_.substr(pos_, 2) == "--")
      return unsupported(); // set intersection or subtraction
    if (!class_operand(ranges))
      return false;
  }
  --nesting_;
  ranges = normalized(std::move(ranges));
  if (negate)
    ranges = flags_.ignore_case ? folded_complement(ranges) : complement(ranges);
  out = flagged(set_node(std::move(ranges)));
  return true;
}

} // namespace

Result<Node> parse_regexp(std::string_view source, size_t group_count) {
  // Each call builds a new Parser, so no state passes between groups or patterns.
  return Parser(source, group_count).run();
}

} // namespace tolvi::url::internal
