// The HTTP client the scanner code talks through: libcurl's multi-socket
// interface driven by the shared runtime, so a slow scanner holds no thread.
//
// One Client per operation (a capabilities fetch, a scan job); requests of one
// client share its idle connections, which close when the client and its last
// reply are gone. Every final status comes back as a Reply; only transport
// failures are errors, and their texts are the user-facing sentences below
// ("builder error", "error sending request for url (...)", ...).
//
// Redirects (301, 302, 303, 307, 308) are followed here, up to 10, each URL
// of the chain with the proxy its own scheme asks for, and all under the one
// 120 s clock of the request, which runs on until the body has been read.
// A client built with Redirects::same_host keeps them on the host of the
// request (another scheme or port is fine; a host given by name may also send
// on to the address the reply came from) and refuses one to another host, so
// a device on the network cannot make the program fetch from hosts it
// chooses; the scanner code builds its clients so.
//
// A reply body is held whole in memory, so each request says how much it may
// hold (Request::most_body); a longer body fails the read with body_too_large,
// and memory that runs out while reading fails it with out_of_memory.
//
// Sharing: two tasks may send on one client at the same time, since all of its
// connection work runs on one strand; but the client must outlive every send
// and must not be moved meanwhile. The program gives each operation its own.
//
//   auto client = http::http_client();            // Result<Client>
//   auto reply = co_await client->send({"GET", url});
//   if (reply && reply->status() == 200) auto body = co_await reply->read_body();
#pragma once

#include "base/result.h"
#include "platform/runtime/runtime.h"

#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvi::http {

namespace detail {
class Engine;
class Transfer;
} // namespace detail

struct Request {
  std::string method; // "GET", "POST", "DELETE"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers = {};
  std::optional<std::string> body = std::nullopt;
  std::size_t most_body = std::numeric_limits<std::size_t>::max();
};

// Texts of a body read that stopped on the way; the callers say it in their words.
inline constexpr char body_too_large[] = "response body too large";
inline constexpr char out_of_memory[] = "out of memory reading response body";

// The head of a final reply; the body is still arriving and is read once.
class Reply {
public:
  explicit Reply(std::shared_ptr<detail::Transfer> transfer);
  Reply(Reply &&) noexcept;
  Reply &operator=(Reply &&) noexcept;
  Reply(const Reply &) = delete;
  Reply &operator=(const Reply &) = delete;
  ~Reply(); // a body not read to its end is abandoned and its connection closed

  int status() const;
  // The first header of that name, compared without regard to case; the
  // value's bytes as sent, without the white space around them.
  std::optional<std::string> header(std::string_view name) const;
  // The whole body, or "error decoding response body" (or one of the two texts
  // above).
  rt::Task<Result<std::string>> read_body();

private:
  std::shared_ptr<detail::Transfer> transfer_;
};

class Client {
public:
  explicit Client(std::shared_ptr<detail::Engine> engine);
  Client(Client &&) noexcept = default;
  Client &operator=(Client &&) noexcept = default;
  ~Client();

  // Sends the request and waits for the reply head.
  rt::Task<Result<Reply>> send(Request request);

private:
  std::shared_ptr<detail::Engine> engine_;
};

enum class Redirects { any_host, same_host };
// The error of a redirect that a same_host client refused: a sentence for the
// user naming the host it would have gone to.
std::string refused_redirect_text(std::string_view host);
bool is_refused_redirect(std::string_view error);

// A new client with the scanner settings; fails only with "builder error".
Result<Client> http_client(Redirects redirects = Redirects::any_host);

} // namespace tolvi::http
