/*
 * Reads and writes DNS messages. parse walks a packet with Reader, a cursor whose every read is
 * checked against the packet's end, through the header, the questions and the three record
 * sections, and rejects the whole message at the first bad entry. write appends to one Writer for
 * the whole message, so a name can point back to a suffix written earlier in any section, and
 * fills in each record's rdata length after its rdata. Names compare without ASCII case through
 * fold and same_label.
 */
#include "platform/mdns/dns_message.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace tolvi::mdns::dns {

namespace {

constexpr std::size_t max_name_wire = 255;
constexpr std::size_t max_label = 63;
constexpr std::uint16_t class_top_bit = 0x8000;

// Folds only ASCII A to Z; any other byte, such as part of a UTF-8 sequence, must match exactly.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_label(const std::string &a, const std::string &b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return fold(x) == fold(y); });
}

// Reads from a packet; every access is bounds checked.
class Reader {
public:
  explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

  std::size_t pos() const { return pos_; }
  void seek(std::size_t p) { pos_ = p; }

  std::optional<std::uint8_t> u8() {
    if (pos_ >= data_.size())
      return std::nullopt;
    return data_[pos_++];
  }
  std::optional<std::uint16_t> u16() {
    // Checking pos_ > size first keeps size - pos_ from wrapping if the position lies past the
    // end. Values are big-endian: bytes 0x14 0xE9 read as 0x14E9.
    if (pos_ > data_.size() || data_.size() - pos_ < 2)
      return std::nullopt;
    std::uint16_t v = static_cast<std::uint16_t>(data_[pos_] << 8 | data_[pos_ + 1]);
    pos_ += 2;
    return v;
  }
  std::optional<std::uint32_t> u32() {
    auto hi = u16();
    auto lo = u16();
    if (!hi || !lo)
      return std::nullopt;
    return std::uint32_t{*hi} << 16 | *lo;
  }
  std::optional<std::string> bytes(std::size_t n) {
    if (pos_ > data_.size() || data_.size() - pos_ < n)
      return std::nullopt;
    std::string s(reinterpret_cast<const char *>(data_.data() + pos_), n);
    pos_ += n;
    return s;
  }

  // A possibly compressed name. A compression pointer must point before the
  // lowest offset read so far for this name, so a chain of pointers always
  // ends: that is the loop protection.
  std::optional<Name> name() {
    Name labels;
    std::size_t p = pos_;
    // lowest starts at the name's own start, so even the first pointer must point before the name.
    std::size_t lowest = pos_;
    std::optional<std::size_t> resume;
    // Starts at 1 for the closing zero byte; each label adds its length plus its length byte, so
    // _ipp._tcp.local comes to 1 + 5 + 5 + 6 = 17.
    std::size_t wire = 1;
    for (;;) {
      if (p >= data_.size())
        return std::nullopt;
      std::uint8_t len = data_[p];
      if (len == 0) {
        ++p;
        break;
      }
      if ((len & 0xC0) == 0xC0) {
        if (p + 1 >= data_.size())
          return std::nullopt;
        // The low six bits of the first byte and the whole second byte give a 14-bit offset from
        // the packet start: C0 0C points at offset 12.
        std::size_t target = static_cast<std::size_t>(len & 0x3F) << 8 | data_[p + 1];
        // Only the first pointer sets where reading resumes: right after its two bytes, whatever
        // labels the chain then visits.
        if (!resume)
          resume = p + 2;
        if (target >= lowest)
          return std::nullopt;
        lowest = target;
        p = target;
        continue;
      }
      if ((len & 0xC0) != 0) // 0x40 and 0x80 label types are obsolete or unassigned
        return std::nullopt;
      // len is at most 63 here, since both top bits are clear; the label must fit in the bytes
      // after its length byte.
      if (data_.size() - p - 1 < len)
        return std::nullopt;
      wire += len + 1u;
      if (wire > max_name_wire)
        return std::nullopt;
      labels.emplace_back(reinterpret_cast<const char *>(data_.data() + p + 1), len);
      p += 1u + len;
    }
    pos_ = resume ? *resume : p;
    return labels;
  }

private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// Splits the top bit of the class off as the QU flag, so a class of 0x8001 reads as class 1 with
// unicast_response set.
std::optional<Question> read_question(Reader &r) {
  Question q;
  auto name = r.name();
  auto type = r.u16();
  auto qclass = r.u16();
  if (!name || !type || !qclass)
    return std::nullopt;
  q.name = std::move(*name);
  q.type = *type;
  q.unicast_response = (*qclass & class_top_bit) != 0;
  q.qclass = *qclass & ~class_top_bit;
  return q;
}

// end is the absolute offset where the rdata stops. A name inside rdata may follow pointers to
// earlier parts of the packet, but the reader's own position must not pass end.
std::optional<Rdata> read_rdata(Reader &r, std::uint16_t type, std::size_t end) {
  auto name_in_rdata = [&]() -> std::optional<Name> {
    auto n = r.name();
    if (!n || r.pos() > end)
      return std::nullopt;
    return n;
  };
  switch (type) {
  case type_ptr: {
    auto n = name_in_rdata();
    if (!n)
      return std::nullopt;
    return Ptr{std::move(*n)};
  }
  case type_srv: {
    Srv s;
    auto pr = r.u16(), we = r.u16(), po = r.u16();
    if (!pr || !we || !po || r.pos() > end)
      return std::nullopt;
    auto n = name_in_rdata();
    if (!n)
      return std::nullopt;
    s.priority = *pr;
    s.weight = *we;
    s.port = *po;
    s.target = std::move(*n);
    return s;
  }
  case type_txt: {
    Txt t;
    // TXT rdata is a run of length-prefixed strings up to end: 03 'a' '=' 'b' gives "a=b", and a
    // zero rdlength gives no strings.
    while (r.pos() < end) {
      auto len = r.u8();
      if (!len || end - r.pos() < *len)
        return std::nullopt;
      auto s = r.bytes(*len);
      if (!s)
        return std::nullopt;
      t.strings.push_back(std::move(*s));
    }
    return t;
  }
  case type_a:
  case type_aaaa: {
    std::size_t n = type == type_a ? 4 : 16;
    if (end - r.pos() != n)
      return std::nullopt;
    auto s = r.bytes(n);
    if (!s)
      return std::nullopt;
    // The length was checked above; copying the array's own size lets the
    // compiler see that too.
    if (type == type_a) {
      struct A a;
      std::memcpy(a.bytes.data(), s->data(), a.bytes.size());
      return a;
    }
    Aaaa a;
    std::memcpy(a.bytes.data(), s->data(), a.bytes.size());
    return a;
  }
  default: {
    auto s = r.bytes(end - r.pos());
    if (!s)
      return std::nullopt;
    return Other{std::move(*s)};
  }
  }
}

std::optional<Record> read_record(Reader &r) {
  Record rec;
  auto name = r.name();
  auto type = r.u16();
  auto rclass = r.u16();
  auto ttl = r.u32();
  auto rdlength = r.u16();
  if (!name || !type || !rclass || !ttl || !rdlength)
    return std::nullopt;
  std::size_t start = r.pos();
  std::size_t end = start + *rdlength;
  // The rdata must lie inside the packet before any of it is decoded.
  Reader probe = r;
  if (!probe.bytes(*rdlength))
    return std::nullopt;
  auto data = read_rdata(r, *type, end);
  // The decoded rdata must stop exactly at end: a PTR whose name ends one byte short of rdlength
  // rejects the record.
  if (!data || r.pos() != end)
    return std::nullopt;
  rec.name = std::move(*name);
  rec.type = *type;
  rec.cache_flush = (*rclass & class_top_bit) != 0;
  rec.rclass = *rclass & ~class_top_bit;
  rec.ttl = *ttl;
  rec.data = std::move(*data);
  return rec;
}

// Writes a message; remembers where each name suffix was written for compression.
class Writer {
public:
  std::vector<std::uint8_t> out;

  void u8(std::uint8_t v) { out.push_back(v); }
  void u16(std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v >> 16));
    u16(static_cast<std::uint16_t>(v));
  }
  void bytes(std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

  bool name(const Name &n) {
    // Every label and the total length are checked before any byte is written, so a rejected name
    // leaves out unchanged.
    std::size_t wire = 1;
    for (const auto &l : n) {
      if (l.empty() || l.size() > max_label)
        return false;
      wire += l.size() + 1;
    }
    if (wire > max_name_wire)
      return false;
    // Suffixes are tried longest first; the first one already written becomes a two-byte pointer
    // that ends the name. With a._ipp._tcp.local written at offset 12, its suffixes sit at 12, 14,
    // 19 and 24, so b._ipp._tcp.local later comes out as 01 'b' C0 0E.
    for (std::size_t i = 0; i < n.size(); ++i) {
      Name suffix(n.begin() + static_cast<std::ptrdiff_t>(i), n.end());
      // Exact bytes: a pointer to a suffix that differs only in case would
      // change the name that is read back.
      auto known = std::find_if(suffixes_.begin(), suffixes_.end(),
                                [&](const auto &s) { return s.first == suffix; });
      if (known != suffixes_.end()) {
        u16(static_cast<std::uint16_t>(0xC000 | known->second));
        return true;
      }
      // Only offsets below 0x3FFF are remembered, so every pointer's offset fits in its 14 bits.
      if (out.size() < 0x3FFF)
        suffixes_.emplace_back(std::move(suffix), static_cast<std::uint16_t>(out.size()));
      u8(static_cast<std::uint8_t>(n[i].size()));
      bytes(n[i]);
    }
    u8(0);
    return true;
  }

private:
  std::vector<std::pair<Name, std::uint16_t>> suffixes_;
};

// Appends the rdata in wire form; names inside PTR and SRV use the message's compression table. A
// false return can leave some bytes appended, which write discards by failing.
bool write_rdata(Writer &w, const Rdata &data) {
  struct Visit {
    Writer &w;
    bool operator()(const Other &o) const {
      w.bytes(o.rdata);
      return true;
    }
    bool operator()(const Ptr &p) const { return w.name(p.target); }
    bool operator()(const Srv &s) const {
      w.u16(s.priority);
      w.u16(s.weight);
      w.u16(s.port);
      return w.name(s.target);
    }
    bool operator()(const Txt &t) const {
      for (const auto &s : t.strings) {
        // A TXT string's length goes in one byte, so a longer string cannot be written.
        if (s.size() > 255)
          return false;
        w.u8(static_cast<std::uint8_t>(s.size()));
        w.bytes(s);
      }
      return true;
    }
    bool operator()(const A &a) const {
      w.out.insert(w.out.end(), a.bytes.begin(), a.bytes.end());
      return true;
    }
    bool operator()(const Aaaa &a) const {
      w.out.insert(w.out.end(), a.bytes.begin(), a.bytes.end());
      return true;
    }
  };
  return std::visit(Visit{w}, data);
}

// Different alternatives never match; names compare without case, while TXT strings and raw bytes
// compare exactly.
bool same_rdata(const Rdata &a, const Rdata &b) {
  if (a.index() != b.index())
    return false;
  if (auto *p = std::get_if<Ptr>(&a))
    return same_name(p->target, std::get<Ptr>(b).target);
  if (auto *s = std::get_if<Srv>(&a)) {
    const auto &t = std::get<Srv>(b);
    return s->priority == t.priority && s->weight == t.weight && s->port == t.port &&
           same_name(s->target, t.target);
  }
  if (auto *t = std::get_if<Txt>(&a))
    return t->strings == std::get<Txt>(b).strings;
  if (auto *x = std::get_if<A>(&a))
    return x->bytes == std::get<A>(b).bytes;
  if (auto *x = std::get_if<Aaaa>(&a))
    return x->bytes == std::get<Aaaa>(b).bytes;
  return std::get<Other>(a).rdata == std::get<Other>(b).rdata;
}

} // namespace

// Each label is followed by a dot, so {"_ipp","local"} gives "_ipp.local." and an empty name gives
// an empty string.
std::string name_text(const Name &name) {
  std::string s;
  for (const auto &l : name) {
    s += l;
    s += '.';
  }
  return s;
}

Result<Name> name_from_text(std::string_view text) {
  // Only one trailing dot is removed: "a.b.." becomes "a.b." and then fails on its empty last
  // label.
  if (text.ends_with('.'))
    text.remove_suffix(1);
  Name n;
  // The n.empty() half makes an empty text, or a lone dot, go round once and fail on its empty
  // label instead of giving an empty name.
  while (!text.empty() || n.empty()) {
    auto dot = text.find('.');
    auto label = text.substr(0, dot);
    if (label.empty() || label.size() > max_label)
      return fail("invalid DNS name");
    n.emplace_back(label);
    if (dot == std::string_view::npos)
      break;
    text.remove_prefix(dot + 1);
    if (text.empty())
      return fail("invalid DNS name");
  }
  return n;
}

bool same_name(const Name &a, const Name &b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_label);
}

// TTL and the cache-flush flag take no part, so a record re-announced with a new TTL compares
// equal.
bool same_record(const Record &a, const Record &b) {
  return a.type == b.type && a.rclass == b.rclass && same_name(a.name, b.name) &&
         same_rdata(a.data, b.data);
}

Result<Message> parse(std::span<const std::uint8_t> packet) {
  Reader r(packet);
  Message m;
  auto id = r.u16(), flags = r.u16(), qd = r.u16(), an = r.u16(), ns = r.u16(), ar = r.u16();
  if (!id || !flags || !qd || !an || !ns || !ar)
    return fail("short DNS header");
  m.id = *id;
  m.flags = *flags;
  // Each count is bounded by the packet itself: every entry consumes bytes.
  for (unsigned i = 0; i < *qd; ++i) {
    auto q = read_question(r);
    if (!q)
      return fail("malformed DNS question");
    m.questions.push_back(std::move(*q));
  }
  std::pair<std::vector<Record> *, std::uint16_t> sections[] = {
      {&m.answers, *an}, {&m.authority, *ns}, {&m.additional, *ar}};
  // Records fill answers, authority and additional in that order; bytes after the last counted
  // entry are not read.
  for (auto [list, count] : sections) {
    for (unsigned i = 0; i < count; ++i) {
      auto rec = read_record(r);
      if (!rec)
        return fail("malformed DNS record");
      list->push_back(std::move(*rec));
    }
  }
  return m;
}

Result<std::vector<std::uint8_t>> write(const Message &m) {
  Writer w;
  w.u16(m.id);
  w.u16(m.flags);
  for (std::size_t n :
       {m.questions.size(), m.answers.size(), m.authority.size(), m.additional.size()}) {
    if (n > 0xFFFF)
      return fail("too many DNS entries");
    w.u16(static_cast<std::uint16_t>(n));
  }
  for (const auto &q : m.questions) {
    if (!w.name(q.name))
      return fail("invalid DNS name");
    w.u16(q.type);
    w.u16(static_cast<std::uint16_t>(q.qclass | (q.unicast_response ? class_top_bit : 0)));
  }
  for (const auto *list : {&m.answers, &m.authority, &m.additional}) {
    for (const auto &rec : *list) {
      if (!w.name(rec.name))
        return fail("invalid DNS name");
      w.u16(rec.type);
      w.u16(static_cast<std::uint16_t>(rec.rclass | (rec.cache_flush ? class_top_bit : 0)));
      w.u32(rec.ttl);
      // The length is written as 0 and patched once the rdata is out, since compression decides
      // how long a name gets. An SRV whose target becomes one pointer takes 6 + 2 = 8 bytes, so 00
      // 08 is written back.
      std::size_t len_at = w.out.size();
      w.u16(0);
      if (!write_rdata(w, rec.data))
        return fail("invalid DNS record data");
      std::size_t len = w.out.size() - len_at - 2;
      if (len > 0xFFFF)
        return fail("DNS record data too long");
      w.out[len_at] = static_cast<std::uint8_t>(len >> 8);
      w.out[len_at + 1] = static_cast<std::uint8_t>(len);
    }
  }
  return std::move(w.out);
}

} // namespace tolvi::mdns::dns
