// The browser's protocol logic, without sockets or threads: which queries go
// out when, what the answers mean for each browse, and the events that follow.
// The service thread (mdns.cpp) feeds it received messages and the clock and
// sends what it asks for; tests drive it the same way.
//
// Query schedule: a browse asks for PTR records of its type at once, then
// after 1, 2, 4 ... seconds (at most 60 s apart), listing the instances it
// already knows as known answers (RFC 6762 7.1). An instance whose SRV, TXT or
// addresses are missing after its PTR arrived is asked for directly (SRV and TXT
// of the instance, A and AAAA of its host) 200 ms later, then after 1, 2, 4 ...
// seconds (at most 16 s apart) until it is complete. A service is delivered as
// resolved once it has SRV, TXT and an IPv4 address, or IPv6 addresses only for
// 250 ms (answers over IPv6 often carry no A record, and the IPv4 answer is
// usually a moment behind); and again whenever one of them changes.
#pragma once

#include "platform/mdns/dns_message.h"
#include "platform/mdns/mdns.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace tolvi::mdns {

class Querier {
public:
  using Clock = std::chrono::steady_clock;
  using Time = Clock::time_point;

  struct Output {
    std::size_t browse; // the index add_browse returned
    Event event;
  };

  // Starts a browse (its SearchStarted event and first query are due at once);
  // answers already in the cache count for it immediately.
  std::size_t add_browse(dns::Name service_type, Time now);
  // Takes in one received message; queries from other hosts are ignored.
  void handle(const dns::Message &message, Time now);
  // Lets time pass: delivers services whose IPv4 wait is over.
  void tick(Time now);
  // The query due at `now`, if any, and advances the schedules.
  std::optional<dns::Message> take_query(Time now);
  // When take_query next has something; Time::max() when nothing is pending.
  Time next_due() const;
  // Ends every browse with SearchStopped.
  void stop_all();
  // The events produced since the last call, in order.
  std::vector<Output> take_events();

  // Beyond these counts the oldest record and the instance heard of least
  // lately make room, so a flood of answers neither grows memory without bound
  // nor locks out a scanner that keeps announcing itself.
  static constexpr std::size_t max_cached = 1024;
  static constexpr std::size_t max_instances = 256;
  // Records of one message looked at; the rest are not (a full 9000-byte
  // packet of small records would otherwise cost the thread hundreds of
  // cache searches).
  static constexpr std::size_t max_records_per_message = 128;

private:
  struct Instance {
    dns::Name name;
    std::string key;      // name_key of the name
    std::string host_key; // name_key of its SRV target, once known
    Time last_heard;
    std::optional<ResolvedService> delivered;
    std::optional<Time> v6_only_since; // complete but without an IPv4 address
    Time next_query;
    std::chrono::milliseconds interval{0};
  };
  struct BrowseState {
    dns::Name type;
    std::string type_text;
    Time next_query;
    std::chrono::milliseconds interval{0};
    std::vector<Instance> instances;
    bool stopped = false;
  };
  struct Cached {
    dns::Record record;
    Time received;
    Time expires;
  };

  // Whether a received PTR record matters to some browse (and so is cached).
  bool wanted(const dns::Record &record, Time now) const;
  void store(const dns::Record &record, Time now);
  void note_ptr(std::size_t b, const dns::Record &ptr, Time now);
  // Delivers each instance of browse `b` that is complete and changed, of
  // those whose records `touched` names (all when it is null).
  void deliver(std::size_t b, Time now, const std::unordered_set<std::string> *touched);
  std::optional<ResolvedService> resolve(const dns::Name &instance, Time now) const;
  const dns::Record *latest(const dns::Name &name, std::uint16_t type, Time now) const;

  std::vector<BrowseState> browses_;
  std::vector<Cached> cache_;
  std::vector<Output> events_;
};

} // namespace tolvi::mdns
