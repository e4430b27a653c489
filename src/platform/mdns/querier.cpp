/*
 * Implements the browser's protocol state: a cache of received PTR, SRV, TXT, A and AAAA records,
 * kept in order of receipt and indexed by name and type in `groups_`, plus one list of instances
 * per browse that move from `resolving` to `delivered`. `handle` reads a message in three passes
 * (PTR, then SRV and TXT, then addresses), so each pass makes the next one's records wanted. It
 * then offers every instance whose name or host was touched to `deliver_one`, which resolves it
 * from the cache and queues events. `by_host_` maps a host key back to the instances using that
 * host, and `settling_` holds instances waiting for an IPv4 answer, which `tick` rechecks.
 * `take_query` and `next_due` drive the query backoff from the same state.
 */
#include "platform/mdns/querier.h"

#include "base/utf8.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace tolvi::mdns {

namespace {

using namespace std::chrono_literals;

constexpr auto browse_max_interval = 60s;
constexpr auto resolve_first_delay = 200ms;
constexpr auto resolve_max_interval = 16s;
// An instance that is complete but has only IPv6 addresses waits this long for an A record before
// it is delivered anyway.
constexpr auto ipv4_settle = 250ms;
// Known answers with more than half their lifetime left suppress repeats.
constexpr std::size_t max_known_answers = 64;

// Starts at 1 s from a zero or sub-second interval, then doubles up to `cap`: 0 → 1 s → 2 s … → 32
// s → 60 s for browses, and 8 s → 16 s, staying at 16 s, for instances.
std::chrono::milliseconds next_interval(std::chrono::milliseconds current,
                                        std::chrono::milliseconds cap) {
  if (current < 1s)
    return 1s;
  return std::min<std::chrono::milliseconds>(current * 2, cap);
}

// Splits each string at its first '=', keeping record order: "a=b=c" gives key "a" with value
// "b=c", and "flag" gives key "flag" with no value.
std::vector<TxtProperty> txt_properties(const dns::Txt &txt) {
  std::vector<TxtProperty> props;
  for (const auto &s : txt.strings) {
    auto eq = s.find('=');
    // An empty string or one without a key carries nothing (RFC 6763 6.4).
    if (s.empty() || eq == 0)
      continue;
    if (eq == std::string::npos)
      props.push_back({s, std::nullopt});
    else
      props.push_back({s.substr(0, eq), s.substr(eq + 1)});
  }
  return props;
}

// Names compare without regard to ASCII case; this is a name in one string
// that compares the same way, for hashing.
std::string name_key(const dns::Name &name) {
  // Only A–Z are lowered and every other byte is kept. Each label ends in '\0', so the labels
  // "ab","c" and "a","bc" give different keys.
  std::string key;
  for (const auto &label : name) {
    for (char c : label)
      key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    key += '\0';
  }
  return key;
}

// The records of one name and type are kept together (a PTR's also by its
// target, since one type names many instances).
std::string group_key(const std::string &name_key, std::uint16_t type) {
  // The name key, a 0x01 separator, then the type's high and low bytes; type 0x0021 appends 0x00
  // 0x21.
  std::string key = name_key;
  key += '\x01';
  key += static_cast<char>(type >> 8);
  key += static_cast<char>(type & 0xFF);
  return key;
}

// Only a PTR gets its target appended, so each PTR target is its own group. The per-group cap and
// cache-flush removal therefore act per target.
std::string group_key(const dns::Record &record, const std::string &name_key_of_record) {
  std::string key = group_key(name_key_of_record, record.type);
  if (const auto *p = std::get_if<dns::Ptr>(&record.data))
    key += name_key(p->target);
  return key;
}

} // namespace

// `interval` starts at zero, so the first `take_query` sends at once and schedules the next query
// 1 s later. Cached, unexpired PTRs are replayed through `note_ptr`, which skips other types, and
// their targets go to `deliver` so instances whose records are already cached resolve now.
std::size_t Querier::add_browse(dns::Name service_type, Time now) {
  BrowseState b;
  b.type_text = dns::name_text(service_type);
  b.type = std::move(service_type);
  b.next_query = now;
  browses_.push_back(std::move(b));
  // `browses_` is only appended to, and stopped browses stay, so this index keeps naming the
  // browse.
  std::size_t index = browses_.size() - 1;
  events_.push_back({index, SearchStarted{browses_[index].type_text}});
  std::set<std::string> touched;
  for (const auto &c : cache_) {
    if (c.expires <= now || c.record.type != dns::type_ptr)
      continue;
    note_ptr(index, c.record, now);
    touched.insert(name_key(std::get<dns::Ptr>(c.record.data).target));
  }
  deliver(index, now, touched);
  return index;
}

// Null when no record with that key is cached.
const std::vector<Querier::Cache::iterator> *Querier::group(const std::string &key) const {
  auto it = groups_.find(key);
  return it == groups_.end() ? nullptr : &it->second;
}

// Every cache removal goes through here, so `groups_` never keeps an iterator to an erased node,
// and an empty group is dropped.
void Querier::erase(Cache::iterator it) {
  auto g = groups_.find(it->group);
  if (g != groups_.end()) {
    std::erase(g->second, it);
    if (g->second.empty())
      groups_.erase(g);
  }
  cache_.erase(it);
}

// A record an instance still resolving may need: its SRV and TXT, its host's addresses.
bool Querier::still_needed(const Cached &c) const {
  // SRV and TXT are needed while some browse has an undelivered instance of that name. A and AAAA
  // are needed while an undelivered instance uses that host, and any other type never is.
  if (c.record.type == dns::type_srv || c.record.type == dns::type_txt) {
    for (const auto &b : browses_) {
      auto it = b.by_key.find(c.name_key);
      if (it != b.by_key.end() && !it->second->delivered)
        return true;
    }
    return false;
  }
  if (c.record.type != dns::type_a && c.record.type != dns::type_aaaa)
    return false;
  auto users = by_host_.find(c.name_key);
  if (users == by_host_.end())
    return false;
  for (const auto &[b, key] : users->second) {
    auto it = browses_[b].by_key.find(key);
    if (it != browses_[b].by_key.end() && !it->second->delivered)
      return true;
  }
  return false;
}

// The oldest record no resolving instance needs goes; records it passes over
// go to the back, so the next search does not pass them again.
void Querier::make_room(Time now) {
  // Looks at most `size()` entries from the front. Needed ones are rotated to the back, so after a
  // full pass the list is back in its first order and the oldest entry is erased anyway, and the
  // caller always gains a slot.
  for (std::size_t n = cache_.size(); n > 0; --n) {
    auto it = cache_.begin();
    if (it->expires <= now || !still_needed(*it)) {
      erase(it);
      return;
    }
    cache_.splice(cache_.end(), cache_, it);
  }
  erase(cache_.begin());
}

// A TTL 0 goodbye only removes the identical record. Otherwise a cache-flush record removes
// same-class group entries more than 1 s old: A records announced 0.5 s apart both stay, while a
// flush 3 s later clears both before the new one is stored.
void Querier::store(const dns::Record &record, Time now) {
  std::string nkey = name_key(record.name);
  std::string gkey = group_key(record, nkey);
  if (const auto *g = group(gkey)) {
    std::vector<Cache::iterator> gone;
    for (auto it : *g) {
      if (record.ttl == 0
              ? dns::same_record(it->record, record)
              : record.cache_flush && it->record.rclass == record.rclass && it->received + 1s < now)
        gone.push_back(it);
    }
    // A cache-flush answer replaces the host's earlier ones of the same name
    // and type (those of the last second stay: the same announcement).
    for (auto it : gone)
      erase(it);
  }
  if (record.ttl == 0)
    return;
  auto expires = now + std::chrono::seconds(record.ttl);
  if (const auto *g = group(gkey)) {
    for (auto it : *g) {
      // A repeat refreshes its lifetime and moves to the back, keeping `cache_` ordered by time
      // received.
      if (dns::same_record(it->record, record)) {
        it->record.ttl = record.ttl;
        it->received = now;
        it->expires = expires;
        cache_.splice(cache_.end(), cache_, it);
        return;
      }
    }
    // A full group loses its oldest-received entry.
    if (g->size() >= max_per_name_and_type)
      erase(*std::min_element(g->begin(), g->end(),
                              [](auto x, auto y) { return x->received < y->received; }));
  }
  if (cache_.size() >= max_cached)
    make_room(now);
  // `groups_` stores a list iterator, which stays valid across splices and other erasures.
  cache_.push_back({record, std::move(nkey), gkey, now, expires});
  groups_[gkey].push_back(std::prev(cache_.end()));
}

// Keeps `by_host_` in step with `inst.host_key`: the old reference is dropped, and an empty list
// goes with it, before the new one is added. The early return avoids adding the same reference
// twice. An empty key means the instance has no host.
void Querier::set_host(std::size_t b, Instance &inst, std::string host_key) {
  if (inst.host_key == host_key)
    return;
  InstanceRef ref{b, inst.key};
  if (!inst.host_key.empty()) {
    auto users = by_host_.find(inst.host_key);
    if (users != by_host_.end()) {
      std::erase(users->second, ref);
      if (users->second.empty())
        by_host_.erase(users);
    }
  }
  inst.host_key = std::move(host_key);
  if (!inst.host_key.empty())
    by_host_[inst.host_key].push_back(std::move(ref));
}

// Without an unexpired SRV the host is cleared, so that host's addresses stop being wanted.
void Querier::follow_host(std::size_t b, Instance &inst, Time now) {
  const auto *srv = latest(inst.name, dns::type_srv, now);
  set_host(b, inst, srv ? name_key(std::get<dns::Srv>(srv->data).target) : "");
}

// The `by_host_` and `settling_` entries are removed while `it->key` is still readable, then the
// node is erased from whichever list holds it.
void Querier::erase_instance(std::size_t b, Instances::iterator it) {
  auto &browse = browses_[b];
  set_host(b, *it, {});
  settling_.erase({b, it->key});
  browse.by_key.erase(it->key);
  (it->delivered ? browse.delivered : browse.resolving).erase(it);
}

// Stopped browses and PTRs for other types are ignored.
void Querier::note_ptr(std::size_t b, const dns::Record &ptr, Time now) {
  auto &browse = browses_[b];
  if (browse.stopped || !dns::same_name(ptr.name, browse.type))
    return;
  const auto *target = std::get_if<dns::Ptr>(&ptr.data);
  if (!target)
    return;
  std::string key = name_key(target->target);
  auto found = browse.by_key.find(key);
  // A goodbye for an unknown instance does nothing.
  if (ptr.ttl == 0) {
    if (found != browse.by_key.end()) {
      events_.push_back({b, ServiceRemoved{browse.type_text, dns::name_text(found->second->name)}});
      erase_instance(b, found->second);
    }
    return;
  }
  // A repeated PTR moves the instance to the back of its list, so the front is the one heard of
  // least lately and is the first evicted.
  if (found != browse.by_key.end()) {
    auto it = found->second;
    auto &list = it->delivered ? browse.delivered : browse.resolving;
    list.splice(list.end(), list, it);
    return;
  }
  // What was delivered already makes room first: the page has it, and an
  // instance still resolving would otherwise lose the records on their way.
  if (browse.by_key.size() >= max_instances)
    erase_instance(b,
                   browse.delivered.empty() ? browse.resolving.begin() : browse.delivered.begin());
  Instance inst;
  inst.name = target->target;
  inst.key = key;
  // The first direct query waits 200 ms, so the rest of an announcement can arrive first.
  inst.next_query = now + resolve_first_delay;
  events_.push_back({b, ServiceFound{browse.type_text, dns::name_text(inst.name)}});
  browse.resolving.push_back(std::move(inst));
  browse.by_key.emplace(std::move(key), std::prev(browse.resolving.end()));
}

// Any browse counts, stopped or not.
bool Querier::wanted(const dns::Record &record) const {
  if (record.ttl == 0)
    return true; // a goodbye only ever removes
  return std::any_of(browses_.begin(), browses_.end(),
                     [&](const BrowseState &b) { return dns::same_name(b.type, record.name); });
}

void Querier::handle(const dns::Message &message, Time now) {
  if (!message.is_response())
    return;
  // Only what a browse can use is kept: the link carries every host's answers.
  // A PTR makes its instance's SRV and TXT wanted, an SRV its host's addresses,
  // so the records of one message are taken in that order.
  auto each = [&](auto &&fn) {
    // Records skipped by type also count, so all three passes see the same first 128 records of
    // answers plus additional.
    std::size_t seen = 0;
    for (const auto *list : {&message.answers, &message.additional})
      for (const auto &r : *list)
        if (seen++ < max_records_per_message)
          fn(r);
  };
  std::set<std::string> touched;
  each([&](const dns::Record &r) {
    if (r.type != dns::type_ptr || !wanted(r))
      return;
    store(r, now);
    // After a goodbye the instance is already erased, so `deliver` finds nothing under this key.
    if (const auto *target = std::get_if<dns::Ptr>(&r.data))
      touched.insert(name_key(target->target));
    for (std::size_t b = 0; b < browses_.size(); ++b)
      note_ptr(b, r, now);
  });
  each([&](const dns::Record &r) {
    if (r.type != dns::type_srv && r.type != dns::type_txt)
      return;
    std::string key = name_key(r.name);
    bool known = std::any_of(browses_.begin(), browses_.end(),
                             [&](const BrowseState &b) { return b.by_key.contains(key); });
    // A goodbye is stored even for unknown names, since `store` only removes on TTL 0.
    if (r.ttl != 0 && !known)
      return;
    store(r, now);
    // Its host's addresses are wanted from now on, in this message too.
    for (std::size_t b = 0; b < browses_.size() && r.type == dns::type_srv; ++b) {
      auto it = browses_[b].by_key.find(key);
      if (it == browses_[b].by_key.end())
        continue;
      // The host enters `by_host_` here, so the third pass keeps its addresses.
      follow_host(b, *it->second, now);
    }
    touched.insert(std::move(key));
  });
  each([&](const dns::Record &r) {
    if (r.type != dns::type_a && r.type != dns::type_aaaa)
      return;
    std::string key = name_key(r.name);
    if (r.ttl != 0 && !by_host_.contains(key))
      return;
    store(r, now);
    touched.insert(std::move(key));
  });
  if (touched.empty())
    return;
  for (std::size_t b = 0; b < browses_.size(); ++b)
    deliver(b, now, touched);
}

// Gathers this browse's instances named in `touched` or using a touched host. The set means each
// is offered once.
void Querier::deliver(std::size_t b, Time now, const std::set<std::string> &touched) {
  if (browses_[b].stopped)
    return;
  std::set<std::string> keys;
  for (const auto &t : touched) {
    if (browses_[b].by_key.contains(t))
      keys.insert(t);
    if (auto users = by_host_.find(t); users != by_host_.end())
      for (const auto &[ub, key] : users->second)
        if (ub == b)
          keys.insert(key);
  }
  for (const auto &key : keys)
    if (auto it = browses_[b].by_key.find(key); it != browses_[b].by_key.end())
      deliver_one(b, it->second, now);
}

// The host is refreshed first because the SRV may have changed. Example: complete at t=0 with only
// AAAA, so it waits. If an A arrives at t=120 ms it is delivered then; otherwise `tick` delivers
// it at t≥250 ms. After the first delivery, a later IPv6-only result is sent at once.
void Querier::deliver_one(std::size_t b, Instances::iterator it, Time now) {
  auto &inst = *it;
  follow_host(b, inst, now);
  auto resolved = resolve(inst.name, now);
  if (!resolved) {
    // The IPv4 wait starts afresh once it is complete again; a stale start
    // would also leave next_due() in the past.
    inst.v6_only_since.reset();
    settling_.erase({b, inst.key});
    return;
  }
  bool has_v4 = std::any_of(resolved->addresses.begin(), resolved->addresses.end(),
                            [](const IpAddress &a) { return a.is_v4(); });
  if (!inst.delivered && !has_v4) {
    if (!inst.v6_only_since) {
      inst.v6_only_since = now;
      settling_.insert({b, inst.key});
    }
    if (now < *inst.v6_only_since + ipv4_settle)
      return;
  }
  // An unchanged result queues nothing; the sorted address order lets a refresh compare equal.
  if (resolved == inst.delivered)
    return;
  bool first = !inst.delivered;
  inst.delivered = resolved;
  events_.push_back({b, ServiceResolved{std::move(*resolved)}});
  if (first) {
    settling_.erase({b, inst.key});
    auto &browse = browses_[b];
    browse.delivered.splice(browse.delivered.end(), browse.resolving, it);
  }
}

// Due references are collected first because `deliver_one` erases from `settling_`, which would
// break this loop.
void Querier::tick(Time now) {
  // Only an instance waiting out its IPv4 settle time changes with the clock.
  std::vector<InstanceRef> due;
  for (const auto &ref : settling_) {
    auto it = browses_[ref.first].by_key.find(ref.second);
    if (it != browses_[ref.first].by_key.end() && it->second->v6_only_since &&
        now >= *it->second->v6_only_since + ipv4_settle)
      due.push_back(ref);
  }
  for (const auto &[b, key] : due) {
    if (browses_[b].stopped)
      continue;
    if (auto it = browses_[b].by_key.find(key); it != browses_[b].by_key.end())
      deliver_one(b, it->second, now);
  }
}

// The newest unexpired record of that name and type; on equal receive times the later entry in the
// group wins.
const dns::Record *Querier::latest(const dns::Name &name, std::uint16_t type, Time now) const {
  const auto *g = group(group_key(name_key(name), type));
  if (!g)
    return nullptr;
  const Cached *best = nullptr;
  for (auto it : *g)
    if (it->expires > now && (!best || it->received >= best->received))
      best = &*it;
  return best ? &best->record : nullptr;
}

// Needs an unexpired SRV and TXT from `latest` and at least one unexpired address of the SRV
// target; otherwise nothing.
std::optional<ResolvedService> Querier::resolve(const dns::Name &instance, Time now) const {
  const auto *srv = latest(instance, dns::type_srv, now);
  const auto *txt = latest(instance, dns::type_txt, now);
  if (!srv || !txt)
    return std::nullopt;
  const auto &s = std::get<dns::Srv>(srv->data);
  ResolvedService r;
  // Labels are raw bytes; the names go on as text, so they must be UTF-8.
  r.fullname = utf8_lossy(dns::name_text(instance));
  r.host = utf8_lossy(dns::name_text(s.target));
  r.port = s.port;
  r.txt = txt_properties(std::get<dns::Txt>(txt->data));
  std::string host = name_key(s.target);
  for (auto type : {dns::type_a, dns::type_aaaa}) {
    const auto *g = group(group_key(host, type));
    for (std::size_t i = 0; g && i < g->size(); ++i) {
      const auto &c = *(*g)[i];
      if (c.expires <= now)
        continue;
      IpAddress addr;
      if (const auto *a = std::get_if<dns::A>(&c.record.data))
        addr = IpAddress::v4_from(a->bytes);
      else if (const auto *a6 = std::get_if<dns::Aaaa>(&c.record.data))
        addr = IpAddress::v6_from(a6->bytes);
      else
        continue;
      if (std::find(r.addresses.begin(), r.addresses.end(), addr) == r.addresses.end())
        r.addresses.push_back(addr);
    }
  }
  if (r.addresses.empty())
    return std::nullopt;
  // A stable order (IPv4 first), so a refreshed record is not taken for a change.
  std::sort(r.addresses.begin(), r.addresses.end(), [](const IpAddress &x, const IpAddress &y) {
    // `false` sorts before `true`, so IPv4 addresses come first, then byte order.
    return std::tie(x.v6, x.bytes) < std::tie(y.v6, y.bytes);
  });
  return r;
}

// Gathers all due work into one message. A due browse asks for its PTRs and lists as known answers
// cached PTRs with more than half their TTL left, sent with the remaining seconds. Example: TTL
// 4500 with 3000 s left is sent with 3000, while at 2000 s left (4000 ≤ 4500) it is omitted.
std::optional<dns::Message> Querier::take_query(Time now) {
  dns::Message q;
  for (auto &b : browses_) {
    if (b.stopped)
      continue;
    if (b.next_query <= now) {
      q.questions.push_back({b.type, dns::type_ptr});
      for (const auto &c : cache_) {
        // `q.answers` is shared, so 64 is the cap across all browses in the message.
        if (q.answers.size() >= max_known_answers)
          break;
        if (c.record.type != dns::type_ptr || !dns::same_name(c.record.name, b.type))
          continue;
        auto left = std::chrono::duration_cast<std::chrono::seconds>(c.expires - now);
        if (left.count() * 2 > static_cast<long long>(c.record.ttl)) {
          dns::Record known = c.record;
          known.cache_flush = false;
          known.ttl = static_cast<std::uint32_t>(left.count());
          q.answers.push_back(std::move(known));
        }
      }
      b.interval = next_interval(b.interval, browse_max_interval);
      b.next_query = now + b.interval;
    }
    // Delivered instances are asked for again once their records expire; an instance that still
    // resolves keeps its schedule unchanged.
    for (auto *list : {&b.resolving, &b.delivered})
      for (auto &inst : *list) {
        if (inst.next_query > now || resolve(inst.name, now))
          continue;
        const auto *srv = latest(inst.name, dns::type_srv, now);
        if (!srv)
          q.questions.push_back({inst.name, dns::type_srv});
        if (!latest(inst.name, dns::type_txt, now))
          q.questions.push_back({inst.name, dns::type_txt});
        // A and AAAA are asked only once the SRV names a host.
        if (srv) {
          const auto &target = std::get<dns::Srv>(srv->data).target;
          q.questions.push_back({target, dns::type_a});
          q.questions.push_back({target, dns::type_aaaa});
        }
        inst.interval = next_interval(inst.interval, resolve_max_interval);
        inst.next_query = now + inst.interval;
      }
  }
  // The same name can be due for two browses at once; ask once.
  std::vector<dns::Question> unique;
  for (auto &question : q.questions) {
    if (std::none_of(unique.begin(), unique.end(), [&](const dns::Question &u) {
          return u.type == question.type && dns::same_name(u.name, question.name);
        }))
      unique.push_back(std::move(question));
  }
  q.questions = std::move(unique);
  if (q.questions.empty())
    return std::nullopt;
  return q;
}

// For a settling instance the settle deadline replaces `next_query`. Stopped browses count for
// nothing, and `Time::max()` comes back when no browse is active.
Querier::Time Querier::next_due() const {
  Time due = Time::max();
  for (const auto &b : browses_) {
    if (b.stopped)
      continue;
    due = std::min(due, b.next_query);
    for (const auto &inst : b.resolving) {
      due = std::min(due, inst.v6_only_since ? *inst.v6_only_since + ipv4_settle : inst.next_query);
    }
  }
  return due;
}

// Each browse gets SearchStopped once; its state remains, but `note_ptr`, `deliver`, `take_query`
// and `next_due` skip it.
void Querier::stop_all() {
  for (std::size_t b = 0; b < browses_.size(); ++b) {
    if (!browses_[b].stopped) {
      browses_[b].stopped = true;
      events_.push_back({b, SearchStopped{browses_[b].type_text}});
    }
  }
}

// Hands back the queued events and leaves the queue empty.
std::vector<Querier::Output> Querier::take_events() { return std::exchange(events_, {}); }

} // namespace tolvi::mdns
