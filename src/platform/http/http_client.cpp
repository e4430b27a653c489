#include "platform/http/http_client.h"

#include "platform/http/http_client_testing.h"
#include "platform/http/request_url.h"
#include "platform/url/url.h"

#include <asio/bind_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/strand.hpp>

#include <curl/curl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <unordered_map>

namespace tolvi::http {

namespace {

constexpr long kShippedTimeoutMs = 120'000;
std::atomic<long> g_timeout_ms{kShippedTimeoutMs};

constexpr long kMaxRedirects = 10;
constexpr long kMaxIdleSeconds = 90;

const char kSendError[] = "error sending request";
const char kRedirectError[] = "error following redirect";
const char kBodyError[] = "error decoding response body";
const char kRefusedRedirect[] = "The scanner tried to send the program on to another computer (";

std::string for_url(const char *what, const std::string &url) {
  return std::string(what) + " for url (" + url + ")";
}

using Clock = std::chrono::steady_clock;

// The statuses whose Location the client follows.
bool followed_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct RedirectTarget {
  std::string url;
  bool other_host = false;
  std::string host;    // as the URL parser writes it
  bool from_name;      // the URL that answered names its host
  std::string address; // the new host when it is an address, without brackets
};

// The next URL of a redirect chain: `location` read against the URL that
// answered it; nothing when it is not an http or https URL with a host, and
// the reply is then handed over as it is.
std::optional<RedirectTarget> redirect_target(const std::string &from,
                                              const std::string &location) {
  auto base = url::parse(from);
  if (!base)
    return std::nullopt;
  auto next = url::parse(location, &*base);
  if (!next || (next->scheme != "http" && next->scheme != "https") || !next->host ||
      next->host->kind == url::Host::Kind::empty)
    return std::nullopt;
  std::string host = next->host->serialize();
  bool literal =
      next->host->kind == url::Host::Kind::ipv4 || next->host->kind == url::Host::Kind::ipv6;
  std::string address = !literal                ? ""
                        : host.starts_with('[') ? host.substr(1, host.size() - 2)
                                                : host;
  return RedirectTarget{next->href(), !base->host || *base->host != *next->host, host,
                        base->host && base->host->kind == url::Host::Kind::domain,
                        std::move(address)};
}

// Scheme, host and port: credentials go on only to the place they were given for.
std::string origin_of(const std::string &text) {
  auto u = url::parse(text);
  if (!u || !u->host)
    return {};
  return u->scheme + "://" + u->host->serialize() + ":" +
         std::to_string(u->port.value_or(url::default_port(u->scheme).value_or(0)));
}

// A value of the proxy variables: upper-case name first, then lower case.
std::string proxy_env(const char *upper, const char *lower) {
  for (const char *name : {upper, lower}) {
    const char *value = std::getenv(name);
    if (value != nullptr && *value != '\0')
      return value;
  }
  return {};
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string_view trim_ows(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && blank(s.back()))
    s.remove_suffix(1);
  return s;
}

struct EasyDeleter {
  void operator()(CURL *e) const { curl_easy_cleanup(e); }
};
struct SlistDeleter {
  void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
struct MultiDeleter {
  void operator()(CURLM *m) const { curl_multi_cleanup(m); }
};

} // namespace

namespace testing {
void set_request_timeout(std::chrono::milliseconds timeout) {
  g_timeout_ms = timeout.count() > 0 ? static_cast<long>(timeout.count()) : kShippedTimeoutMs;
}
} // namespace testing

namespace detail {

using Strand = asio::strand<asio::io_context::executor_type>;

// One socket that libcurl opened through us, watched on the runtime.
struct Socket {
  Socket(Strand strand, int fd) : fd(fd), descriptor(strand, fd) {}
  int fd;
  asio::posix::stream_descriptor descriptor;
  int want = 0; // CURL_POLL_* as libcurl last asked
  bool reading = false, writing = false, closed = false;
};

// One request on its way: the easy handle and what has arrived so far. Its
// fields are touched on the engine's strand only, except the head, which the
// task reads after the strand has handed it over.
class Transfer : public std::enable_shared_from_this<Transfer> {
public:
  explicit Transfer(std::shared_ptr<Engine> engine) : engine(std::move(engine)) {}

  std::shared_ptr<Engine> engine;
  std::unique_ptr<CURL, EasyDeleter> easy;
  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  std::string url; // as written in error texts

  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Set when the reply is a redirect the client follows: its body is read
  // and dropped (so the connection can serve the next leg) before the head
  // is handed over.
  std::optional<std::string> redirect_to;
  std::optional<std::string> refused_host; // a redirect that would leave the host

  bool same_host_only = false;
  bool proxied = false;
  std::size_t most_body = std::numeric_limits<std::size_t>::max();
  const char *body_stop = nullptr; // why the body read was cut short

  bool head_delivered = false;
  bool done = false;
  bool body_failed = false;
  std::move_only_function<void(Result<void>)> on_head;
  std::move_only_function<void(Result<std::string>)> on_body;

  void deliver_head(Result<void> outcome);
  // Room for the whole body when its length is known: no regrowth on the way.
  void reserve_body() {
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0 && length < (curl_off_t(1) << 30) &&
        static_cast<std::size_t>(length) <= most_body) {
      try {
        body.reserve(static_cast<std::size_t>(length));
      } catch (const std::bad_alloc &) {
        // grown as it arrives, and stopped there if memory runs out
      }
    }
  }
  void deliver_body();
  // A host chosen by name may send on to the address this very reply came
  // from (not through a proxy, whose address that would be): the same host.
  bool answered_from(const RedirectTarget &next) const {
    char *ip = nullptr;
    return next.from_name && !next.address.empty() && !proxied &&
           curl_easy_getinfo(easy.get(), CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip &&
           next.address == ip;
  }
  Result<std::string> take_body() {
    if (body_stop)
      return fail(body_stop);
    if (body_failed)
      return fail(kBodyError);
    return std::move(body);
  }
  void finish(CURLcode code) {
    done = true;
    if (!head_delivered) {
      if (code == CURLE_OK) {
        if (status == 0) {
          long s = 0;
          curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &s);
          status = static_cast<int>(s);
        }
        deliver_head({});
      } else {
        deliver_head(fail(for_url(kSendError, url)));
      }
    } else if (code != CURLE_OK) {
      body_failed = true;
    }
    if (on_body)
      deliver_body();
  }

  // libcurl is C: nothing may be thrown through it, so a failed allocation
  // ends the transfer (a return short of the size given) instead.
  static size_t on_header_line(char *data, size_t size, size_t count, void *user) {
    try {
      return take_header_line(static_cast<Transfer *>(user), std::string_view(data, size * count));
    } catch (const std::bad_alloc &) {
      return 0;
    }
  }
  static size_t take_header_line(Transfer *t, std::string_view line) {
    if (t->head_delivered)
      return line.size(); // trailers
    if (line.starts_with("HTTP/")) {
      t->headers.clear();
      auto sp = line.find(' ');
      t->status =
          sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    } else if (trim_ows(line).empty()) {
      // End of one reply head: hand it over unless it is interim or a
      // redirect to follow, which is handed over once its body is gone.
      if (t->status < 200)
        return line.size();
      auto location = t->find_header("Location");
      if (followed_redirect(t->status) && location) {
        if (auto next = redirect_target(t->url, *location)) {
          if (next->other_host && t->same_host_only && !t->answered_from(*next))
            t->refused_host = std::move(next->host); // handed over at once, body unread
          else
            t->redirect_to = std::move(next->url);
        }
      }
      if (!t->redirect_to) {
        t->reserve_body();
        t->deliver_head({});
      }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      t->headers.emplace_back(std::string(trim_ows(line.substr(0, colon))),
                              std::string(trim_ows(line.substr(colon + 1))));
    }
    return line.size();
  }
  static size_t on_body_data(char *data, size_t size, size_t count, void *user) {
    auto *t = static_cast<Transfer *>(user);
    if (t->redirect_to)
      return size * count;
    if (!t->head_delivered)
      t->deliver_head({});
    std::size_t n = size * count;
    if (n > t->most_body - t->body.size()) {
      t->body_stop = body_too_large;
    } else {
      try {
        t->body.append(data, n);
        return n;
      } catch (const std::bad_alloc &) {
        t->body_stop = out_of_memory;
      }
    }
    std::string().swap(t->body); // what was read goes back at once
    return 0;                    // ends the transfer
  }

  std::optional<std::string> find_header(std::string_view name) const {
    for (const auto &[key, value] : headers)
      if (iequals(key, name))
        return value;
    return std::nullopt;
  }
};

// A libcurl multi handle with its sockets and timer, all driven on one strand.
class Engine : public std::enable_shared_from_this<Engine> {
public:
  Engine()
      : strand_(asio::make_strand(rt::Runtime::shared().io())), timer_(strand_),
        multi_(curl_multi_init()) {}
  ~Engine() {
    // Closes the idle connections through close_socket while the map exists.
    multi_.reset();
  }

  bool init() {
    if (!multi_)
      return false;
    CURLM *m = multi_.get();
    return curl_multi_setopt(m, CURLMOPT_SOCKETFUNCTION, &Engine::on_socket) == CURLM_OK &&
           curl_multi_setopt(m, CURLMOPT_SOCKETDATA, this) == CURLM_OK &&
           curl_multi_setopt(m, CURLMOPT_TIMERFUNCTION, &Engine::on_timer) == CURLM_OK &&
           curl_multi_setopt(m, CURLMOPT_TIMERDATA, this) == CURLM_OK;
  }

  Strand &strand() { return strand_; }
  bool same_host_only = false;

  // Runs `resume` (which resumes an awaiting task) on this strand, right
  // away unless libcurl is on the stack: the task then goes on in the
  // strand's thread instead of waking another one.
  void defer(std::move_only_function<void()> resume) {
    ready_.push_back(std::move(resume));
    drain();
  }

  void start(const std::shared_ptr<Transfer> &t) {
    in_curl_ = true;
    bool added = curl_multi_add_handle(multi_.get(), t->easy.get()) == CURLM_OK;
    in_curl_ = false;
    if (added)
      active_[t->easy.get()] = t;
    else
      t->finish(CURLE_FAILED_INIT);
    settle();
  }

  void abandon(const std::shared_ptr<Transfer> &t) {
    if (t->done)
      return;
    t->done = true;
    in_curl_ = true;
    curl_multi_remove_handle(multi_.get(), t->easy.get());
    in_curl_ = false;
    active_.erase(t->easy.get());
    settle();
  }

  // Socket callbacks, set per easy handle.
  static curl_socket_t open_socket(void *user, curlsocktype purpose, curl_sockaddr *address) {
    if (purpose != CURLSOCKTYPE_IPCXN)
      return CURL_SOCKET_BAD;
    auto *self = static_cast<Engine *>(user);
    int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0)
      return CURL_SOCKET_BAD;
    try {
      self->sockets_[fd] = std::make_shared<Socket>(self->strand_, fd);
    } catch (...) {
      ::close(fd);
      return CURL_SOCKET_BAD;
    }
    return fd;
  }
  static int close_socket(void *user, curl_socket_t fd) {
    auto *self = static_cast<Engine *>(user);
    auto it = self->sockets_.find(fd);
    if (it == self->sockets_.end())
      return ::close(fd);
    it->second->closed = true;
    asio::error_code ignored;
    it->second->descriptor.close(ignored);
    self->sockets_.erase(it);
    return 0;
  }

private:
  static int on_socket(CURL *, curl_socket_t fd, int what, void *user, void *) {
    auto *self = static_cast<Engine *>(user);
    auto it = self->sockets_.find(fd);
    if (it == self->sockets_.end())
      return 0;
    it->second->want = what == CURL_POLL_REMOVE ? 0 : what;
    self->arm(it->second);
    return 0;
  }

  // libcurl moves its timer on nearly every call. An early wake-up is
  // harmless (it asks again), so the runtime timer is only ever moved
  // earlier, which spares most of the timer system calls.
  static int on_timer(CURLM *, long timeout_ms, void *user) {
    auto *self = static_cast<Engine *>(user);
    if (timeout_ms < 0)
      return 0;
    if (timeout_ms == 0) {
      self->kick_ = true; // handled as soon as libcurl has returned
      return 0;
    }
    auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    if (self->timer_armed_ && self->timer_.expiry() <= due)
      return 0;
    self->timer_armed_ = true;
    self->timer_.expires_at(due);
    self->timer_.async_wait(
        asio::bind_executor(self->strand_, [weak = self->weak_from_this()](asio::error_code ec) {
          if (ec == asio::error::operation_aborted)
            return;
          if (auto engine = weak.lock()) {
            engine->timer_armed_ = false;
            engine->drive(CURL_SOCKET_TIMEOUT, 0);
          }
        }));
    return 0;
  }

  void drain() {
    if (in_curl_ || draining_)
      return;
    draining_ = true;
    while (!ready_.empty()) {
      auto next = std::move(ready_.front());
      ready_.pop_front();
      next();
    }
    draining_ = false;
  }

  // Waits for what libcurl asked of the socket. The runtime's reactor is
  // edge-triggered, so readiness that came before the wait was queued is
  // checked once by hand after queueing.
  void arm(const std::shared_ptr<Socket> &s) {
    short ready_check = 0;
    if ((s->want & CURL_POLL_IN) && !s->reading) {
      s->reading = true;
      wait(s, asio::posix::descriptor_base::wait_read, CURL_CSELECT_IN);
      ready_check |= POLLIN;
    }
    if ((s->want & CURL_POLL_OUT) && !s->writing) {
      s->writing = true;
      wait(s, asio::posix::descriptor_base::wait_write, CURL_CSELECT_OUT);
      ready_check |= POLLOUT;
    }
    if (ready_check == 0)
      return;
    pollfd p{s->fd, ready_check, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (ready_check | POLLERR | POLLHUP))) {
      int mask = ((p.revents & POLLIN) ? CURL_CSELECT_IN : 0) |
                 ((p.revents & POLLOUT) ? CURL_CSELECT_OUT : 0) |
                 ((p.revents & POLLERR) ? CURL_CSELECT_ERR : 0);
      asio::post(strand_, [weak = weak_from_this(), s, mask] {
        auto engine = weak.lock();
        if (engine && !s->closed && (s->want & mask & (CURL_POLL_INOUT)) != 0)
          engine->drive(s->fd, mask);
        else if (engine && !s->closed && (mask & CURL_CSELECT_ERR))
          engine->drive(s->fd, mask);
      });
    }
  }

  void wait(const std::shared_ptr<Socket> &s, asio::posix::descriptor_base::wait_type type,
            int select) {
    auto ready = [weak = weak_from_this(), s, select](asio::error_code ec) {
      (select == CURL_CSELECT_IN ? s->reading : s->writing) = false;
      auto engine = weak.lock();
      if (!engine || s->closed)
        return;
      int want = select == CURL_CSELECT_IN ? CURL_POLL_IN : CURL_POLL_OUT;
      if ((s->want & want) != 0)
        engine->drive(s->fd, select | (ec ? CURL_CSELECT_ERR : 0));
      if (!s->closed)
        engine->arm(s);
    };
    s->descriptor.async_wait(type, asio::bind_executor(strand_, std::move(ready)));
  }

  // Runs libcurl's timer work that it asked for with a zero time-out, then
  // the tasks that are ready.
  void settle() {
    if (kick_ && !in_curl_)
      drive(CURL_SOCKET_TIMEOUT, 0);
    drain();
  }

  void drive(curl_socket_t fd, int mask) {
    int running = 0;
    // Tasks resume only once libcurl's state is settled (in drain below).
    in_curl_ = true;
    kick_ = false;
    curl_multi_socket_action(multi_.get(), fd, mask, &running);
    for (int round = 0; kick_ && round < 16; ++round) {
      kick_ = false;
      curl_multi_socket_action(multi_.get(), CURL_SOCKET_TIMEOUT, 0, &running);
    }
    int left = 0;
    while (CURLMsg *msg = curl_multi_info_read(multi_.get(), &left)) {
      if (msg->msg != CURLMSG_DONE)
        continue;
      CURL *easy = msg->easy_handle;
      CURLcode code = msg->data.result;
      auto it = active_.find(easy);
      curl_multi_remove_handle(multi_.get(), easy);
      if (it == active_.end())
        continue;
      auto t = std::move(it->second);
      active_.erase(it);
      t->finish(code);
    }
    in_curl_ = false;
    if (std::exchange(kick_, false))
      asio::post(strand_, [weak = weak_from_this()] {
        if (auto engine = weak.lock())
          engine->drive(CURL_SOCKET_TIMEOUT, 0);
      });
    drain();
  }

  Strand strand_;
  asio::steady_timer timer_;
  bool timer_armed_ = false;
  bool kick_ = false; // libcurl asked for a zero time-out
  bool in_curl_ = false;
  bool draining_ = false;
  std::deque<std::move_only_function<void()>> ready_;
  std::unordered_map<curl_socket_t, std::shared_ptr<Socket>> sockets_;
  std::unordered_map<CURL *, std::shared_ptr<Transfer>> active_;
  std::unique_ptr<CURLM, MultiDeleter> multi_; // last: cleaned up first
};

void Transfer::deliver_head(Result<void> outcome) {
  head_delivered = true;
  if (on_head)
    engine->defer([resume = std::exchange(on_head, nullptr),
                   outcome = std::move(outcome)]() mutable { resume(std::move(outcome)); });
}

void Transfer::deliver_body() {
  engine->defer([resume = std::exchange(on_body, nullptr), body = take_body()]() mutable {
    resume(std::move(body));
  });
}

} // namespace detail

namespace {

using detail::Engine;
using detail::Transfer;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One leg of a request: its URL, the credentials it carries and the end of
// the clock that runs across the whole redirect chain.
struct Leg {
  RequestUrl target;
  std::optional<std::pair<std::string, std::string>> credentials;
  Clock::time_point deadline;
};

// Sets up the easy handle of one leg; the error is the builder text. The
// proxy is chosen here, for this leg's URL.
Result<std::shared_ptr<Transfer>> prepare(const std::shared_ptr<Engine> &engine,
                                          const Request &request, const Leg &leg) {
  const RequestUrl &target = leg.target;
  auto t = std::make_shared<Transfer>(engine);
  t->url = target.url;
  t->most_body = request.most_body;
  t->same_host_only = engine->same_host_only;
  t->easy.reset(curl_easy_init());
  CURL *e = t->easy.get();
  if (e == nullptr)
    return fail("builder error");

  std::string proxy = target.scheme == "https" ? proxy_env("HTTPS_PROXY", "https_proxy")
                                               : proxy_env("HTTP_PROXY", "http_proxy");
  if (proxy.empty())
    proxy = proxy_env("ALL_PROXY", "all_proxy");
  std::string no_proxy = proxy_env("NO_PROXY", "no_proxy");
  t->proxied = !proxy.empty();

  curl_slist *list = nullptr;
  auto add_header = [&](const std::string &line) {
    if (curl_slist *grown = curl_slist_append(list, line.c_str()))
      list = grown;
  };
  bool has_content_type = false;
  for (const auto &[name, value] : request.headers) {
    has_content_type = has_content_type || iequals(name, "Content-Type");
    add_header(name + ": " + value);
  }
  add_header("Expect:"); // no 100-continue round trip
  if (request.body && !has_content_type)
    add_header("Content-Type:");
  t->header_list.reset(list);

  bool ok = true;
  auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(e, option, value) == CURLE_OK;
  };
  set(CURLOPT_URL, target.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L); // followed in Client::send, choosing the proxy again each time
  auto left = std::chrono::ceil<std::chrono::milliseconds>(leg.deadline - Clock::now());
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(left.count(), 1)));
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_SSL_VERIFYPEER, 0L);
  set(CURLOPT_SSL_VERIFYHOST, 0L);
  set(CURLOPT_SSLVERSION,
      static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_PROXY, proxy.c_str());
  set(CURLOPT_NOPROXY, no_proxy.c_str());
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_MAXAGE_CONN, kMaxIdleSeconds);
  set(CURLOPT_HTTPHEADER, t->header_list.get());
  if (leg.credentials) {
    set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    set(CURLOPT_USERNAME, leg.credentials->first.c_str());
    set(CURLOPT_PASSWORD, leg.credentials->second.c_str());
  }
  if (request.body) {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    set(CURLOPT_COPYPOSTFIELDS, request.body->c_str());
  }
  if (request.method == "HEAD")
    set(CURLOPT_NOBODY, 1L);
  else if (request.method != "GET" && !(request.method == "POST" && request.body))
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  set(CURLOPT_HEADERFUNCTION, &Transfer::on_header_line);
  set(CURLOPT_HEADERDATA, t.get());
  set(CURLOPT_WRITEFUNCTION, &Transfer::on_body_data);
  set(CURLOPT_WRITEDATA, t.get());
  set(CURLOPT_OPENSOCKETFUNCTION, &Engine::open_socket);
  set(CURLOPT_OPENSOCKETDATA, engine.get());
  set(CURLOPT_CLOSESOCKETFUNCTION, &Engine::close_socket);
  set(CURLOPT_CLOSESOCKETDATA, engine.get());
  if (!ok)
    return fail("builder error");
  return t;
}

} // namespace

Reply::Reply(std::shared_ptr<detail::Transfer> transfer) : transfer_(std::move(transfer)) {}
Reply::Reply(Reply &&) noexcept = default;
Reply &Reply::operator=(Reply &&other) noexcept {
  if (this != &other) {
    Reply gone(std::move(*this));
    transfer_ = std::move(other.transfer_);
  }
  return *this;
}
Reply::~Reply() {
  if (!transfer_)
    return;
  // The transfer is ended, and released, on its engine's strand.
  auto &strand = transfer_->engine->strand();
  if (strand.running_in_this_thread()) {
    auto t = std::move(transfer_);
    t->engine->abandon(t);
    return;
  }
  asio::post(strand, [t = std::move(transfer_)] { t->engine->abandon(t); });
}

int Reply::status() const { return transfer_->status; }

std::optional<std::string> Reply::header(std::string_view name) const {
  return transfer_->find_header(name);
}

// The initiation lambdas below capture only a raw pointer: GCC 12 may destroy
// the temporaries of a co_await expression twice, which must then be harmless.
// The awaiting task holds the transfer meanwhile.
rt::Task<Result<std::string>> Reply::read_body() {
  auto t = transfer_;
  Transfer *raw = t.get();
  auto body =
      co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result<std::string>)>(
          [raw](auto handler) {
            asio::dispatch(raw->engine->strand(),
                           [t = raw->shared_from_this(), handler = std::move(handler)]() mutable {
                             t->on_body = std::move(handler);
                             if (t->done)
                               t->deliver_body();
                           });
          },
          asio::use_awaitable);
  co_return body;
}

Client::Client(std::shared_ptr<detail::Engine> engine) : engine_(std::move(engine)) {}
Client::~Client() = default;

namespace {

// The request of the next leg: 303 turns any method but HEAD into GET, 301
// and 302 turn POST into GET, and a GET goes without the body and its type.
void redirect_request(Request &request, int status, std::string url) {
  bool to_get = (status == 303 && request.method != "HEAD") ||
                ((status == 301 || status == 302) && request.method == "POST");
  if (to_get) {
    request.method = "GET";
    request.body.reset();
    std::erase_if(request.headers, [](const auto &h) { return iequals(h.first, "Content-Type"); });
  }
  request.url = std::move(url);
}

// The first leg; built outside the coroutine, as GCC 12 mishandles braced
// temporaries there.
Leg first_leg(RequestUrl target) {
  Leg leg;
  leg.credentials = target.credentials;
  leg.target = std::move(target);
  leg.deadline = Clock::now() + std::chrono::milliseconds(g_timeout_ms.load());
  return leg;
}

} // namespace

rt::Task<Result<Reply>> Client::send(Request request) {
  auto target = parse_request_url(request.url);
  if (!target)
    co_return fail(target.error());
  const std::string first_url = target->url;
  Leg leg = first_leg(std::move(*target));
  for (long redirects = 0;; ++redirects) {
    if (redirects > 0 && Clock::now() >= leg.deadline)
      co_return fail(for_url(kSendError, leg.target.url));
    auto prepared = prepare(engine_, request, leg);
    if (!prepared)
      co_return fail(prepared.error());
    auto t = std::move(*prepared);
    Transfer *raw = t.get();
    auto head = co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result<void>)>(
        [raw](auto handler) {
          raw->on_head = std::move(handler);
          asio::dispatch(raw->engine->strand(),
                         [t = raw->shared_from_this()] { t->engine->start(t); });
        },
        asio::use_awaitable);
    if (!head)
      co_return fail(head.error());
    if (t->refused_host) {
      std::string text = refused_redirect_text(*t->refused_host);
      { Reply gone(std::move(t)); } // its body is not read
      co_return fail(std::move(text));
    }
    if (!t->redirect_to) {
      Result<Reply> reply(std::in_place, std::move(t));
      co_return reply;
    }
    if (redirects == kMaxRedirects)
      co_return fail(for_url(kRedirectError, first_url));
    std::string next = std::move(*t->redirect_to);
    int status = t->status;
    { Reply gone(std::move(t)); } // released on the engine's strand
    auto next_target = parse_request_url(next);
    if (!next_target)
      co_return fail(next_target.error());
    if (next_target->credentials)
      leg.credentials = next_target->credentials;
    else if (origin_of(next_target->url) != origin_of(leg.target.url))
      leg.credentials.reset();
    leg.target = std::move(*next_target);
    redirect_request(request, status, std::move(next));
  }
}

std::string refused_redirect_text(std::string_view host) {
  return std::string(kRefusedRedirect) + std::string(host) +
         "). It only talks to the scanner at the address you chose; check that address.";
}

bool is_refused_redirect(std::string_view error) { return error.starts_with(kRefusedRedirect); }

Result<Client> http_client(Redirects redirects) {
  global_init();
  auto engine = std::make_shared<Engine>();
  if (!engine->init())
    return fail("builder error");
  engine->same_host_only = redirects == Redirects::same_host;
  return Client(std::move(engine));
}

} // namespace tolvi::http
