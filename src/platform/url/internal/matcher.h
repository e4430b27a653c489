// The backtracking matcher behind URL patterns: a tree of nodes built from a
// pattern's parts (and from the regular expressions of its regexp groups),
// matched in ECMAScript's backtracking order so that groups come out as a
// regular expression engine would give them. Every match runs on a step and
// depth budget; a match that runs out of it gives up and counts as no fit,
// so no pattern can make matching take exponential time. Wildcards and
// repetitions of one character loop instead of recursing, so a long address
// costs no stack; other repetitions recurse once a round, within kMaxDepth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvi::url::internal {

inline constexpr size_t kInfinite = std::numeric_limits<size_t>::max();
// Steps of one match over all eight components (well under a second).
inline constexpr size_t kMaxSteps = 10'000'000;
// Nested calls of one match; each costs stack.
inline constexpr size_t kMaxDepth = 10000;

struct Node {
  enum Kind : uint8_t {
    literal,       // `text`
    segment,       // "[^d]+?" with d = `delimiter` (0: any code point)
    full,          // ".*"
    capture,       // group `group` around the one child
    sequence,      // the children one after another
    repeat,        // the one child `min` to `max` times, greedy or lazy
    alternation,   // the first child that fits
    char_set,      // one code point within `ranges`
    assertion,     // `assert`, consumes nothing
    lookahead,     // the child fits here (or, `negate`d, does not)
    backreference, // what group `group` took, or nothing when it took no part
  } kind = literal;
  enum Assert : uint8_t { start, end, word_boundary, not_word_boundary } assert = start;
  bool greedy = true; // repeat
  bool negate = false;
  char delimiter = 0;
  std::string text;
  size_t group = 0;
  size_t min = 1, max = 1;
  size_t first_capture = 0, capture_count = 0;       // groups inside a repeat
  std::vector<std::pair<char32_t, char32_t>> ranges; // sorted, disjoint
  std::vector<Node> children;
};

Node literal_node(std::string text);
Node sequence_node(std::vector<Node> children);
Node capture_node(size_t group, Node child);
Node repeat_node(Node child, size_t min, size_t max, bool greedy, size_t first_capture = 0,
                 size_t capture_count = 0);

using Groups = std::vector<std::optional<std::string>>;

// The steps left to the matches that share it (one URL, or one compile).
struct Budget {
  size_t steps = kMaxSteps;
};

// The `groups` groups when `root` fits all of `input`; nothing when it does
// not fit or the budget ran out.
std::optional<Groups> match(const Node &root, size_t groups, std::string_view input,
                            Budget &budget);

} // namespace tolvi::url::internal
