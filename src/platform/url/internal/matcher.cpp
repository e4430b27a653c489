/*
 * Compiles a pattern tree of Nodes into a flat list of Instructions and runs that list against one
 * input with a backtracking machine. The Compiler lays out each node kind as instructions and
 * hands out registers for group starts, loop counts and look-aheads. The Machine starts at
 * instruction 0 and position 0. It pushes Entry records for the ways left to try and for each
 * register or capture change, and on a failure it pops them until one gives a way to go on. The
 * caller's step budget and kMaxBacktrack bound the work, and passing either is returned as an
 * error rather than as no match.
 */
#include "platform/url/internal/matcher.h"

#include "platform/url/internal/unicode.h"

#include <algorithm>

namespace tolvi::url::internal {

Node literal_node(std::string text) {
  Node n;
  n.kind = Node::literal;
  n.text = std::move(text);
  return n;
}

Node sequence_node(std::vector<Node> children) {
  Node n;
  n.kind = Node::sequence;
  n.children = std::move(children);
  return n;
}

Node capture_node(size_t group, Node child) {
  Node n;
  n.kind = Node::capture;
  n.group = group;
  n.children.push_back(std::move(child));
  return n;
}

// first_capture and capture_count name the groups inside the child, so loop_enter can unset them
// at the start of each round.
Node repeat_node(Node child, size_t min, size_t max, bool greedy, size_t first_capture,
                 size_t capture_count) {
  Node n;
  n.kind = Node::repeat;
  n.min = min;
  n.max = max;
  n.greedy = greedy;
  n.first_capture = first_capture;
  n.capture_count = capture_count;
  n.children.push_back(std::move(child));
  return n;
}

namespace {

using I = Instruction;
constexpr size_t kUnset = kInfinite;

bool is_word_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_line_terminator(char32_t c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029; }

// The code point at `pos` and its length in bytes; an ill-formed byte reads
// as U+FFFD of one byte.
std::pair<char32_t, size_t> code_point_at(std::string_view s, size_t pos) {
  const auto b = static_cast<unsigned char>(s[pos]);
  // Lead byte classes: 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx gives 4; continuation bytes
  // and 0xF8 upward give 0. Overlong forms and surrogates are not refused and decode to their
  // value.
  size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 1)
    return {b, 1};
  if (len == 0 || pos + len > s.size())
    return {0xFFFD, 1};
  // 0x7F >> len keeps the lead byte's payload bits, for example 0x1F, the low five bits, when len
  // is 2.
  char32_t c = b & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    const auto cont = static_cast<unsigned char>(s[pos + i]);
    if ((cont >> 6) != 2)
      return {0xFFFD, 1};
    c = (c << 6) | (cont & 0x3F);
  }
  return {c, len};
}

// The code point that ends at `pos` (> 0), read as code_point_at reads it.
char32_t code_point_before(std::string_view s, size_t pos) {
  // Tries starts 2, 3 and 4 bytes back, and the first whose decoded length ends exactly at pos
  // wins. For C3 A9 before pos, back 2 reads é. Otherwise it reads the single byte before pos.
  for (size_t back = 2; back <= 4 && back <= pos; ++back) {
    const auto [c, len] = code_point_at(s, pos - back);
    if (len == back)
      return c;
  }
  return code_point_at(s, pos - 1).first;
}

bool in_ranges(const std::vector<std::pair<char32_t, char32_t>> &ranges, char32_t c) {
  // ranges must be sorted by first and not overlap. upper_bound finds the first range that starts
  // after c, so only the one before it can hold c. With [a-f] and [x-z], 'b' lands before [x-z]
  // and fits [a-f].
  auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                             [](char32_t v, const auto &r) { return v < r.first; });
  return it != ranges.begin() && c <= std::prev(it)->second;
}

// A child that always takes exactly one thing when it fits (one code point or
// one fixed text) and holds no group: its repetitions need no loop registers.
bool is_simple(const Node &n) {
  return n.kind == Node::char_set || (n.kind == Node::literal && !n.text.empty());
}

class Compiler {
public:
  explicit Compiler(Program &p) : p_(p) {}

  void emit(const Node &n) {
    switch (n.kind) {
    case Node::literal:
      // An empty literal emits nothing and so always fits, taking nothing.
      if (!n.text.empty())
        add(I::literal, &n);
      return;
    case Node::char_set:
      add(I::literal, &n);
      return;
    case Node::segment:
      add(I::segment, &n);
      return;
    case Node::full:
      add(I::full, &n);
      return;
    case Node::capture:
      // The start goes to a register, and the group pair is written only at close_capture, so
      // captures_ never holds a half-open group.
      add(I::open_capture, &n, 0, register_for_group(n.group));
      emit(n.children[0]);
      add(I::close_capture, &n, 0, register_for_group(n.group));
      return;
    case Node::sequence:
      for (const Node &c : n.children)
        emit(c);
      return;
    // Each alternative but the last is preceded by a split and followed by a jump. For a|b|c this
    // gives: split L1, a, jump E, L1: split L2, b, jump E, L2: c, E. Each split target points at
    // the next alternative, and each jump is patched to the end.
    case Node::alternation: {
      std::vector<size_t> jumps;
      for (size_t i = 0; i + 1 < n.children.size(); ++i) {
        const size_t split = add(I::split, &n);
        emit(n.children[i]);
        jumps.push_back(add(I::jump, &n));
        p_.code[split].target = here();
      }
      emit(n.children.back());
      for (size_t j : jumps)
        p_.code[j].target = here();
      return;
    }
    case Node::repeat:
      repeat(n);
      return;
    case Node::assertion:
      add(I::assertion, &n);
      return;
    case Node::lookahead: {
      const auto reg = new_registers(1);
      const size_t begin = add(I::look_begin, &n, 0, reg);
      emit(n.children[0]);
      add(I::look_end, &n, 0, reg);
      // look_begin's target is patched to just past look_end, where both a fitting positive and a
      // failing negative look-ahead continue.
      p_.code[begin].target = here();
      return;
    }
    case Node::backreference:
      add(I::backreference, &n);
      return;
    }
  }

private:
  void repeat(const Node &n) {
    // A maximum of 0 emits nothing, so x{0} always fits and takes nothing.
    if (n.max == 0)
      return;
    if (is_simple(n.children[0])) {
      // One instruction does all the rounds itself and keeps its retry points on the backtrack
      // stack and in ends_.
      add(I::simple_repeat, &n);
      return;
    }
    // Registers: the count of rounds, then where the current round began.
    const auto reg = new_registers(2);
    // Layout: loop_init zeroes the count. loop_head chooses between entering and leaving, with its
    // target patched past loop_tail. loop_enter counts the round and records its start. Then come
    // the body and loop_tail, which jumps back to the head.
    add(I::loop_init, &n, 0, reg);
    const size_t head = add(I::loop_head, &n, 0, reg);
    add(I::loop_enter, &n, 0, reg);
    emit(n.children[0]);
    add(I::loop_tail, &n, static_cast<uint32_t>(head), reg);
    p_.code[head].target = here();
  }

  uint32_t register_for_group(size_t group) {
    // One register per group number, made on first use and reused after that.
    if (group_registers_.size() <= group)
      group_registers_.resize(group + 1, kNone);
    if (group_registers_[group] == kNone)
      group_registers_[group] = new_registers(1);
    return group_registers_[group];
  }
  uint32_t new_registers(size_t n) {
    const auto first = static_cast<uint32_t>(p_.registers);
    // The Machine sizes its register file from this total.
    p_.registers += n;
    return first;
  }
  uint32_t here() const { return static_cast<uint32_t>(p_.code.size()); }
  size_t add(I::Op op, const Node *n, uint32_t target = 0, uint32_t reg = 0) {
    p_.code.push_back(Instruction{op, target, reg, n});
    return p_.code.size() - 1;
  }

  // Marks a group number that has no register yet.
  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
  Program &p_;
  std::vector<uint32_t> group_registers_;
};

// One entry of the backtrack stack: a way to go on, or a change to undo.
struct Entry {
  enum Kind : uint8_t {
    resume,       // at `pc` from `a`
    undo_capture, // group `pc` was (a, b)
    undo_reg,     // register `pc` was a
    give_back,    // greedy simple repeat at `pc`: its ends from `a`, b rounds
    take_more,    // lazy simple repeat at `pc`: at a after b rounds
    segment_more, // segment at `pc`, ending at a so far
    full_back,    // full at `pc` from a, ending at b so far
    look,         // the look-ahead at `pc` began at a; the ends stack was b high
  } kind;
  uint32_t pc;
  size_t a, b;
};

class Machine {
public:
  // Every register starts at 0 and every group starts unset.
  Machine(const Program &p, std::string_view input, Budget &budget)
      : p_(p), input_(input), budget_(budget), regs_(p.registers, 0),
        captures_(p.groups, {kUnset, kUnset}) {}

  Result<std::optional<Groups>> run() {
    const bool fits = execute();
    // An error is checked first, so a spent budget is never mistaken for no match.
    if (!error_.empty())
      return fail(error_);
    if (!fits)
      return std::optional<Groups>();
    Groups groups;
    // A group that took no part comes back as a default-made entry rather than an empty capture.
    for (const auto &[start, end] : captures_) {
      if (start != kUnset)
        groups.emplace_back(std::string(input_.substr(start, end - start)));
      else
        groups.emplace_back();
    }
    return std::optional<Groups>(std::move(groups));
  }

private:
  bool spend(size_t steps = 1) {
    // The budget is the caller's, so what one match spends is gone for the next match made with
    // it.
    if (budget_.steps < steps) {
      error_ = "too many steps";
      return false;
    }
    budget_.steps -= steps;
    return true;
  }
  bool push(Entry e) {
    // Entries and the greedy ends share one bound, so together they stay under kMaxBacktrack.
    if (stack_.size() + ends_.size() >= kMaxBacktrack) {
      error_ = "too long an input";
      return false;
    }
    stack_.push_back(e);
    return true;
  }
  bool set_reg(uint32_t r, size_t v) {
    // The old value is pushed as an undo entry before the change, so backtracking past it restores
    // the value. If the push fails, the register stays unchanged.
    if (!push({Entry::undo_reg, r, regs_[r], 0}))
      return false;
    regs_[r] = v;
    return true;
  }
  bool set_capture(size_t g, size_t start, size_t end) {
    if (!push({Entry::undo_capture, static_cast<uint32_t>(g), captures_[g].first,
               captures_[g].second}))
      return false;
    captures_[g] = {start, end};
    return true;
  }

  char32_t fold(char32_t c, bool ignore_case) const {
    return ignore_case ? simple_case_fold(c) : c;
  }
  // The end of one literal or char_set node's match at `pos`, if it fits.
  std::optional<size_t> one(const Node &n, size_t pos) const {
    if (n.kind == Node::literal && !n.ignore_case) {
      // substr stops at the end of the input, so a tail shorter than the text simply compares
      // unequal.
      if (input_.substr(pos, n.text.size()) != n.text)
        return std::nullopt;
      return pos + n.text.size();
    }
    // Only the input side is folded here, whereas backreference folds both sides.
    if (n.kind == Node::literal) {
      for (size_t i = 0; i < n.text.size();) {
        if (pos >= input_.size())
          return std::nullopt;
        const auto [want, wlen] = code_point_at(n.text, i);
        const auto [c, len] = code_point_at(input_, pos);
        if (simple_case_fold(c) != want)
          return std::nullopt;
        i += wlen;
        pos += len;
      }
      return pos;
    }
    // char_set: one code point is taken, folded when ignore_case is set, then looked up in the
    // ranges.
    if (pos >= input_.size())
      return std::nullopt;
    const auto [c, len] = code_point_at(input_, pos);
    if (!in_ranges(n.ranges, fold(c, n.ignore_case)))
      return std::nullopt;
    return pos + len;
  }
  bool is_word_before(size_t pos, bool ignore_case) const {
    if (pos == 0)
      return false;
    // Only the single byte is tested, so any byte of a multi-byte code point is never a word
    // character.
    if (!ignore_case)
      return is_word_char(static_cast<unsigned char>(input_[pos - 1]));
    // With ignore_case the whole code point is decoded and folded, so one whose fold lands in the
    // word set counts.
    return is_word_char(simple_case_fold(code_point_before(input_, pos)));
  }
  bool is_word_at(size_t pos, bool ignore_case) const {
    if (pos >= input_.size())
      return false;
    if (!ignore_case)
      return is_word_char(static_cast<unsigned char>(input_[pos]));
    return is_word_char(simple_case_fold(code_point_at(input_, pos).first));
  }
  bool holds(const Node &n, size_t pos) const {
    switch (n.assert) {
    case Node::start:
      return pos == 0;
    case Node::end:
      return pos == input_.size();
    case Node::line_start:
      return pos == 0 || is_line_terminator(code_point_before(input_, pos));
    case Node::line_end:
      return pos == input_.size() || is_line_terminator(code_point_at(input_, pos).first);
    case Node::word_boundary:
    case Node::not_word_boundary:
      // For word_boundary this is true when exactly one side is a word character, and for
      // not_word_boundary when both sides are or neither is.
      return (is_word_before(pos, n.ignore_case) != is_word_at(pos, n.ignore_case)) ==
             (n.assert == Node::word_boundary);
    }
    return false;
  }
  // The end of what group `n.group` took, matched again at `pos`.
  std::optional<size_t> backreference(const Node &n, size_t pos) {
    const auto [start, end] =
        n.group < captures_.size() ? captures_[n.group] : std::pair<size_t, size_t>{kUnset, kUnset};
    // An unset group, or a number past the groups, fits taking nothing: pos comes back unchanged.
    if (start == kUnset)
      return pos;
    const std::string_view taken = input_.substr(start, end - start);
    // One step is charged per byte of the group, so long repeated backreferences count against the
    // budget.
    if (!spend(taken.size()))
      return std::nullopt;
    if (!n.ignore_case) {
      if (input_.substr(pos, taken.size()) != taken)
        return std::nullopt;
      return pos + taken.size();
    }
    for (size_t i = 0; i < taken.size();) {
      if (pos >= input_.size())
        return std::nullopt;
      const auto [want, wlen] = code_point_at(taken, i);
      const auto [c, len] = code_point_at(input_, pos);
      // Both sides are folded, because the captured text came from the input unfolded.
      if (simple_case_fold(c) != simple_case_fold(want))
        return std::nullopt;
      i += wlen;
      pos += len;
    }
    return pos;
  }

  bool execute();
  // Pops the stack to the next way to go on; false when there is none.
  bool backtrack(size_t &pc, size_t &pos);
  // A look-ahead's body fitted: its ways to go on are dropped, but not the
  // changes it made (a positive one's groups stay set).
  void keep_changes_from(size_t barrier) {
    // Compacts in place and overwrites the look entry at barrier itself, so later backtracking
    // cannot reenter the body but still undoes its captures and registers.
    size_t out = barrier;
    for (size_t i = barrier + 1; i < stack_.size(); ++i)
      if (stack_[i].kind == Entry::undo_capture || stack_[i].kind == Entry::undo_reg)
        stack_[out++] = stack_[i];
    stack_.resize(out);
  }
  void undo(const Entry &e) {
    if (e.kind == Entry::undo_capture)
      captures_[e.pc] = {e.a, e.b};
    else if (e.kind == Entry::undo_reg)
      regs_[e.pc] = e.a;
  }

  const Program &p_;
  std::string_view input_;
  Budget &budget_;
  std::vector<size_t> regs_;
  std::vector<std::pair<size_t, size_t>> captures_;
  std::vector<Entry> stack_;
  std::vector<size_t> ends_; // the ends of greedy simple repeats, for give_back
  std::string error_;
};

bool Machine::backtrack(size_t &pc, size_t &pos) {
  while (!stack_.empty()) {
    // A reference into the stack: the retry kinds change their entry in place and leave it there
    // for the next failure.
    Entry &e = stack_.back();
    switch (e.kind) {
    case Entry::undo_capture:
    case Entry::undo_reg:
      undo(e);
      stack_.pop_back();
      continue;
    case Entry::resume:
      pc = e.pc;
      pos = e.a;
      stack_.pop_back();
      return true;
    case Entry::give_back: {
      if (!spend())
        return false;
      // Once back at the minimum there is nothing left to give, so this repeat's ends and its
      // entry go. Otherwise the last end is dropped and matching goes on after the repeat from the
      // end before it. For a* over "aaa", ends [0,1,2,3] with 3 rounds retry at 2, then 1, then 0,
      // and then the entry is dropped.
      if (e.b == p_.code[e.pc].node->min) {
        ends_.resize(e.a);
        stack_.pop_back();
        continue;
      }
      ends_.pop_back();
      --e.b;
      pc = e.pc + 1;
      pos = ends_.back();
      return true;
    }
    case Entry::take_more: {
      if (!spend())
        return false;
      const Node &r = *p_.code[e.pc].node;
      // Lazy: each failure takes one more round from the last end, up to max. When the child no
      // longer fits, the entry is dropped.
      auto next = e.b < r.max ? one(r.children[0], e.a) : std::nullopt;
      if (!next) {
        stack_.pop_back();
        continue;
      }
      e.a = *next;
      ++e.b;
      pc = e.pc + 1;
      pos = e.a;
      return true;
    }
    case Entry::segment_more: {
      if (!spend())
        return false;
      const char d = p_.code[e.pc].node->delimiter;
      const size_t end = e.a + 1;
      // end - 1 is the byte about to be added, so the segment stops growing at the end of the
      // input or when it would take the delimiter.
      if (end > input_.size() || (d != 0 && input_[end - 1] == d)) {
        stack_.pop_back();
        continue;
      }
      e.a = end;
      pc = e.pc + 1;
      pos = end;
      return true;
    }
    case Entry::full_back:
      if (!spend())
        return false;
      // full first took the whole rest and then gives back one byte per failure. From 3 in a
      // 5-byte input it tries 5, then 4, then 3, and then the entry is dropped.
      if (e.b == e.a) {
        stack_.pop_back();
        continue;
      }
      pos = --e.b;
      pc = e.pc + 1;
      return true;
    case Entry::look: {
      // The body found no way to fit.
      const Instruction &begin = p_.code[e.pc];
      const size_t at = e.a;
      // The body's greedy ends are dropped. A positive look-ahead then fails on into older
      // entries, while a negative one succeeds and goes on past look_end at the position where it
      // began.
      ends_.resize(e.b);
      stack_.pop_back();
      if (!begin.node->negate)
        continue;
      pc = begin.target;
      pos = at;
      return true;
    }
    }
  }
  return false;
}

bool Machine::execute() {
  size_t pc = 0, pos = 0;
  for (;;) {
    // Every instruction costs one step.
    if (!spend())
      return false;
    const Instruction &in = p_.code[pc];
    const Node &n = *in.node;
    bool ok = true;
    switch (in.op) {
    case I::done:
      // Reaching done elsewhere than the end of the input fails, so a match must take the whole
      // input.
      if (pos == input_.size())
        return true;
      ok = false;
      break;
    case I::literal:
      if (auto end = one(n, pos)) {
        pos = *end;
        ++pc;
      } else {
        ok = false;
      }
      break;
    case I::segment:
      // "[^d]+?": the shortest first, one more code unit on each way back.
      if (pos >= input_.size() || (n.delimiter != 0 && input_[pos] == n.delimiter)) {
        ok = false;
      } else {
        // The entry holds the end so far, and segment_more grows it one byte per failure.
        ok = push({Entry::segment_more, static_cast<uint32_t>(pc), pos + 1, 0});
        ++pos;
        ++pc;
      }
      break;
    case I::full:
      ok = push({Entry::full_back, static_cast<uint32_t>(pc), pos, input_.size()});
      pos = input_.size();
      ++pc;
      break;
    case I::simple_repeat: {
      const Node &child = n.children[0];
      size_t count = 0;
      if (n.greedy) {
        // base marks where this repeat's ends begin in ends_. The start and each round's end are
        // recorded, so ends_ holds count + 1 values.
        const size_t base = ends_.size();
        ends_.push_back(pos);
        // A spent budget stops the loop through spend(), and the error_ check below then returns.
        for (; count < n.max && spend(); ++count) {
          auto next = one(child, pos);
          if (!next)
            break;
          // Appends to ends_ bypass push(), so the shared bound is checked here.
          if (stack_.size() + ends_.size() >= kMaxBacktrack) {
            error_ = "too long an input";
            return false;
          }
          pos = *next;
          ends_.push_back(pos);
        }
        if (!error_.empty())
          return false;
        if (count < n.min) {
          ends_.resize(base);
          ok = false;
          break;
        }
        // Only rounds past the minimum can be given back. With count equal to min there is nothing
        // to retry, so the ends are dropped now.
        if (count > n.min)
          ok = push({Entry::give_back, static_cast<uint32_t>(pc), base, count});
        else
          ends_.resize(base);
      } else {
        // Lazy: exactly min rounds are taken now, and take_more adds more only when something
        // later fails.
        for (; count < n.min && ok; ++count) {
          auto next = spend() ? one(child, pos) : std::nullopt;
          ok = next.has_value();
          if (ok)
            pos = *next;
        }
        if (!error_.empty())
          return false;
        if (ok && count < n.max)
          ok = push({Entry::take_more, static_cast<uint32_t>(pc), pos, count});
      }
      ++pc;
      break;
    }
    case I::jump:
      pc = in.target;
      break;
    case I::split:
      // The next instruction is tried first, and the target is kept to retry from the same
      // position.
      ok = push({Entry::resume, in.target, pos, 0});
      ++pc;
      break;
    case I::open_capture:
      ok = set_reg(in.reg, pos);
      ++pc;
      break;
    case I::close_capture:
      // The start comes from the register that open_capture set through set_reg, so a backtrack
      // restores it with the group.
      ok = set_capture(n.group, regs_[in.reg], pos);
      ++pc;
      break;
    case I::loop_init:
      ok = set_reg(in.reg, 0);
      ++pc;
      break;
    case I::loop_head: {
      const size_t rounds = regs_[in.reg];
      // For {2,3} after 3 rounds, max_left is 0 and the loop is left.
      const size_t max_left = n.max == kInfinite ? kInfinite : n.max - rounds;
      if (max_left == 0) {
        pc = in.target;
      } else if (rounds < n.min) {
        ++pc;
      } else if (n.greedy) {
        // Greedy enters now and keeps leaving as the fallback; lazy leaves now and keeps entering
        // as the fallback.
        ok = push({Entry::resume, in.target, pos, 0});
        ++pc;
      } else {
        ok = push({Entry::resume, static_cast<uint32_t>(pc + 1), pos, 0});
        pc = in.target;
      }
      break;
    }
    case I::loop_enter:
      // Each round starts with the groups inside it unset.
      ok = set_reg(in.reg + 1, pos) && set_reg(in.reg, regs_[in.reg] + 1);
      // Only groups that are set are cleared, which saves an undo entry for each group already
      // unset.
      for (size_t g = n.first_capture; ok && g < n.first_capture + n.capture_count; ++g)
        if (captures_[g].first != kUnset)
          ok = set_capture(g, kUnset, kUnset);
      ++pc;
      break;
    case I::loop_tail:
      // A round that took nothing may not go on once the minimum is met
      // (ECMAScript's rule).
      if (regs_[in.reg] - 1 >= n.min && pos == regs_[in.reg + 1])
        ok = false;
      else
        pc = in.target;
      break;
    case I::assertion:
      ok = holds(n, pos);
      ++pc;
      break;
    case I::look_begin:
      // The height of the look entry about to be pushed is stored directly, with no undo entry, so
      // look_end can find it.
      regs_[in.reg] = stack_.size();
      ok = push({Entry::look, static_cast<uint32_t>(pc), pos, ends_.size()});
      ++pc;
      break;
    case I::look_end: {
      // The body fitted; a look-ahead is atomic and consumes nothing.
      const size_t barrier = regs_[in.reg];
      // A copy, because the stack is cut below this entry in both branches.
      const Entry look = stack_[barrier];
      const Instruction &begin = p_.code[look.pc];
      pos = look.a;
      // Positive: its changes are kept, its alternatives dropped, and matching goes on past
      // look_end at the starting position.
      if (!n.negate) {
        keep_changes_from(barrier);
        ends_.resize(look.b);
        pc = begin.target;
        break;
      }
      // Negative: the body fitting means failure. Everything the body changed is undone and its
      // look entry is removed, so it cannot also count as a success.
      while (stack_.size() > barrier + 1) {
        undo(stack_.back());
        stack_.pop_back();
      }
      stack_.pop_back();
      ends_.resize(look.b);
      ok = false;
      break;
    }
    case I::backreference:
      if (auto end = backreference(n, pos)) {
        pos = *end;
        ++pc;
      } else {
        ok = false;
      }
      break;
    }
    // spend() inside backtrack can set the error too, hence the second check.
    if (!error_.empty())
      return false;
    if (!ok && !backtrack(pc, pos))
      return false;
    if (!error_.empty())
      return false;
  }
}

} // namespace

Program compile(const Node &root, size_t groups) {
  Program p;
  p.groups = groups;
  Compiler(p).emit(root);
  // done carries root only so that every instruction has a node for execute to dereference.
  p.code.push_back(Instruction{Instruction::done, 0, 0, &root});
  return p;
}

Result<std::optional<Groups>> match(const Program &program, std::string_view input,
                                    Budget &budget) {
  // Each call makes a fresh Machine, so nothing but the budget carries from one match to the next.
  return Machine(program, input, budget).run();
}

} // namespace tolvi::url::internal
