#include "platform/url/internal/matcher.h"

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

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The code point at `pos` and its length in bytes; an ill-formed byte reads
// as U+FFFD of one byte.
std::pair<char32_t, size_t> code_point_at(std::string_view s, size_t pos) {
  const auto b = static_cast<unsigned char>(s[pos]);
  size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 1)
    return {b, 1};
  if (len == 0 || pos + len > s.size())
    return {0xFFFD, 1};
  char32_t c = b & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    const auto cont = static_cast<unsigned char>(s[pos + i]);
    if ((cont >> 6) != 2)
      return {0xFFFD, 1};
    c = (c << 6) | (cont & 0x3F);
  }
  return {c, len};
}

bool in_ranges(const std::vector<std::pair<char32_t, char32_t>> &ranges, char32_t c) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                             [](char32_t v, const auto &r) { return v < r.first; });
  return it != ranges.begin() && c <= std::prev(it)->second;
}

// A child that always takes exactly one thing when it fits (one code point or
// one fixed text) and holds no group: its repetitions loop, not recurse.
bool is_simple(const Node &n) {
  return n.kind == Node::char_set || (n.kind == Node::literal && !n.text.empty());
}

class Matcher {
public:
  Matcher(std::string_view input, size_t groups, Budget &budget)
      : input_(input), captures_(groups), budget_(budget) {}

  std::optional<Groups> run(const Node &root) {
    const Cont done{Cont::done};
    if (!node(root, 0, &done) || gave_up_)
      return std::nullopt;
    Groups groups;
    for (const auto &c : captures_) {
      if (c)
        groups.emplace_back(std::string(input_.substr(c->first, c->second - c->first)));
      else
        groups.emplace_back();
    }
    return groups;
  }

private:
  // What is left to match after a node: a linked list kept on the stack.
  struct Cont {
    enum Kind : uint8_t { done, accept, sequence, close_capture, iterate } kind;
    const Node *node = nullptr;
    const Cont *next = nullptr;
    size_t index = 0; // sequence: next child; close_capture: group
    size_t start = 0; // close_capture / iterate: where it began
    size_t min = 0, max = 0;
  };
  using Span = std::optional<std::pair<size_t, size_t>>;

  struct Depth {
    explicit Depth(size_t &d) : d_(d) { ++d_; }
    ~Depth() { --d_; }
    size_t &d_;
  };
  bool spend(size_t steps = 1) {
    if (gave_up_ || budget_.steps < steps || depth_ > kMaxDepth)
      gave_up_ = true;
    else
      budget_.steps -= steps;
    return !gave_up_;
  }

  bool node(const Node &n, size_t pos, const Cont *k);
  bool cont(const Cont *k, size_t pos);
  bool repeat(const Node &r, size_t min, size_t max, size_t pos, const Cont *k);
  [[gnu::noinline]] bool rare(const Node &n, size_t pos, const Cont *k);
  [[gnu::noinline]] bool simple_repeat(const Node &r, size_t min, size_t max, size_t pos,
                                       const Cont *k);
  // The end of one simple node's match at `pos`, if it fits there.
  std::optional<size_t> simple(const Node &n, size_t pos) const;

  std::string_view input_;
  std::vector<Span> captures_;
  Budget &budget_;
  size_t depth_ = 0;
  bool gave_up_ = false;
};

std::optional<size_t> Matcher::simple(const Node &n, size_t pos) const {
  if (n.kind == Node::literal) {
    if (input_.substr(pos, n.text.size()) != n.text)
      return std::nullopt;
    return pos + n.text.size();
  }
  if (pos >= input_.size())
    return std::nullopt;
  const auto [c, len] = code_point_at(input_, pos);
  if (!in_ranges(n.ranges, c))
    return std::nullopt;
  return pos + len;
}

bool Matcher::node(const Node &n, size_t pos, const Cont *k) {
  Depth guard(depth_);
  if (!spend())
    return false;
  switch (n.kind) {
  case Node::literal:
  case Node::char_set:
    if (auto end = simple(n, pos))
      return cont(k, *end);
    return false;
  case Node::segment: // [^d]+? : shortest first
    for (size_t end = pos + 1; end <= input_.size(); ++end) {
      if (n.delimiter != 0 && input_[end - 1] == n.delimiter)
        return false;
      if (cont(k, end))
        return true;
      if (gave_up_)
        return false;
    }
    return false;
  case Node::full: // .* : longest first
    for (size_t end = input_.size() + 1; end-- > pos;) {
      if (cont(k, end))
        return true;
      if (gave_up_)
        return false;
    }
    return false;
  case Node::capture: {
    const Cont close{Cont::close_capture, &n, k, n.group, pos};
    return node(n.children[0], pos, &close);
  }
  case Node::sequence: {
    const Cont rest{Cont::sequence, &n, k, 0};
    return cont(&rest, pos);
  }
  case Node::repeat:
    if (is_simple(n.children[0]))
      return simple_repeat(n, n.min, n.max, pos, k);
    return repeat(n, n.min, n.max, pos, k);
  case Node::alternation:
  case Node::assertion:
  case Node::lookahead:
  case Node::backreference:
    return rare(n, pos, k);
  }
  return false;
}

// The nodes only regexp groups have, kept out of node() so that its frame,
// which every level of a match pays for, stays small.
bool Matcher::rare(const Node &n, size_t pos, const Cont *k) {
  Depth guard(depth_);
  switch (n.kind) {
  case Node::alternation:
    for (const Node &choice : n.children) {
      if (node(choice, pos, k))
        return true;
      if (gave_up_)
        return false;
    }
    return false;
  case Node::assertion: {
    const bool before = pos > 0 && is_word_char(input_[pos - 1]);
    const bool after = pos < input_.size() && is_word_char(input_[pos]);
    bool holds = false;
    switch (n.assert) {
    case Node::start:
      holds = pos == 0;
      break;
    case Node::end:
      holds = pos == input_.size();
      break;
    case Node::word_boundary:
      holds = before != after;
      break;
    case Node::not_word_boundary:
      holds = before == after;
      break;
    }
    return holds && cont(k, pos);
  }
  case Node::lookahead: {
    // Atomic: once the look-ahead fits, no other way of fitting it is tried.
    const Cont accept{Cont::accept};
    const bool fits = node(n.children[0], pos, &accept);
    if (gave_up_ || fits == n.negate)
      return false;
    return cont(k, pos);
  }
  case Node::backreference: {
    const Span &c = n.group < captures_.size() ? captures_[n.group] : Span();
    if (!c)
      return cont(k, pos);
    const std::string_view taken = input_.substr(c->first, c->second - c->first);
    if (!spend(taken.size()) || input_.substr(pos, taken.size()) != taken)
      return false;
    return cont(k, pos + taken.size());
  }
  default:
    return false;
  }
}

bool Matcher::cont(const Cont *k, size_t pos) {
  Depth guard(depth_);
  if (!spend())
    return false;
  switch (k->kind) {
  case Cont::done:
    return pos == input_.size();
  case Cont::accept:
    return true;
  case Cont::sequence: {
    if (k->index == k->node->children.size())
      return cont(k->next, pos);
    const Cont rest{Cont::sequence, k->node, k->next, k->index + 1};
    return node(k->node->children[k->index], pos, &rest);
  }
  case Cont::close_capture: {
    const Span old = captures_[k->index];
    captures_[k->index] = std::make_pair(k->start, pos);
    if (cont(k->next, pos))
      return true;
    captures_[k->index] = old;
    return false;
  }
  case Cont::iterate:
    // An iteration that matched nothing may not repeat (ECMAScript's rule).
    if (k->min == 0 && pos == k->start)
      return false;
    return repeat(*k->node, k->min == 0 ? 0 : k->min - 1, k->max == kInfinite ? k->max : k->max - 1,
                  pos, k->next);
  }
  return false;
}

bool Matcher::repeat(const Node &r, size_t min, size_t max, size_t pos, const Cont *k) {
  Depth guard(depth_); // every frame counts: the limit is on the stack they take
  if (max == 0)
    return cont(k, pos);
  if (!r.greedy && min == 0) {
    if (cont(k, pos))
      return true;
    if (gave_up_)
      return false;
  }
  const Cont again{Cont::iterate, &r, k, 0, pos, min, max};
  // Each repetition starts with the groups inside it unset.
  std::vector<Span> saved(captures_.begin() + r.first_capture,
                          captures_.begin() + r.first_capture + r.capture_count);
  std::fill_n(captures_.begin() + r.first_capture, r.capture_count, std::nullopt);
  if (node(r.children[0], pos, &again))
    return true;
  std::copy(saved.begin(), saved.end(), captures_.begin() + r.first_capture);
  if (min != 0 || gave_up_ || !r.greedy)
    return false;
  return cont(k, pos);
}

bool Matcher::simple_repeat(const Node &r, size_t min, size_t max, size_t pos, const Cont *k) {
  Depth guard(depth_);
  const Node &child = r.children[0];
  std::vector<size_t> ends{pos}; // ends[i]: after i repetitions
  auto extend = [&] {
    auto next = ends.size() - 1 < max && spend() ? simple(child, ends.back()) : std::nullopt;
    if (next)
      ends.push_back(*next);
    return next.has_value();
  };
  if (r.greedy) {
    while (extend()) {
    }
    if (gave_up_)
      return false;
    for (size_t i = ends.size(); i-- > min;) {
      if (cont(k, ends[i]))
        return true;
      if (gave_up_)
        return false;
    }
    return false;
  }
  while (ends.size() - 1 < min)
    if (!extend())
      return false;
  for (;;) {
    if (cont(k, ends.back()))
      return true;
    if (gave_up_ || !extend())
      return false;
  }
}

} // namespace

std::optional<Groups> match(const Node &root, size_t groups, std::string_view input,
                            Budget &budget) {
  return Matcher(input, groups, budget).run(root);
}

} // namespace tolvi::url::internal
