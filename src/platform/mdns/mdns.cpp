/*
 * Runs mDNS browsing on one background thread. Service::start opens a loopback signal socket, an
 * epoll instance and one multicast socket per address family that can be opened, and hands them to
 * a Worker on its own thread. browse puts a Request into Shared under its mutex and sends a
 * datagram to the signal socket; the worker takes the requests, registers each with the Querier
 * and keeps the browse's EventQueue at the index the Querier returns. The worker loop sends
 * queries, waits in epoll, feeds parsed packets to the Querier and pushes its events to the
 * queues; shutdown sets stop and signals, after which the worker closes every queue.
 */
#include "platform/mdns/mdns.h"

#include "base/os_error.h"
#include "base/utf8.h"
#include "platform/mdns/event_queue.h"
#include "platform/mdns/querier.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace tolvi::mdns {

// --- addresses and TXT --------------------------------------------------------

IpAddress IpAddress::v4_from(const std::array<std::uint8_t, 4> &b) {
  // Fills the first four bytes of bytes with the IPv4 address.
  IpAddress a;
  std::copy(b.begin(), b.end(), a.bytes.begin());
  return a;
}

IpAddress IpAddress::v6_from(const std::array<std::uint8_t, 16> &b) {
  IpAddress a;
  a.v6 = true;
  a.bytes = b;
  return a;
}

std::string IpAddress::text() const {
  // Zero-filled so that a failed inet_ntop leaves an empty string; INET6_ADDRSTRLEN holds either
  // family's text.
  char buf[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof buf);
  return buf;
}

namespace {

// TXT keys compare without ASCII case, so "TxtVers" finds "txtvers".
bool same_key(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return fold(x) == fold(y); });
}

} // namespace

// The first property with a matching key decides: a key without a value, or with bytes that are
// not valid UTF-8, gives an empty string, and an absent key gives nullopt.
std::optional<std::string> ResolvedService::txt_text(std::string_view key) const {
  for (const auto &p : txt) {
    if (!same_key(p.key, key))
      continue;
    if (!p.value || !is_valid_utf8(*p.value))
      return std::string();
    return *p.value;
  }
  return std::nullopt;
}

// Unlike txt_text, TXT keys here compare exactly, and the properties must match in the same order.
bool operator==(const ResolvedService &a, const ResolvedService &b) {
  auto same_txt = [](const TxtProperty &x, const TxtProperty &y) {
    return x.key == y.key && x.value == y.value;
  };
  return a.fullname == b.fullname && a.host == b.host && a.port == b.port &&
         a.addresses == b.addresses &&
         std::equal(a.txt.begin(), a.txt.end(), b.txt.begin(), b.txt.end(), same_txt);
}

std::optional<Event> Browse::receive_for(std::chrono::milliseconds wait) {
  return queue_->receive_for(wait);
}

// --- the service --------------------------------------------------------------

namespace {

constexpr std::uint16_t mdns_port = 5353;
constexpr std::size_t request_queue_capacity = 64;
// The thread looks at its stop flag at least this often, even if no signal arrives.
constexpr std::chrono::milliseconds max_poll_wait{250};

// Owns one file descriptor and closes it when reset, reassigned or destroyed; declaring the move
// constructor leaves it movable but not copyable.
class UniqueFd {
public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd &&o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd &operator=(UniqueFd &&o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

private:
  int fd_ = -1;
};

struct Request {
  dns::Name service_type;
  std::shared_ptr<EventQueue> queue;
};

// What the callers and the thread share.
struct Shared {
  // Guards requests and closed; stop is atomic so the worker can read it without the lock.
  std::mutex mutex;
  std::deque<Request> requests;
  bool closed = false;
  std::atomic<bool> stop{false};
  // One bell for every browse queue of the service, so event_mark and wait_for_event wake on a
  // push or close to any of them.
  std::shared_ptr<EventBell> bell = std::make_shared<EventBell>();
  sockaddr_in signal_addr{};
  std::string signal_addr_text;
};

// Wakes the thread: a datagram to its signal socket, from a socket of its own.
Result<void> send_signal(const Shared &shared, std::string_view request_name) {
  // A fresh socket per signal, so callers on any thread share no sending socket; the payload only
  // names the request, since the worker drains it without looking at it.
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd)
    return fail("Failed to create socket to send signal: " + os_error_text(errno));
  if (::sendto(fd.get(), request_name.data(), request_name.size(), 0,
               reinterpret_cast<const sockaddr *>(&shared.signal_addr),
               sizeof shared.signal_addr) < 0)
    return fail("signal socket send_to " + shared.signal_addr_text + " (" +
                std::string(request_name) + ") failed: " + os_error_text(errno));
  return {};
}

struct MulticastSocket {
  UniqueFd fd;
  bool v6 = false;
  std::vector<unsigned> interfaces; // where the group was joined
};

struct Interfaces {
  std::vector<unsigned> v4, v6;
};

// Up, multicast-capable, non-loopback interfaces with an address of each family.
Interfaces multicast_interfaces() {
  Interfaces found;
  ifaddrs *list = nullptr;
  if (::getifaddrs(&list) != 0)
    return found;
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, ::freeifaddrs);
  // An interface with several addresses of one family is listed once, by its index.
  for (auto *ifa = list; ifa; ifa = ifa->ifa_next) {
    if (!ifa->ifa_addr || !(ifa->ifa_flags & IFF_UP) || !(ifa->ifa_flags & IFF_MULTICAST) ||
        (ifa->ifa_flags & IFF_LOOPBACK))
      continue;
    unsigned index = ::if_nametoindex(ifa->ifa_name);
    if (index == 0)
      continue;
    int family = ifa->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6)
      continue;
    auto &list_for = family == AF_INET ? found.v4 : found.v6;
    if (std::find(list_for.begin(), list_for.end(), index) == list_for.end())
      list_for.push_back(index);
  }
  return found;
}

std::optional<MulticastSocket> open_multicast(bool v6, const std::vector<unsigned> &interfaces) {
  if (interfaces.empty())
    return std::nullopt;
  MulticastSocket s;
  s.v6 = v6;
  // Non-blocking, so read_packets ends when the socket has nothing more to read.
  s.fd = UniqueFd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!s.fd)
    return std::nullopt;
  // The two reuse options let this socket share port 5353 with other sockets on the host that set
  // them too.
  int on = 1;
  int hops = 255; // RFC 6762 11: mDNS packets go out with TTL / hop limit 255
  int fd = s.fd.get();
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  // V6ONLY keeps the IPv6 socket from also taking IPv4 traffic, which the separate IPv4 socket
  // receives.
  if (v6) {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(mdns_port);
    addr.sin6_addr = in6addr_any;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
      return std::nullopt;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops);
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &on, sizeof on);
    for (unsigned index : interfaces) {
      ipv6_mreq mreq{};
      ::inet_pton(AF_INET6, "ff02::fb", &mreq.ipv6mr_multiaddr);
      mreq.ipv6mr_interface = index;
      // An interface whose join fails is left out; the socket is kept if it joined at least one
      // group.
      if (::setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &mreq, sizeof mreq) == 0)
        s.interfaces.push_back(index);
    }
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(mdns_port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
      return std::nullopt;
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof hops);
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &on, sizeof on);
    for (unsigned index : interfaces) {
      ip_mreqn mreq{};
      ::inet_pton(AF_INET, "224.0.0.251", &mreq.imr_multiaddr);
      mreq.imr_ifindex = static_cast<int>(index);
      if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) == 0)
        s.interfaces.push_back(index);
    }
  }
  if (s.interfaces.empty())
    return std::nullopt;
  return s;
}

// Sends one copy per joined interface, choosing the outgoing interface before each; send errors
// are ignored.
void send_multicast(const MulticastSocket &s, std::span<const std::uint8_t> bytes) {
  int fd = s.fd.get();
  for (unsigned index : s.interfaces) {
    if (s.v6) {
      int i = static_cast<int>(index);
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &i, sizeof i);
      sockaddr_in6 to{};
      to.sin6_family = AF_INET6;
      to.sin6_port = htons(mdns_port);
      ::inet_pton(AF_INET6, "ff02::fb", &to.sin6_addr);
      to.sin6_scope_id = index;
      ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    } else {
      ip_mreqn mreq{};
      mreq.imr_ifindex = static_cast<int>(index);
      ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &mreq, sizeof mreq);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(mdns_port);
      ::inet_pton(AF_INET, "224.0.0.251", &to.sin_addr);
      ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }
  }
}

// The service's thread: everything here is touched by that thread only.
class Worker {
public:
  Worker(std::shared_ptr<Shared> shared, UniqueFd signal, UniqueFd poller,
         std::vector<MulticastSocket> sockets)
      : shared_(std::move(shared)), signal_(std::move(signal)), poller_(std::move(poller)),
        sockets_(std::move(sockets)) {}

  // Each round sends any query take_query hands out, waits for packets or a signal no longer than
  // the next due time or 250 ms, then lets the Querier act on the time and the input and hands out
  // its events.
  void run() {
    std::vector<std::uint8_t> buffer(65536);
    while (!shared_->stop.load()) {
      auto now = Querier::Clock::now();
      if (auto query = querier_.take_query(now)) {
        if (auto bytes = dns::write(*query))
          for (const auto &s : sockets_)
            send_multicast(s, *bytes);
      }
      // With the next query due in 40.3 ms the wait rounds up to 41 ms; a due time already past
      // gives 0, and anything further off is capped at 250 ms.
      auto wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(
                                 std::min(querier_.next_due(), now + max_poll_wait) - now),
                             std::chrono::milliseconds(0), max_poll_wait);
      epoll_event ready[8];
      int n = ::epoll_wait(poller_.get(), ready, 8, static_cast<int>(wait.count()));
      // EINTR just starts another round; any other epoll failure ends the loop, after which the
      // worker closes every queue and refuses new browses.
      if (n < 0 && errno != EINTR)
        break;
      now = Querier::Clock::now();
      querier_.tick(now);
      for (int i = 0; i < n; ++i) {
        int fd = ready[i].data.fd;
        if (fd == signal_.get())
          take_requests(now);
        else
          read_packets(fd, buffer, now);
      }
      deliver_events();
    }
    // Whatever events stop_all leaves are delivered before each queue is closed, so readers get
    // them and then the end.
    querier_.stop_all();
    deliver_events();
    for (auto &q : queues_)
      q->close();
    // Browses requested after the last look are closed unanswered.
    std::lock_guard lock(shared_->mutex);
    // Set under the same lock that browse takes, so a browse either sees closed or has its queue
    // closed in the loop below.
    shared_->closed = true;
    for (auto &r : shared_->requests)
      r.queue->close();
    shared_->requests.clear();
  }

private:
  void take_requests(Querier::Time now) {
    char scratch[64];
    // The socket is non-blocking, so this empties every pending signal datagram and stops at the
    // first failed recv.
    while (::recv(signal_.get(), scratch, sizeof scratch, 0) >= 0) {
    }
    std::deque<Request> requests;
    {
      std::lock_guard lock(shared_->mutex);
      requests.swap(shared_->requests);
    }
    for (auto &r : requests) {
      // The Querier's browse index picks the queue slot; the vector grows to fit an index past its
      // end.
      std::size_t index = querier_.add_browse(std::move(r.service_type), now);
      if (queues_.size() <= index)
        queues_.resize(index + 1);
      queues_[index] = std::move(r.queue);
    }
  }

  void read_packets(int fd, std::vector<std::uint8_t> &buffer, Querier::Time now) {
    // At most 256 datagrams per ready socket and round, so a busy socket cannot hold back the
    // other sockets or the query timer.
    for (int budget = 0; budget < 256; ++budget) {
      sockaddr_storage from{};
      socklen_t from_len = sizeof from;
      ssize_t got = ::recvfrom(fd, buffer.data(), buffer.size(), 0,
                               reinterpret_cast<sockaddr *>(&from), &from_len);
      if (got < 0)
        return;
      // Multicast answers come from port 5353; anything else is not mDNS (RFC 6762 6).
      std::uint16_t port = from.ss_family == AF_INET6
                               ? ntohs(reinterpret_cast<sockaddr_in6 *>(&from)->sin6_port)
                               : ntohs(reinterpret_cast<sockaddr_in *>(&from)->sin_port);
      if (port != mdns_port)
        continue;
      auto message = dns::parse(std::span(buffer.data(), static_cast<std::size_t>(got)));
      if (message)
        querier_.handle(*message, now);
    }
  }

  void deliver_events() {
    for (auto &out : querier_.take_events())
      if (out.browse < queues_.size() && queues_[out.browse])
        queues_[out.browse]->push(std::move(out.event));
  }

  std::shared_ptr<Shared> shared_;
  UniqueFd signal_;
  UniqueFd poller_;
  std::vector<MulticastSocket> sockets_;
  Querier querier_;
  std::vector<std::shared_ptr<EventQueue>> queues_;
};

} // namespace

struct Service::Impl {
  std::shared_ptr<Shared> shared;
  std::thread thread;
  bool shut_down = false;
};

Service::Service(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Service::Service(Service &&) noexcept = default;
Service &Service::operator=(Service &&o) noexcept {
  if (this != &o) {
    Service old(std::move(*this)); // shuts the current service down on the way out
    impl_ = std::move(o.impl_);
  }
  return *this;
}

// Shuts the thread down and waits for it; a moved-from Service has no impl_ and does nothing.
Service::~Service() {
  if (!impl_)
    return;
  shutdown();
  if (impl_->thread.joinable())
    impl_->thread.join();
}

Result<Service> Service::start() {
  auto shared = std::make_shared<Shared>();
  UniqueFd signal(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  // Port 0 from the zeroed address lets the kernel pick a free loopback port, which getsockname
  // then reads back for send_signal.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!signal || ::bind(signal.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
    return fail("failed to create signal_sock for daemon: " + os_error_text(errno));
  socklen_t len = sizeof shared->signal_addr;
  if (::getsockname(signal.get(), reinterpret_cast<sockaddr *>(&shared->signal_addr), &len) != 0)
    return fail("failed to get signal sock addr: " + os_error_text(errno));
  shared->signal_addr_text = "127.0.0.1:" + std::to_string(ntohs(shared->signal_addr.sin_port));
  // Non-blocking, so take_requests can drain the socket without stalling the thread.
  int flags = ::fcntl(signal.get(), F_GETFL);
  if (flags < 0 || ::fcntl(signal.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return fail("failed to set nonblocking for signal socket: " + os_error_text(errno));

  UniqueFd poller(::epoll_create1(EPOLL_CLOEXEC));
  auto watch = [&](int fd) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    return ::epoll_ctl(poller.get(), EPOLL_CTL_ADD, fd, &ev) == 0;
  };
  if (!poller || !watch(signal.get()))
    return fail("Failed to create Poller: " + os_error_text(errno));

  // A family whose socket cannot be opened (no such interfaces, no IPv6) is left out.
  std::vector<MulticastSocket> sockets;
  auto interfaces = multicast_interfaces();
  for (bool v6 : {false, true}) {
    auto s = open_multicast(v6, v6 ? interfaces.v6 : interfaces.v4);
    if (s && watch(s->fd.get()))
      sockets.push_back(std::move(*s));
  }

  auto impl = std::make_unique<Impl>();
  impl->shared = shared;
  try {
    // The thread's lambda holds the Worker by shared_ptr, so the Worker and the sockets it owns
    // live as long as the thread runs.
    auto worker =
        std::make_shared<Worker>(shared, std::move(signal), std::move(poller), std::move(sockets));
    impl->thread = std::thread([worker] { worker->run(); });
  } catch (const std::system_error &e) {
    return fail("thread builder failed to spawn: " + os_error_text(e.code().value()));
  }
  return Service(std::move(impl));
}

Result<Browse> Service::browse(std::string_view service_type) {
  auto name = dns::name_from_text(service_type);
  if (!name)
    return fail("invalid service type: " + std::string(service_type));
  auto queue = std::make_shared<EventQueue>(impl_->shared->bell);
  {
    std::lock_guard lock(impl_->shared->mutex);
    if (impl_->shared->closed)
      return fail("sending on a closed channel");
    if (impl_->shared->requests.size() >= request_queue_capacity)
      return fail("try again");
    impl_->shared->requests.push_back({std::move(*name), queue});
  }
  // If the signal fails the request stays queued and is taken at the next signal, or closed when
  // the worker stops.
  if (auto sent = send_signal(*impl_->shared, "Command Browse"); !sent)
    return fail(sent.error());
  return Browse(queue);
}

// A mark taken before checking the queues lets wait_for_event return at once if an event came in
// between.
std::uint64_t Service::event_mark() const { return impl_->shared->bell->mark(); }

void Service::wait_for_event(std::uint64_t mark, std::chrono::milliseconds wait) const {
  impl_->shared->bell->wait_after(mark, wait);
}

void Service::shutdown() {
  if (!impl_ || impl_->shut_down)
    return;
  impl_->shut_down = true;
  {
    std::lock_guard lock(impl_->shared->mutex);
    // closed first makes any later browse fail; stop then ends the worker's loop, and the signal
    // only wakes it before its bounded wait runs out.
    impl_->shared->closed = true;
  }
  impl_->shared->stop.store(true);
  (void)send_signal(*impl_->shared, "Command Exit");
}

} // namespace tolvi::mdns
