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
constexpr auto ipv4_settle = 250ms;
// Known answers with more than half their lifetime left suppress repeats.
constexpr std::size_t max_known_answers = 64;

std::chrono::milliseconds next_interval(std::chrono::milliseconds current,
                                        std::chrono::milliseconds cap) {
  if (current < 1s)
    return 1s;
  return std::min<std::chrono::milliseconds>(current * 2, cap);
}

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
  std::string key;
  for (const auto &label : name) {
    for (char c : label)
      key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    key += '\0';
  }
  return key;
}

} // namespace

std::size_t Querier::add_browse(dns::Name service_type, Time now) {
  BrowseState b;
  b.type_text = dns::name_text(service_type);
  b.type = std::move(service_type);
  b.next_query = now;
  browses_.push_back(std::move(b));
  std::size_t index = browses_.size() - 1;
  events_.push_back({index, SearchStarted{browses_[index].type_text}});
  for (std::size_t i = 0; i < cache_.size(); ++i) {
    if (cache_[i].expires > now && cache_[i].record.type == dns::type_ptr)
      note_ptr(index, dns::Record(cache_[i].record), now);
  }
  deliver(index, now, nullptr);
  return index;
}

void Querier::store(const dns::Record &record, Time now) {
  if (record.ttl == 0) {
    std::erase_if(cache_, [&](const Cached &c) { return dns::same_record(c.record, record); });
    return;
  }
  if (record.cache_flush) {
    // This answer replaces the host's earlier ones of the same name and type
    // (those of the last second stay: they belong to the same announcement).
    std::erase_if(cache_, [&](const Cached &c) {
      return c.record.type == record.type && c.record.rclass == record.rclass &&
             c.received + 1s < now && dns::same_name(c.record.name, record.name);
    });
  }
  auto expires = now + std::chrono::seconds(record.ttl);
  for (auto &c : cache_) {
    if (dns::same_record(c.record, record)) {
      c.record.ttl = record.ttl;
      c.received = now;
      c.expires = expires;
      return;
    }
  }
  if (cache_.size() >= max_cached)
    cache_.erase(
        std::min_element(cache_.begin(), cache_.end(),
                         [](const Cached &x, const Cached &y) { return x.received < y.received; }));
  cache_.push_back({record, now, expires});
}

void Querier::note_ptr(std::size_t b, const dns::Record &ptr, Time now) {
  auto &browse = browses_[b];
  if (browse.stopped || !dns::same_name(ptr.name, browse.type))
    return;
  const auto *target = std::get_if<dns::Ptr>(&ptr.data);
  if (!target)
    return;
  auto it = std::find_if(browse.instances.begin(), browse.instances.end(),
                         [&](const Instance &i) { return dns::same_name(i.name, target->target); });
  if (ptr.ttl == 0) {
    if (it != browse.instances.end()) {
      events_.push_back({b, ServiceRemoved{browse.type_text, dns::name_text(it->name)}});
      browse.instances.erase(it);
    }
    return;
  }
  if (it != browse.instances.end()) {
    it->last_heard = now;
    return;
  }
  if (browse.instances.size() >= max_instances)
    browse.instances.erase(std::min_element(
        browse.instances.begin(), browse.instances.end(),
        [](const Instance &x, const Instance &y) { return x.last_heard < y.last_heard; }));
  Instance inst;
  inst.name = target->target;
  inst.key = name_key(inst.name);
  inst.last_heard = now;
  inst.next_query = now + resolve_first_delay;
  events_.push_back({b, ServiceFound{browse.type_text, dns::name_text(inst.name)}});
  browse.instances.push_back(std::move(inst));
}

bool Querier::wanted(const dns::Record &record, Time) const {
  if (record.ttl == 0)
    return true; // a goodbye only ever removes
  return std::any_of(browses_.begin(), browses_.end(),
                     [&](const BrowseState &b) { return dns::same_name(b.type, record.name); });
}

void Querier::handle(const dns::Message &message, Time now) {
  if (!message.is_response())
    return;
  std::erase_if(cache_, [&](const Cached &c) { return c.expires <= now; });
  // Only what a browse can use is kept: the link carries every host's answers.
  // A PTR makes its instance's SRV and TXT wanted, an SRV its host's addresses,
  // so the records of one message are taken in that order.
  auto each = [&](auto &&fn) {
    std::size_t seen = 0;
    for (const auto *list : {&message.answers, &message.additional})
      for (const auto &r : *list)
        if (seen++ < max_records_per_message)
          fn(r);
  };
  std::unordered_set<std::string> touched;
  each([&](const dns::Record &r) {
    if (r.type != dns::type_ptr || !wanted(r, now))
      return;
    store(r, now);
    if (const auto *target = std::get_if<dns::Ptr>(&r.data))
      touched.insert(name_key(target->target));
    for (std::size_t b = 0; b < browses_.size(); ++b)
      note_ptr(b, r, now);
  });
  // What makes a record wanted, in one set each, so a record costs one look-up.
  std::unordered_set<std::string> instances, hosts;
  for (const auto &b : browses_)
    for (const auto &i : b.instances)
      instances.insert(i.key);
  each([&](const dns::Record &r) {
    if ((r.type == dns::type_srv || r.type == dns::type_txt) &&
        (r.ttl == 0 || instances.contains(name_key(r.name)))) {
      store(r, now);
      touched.insert(name_key(r.name));
    }
  });
  for (const auto &c : cache_)
    if (const auto *srv = std::get_if<dns::Srv>(&c.record.data); srv && c.expires > now)
      hosts.insert(name_key(srv->target));
  each([&](const dns::Record &r) {
    if ((r.type == dns::type_a || r.type == dns::type_aaaa) &&
        (r.ttl == 0 || hosts.contains(name_key(r.name)))) {
      store(r, now);
      touched.insert(name_key(r.name));
    }
  });
  if (touched.empty())
    return;
  for (std::size_t b = 0; b < browses_.size(); ++b)
    deliver(b, now, &touched);
}

void Querier::deliver(std::size_t b, Time now, const std::unordered_set<std::string> *touched) {
  if (browses_[b].stopped)
    return;
  for (auto &inst : browses_[b].instances) {
    if (touched && !touched->contains(inst.key) &&
        (inst.host_key.empty() || !touched->contains(inst.host_key)))
      continue;
    if (const auto *srv = latest(inst.name, dns::type_srv, now))
      inst.host_key = name_key(std::get<dns::Srv>(srv->data).target);
    auto resolved = resolve(inst.name, now);
    if (!resolved) {
      // The IPv4 wait starts afresh once it is complete again; a stale start
      // would also leave next_due() in the past.
      inst.v6_only_since.reset();
      continue;
    }
    bool has_v4 = std::any_of(resolved->addresses.begin(), resolved->addresses.end(),
                              [](const IpAddress &a) { return a.is_v4(); });
    if (!inst.delivered && !has_v4) {
      if (!inst.v6_only_since)
        inst.v6_only_since = now;
      if (now < *inst.v6_only_since + ipv4_settle)
        continue;
    }
    if (resolved != inst.delivered) {
      inst.delivered = resolved;
      events_.push_back({b, ServiceResolved{std::move(*resolved)}});
    }
  }
}

void Querier::tick(Time now) {
  // Only an instance waiting out its IPv4 settle time changes with the clock.
  std::unordered_set<std::string> waiting;
  for (const auto &b : browses_)
    for (const auto &inst : b.instances)
      if (inst.v6_only_since && !inst.delivered && now >= *inst.v6_only_since + ipv4_settle)
        waiting.insert(inst.key);
  if (waiting.empty())
    return;
  for (std::size_t b = 0; b < browses_.size(); ++b)
    deliver(b, now, &waiting);
}

const dns::Record *Querier::latest(const dns::Name &name, std::uint16_t type, Time now) const {
  const Cached *best = nullptr;
  for (const auto &c : cache_) {
    if (c.record.type == type && c.expires > now && dns::same_name(c.record.name, name) &&
        (!best || c.received >= best->received))
      best = &c;
  }
  return best ? &best->record : nullptr;
}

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
  for (const auto &c : cache_) {
    if (c.expires <= now || !dns::same_name(c.record.name, s.target))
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
  if (r.addresses.empty())
    return std::nullopt;
  // A stable order (IPv4 first), so a refreshed record is not taken for a change.
  std::sort(r.addresses.begin(), r.addresses.end(), [](const IpAddress &x, const IpAddress &y) {
    return std::tie(x.v6, x.bytes) < std::tie(y.v6, y.bytes);
  });
  return r;
}

std::optional<dns::Message> Querier::take_query(Time now) {
  dns::Message q;
  for (auto &b : browses_) {
    if (b.stopped)
      continue;
    if (b.next_query <= now) {
      q.questions.push_back({b.type, dns::type_ptr});
      for (const auto &c : cache_) {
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
    for (auto &inst : b.instances) {
      if (inst.next_query > now || resolve(inst.name, now))
        continue;
      const auto *srv = latest(inst.name, dns::type_srv, now);
      if (!srv)
        q.questions.push_back({inst.name, dns::type_srv});
      if (!latest(inst.name, dns::type_txt, now))
        q.questions.push_back({inst.name, dns::type_txt});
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

Querier::Time Querier::next_due() const {
  Time due = Time::max();
  for (const auto &b : browses_) {
    if (b.stopped)
      continue;
    due = std::min(due, b.next_query);
    for (const auto &inst : b.instances) {
      if (inst.delivered)
        continue;
      due = std::min(due, inst.v6_only_since ? *inst.v6_only_since + ipv4_settle : inst.next_query);
    }
  }
  return due;
}

void Querier::stop_all() {
  for (std::size_t b = 0; b < browses_.size(); ++b) {
    if (!browses_[b].stopped) {
      browses_[b].stopped = true;
      events_.push_back({b, SearchStopped{browses_[b].type_text}});
    }
  }
}

std::vector<Querier::Output> Querier::take_events() { return std::exchange(events_, {}); }

} // namespace tolvi::mdns
