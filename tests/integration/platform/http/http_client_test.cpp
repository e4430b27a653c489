// The scanner HTTP client against real loopback servers: the fixture scanner
// over HTTP and HTTPS, a proxy, and servers that never answer or stall.
// Host names that do not exist ("scanner.invalid") are only ever sent to the
// loopback proxy, which does not look them up.
#include "platform/http/http_client.h"
#include "platform/http/http_client_testing.h"

#include "fixtures/scanner/fixture_scanner.h"
#include "fixtures/scanner/run_task.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

using namespace tolvi;
using fixture::FixtureScanner;

namespace {

struct Outcome {
  std::string error; // empty when a reply came
  int status = 0;
  std::optional<std::string> body_or_error;
};

// Sends one request over a new client and reads the body of any reply.
Outcome fetch(http::Request request, bool read_body = true) {
  return fixture::run_task([&]() -> rt::Task<Outcome> {
    Outcome out;
    auto client = http::http_client();
    if (!client) {
      out.error = client.error();
      co_return out;
    }
    auto reply = co_await client->send(std::move(request));
    if (!reply) {
      out.error = reply.error();
      co_return out;
    }
    out.status = reply->status();
    if (read_body) {
      auto body = co_await reply->read_body();
      out.body_or_error = body ? *body : body.error();
    }
    co_return out;
  });
}

http::Request get(std::string url) {
  http::Request r;
  r.method = "GET";
  r.url = std::move(url);
  return r;
}

class ShortTimeout : public ::testing::Test {
protected:
  void SetUp() override { http::testing::set_request_timeout(std::chrono::milliseconds(1500)); }
  void TearDown() override { http::testing::set_request_timeout(std::chrono::milliseconds(0)); }
};

// Proxy variables are process-wide; each test sets its own and clears all.
class ProxyEnv : public ::testing::Test {
protected:
  static constexpr const char *kNames[] = {"ALL_PROXY",   "all_proxy",   "HTTP_PROXY", "http_proxy",
                                           "HTTPS_PROXY", "https_proxy", "NO_PROXY",   "no_proxy"};
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    for (const char *n : kNames)
      ::unsetenv(n);
  }
};

// `openssl s_server` on a loopback port, its output in a file; stopped when
// the object goes.
class OpensslServer {
public:
  explicit OpensslServer(const std::vector<std::string> &extra) {
    auto files = fixture::cert_files(fixture::Tls::self_signed);
    port_ = fixture::closed_port();
    out_ = files.cert + "." + std::to_string(port_) + ".out";
    std::vector<std::string> args = {"stdbuf",   "-o0",      "openssl",
                                     "s_server", "-accept",  "127.0.0.1:" + std::to_string(port_),
                                     "-cert",    files.cert, "-key",
                                     files.key,  "-www"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char *> argv;
    for (auto &a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnp(&pid_, "stdbuf", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 100 && output().find("ACCEPT") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~OpensslServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    std::remove(out_.c_str());
  }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string output() const {
    std::ifstream in(out_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string out_;
};

} // namespace

TEST(HttpClient, RefusesUrlsItCannotUseWithoutConnecting) {
  FixtureScanner scanner;
  std::string port = std::to_string(scanner.port());
  struct Case {
    std::string url, error;
  } cases[] = {
      {"", "builder error"},
      {"/ScannerCapabilities", "builder error"},
      {"127.0.0.1:" + port + "/eSCL/ScannerCapabilities", "builder error"},
      {"192.168.1.20/eSCL/ScannerCapabilities", "builder error"},
      {"ftp://127.0.0.1:" + port + "/eSCL",
       "builder error for url (ftp://127.0.0.1:" + port + "/eSCL)"},
      {"FTP://127.0.0.1:" + port + "/a b",
       "builder error for url (ftp://127.0.0.1:" + port + "/a%20b)"},
      {"file:///tmp/x", "builder error for url (file:///tmp/x)"},
      {"mailto:someone@example.com", "builder error for url (mailto:someone@example.com)"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(fetch(get(c.url)).error, c.error) << c.url;
  EXPECT_EQ(scanner.requests().size(), 0u);
}

TEST(HttpClient, EveryStatusIsAReplyWithItsBody) {
  fixture::ScannerScript script;
  script.custom = [](const fixture::RecordedRequest &r) -> std::optional<fixture::CannedReply> {
    return fixture::CannedReply{std::atoi(r.path.substr(1).c_str()), {}, "body " + r.path};
  };
  FixtureScanner scanner(script);
  for (int status : {200, 204, 301, 404, 500, 503, 599}) {
    auto out = fetch(get(scanner.origin() + "/" + std::to_string(status)));
    EXPECT_EQ(out.error, "") << status;
    EXPECT_EQ(out.status, status);
    if (status != 204) {
      EXPECT_EQ(out.body_or_error, "body /" + std::to_string(status));
    }
  }
}

TEST(HttpClient, SendsOnlyItsOwnFewHeaders) {
  FixtureScanner scanner;
  http::Request post;
  post.method = "POST";
  post.url = scanner.base_url() + "/ScanJobs";
  post.headers.emplace_back("Content-Type", "text/xml");
  post.body = std::string(3000, 'x'); // large enough for an Expect header elsewhere
  EXPECT_EQ(fetch(std::move(post), false).status, 201);
  http::Request del;
  del.method = "DELETE";
  del.url = scanner.base_url() + "/ScanJobs/1";
  EXPECT_EQ(fetch(std::move(del)).status, 200);

  auto seen = scanner.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, std::string(3000, 'x'));
  EXPECT_EQ(seen[0].header("Content-Type"), "text/xml");
  EXPECT_EQ(seen[0].header("Content-Length"), "3000");
  EXPECT_EQ(seen[1].method, "DELETE");
  for (const auto &r : seen) {
    EXPECT_EQ(r.header("Accept"), "*/*");
    EXPECT_EQ(r.header("Host"), "127.0.0.1:" + std::to_string(scanner.port()));
    EXPECT_FALSE(r.header("User-Agent"));
    EXPECT_FALSE(r.header("Accept-Encoding"));
    EXPECT_FALSE(r.header("Expect"));
    EXPECT_FALSE(r.header("Cookie"));
  }
  EXPECT_FALSE(seen[1].header("Content-Type"));
}

TEST(HttpClient, CredentialsInTheUrlGoAsBasicAuthAndAreNeverShown) {
  FixtureScanner scanner;
  auto out = fetch(get("http://sc%40n:p%3As%20s@127.0.0.1:" + std::to_string(scanner.port()) +
                       "/eSCL/ScannerCapabilities"));
  EXPECT_EQ(out.status, 200);
  auto seen = scanner.requests();
  ASSERT_EQ(seen.size(), 1u);
  // base64 of "sc@n:p:s s"
  EXPECT_EQ(seen[0].header("Authorization"), "Basic c2NAbjpwOnMgcw==");
  EXPECT_EQ(seen[0].path, "/eSCL/ScannerCapabilities");

  int port = fixture::closed_port();
  EXPECT_EQ(fetch(get("http://user:secret@127.0.0.1:" + std::to_string(port) + "/x")).error,
            "error sending request for url (http://127.0.0.1:" + std::to_string(port) + "/x)");
}

TEST(HttpClient, UnreachableScannerNamesTheNormalisedUrl) {
  int port = fixture::closed_port();
  std::string p = std::to_string(port);
  EXPECT_EQ(fetch(get("HTTP://127.0.0.1:" + p + "/eSCL/a b/../Scanner")).error,
            "error sending request for url (http://127.0.0.1:" + p + "/eSCL/Scanner)");
  EXPECT_EQ(fetch(get("http://LocalHost:" + p + "/eSCL")).error,
            "error sending request for url (http://localhost:" + p + "/eSCL)");
}

TEST(HttpClient, AcceptsAnyCertificate) {
  for (auto tls : {fixture::Tls::self_signed, fixture::Tls::expired, fixture::Tls::wrong_host}) {
    FixtureScanner scanner({}, tls);
    ASSERT_TRUE(scanner.ok());
    auto out = fetch(get(scanner.base_url() + "/ScannerCapabilities"));
    EXPECT_EQ(out.error, "") << static_cast<int>(tls);
    EXPECT_EQ(out.status, 200);
    EXPECT_NE(out.body_or_error->find("Tolvi Fixture Scanner"), std::string::npos);
  }
}

TEST(HttpClient, FollowsRedirectsUpToItsLimit) {
  fixture::ScannerScript script;
  script.custom = [](const fixture::RecordedRequest &r) -> std::optional<fixture::CannedReply> {
    if (!r.path.starts_with("/hop/"))
      return std::nullopt;
    int left = std::atoi(r.path.substr(5).c_str());
    std::string next = left > 0 ? "/hop/" + std::to_string(left - 1) : "/eSCL/ScannerCapabilities";
    return fixture::CannedReply{302, {{"Location", next}}, "moved"};
  };
  FixtureScanner scanner(script);
  auto near = fetch(get(scanner.origin() + "/hop/5"));
  EXPECT_EQ(near.status, 200);
  EXPECT_NE(near.body_or_error->find("MakeAndModel"), std::string::npos);

  auto far = fetch(get(scanner.origin() + "/hop/30"));
  EXPECT_EQ(far.error, "error following redirect for url (" + scanner.origin() + "/hop/30)");
}

TEST(HttpClient, HandsOverARedirectItDoesNotFollow) {
  fixture::ScannerScript script;
  script.custom = [](const fixture::RecordedRequest &r) -> std::optional<fixture::CannedReply> {
    if (r.path == "/ftp")
      return fixture::CannedReply{302, {{"Location", "ftp://127.0.0.1/x"}}, "not for us"};
    if (r.path == "/multiple")
      return fixture::CannedReply{300, {{"Location", "/eSCL/ScannerCapabilities"}}, "pick one"};
    return std::nullopt;
  };
  FixtureScanner scanner(script);
  auto ftp = fetch(get(scanner.origin() + "/ftp"));
  EXPECT_EQ(ftp.status, 302);
  EXPECT_EQ(ftp.body_or_error, "not for us");
  auto multiple = fetch(get(scanner.origin() + "/multiple"));
  EXPECT_EQ(multiple.status, 300);
  EXPECT_EQ(multiple.body_or_error, "pick one");
  EXPECT_EQ(scanner.requests().size(), 2u);
}

TEST(HttpClient, ARedirectKeepsOrDropsTheMethodAndBodyByItsStatus) {
  fixture::ScannerScript script;
  script.custom = [](const fixture::RecordedRequest &r) -> std::optional<fixture::CannedReply> {
    if (r.path.starts_with("/r/"))
      return fixture::CannedReply{std::atoi(r.path.substr(3).c_str()), {{"Location", "/landed"}}};
    if (r.path == "/landed")
      return fixture::CannedReply{200, {}, "landed"};
    return std::nullopt;
  };
  struct Case {
    std::string method;
    int status;
    std::string landed_method;
    bool keeps_body;
  } cases[] = {
      {"POST", 301, "GET", false},      {"POST", 302, "GET", false},
      {"POST", 303, "GET", false},      {"DELETE", 303, "GET", false},
      {"POST", 307, "POST", true},      {"POST", 308, "POST", true},
      {"DELETE", 301, "DELETE", false}, {"DELETE", 307, "DELETE", false},
  };
  for (const auto &c : cases) {
    FixtureScanner scanner(script);
    http::Request r;
    r.method = c.method;
    r.url = scanner.origin() + "/r/" + std::to_string(c.status);
    if (c.method == "POST") {
      r.headers.emplace_back("Content-Type", "text/xml");
      r.body = "<settings/>";
    }
    auto out = fetch(std::move(r));
    std::string what = c.method + " " + std::to_string(c.status);
    EXPECT_EQ(out.status, 200) << what;
    EXPECT_EQ(out.body_or_error, "landed") << what;
    auto seen = scanner.requests();
    ASSERT_EQ(seen.size(), 2u) << what;
    EXPECT_EQ(seen[1].method, c.landed_method) << what;
    EXPECT_EQ(seen[1].body, c.keeps_body ? "<settings/>" : "") << what;
    EXPECT_EQ(seen[1].header("Content-Type").has_value(), c.keeps_body) << what;
  }
}

TEST(HttpClient, CredentialsFollowARedirectOnlyToTheSameOrigin) {
  fixture::ScannerScript script;
  script.custom = [](const fixture::RecordedRequest &r) -> std::optional<fixture::CannedReply> {
    if (r.path.starts_with("/to/"))
      return fixture::CannedReply{302, {{"Location", r.path.substr(3)}}};
    if (r.path.starts_with("/away/"))
      return fixture::CannedReply{
          302, {{"Location", "http://localhost:" + r.path.substr(6) + "/landed"}}};
    return fixture::CannedReply{200, {}, "landed"};
  };
  FixtureScanner scanner(script);
  std::string port = std::to_string(scanner.port());
  EXPECT_EQ(fetch(get("http://me:pw@127.0.0.1:" + port + "/to/landed")).status, 200);
  EXPECT_EQ(fetch(get("http://me:pw@127.0.0.1:" + port + "/away/" + port)).status, 200);
  auto seen = scanner.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].path, "/landed");
  EXPECT_EQ(seen[1].header("Authorization"), "Basic bWU6cHc=");
  EXPECT_EQ(seen[3].header("Host"), "localhost:" + port);
  EXPECT_FALSE(seen[3].header("Authorization"));
}

TEST_F(ShortTimeout, OneClockRunsAcrossTheWholeRedirectChain) {
  // Six legs of 400 ms each: every leg is well inside 1.5 s, the chain is not.
  fixture::ScannerScript script;
  script.custom = [](const fixture::RecordedRequest &r) -> std::optional<fixture::CannedReply> {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    int left = std::atoi(r.path.substr(6).c_str());
    if (left == 0)
      return fixture::CannedReply{200, {}, "done"};
    return fixture::CannedReply{302, {{"Location", "/slow/" + std::to_string(left - 1)}}};
  };
  FixtureScanner scanner(script);
  auto start = std::chrono::steady_clock::now();
  auto out = fetch(get(scanner.origin() + "/slow/5"));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(
      out.error.starts_with("error sending request for url (" + scanner.origin() + "/slow/"))
      << out.error;
  EXPECT_GE(took, std::chrono::milliseconds(1400));
  EXPECT_LT(took, std::chrono::milliseconds(2300));
}

TEST(HttpClient, KeepsOneConnectionPerClientAndNoneBetweenClients) {
  FixtureScanner scanner;
  auto ports = fixture::run_task([&]() -> rt::Task<std::vector<int>> {
    auto client = http::http_client();
    for (int i = 0; i < 3; ++i) {
      auto reply = co_await client->send(get(scanner.base_url() + "/ScannerCapabilities"));
      (void)co_await reply->read_body();
    }
    co_return std::vector<int>{};
  });
  fetch(get(scanner.base_url() + "/ScannerCapabilities"));
  auto seen = scanner.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);
  EXPECT_EQ(seen[1].remote_port, seen[2].remote_port);
  EXPECT_NE(seen[2].remote_port, seen[3].remote_port);
}

TEST(HttpClient, AReplyDroppedUnreadLeavesTheClientUsable) {
  fixture::ScannerScript script;
  script.caps_body = std::string(4 << 20, 'z'); // still arriving when dropped
  FixtureScanner scanner(script);
  auto second = fixture::run_task([&]() -> rt::Task<std::string> {
    auto client = http::http_client();
    {
      auto first = co_await client->send(get(scanner.base_url() + "/ScannerCapabilities"));
      EXPECT_EQ(first->status(), 200);
    }
    auto reply = co_await client->send(get(scanner.base_url() + "/ScanJobs/1/NextDocument"));
    auto body = co_await reply->read_body();
    co_return body ? body->substr(0, 10) : body.error();
  });
  EXPECT_EQ(second, fixture::page_body(1, 2048).substr(0, 10));
}

TEST_F(ShortTimeout, ASilentServerFailsTheSendWhenTheTimeIsUp) {
  fixture::SilentServer silent(fixture::SilentServer::Mode::never_answer);
  auto start = std::chrono::steady_clock::now();
  auto out = fetch(get(silent.origin() + "/eSCL/ScannerCapabilities"));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(out.error,
            "error sending request for url (" + silent.origin() + "/eSCL/ScannerCapabilities)");
  EXPECT_GE(took, std::chrono::milliseconds(1400));
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(silent.accepted(), 1);
}

TEST_F(ShortTimeout, AStalledBodyFailsTheBodyReadWhenTheTimeIsUp) {
  fixture::SilentServer stall(fixture::SilentServer::Mode::stall_mid_body);
  auto start = std::chrono::steady_clock::now();
  auto out = fetch(get(stall.origin() + "/eSCL/ScannerCapabilities"));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(out.error, "");
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body_or_error, "error decoding response body");
  EXPECT_GE(took, std::chrono::milliseconds(1400));
  EXPECT_LT(took, std::chrono::seconds(10));
}

// The clock of a later request on a kept connection is its own, also when the
// first request outlived the client's early timers: a scanner that answers
// once and then goes silent still fails the next request in time.
TEST_F(ShortTimeout, ASilenceAfterAnAnswerFailsTheNextRequestWhenItsTimeIsUp) {
  fixture::SilentServer once(fixture::SilentServer::Mode::answer_once);
  std::string url = once.origin() + "/eSCL/ScanJobs/1/NextDocument";
  std::chrono::steady_clock::duration took{};
  auto out = fixture::run_task(
      [&]() -> rt::Task<std::string> {
        auto client = http::http_client();
        auto first = co_await client->send(get(url));
        if (!first || first->status() != 200 || !co_await first->read_body())
          co_return "no first reply";
        co_await rt::sleep_for(std::chrono::milliseconds(700));
        auto start = std::chrono::steady_clock::now();
        auto second = co_await client->send(get(url));
        took = std::chrono::steady_clock::now() - start;
        co_return second ? "a reply" : second.error();
      },
      std::chrono::seconds(20));
  EXPECT_EQ(out, "error sending request for url (" + url + ")");
  EXPECT_GE(took, std::chrono::milliseconds(1400));
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(once.accepted(), 1);
}

TEST_F(ProxyEnv, HttpProxyCarriesHttpRequestsUnlessNoProxyCoversTheHost) {
  fixture::RecordingProxy proxy(
      {200, {{"Content-Type", "text/xml"}}, "<MakeAndModel>Via Proxy</MakeAndModel>"});
  FixtureScanner scanner;
  ::setenv("HTTP_PROXY", proxy.url().c_str(), 1);
  ::setenv("http_proxy", "http://127.0.0.1:1", 1); // the upper-case name wins

  auto via = fetch(get("http://scanner.invalid/eSCL/ScannerCapabilities"));
  EXPECT_EQ(via.status, 200);
  EXPECT_EQ(via.body_or_error, "<MakeAndModel>Via Proxy</MakeAndModel>");
  ASSERT_EQ(proxy.request_lines().size(), 1u);
  EXPECT_EQ(proxy.request_lines()[0],
            "GET http://scanner.invalid/eSCL/ScannerCapabilities HTTP/1.1");

  ::setenv("NO_PROXY", "127.0.0.1", 1);
  EXPECT_EQ(fetch(get(scanner.base_url() + "/ScannerCapabilities")).status, 200);
  EXPECT_EQ(scanner.requests().size(), 1u);
  EXPECT_EQ(proxy.request_lines().size(), 1u);
}

TEST_F(ProxyEnv, LowerCaseAndAllProxyNamesAreUsedToo) {
  fixture::RecordingProxy proxy({200, {}, "proxied"});
  ::setenv("all_proxy", proxy.url().c_str(), 1);
  EXPECT_EQ(fetch(get("http://scanner.invalid/a")).body_or_error, "proxied");
  clear();
  ::setenv("http_proxy", proxy.url().c_str(), 1);
  EXPECT_EQ(fetch(get("http://scanner.invalid/b")).body_or_error, "proxied");
  clear();
  // No variable: straight to the host (a closed loopback port here).
  std::string direct = "http://127.0.0.1:" + std::to_string(fixture::closed_port()) + "/c";
  EXPECT_EQ(fetch(get(direct)).error, "error sending request for url (" + direct + ")");
  EXPECT_EQ(proxy.request_lines().size(), 2u);
}

TEST(HttpClient, OffersOnlyHttp11OverTls12AndLater) {
  OpensslServer modern({"-alpn", "h2,http/1.1"});
  EXPECT_EQ(fetch(get(modern.origin() + "/")).status, 200);
  EXPECT_NE(modern.output().find("ALPN protocols advertised by the client: http/1.1\n"),
            std::string::npos)
      << modern.output();

  OpensslServer old({"-tls1_1"});
  EXPECT_EQ(fetch(get(old.origin() + "/")).error,
            "error sending request for url (" + old.origin() + "/)");
}

TEST_F(ProxyEnv, HttpsProxyTunnelsHttpsRequests) {
  fixture::RecordingProxy proxy({502, {}, ""});
  ::setenv("HTTPS_PROXY", proxy.url().c_str(), 1);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:1", 1); // not for https
  EXPECT_EQ(fetch(get("https://scanner.invalid:8443/eSCL")).error,
            "error sending request for url (https://scanner.invalid:8443/eSCL)");
  ASSERT_EQ(proxy.request_lines().size(), 1u);
  EXPECT_EQ(proxy.request_lines()[0], "CONNECT scanner.invalid:8443 HTTP/1.1");
}

// Each URL of a redirect chain gets the proxy its own scheme asks for.
TEST_F(ProxyEnv, AnHttpProxyCarriesOnlyTheHttpLegOfARedirect) {
  FixtureScanner secure({}, fixture::Tls::self_signed);
  fixture::RecordingProxy proxy(
      {302, {{"Location", secure.base_url() + "/ScannerCapabilities"}}, "moved"});
  ::setenv("HTTP_PROXY", proxy.url().c_str(), 1);

  auto out = fetch(get("http://scanner.invalid/eSCL/Start"));
  EXPECT_EQ(out.error, "");
  EXPECT_EQ(out.status, 200);
  EXPECT_NE(out.body_or_error.value_or("").find("Tolvi Fixture Scanner"), std::string::npos);
  EXPECT_EQ(proxy.request_lines(),
            std::vector<std::string>{"GET http://scanner.invalid/eSCL/Start HTTP/1.1"});
  ASSERT_EQ(secure.requests().size(), 1u); // straight to the scanner
  EXPECT_EQ(secure.requests()[0].path, "/eSCL/ScannerCapabilities");
}

TEST_F(ProxyEnv, AnHttpsProxyCarriesTheHttpsLegOfARedirect) {
  FixtureScanner secure({}, fixture::Tls::self_signed);
  std::string target =
      "https://scanner.invalid:" + std::to_string(secure.port()) + "/eSCL/ScannerCapabilities";
  fixture::ScannerScript script;
  script.custom = [&](const fixture::RecordedRequest &) -> std::optional<fixture::CannedReply> {
    return fixture::CannedReply{302, {{"Location", target}}, "moved"};
  };
  FixtureScanner plain(script);
  fixture::RecordingProxy proxy({502, {}, ""}, fixture::RecordingProxy::Connect::tunnel);
  ::setenv("HTTPS_PROXY", proxy.url().c_str(), 1);

  auto out = fetch(get(plain.base_url() + "/Start"));
  EXPECT_EQ(out.error, "");
  EXPECT_EQ(out.status, 200);
  EXPECT_NE(out.body_or_error.value_or("").find("Tolvi Fixture Scanner"), std::string::npos);
  EXPECT_EQ(plain.requests().size(), 1u); // the http leg went straight
  EXPECT_EQ(proxy.request_lines(),
            std::vector<std::string>{"CONNECT scanner.invalid:" + std::to_string(secure.port()) +
                                     " HTTP/1.1"});
  ASSERT_EQ(secure.requests().size(), 1u); // through the tunnel
  EXPECT_EQ(secure.requests()[0].header("Host"),
            "scanner.invalid:" + std::to_string(secure.port()));
}
