// The scanner commands against scanners that misbehave, on two hosts of a
// network namespace that tests/fixtures/scanner/netns-hosts.sh makes: the
// scanner the user chose at 10.9.9.1 and another host at 10.9.9.2 that records
// whatever reaches it. The cases only run inside that namespace.
#include "scanner/commands.h"

#include "fixtures/scanner/fixture_scanner.h"
#include "fixtures/scanner/peak_memory.h"
#include "fixtures/scanner/run_task.h"
#include "integration/scanner/in_namespace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>

using namespace tolvi;
using fixture::CannedReply;
using fixture::FixtureScanner;
using fixture::RecordedRequest;
using fixture::ScannerScript;

namespace {

const char kChosen[] = "10.9.9.1";
const char kOther[] = "10.9.9.2";

class Peers : public ::testing::Test {
protected:
  void SetUp() override {
    if (!fixture::in_namespace("TOLVI_HOSTS_NETNS", "TOLVI_HOSTS_OUTER_NETNS"))
      GTEST_SKIP() << "runs only inside the namespace of tests/fixtures/scanner/netns-hosts.sh";
  }
};
using OneHost = Peers;

// A client that holds on to an endless body would take the whole machine's
// memory: these cases run under an address-space limit, as a user's session
// might set (not under AddressSanitizer, which reserves far more up front).
class EndlessReplies : public Peers {
protected:
  void SetUp() override {
    Peers::SetUp();
#if !defined(__SANITIZE_ADDRESS__)
    rlimit limit{std::size_t(4) << 30, std::size_t(4) << 30};
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &limit), 0);
#endif
  }
};

using fixture::peak_memory_mib;
using fixture::reset_peak_memory;

std::string answer(const Result<scanner::ScannerCaps> &r) {
  return r ? scanner::write_caps_json(*r) : "error: " + r.error();
}
std::string answer(const Result<scanner::ProbeReply> &r) {
  return r ? scanner::write_probe_reply_json(*r) : "error: " + r.error();
}
std::string answer(const Result<scanner::ScannedPages> &r) {
  return r ? std::to_string(r->count()) + " pages" : "error: " + r.error();
}
std::string caps_of(std::string base_url) {
  return answer(fixture::run_task([&] { return scanner::scanner_caps(base_url); }));
}
std::string probe(std::string address) {
  return answer(fixture::run_task([&] { return scanner::probe_scanner(address); }));
}
std::string scan(std::string base_url, const char *source = "flatbed") {
  scanner::ScanOptions o;
  o.base_url = std::move(base_url);
  o.color = "color";
  o.source = source;
  o.dpi = 300;
  o.max_width = 2550;
  o.max_height = 3508;
  return answer(fixture::run_task([&] { return scanner::scan(o); }, std::chrono::seconds(240)));
}

std::vector<std::string> paths(const FixtureScanner &s) {
  std::vector<std::string> out;
  for (const auto &r : s.requests())
    out.push_back(r.method + " " + r.path);
  return out;
}

ScannerScript answering(std::function<std::optional<CannedReply>(const RecordedRequest &)> f) {
  ScannerScript script;
  script.custom = std::move(f);
  return script;
}

// Every next-page reply is a body that never ends.
ScannerScript endless_pages() {
  return answering([](const RecordedRequest &r) -> std::optional<CannedReply> {
    if (r.path.ends_with("/NextDocument"))
      return CannedReply{200, {{"Content-Type", "image/jpeg"}}, "\xff", true};
    return std::nullopt;
  });
}

std::string refused_text(std::string host) {
  return "error: The scanner tried to send the program on to another computer (" + host +
         "). It only talks to the scanner at the address you chose; check that address.";
}

const char kNotAScanner[] = "error: That address did not answer as a scanner. Check the address "
                            "and that the printer is on and on this network.";

} // namespace

TEST_F(EndlessReplies, ACapabilitiesBodyThatNeverEndsIsAnsweredInPlainWords) {
  FixtureScanner s(answering([](const RecordedRequest &r) -> std::optional<CannedReply> {
                     if (r.path.ends_with("/ScannerCapabilities"))
                       return CannedReply{200, {{"Content-Type", "text/xml"}}, "<", true};
                     return std::nullopt;
                   }),
                   fixture::Tls::none, 0, kChosen);
  reset_peak_memory();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(caps_of(s.base_url()),
            "error: The scanner's description of itself came to more than 16 MiB, far more than "
            "a scanner sends. Check the address.");
  EXPECT_EQ(probe(s.base_url()), kNotAScanner);
  auto took = std::chrono::steady_clock::now() - start;
  std::printf(
      "peak memory %ld MiB, %lld ms\n", peak_memory_mib(),
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_LT(peak_memory_mib(), 160 + fixture::sanitizer_slack_mib);
}

TEST_F(EndlessReplies, APageThatNeverEndsIsAnsweredInPlainWords) {
  FixtureScanner s(endless_pages(), fixture::Tls::none, 0, kChosen);
  reset_peak_memory();
  EXPECT_EQ(scan(s.base_url()), "error: A scanned page came to more than 512 MiB, more than one "
                                "page may hold. Scan at a lower resolution.");
  std::printf("peak memory %ld MiB\n", peak_memory_mib());
  EXPECT_LT(peak_memory_mib(), 1200 + fixture::sanitizer_slack_mib);
  EXPECT_EQ(s.count("DELETE", "/eSCL/ScanJobs/1"), 1u); // the scanner is not left busy
}

TEST_F(EndlessReplies, MemoryRunningOutIsAnsweredInPlainWords) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "needs an address-space limit";
#endif
  FixtureScanner s(endless_pages(), fixture::Tls::none, 0, kChosen);
  // Room for this process as it stands and 300 MiB more: the page cannot be
  // held whole, though it stays below the page limit for a while.
  std::ifstream status("/proc/self/status");
  std::string key;
  std::size_t kib = 0;
  while (status >> key)
    if (key == "VmSize:" && status >> kib)
      break;
  rlimit limit{(kib << 10) + (std::size_t(300) << 20), std::size_t(4) << 30};
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &limit), 0);
  EXPECT_EQ(scan(s.base_url()), "error: There was not enough memory to take in the scan. Scan "
                                "fewer pages at a time, or at a lower resolution.");
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_AS, &limit);
  EXPECT_EQ(s.count("DELETE", "/eSCL/ScanJobs/1"), 1u);
}

TEST_F(EndlessReplies, AFeederOfLargePagesIsAnsweredInPlainWords) {
  ScannerScript script;
  script.next_document = {};
  script.then_status = 200; // pages for ever
  script.page_size = std::size_t(64) << 20;
  FixtureScanner s(script, fixture::Tls::none, 0, kChosen);
  reset_peak_memory();
  EXPECT_EQ(scan(s.base_url(), "feeder"),
            "error: The scan came to more than 1 GiB, more than one scan may hold. Scan fewer "
            "pages at a time, or at a lower resolution.");
  std::printf("peak memory %ld MiB\n", peak_memory_mib());
  EXPECT_EQ(s.count("GET", "/NextDocument"), 17u); // 16 pages of 64 MiB fill the 1 GiB
  EXPECT_EQ(s.count("DELETE", "/eSCL/ScanJobs/1"), 1u);
  EXPECT_LT(peak_memory_mib(), 2600 + fixture::sanitizer_slack_mib);
}

// A job of exactly 1 GiB of pages is taken whole in well under 3 GiB of
// address space: the answer's text is made room for once, for no more than a
// job can hold, and never doubled.
TEST_F(EndlessReplies, AJobOfExactlyTheLimitFitsInTheAddressSpaceItNeeds) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "needs an address-space limit";
#endif
  ScannerScript script;
  script.next_document = std::vector<int>(16, 200);
  script.page_size = std::size_t(64) << 20;
  FixtureScanner s(script, fixture::Tls::none, 0, kChosen);
  rlimit limit{std::size_t(2600) << 20, std::size_t(4) << 30};
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &limit), 0);
  reset_peak_memory();
  std::string got = scan(s.base_url(), "feeder");
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_AS, &limit);
  std::printf("peak memory %ld MiB\n", peak_memory_mib());
  EXPECT_EQ(got, "16 pages");
}

// Each request of a job, a capabilities read and a probe goes to the chosen
// host, whatever host the scanner names.
TEST_F(OneHost, NoRequestReachesAnotherHost) {
  FixtureScanner other(answering([](const RecordedRequest &) -> std::optional<CannedReply> {
                         return CannedReply{200, {}, "bytes from another host"};
                       }),
                       fixture::Tls::none, 0, kOther);
  std::string elsewhere = other.origin() + "/evil/job";
  std::string odd =
      std::string("http:") + kOther + ":" + std::to_string(other.port()) + "/evil/job";

  for (const auto &location : {elsewhere, odd}) {
    ScannerScript script;
    script.location = location;
    FixtureScanner s(script, fixture::Tls::none, 0, kChosen);
    EXPECT_EQ(scan(s.base_url()), "1 pages") << location;
    EXPECT_EQ(paths(s),
              (std::vector<std::string>{"POST /eSCL/ScanJobs", "GET /evil/job/NextDocument",
                                        "DELETE /evil/job"}))
        << location;
  }

  auto refused = refused_text;
  auto redirect_to_other = [&](std::string suffix, int status) {
    return answering(
        [=, to = other.origin()](const RecordedRequest &r) -> std::optional<CannedReply> {
          if (r.path.ends_with(suffix))
            return CannedReply{status, {{"Location", to + r.path}}};
          return std::nullopt;
        });
  };
  FixtureScanner caps(redirect_to_other("/ScannerCapabilities", 302), fixture::Tls::none, 0,
                      kChosen);
  EXPECT_EQ(caps_of(caps.base_url()), refused(kOther));
  EXPECT_EQ(probe(caps.base_url()), refused(kOther));

  FixtureScanner page(redirect_to_other("/NextDocument", 302), fixture::Tls::none, 0, kChosen);
  EXPECT_EQ(scan(page.base_url()), refused(kOther));
  EXPECT_EQ(page.count("DELETE", "/eSCL/ScanJobs/1"), 1u); // the job is not left open

  FixtureScanner job(redirect_to_other("/ScanJobs", 307), fixture::Tls::none, 0, kChosen);
  EXPECT_EQ(scan(job.base_url()), refused(kOther));

  EXPECT_EQ(paths(other), std::vector<std::string>{});
}

// A Location that is no URL: with a path (a truncated address) the path is
// used on the chosen host; with none, the text alone would name some host.
TEST_F(OneHost, ALocationThatIsNoUrlStaysOnTheChosenHost) {
  struct Case {
    std::string location, answer;
    std::vector<std::string> paths;
  } cases[] = {
      {"http://[fe80::1/evil/job",
       "1 pages",
       {"POST /eSCL/ScanJobs", "GET /evil/job/NextDocument", "DELETE /evil/job"}},
      {"http:", "error: The scanner did not say where the pages are.", {"POST /eSCL/ScanJobs"}},
      {"http://", "error: The scanner did not say where the pages are.", {"POST /eSCL/ScanJobs"}},
      {"https:", "error: The scanner did not say where the pages are.", {"POST /eSCL/ScanJobs"}},
  };
  for (const auto &c : cases) {
    ScannerScript script;
    script.location = c.location;
    FixtureScanner s(script, fixture::Tls::none, 0, kChosen);
    EXPECT_EQ(scan(s.base_url()), c.answer) << c.location;
    EXPECT_EQ(paths(s), c.paths) << c.location;
  }
}

// A scanner chosen by name may send on to the address its answer came from;
// one chosen by address may not send on to a name, nor a name to another address.
TEST_F(OneHost, ARedirectFromANameToItsOwnAddressIsFollowed) {
  FixtureScanner other(ScannerScript{}, fixture::Tls::none, 0, kOther);
  int port = 0;
  FixtureScanner s(answering([&](const RecordedRequest &r) -> std::optional<CannedReply> {
                     if (r.path == "/eSCL/ScannerCapabilities")
                       return CannedReply{301,
                                          {{"Location", "http://127.0.0.1:" + std::to_string(port) +
                                                            "/moved/ScannerCapabilities"}}};
                     if (r.path == "/to-name/ScannerCapabilities")
                       return CannedReply{
                           301, {{"Location", "http://localhost:" + std::to_string(port) + "/x"}}};
                     if (r.path == "/to-other/ScannerCapabilities")
                       return CannedReply{301, {{"Location", other.base_url() + "/x"}}};
                     if (r.path == "/moved/ScannerCapabilities")
                       return CannedReply{200, {}, "<MakeAndModel>Moved</MakeAndModel>"};
                     return std::nullopt;
                   }),
                   fixture::Tls::none, 0, "127.0.0.1");
  port = s.port();
  std::string by_name = "http://localhost:" + std::to_string(port);
  EXPECT_EQ(caps_of(by_name + "/eSCL"), R"({"makeModel":"Moved","flatbed":false,"feeder":false,)"
                                        R"("duplex":false,"maxWidth":2550,"maxHeight":3508})");
  EXPECT_EQ(caps_of(s.origin() + "/to-name"), refused_text("localhost"));
  EXPECT_EQ(caps_of(by_name + "/to-other"), refused_text(kOther));
  EXPECT_EQ(paths(other), std::vector<std::string>{});
}

// Devices that move every request to https, or to another port, still work.
TEST_F(OneHost, ARedirectOnTheSameHostIsFollowed) {
  ScannerScript secure_script;
  secure_script.location = "/eSCL/ScanJobs/{id}";
  FixtureScanner secure(secure_script, fixture::Tls::self_signed, 0, kChosen);
  FixtureScanner plain(answering([&](const RecordedRequest &r) -> std::optional<CannedReply> {
                         int status = r.method == "GET" ? 302 : 308;
                         return CannedReply{status, {{"Location", secure.origin() + r.path}}};
                       }),
                       fixture::Tls::none, 0, kChosen);
  EXPECT_EQ(caps_of(plain.base_url()),
            R"({"makeModel":"Tolvi Fixture Scanner","flatbed":true,"feeder":false,)"
            R"("duplex":false,"maxWidth":2550,"maxHeight":3508})");
  EXPECT_EQ(scan(plain.base_url()), "1 pages");
  EXPECT_EQ(paths(secure), (std::vector<std::string>{
                               "GET /eSCL/ScannerCapabilities", "POST /eSCL/ScanJobs",
                               "GET /eSCL/ScanJobs/1/NextDocument", "DELETE /eSCL/ScanJobs/1"}));
}
