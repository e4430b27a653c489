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
#include <list>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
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

  // Beyond these counts room is made, first from what was already delivered
  // (oldest first), so a flood of answers neither grows memory without bound
  // nor pushes out a scanner whose records are still coming in.
  static constexpr std::size_t max_cached = 1024;
  static constexpr std::size_t max_instances = 256;
  // Records kept of one name and type (a host has a few addresses; a flood
  // that changes them in every packet gets no more room).
  static constexpr std::size_t max_per_name_and_type = 16;
  // Records of one message looked at; the rest are not.
  static constexpr std::size_t max_records_per_message = 128;

private:
  struct Instance {
    dns::Name name;
    std::string key;      // name_key of the name
    std::string host_key; // name_key of its SRV target, once known
    std::optional<ResolvedService> delivered;
    std::optional<Time> v6_only_since; // complete but without an IPv4 address
    Time next_query;
    std::chrono::milliseconds interval{0};
  };
  using Instances = std::list<Instance>;
  struct BrowseState {
    dns::Name type;
    std::string type_text;
    Time next_query;
    std::chrono::milliseconds interval{0};
    // Each heard of least lately first; an instance moves to `delivered` once it is.
    Instances resolving, delivered;
    std::unordered_map<std::string, Instances::iterator> by_key;
    bool stopped = false;
  };
  struct Cached {
    dns::Record record;
    std::string name_key;
    std::string group; // name, type (and a PTR's target): see group_key
    Time received;
    Time expires;
  };
  using Cache = std::list<Cached>;                         // oldest received first
  using InstanceRef = std::pair<std::size_t, std::string>; // browse, instance key

  // Whether a received PTR record matters to some browse (and so is cached).
  bool wanted(const dns::Record &record) const;
  void store(const dns::Record &record, Time now);
  void erase(Cache::iterator it);
  void make_room(Time now);
  bool still_needed(const Cached &c) const;
  void note_ptr(std::size_t b, const dns::Record &ptr, Time now);
  void erase_instance(std::size_t b, Instances::iterator it);
  void set_host(std::size_t b, Instance &inst, std::string host_key);
  // Sets the host its latest SRV names, whose addresses are then wanted.
  void follow_host(std::size_t b, Instance &inst, Time now);
  // Delivers each instance of browse `b` whose name or host is in `touched`.
  void deliver(std::size_t b, Time now, const std::set<std::string> &touched);
  void deliver_one(std::size_t b, Instances::iterator it, Time now);
  std::optional<ResolvedService> resolve(const dns::Name &instance, Time now) const;
  const dns::Record *latest(const dns::Name &name, std::uint16_t type, Time now) const;
  const std::vector<Cache::iterator> *group(const std::string &key) const;

  std::vector<BrowseState> browses_;
  Cache cache_;
  std::unordered_map<std::string, std::vector<Cache::iterator>> groups_;
  std::unordered_map<std::string, std::vector<InstanceRef>> by_host_;
  std::set<InstanceRef> settling_; // waiting out the IPv4 settle time
  std::vector<Output> events_;
};

} // namespace tolvi::mdns
