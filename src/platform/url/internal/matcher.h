// The backtracking matcher behind URL patterns: a tree of nodes built from a
// pattern's parts (and from the regular expressions of its regexp groups),
// compiled into a small program and run in ECMAScript's backtracking order,
// so that groups come out as a regular expression engine would give them.
// The program keeps its choice points on a stack of its own rather than on
// the call stack, so an address of any length costs no stack; every match
// runs on a step budget and a bound on that stack, and a match that reaches
// either gives up with an error, never with an answer.
#pragma once

#include "base/result.h"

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
// Choice points and undo records one match may hold at a time (24 bytes
// each): room for addresses far longer than any page has.
inline constexpr size_t kMaxBacktrack = 1 << 21;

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
  enum Assert : uint8_t {
    start,
    end,
    word_boundary,
    not_word_boundary,
    line_start, // "^" with the "m" modifier
    line_end,   // "$" with the "m" modifier
  } assert = start;
  bool greedy = true; // repeat
  bool negate = false;
  // Literal, char_set, backreference and word boundaries under the "i"
  // modifier: code points compare by their simple case folding; `text` and
  // `ranges` then hold folded code points.
  bool ignore_case = false;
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

// One instruction of a compiled node tree; `node` holds its details.
struct Instruction {
  enum Op : uint8_t {
    done,          // the input must end here
    literal,       // a literal or char_set node
    segment,       // lazy, one code unit at a time up to a delimiter
    full,          // greedy, to the end
    simple_repeat, // a repeat whose child takes one fixed thing
    jump,          // to `target`
    split,         // the next instruction first, `target` when that fails
    open_capture,  // remembers where group `node->group` starts
    close_capture,
    loop_init,  // the loop's count (register `reg`) starts at 0
    loop_head,  // another round, or out to `target`
    loop_enter, // a round begins: its start, its groups unset
    loop_tail,  // a round ends; an empty round may not go on
    assertion,
    look_begin, // the look-ahead's body follows; `target` after its end
    look_end,
    backreference,
  } op = done;
  uint32_t target = 0;
  uint32_t reg = 0;
  const Node *node = nullptr;
};

// The instructions of a node tree, which must outlive them (and stay put).
struct Program {
  std::vector<Instruction> code;
  size_t registers = 0;
  size_t groups = 0;
};

Program compile(const Node &root, size_t groups);

// The `groups` groups when the program fits all of `input`, nothing when it
// does not; an error when the budget or the backtrack bound ran out first.
Result<std::optional<Groups>> match(const Program &program, std::string_view input, Budget &budget);

} // namespace tolvi::url::internal
