// An in-process multicast DNS service browser (DNS-SD over mDNS, RFC 6762/6763).
//
// A Service owns two UDP sockets joined to 224.0.0.251 and ff02::fb on port
// 5353 (a family that cannot be opened is left out) and a thread of its own
// that sends the queries, reads the answers and hands each browse's events to
// that browse's own queue. No system daemon is involved.
//
//   auto service = mdns::Service::start();            // Result<Service>
//   auto browse = service->browse("_uscan._tcp.local.");
//   while (...)
//     if (auto ev = browse->receive_for(150ms)) ...     // mdns::Event
//   (several browses: drain each with receive_for(0ms), then wait_for_event)
//   service->shutdown();                              // also done by ~Service
#pragma once

#include "base/result.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvi::mdns {

struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{}; // an IPv4 address in the first four

  static IpAddress v4_from(const std::array<std::uint8_t, 4> &b);
  static IpAddress v6_from(const std::array<std::uint8_t, 16> &b);
  bool is_v4() const { return !v6; }
  // Dotted decimal, or the RFC 5952 form (no zone index).
  std::string text() const;
  friend bool operator==(const IpAddress &, const IpAddress &) = default;
};

struct TxtProperty {
  std::string key;
  std::optional<std::string> value; // raw bytes; absent for a bare "key"
};

struct ResolvedService {
  std::string fullname;             // "Instance._uscan._tcp.local."
  std::string host;                 // the SRV target, "printer.local."
  std::vector<IpAddress> addresses; // no duplicates; IPv4 first, otherwise no promised order
  std::uint16_t port = 0;
  std::vector<TxtProperty> txt; // in record order

  // The first property whose key equals `key` without regard to ASCII case, as
  // text: empty when it has no value or its value is not valid UTF-8. Absent
  // when no property has the key.
  std::optional<std::string> txt_text(std::string_view key) const;
  friend bool operator==(const ResolvedService &, const ResolvedService &);
};

struct SearchStarted {
  std::string service_type;
};
struct ServiceFound {
  std::string service_type;
  std::string fullname;
};
struct ServiceResolved {
  ResolvedService service;
};
struct ServiceRemoved {
  std::string service_type;
  std::string fullname;
};
struct SearchStopped {
  std::string service_type;
};
using Event =
    std::variant<SearchStarted, ServiceFound, ServiceResolved, ServiceRemoved, SearchStopped>;

// One browse's event queue; it is closed when the service stops.
class EventQueue;
class EventBell;

class Browse {
public:
  explicit Browse(std::shared_ptr<EventQueue> queue) : queue_(std::move(queue)) {}
  // The next event, waiting at most `wait` for one; answers at once with
  // nothing when the queue is closed and empty.
  std::optional<Event> receive_for(std::chrono::milliseconds wait);

private:
  std::shared_ptr<EventQueue> queue_;
};

class Service {
public:
  // Opens the signal socket, the poller and the multicast sockets and starts
  // the service's thread. Fails with the operating system's text in the
  // house sentences ("failed to create signal_sock for daemon: ..." etc.).
  static Result<Service> start();

  // Starts browsing `service_type` (e.g. "_uscan._tcp.local."). Fails with
  // "try again" when the request queue is full, "sending on a closed channel"
  // after shutdown, or the signal socket's error sentence.
  Result<Browse> browse(std::string_view service_type);

  // For reading several browses: a mark taken before looking at their
  // queues, and a wait of at most `wait` until an event has been queued on
  // any browse of this service (or a queue closed) since that mark.
  std::uint64_t event_mark() const;
  void wait_for_event(std::uint64_t mark, std::chrono::milliseconds wait) const;

  // Asks the thread to stop: every browse gets SearchStopped and its queue is
  // closed. Does not wait and reports nothing.
  void shutdown();

  // Shuts down if not yet done and waits for the thread to end.
  ~Service();
  Service(Service &&) noexcept;
  Service &operator=(Service &&) noexcept;

  struct Impl;

private:
  explicit Service(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

} // namespace tolvi::mdns
