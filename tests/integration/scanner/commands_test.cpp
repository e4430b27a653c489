// The scanner commands probe_scanner, scanner_caps and scan against the
// fixture scanner: requests sent, answers and every error sentence.
#include "base/base64.h"
#include "platform/http/http_client_testing.h"
#include "scanner/commands.h"
#include "scanner/scan_job.h"
#include "scanner/scan_job_testing.h"
#include "scanner/scan_settings.h"

#include "fixtures/scanner/fixture_scanner.h"
#include "fixtures/scanner/run_task.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tolvi;
using fixture::FixtureScanner;
using fixture::ScannerScript;

namespace {

// Success as the JSON text the page gets, failure as "error: " + the text.
std::string answer(const Result<scanner::ScannerCaps> &r) {
  // Each overload turns a result into one string, so a single EXPECT_EQ compares either the
  // success JSON or "error: " plus the text.
  return r ? scanner::write_caps_json(*r) : "error: " + r.error();
}
std::string answer(const Result<scanner::ProbeReply> &r) {
  return r ? scanner::write_probe_reply_json(*r) : "error: " + r.error();
}
std::string answer(const Result<std::vector<std::string>> &r) {
  return r ? nlohmann::json(*r).dump() : "error: " + r.error();
}
std::string caps_of(std::string base_url) {
  return answer(fixture::run_task([&] { return scanner::scanner_caps(base_url); }));
}
std::string probe(std::string address) {
  return answer(fixture::run_task([&] { return scanner::probe_scanner(address); }));
}
// The pages, read back from the answer's text (which must be a JSON array of strings).
Result<std::vector<std::string>> run_scan(const scanner::ScanOptions &options) {
  // The scan gets up to 120 s. Its JSON text is parsed back, and get throws if it is not an array
  // of strings, so a malformed answer fails the test.
  auto pages = fixture::run_task([&] { return scanner::scan(options); }, std::chrono::seconds(120));
  if (!pages)
    return fail(pages.error());
  return nlohmann::json::parse(std::move(*pages).json()).get<std::vector<std::string>>();
}

// 150 dpi colour; the maximum width and height match the fixture's default caps of 2550 by 3508.
scanner::ScanOptions options_for(const std::string &base_url, const char *source = "flatbed") {
  scanner::ScanOptions o;
  o.base_url = base_url;
  o.color = "color";
  o.source = source;
  o.dpi = 150;
  o.max_width = 2550;
  o.max_height = 3508;
  return o;
}

// One "METHOD path" entry per request, in the order the fixture received them.
std::vector<std::string> paths(const FixtureScanner &s) {
  std::vector<std::string> out;
  for (const auto &r : s.requests())
    out.push_back(r.method + " " + r.path);
  return out;
}

// The caps JSON of a FixtureScanner with a default script, in the key order write_caps_json
// produces.
const char kDefaultCaps[] = R"({"makeModel":"Tolvi Fixture Scanner","flatbed":true,)"
                            R"("feeder":false,"duplex":false,"maxWidth":2550,"maxHeight":3508})";
// The two sentences probe_scanner gives for any failure.
const char kNotAScanner[] = "error: That address did not answer as a scanner. Check the address "
                            "and that the printer is on and on this network.";
const char kTypeAnAddress[] = "error: Type the printer's address, like 192.168.1.20";

// Shortens the busy pause to 1 ms so that ninety busy waits take little time; TearDown sets 0 so
// the 1 ms does not carry into the next test.
class FastBusy : public ::testing::Test {
protected:
  void SetUp() override { scanner::testing::set_busy_pause(std::chrono::milliseconds(1)); }
  void TearDown() override { scanner::testing::set_busy_pause(std::chrono::milliseconds(0)); }
};

} // namespace

// Base URLs with 0, 1 and 3 trailing slashes all reach the same path, one request each. The quote
// in the model name comes back escaped in the JSON.
TEST(ScannerCaps, AsksBelowTheBaseUrlWithoutItsTrailingSlashes) {
  fixture::CapsSpec spec;
  spec.make_model = "Acme \"Duo\"";
  spec.feeder = spec.duplex = true;
  spec.max_width = 2480;
  ScannerScript script;
  script.caps = spec;
  FixtureScanner s(script);
  std::string want = R"({"makeModel":"Acme \"Duo\"","flatbed":true,"feeder":true,"duplex":true,)"
                     R"("maxWidth":2480,"maxHeight":3508})";
  for (std::string base : {s.base_url(), s.base_url() + "/", s.base_url() + "///"})
    EXPECT_EQ(caps_of(base), want) << base;
  for (const auto &p : paths(s))
    EXPECT_EQ(p, "GET /eSCL/ScannerCapabilities");
  EXPECT_EQ(s.requests().size(), 3u);
}

// 200 and 299 are treated as success, while 300 and above fail with the status and its reason
// phrase; 599 has none, so it reads "<unknown status code>".
TEST(ScannerCaps, AnswersTheStatusSentenceOrTheClientsText) {
  struct Case {
    int status;
    std::string answer;
  } cases[] = {
      {404, "error: The scanner answered with an error (404 Not Found)."},
      {503, "error: The scanner answered with an error (503 Service Unavailable)."},
      {599, "error: The scanner answered with an error (599 <unknown status code>)."},
      {199 + 1, kDefaultCaps},
      {299, kDefaultCaps},
      {300, "error: The scanner answered with an error (300 Multiple Choices)."},
  };
  for (const auto &c : cases) {
    ScannerScript script;
    script.caps_status = c.status;
    FixtureScanner s(script);
    EXPECT_EQ(caps_of(s.base_url()), c.answer) << c.status;
  }
  // An empty base URL cannot be built into a request, and the client's text is passed through
  // unchanged.
  EXPECT_EQ(caps_of(""), "error: builder error");
  std::string port = std::to_string(fixture::closed_port());
  EXPECT_EQ(caps_of("http://127.0.0.1:" + port + "/eSCL/"),
            "error: error sending request for url (http://127.0.0.1:" + port +
                "/eSCL/ScannerCapabilities)");
  // Without a trailing slash, "/ScannerCapabilities" is added directly after the port, and the ftp
  // scheme fails at build time.
  EXPECT_EQ(caps_of("ftp://127.0.0.1:" + port),
            "error: builder error for url (ftp://127.0.0.1:" + port + "/ScannerCapabilities)");
}

// A successful reply is read as caps whatever its body, so an HTML page gives an empty model,
// false flags and the 2550 by 3508 defaults.
TEST(ScannerCaps, AnyBodyOfASuccessfulReplyIsReadWithDefaults) {
  ScannerScript script;
  script.caps_body = "<html><body>Router login</body></html>";
  FixtureScanner html(script);
  EXPECT_EQ(caps_of(html.base_url()),
            R"({"makeModel":"","flatbed":false,"feeder":false,"duplex":false,)"
            R"("maxWidth":2550,"maxHeight":3508})");
  // Each invalid UTF-8 byte comes back as U+FFFD (EF BF BD in UTF-8).
  script.caps_body = "<pwg:MakeAndModel>Caf\xE9 \xFF</pwg:MakeAndModel>"; // Latin-1 bytes
  FixtureScanner latin(script);
  EXPECT_EQ(caps_of(latin.base_url()),
            "{\"makeModel\":\"Caf\xEF\xBF\xBD \xEF\xBF\xBD\",\"flatbed\":false,\"feeder\":false,"
            "\"duplex\":false,\"maxWidth\":2550,\"maxHeight\":3508}");
}

// Self-signed, expired and wrong-host certificates all reach the scanner.
TEST(ScannerCaps, ReachesAnHttpsScannerWhateverItsCertificate) {
  for (auto tls : {fixture::Tls::self_signed, fixture::Tls::expired, fixture::Tls::wrong_host}) {
    FixtureScanner s({}, tls);
    EXPECT_EQ(caps_of(s.base_url() + "/"), kDefaultCaps);
  }
}

TEST(ProbeScanner, BuildsTheBaseUrlFromWhatTheUserTyped) {
  ScannerScript script;
  script.caps_body = "<scan:ScannerCapabilities/>"; // no make and model
  FixtureScanner s(script);
  std::string host = "127.0.0.1:" + std::to_string(s.port());
  EXPECT_EQ(probe("  " + host + "/ \n"),
            R"([{"name":")" + host + R"(","baseUrl":"http://)" + host + R"(/eSCL"},)" +
                R"({"makeModel":"","flatbed":false,"feeder":false,"duplex":false,)" +
                R"("maxWidth":2550,"maxHeight":3508}])");
  EXPECT_EQ(paths(s).back(), "GET /eSCL/ScannerCapabilities");

  // A typed whole URL keeps its own path with the trailing slash removed, and the name comes from
  // the caps.
  FixtureScanner named;
  EXPECT_EQ(probe(named.origin() + "/eSCL/"), R"([{"name":"Tolvi Fixture Scanner","baseUrl":")" +
                                                  named.base_url() + R"("},)" + kDefaultCaps + "]");
  // A host with a path still gets the eSCL path after it.
  EXPECT_EQ(probe("127.0.0.1:" + std::to_string(named.port()) + "/eSCL"), kNotAScanner);
  EXPECT_EQ(paths(named).back(), "GET /eSCL/eSCL/ScannerCapabilities");
}

// With base_path "", the fixture serves at its root, and an https URL typed with a trailing slash
// is used without adding /eSCL.
TEST(ProbeScanner, AWholeUrlIsUsedAsItStands) {
  ScannerScript root;
  root.base_path = "";
  FixtureScanner s(root, fixture::Tls::self_signed);
  EXPECT_EQ(probe(s.origin() + "/"), R"([{"name":"Tolvi Fixture Scanner","baseUrl":")" +
                                         s.origin() + R"("},)" + kDefaultCaps + "]");
  EXPECT_EQ(paths(s), std::vector<std::string>{"GET /ScannerCapabilities"});
}

// Typing errors give the first sentence and every failure to reach or read a scanner gives the
// second; no client text leaks through.
TEST(ProbeScanner, AnswersOnlyItsTwoSentences) {
  ScannerScript missing;
  missing.caps_status = 404;
  FixtureScanner s404(missing);
  ScannerScript busy;
  busy.caps_status = 503;
  FixtureScanner s503(busy);
  std::string port = std::to_string(fixture::closed_port());
  std::string padded_to_200 = "127.0.0.1:" + port + "/";
  // Pads the text to exactly 200 characters, the longest accepted; the 201-character case above is
  // rejected as a typing error.
  padded_to_200.append(200 - padded_to_200.size(), 'p');
  struct Case {
    std::string typed, answer;
  } cases[] = {
      {"", kTypeAnAddress},
      {"  \t ", kTypeAnAddress},
      {"////", kTypeAnAddress},
      {"192.168. 1.20", kTypeAnAddress},
      {std::string(201, 'a'), kTypeAnAddress},
      {s404.origin() + "/eSCL", kNotAScanner},
      {s503.origin() + "/eSCL", kNotAScanner},
      {"127.0.0.1:" + port, kNotAScanner},
      {"ftp://127.0.0.1:" + port, kNotAScanner},
      {padded_to_200, kNotAScanner}, // accepted, then not found
  };
  for (const auto &c : cases)
    EXPECT_EQ(probe(c.typed), c.answer) << c.typed;
}

// Trailing slashes on the base are dropped. The POST body must be scan_settings_xml's own output,
// sent as text/xml.
TEST(Scan, AGlassScanPostsTheSettingsFetchesOnePageAndDeletesTheJob) {
  FixtureScanner s;
  auto options = options_for(s.base_url() + "//");
  auto pages = run_scan(options);
  ASSERT_TRUE(pages) << pages.error();
  ASSERT_EQ(pages->size(), 1u);
  EXPECT_EQ((*pages)[0], tolvi::base64_encode(fixture::page_body(1, 2048)));
  EXPECT_EQ(paths(s),
            (std::vector<std::string>{"POST /eSCL/ScanJobs", "GET /eSCL/ScanJobs/1/NextDocument",
                                      "DELETE /eSCL/ScanJobs/1"}));
  auto post = s.requests()[0];
  EXPECT_EQ(post.body, scanner::scan_settings_xml(options));
  EXPECT_EQ(post.header("Content-Type"), "text/xml");
}

// statuses are the first NextDocument answers and then is every later one. Two pages followed by
// any non-200 ends the job after three requests. With only 200s the scan stops at 500 pages after
// 500 requests, and each job gets one DELETE.
TEST(Scan, TheFeederGivesPagesUntilTheScannerSaysTheJobIsOver) {
  struct Case {
    std::vector<int> statuses;
    int then;
    std::size_t pages, next_requests;
  } cases[] = {
      {{200, 200, 404}, 404, 2, 3}, {{200, 200, 410}, 404, 2, 3}, {{200, 200, 500}, 404, 2, 3},
      {{200, 200, 401}, 404, 2, 3}, {{}, 200, 500, 500}, // never more than 500
  };
  for (const auto &c : cases) {
    ScannerScript script;
    script.next_document = c.statuses;
    script.then_status = c.then;
    script.page_size = 16;
    FixtureScanner s(script);
    auto pages = run_scan(options_for(s.base_url(), "feeder"));
    ASSERT_TRUE(pages) << pages.error();
    EXPECT_EQ(pages->size(), c.pages);
    EXPECT_EQ(s.count("GET", "/NextDocument"), c.next_requests);
    EXPECT_EQ(s.count("DELETE"), 1u);
  }
}

// Only the exact lowercase "feeder" loops, so "Feeder" takes one page after one NextDocument even
// though three are waiting.
TEST(Scan, AnyOtherSourceGivesOnePage) {
  ScannerScript script;
  script.next_document = fixture::pages(3);
  FixtureScanner s(script);
  auto pages = run_scan(options_for(s.base_url(), "Feeder"));
  ASSERT_TRUE(pages) << pages.error();
  EXPECT_EQ(pages->size(), 1u);
  EXPECT_EQ(s.count("GET", "/NextDocument"), 1u);
}

// Tracing the counts: two pages each after 90 busy answers take 2 × 91 requests plus the final
// 404, making 183. Ninety-one busy answers before any page fail with no DELETE; one page then 91
// busy answers keeps the page, after 92 requests.
TEST_F(FastBusy, EachPageHasItsOwnNinetyBusyWaits) {
  struct Case {
    std::vector<int> statuses;
    std::string answer;
    std::size_t next_requests, deletes;
  } cases[] = {
      {fixture::pages(2, 90), "2 pages", 183, 1},
      {std::vector<int>(91, 503),
       "error: The scanner stopped (code 503). Check there is paper in "
       "the feeder.",
       91, 0},
      {[] {
         auto v = fixture::pages(1);
         v.insert(v.end(), 91, 503);
         return v;
       }(),
       "1 pages", 92, 1},
  };
  for (const auto &c : cases) {
    ScannerScript script;
    script.next_document = c.statuses;
    script.then_status = 404;
    FixtureScanner s(script);
    auto pages = run_scan(options_for(s.base_url(), "feeder"));
    EXPECT_EQ(pages ? std::to_string(pages->size()) + " pages" : "error: " + pages.error(),
              c.answer);
    EXPECT_EQ(s.count("GET", "/NextDocument"), c.next_requests);
    EXPECT_EQ(s.count("DELETE"), c.deletes);
  }
}

// Without FastBusy, two busy answers before the page must cost about a second each, hence at least
// 1950 ms.
TEST(Scan, WaitsASecondOnTheRuntimeTimerAfterBusy) {
  ScannerScript script;
  script.next_document = fixture::pages(1, 2);
  FixtureScanner s(script);
  auto start = std::chrono::steady_clock::now();
  auto pages = run_scan(options_for(s.base_url()));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(pages) << pages.error();
  EXPECT_EQ(pages->size(), 1u);
  EXPECT_GE(took, std::chrono::milliseconds(1950));
  EXPECT_LT(took, std::chrono::seconds(5));
}

// Only 200 and 201 start a job. A missing or non-ASCII Location fails before any NextDocument. An
// empty Location uses the base itself. Relative locations resolve under the base with trailing
// slashes dropped, and "HTTP/x" counts as a relative path, not a scheme.
TEST(Scan, JudgesTheJobRequestAndItsLocation) {
  struct Case {
    int job_status;
    std::optional<std::string> location;
    std::string answer;
    std::vector<std::string> paths;
  } cases[] = {
      {202,
       "/eSCL/ScanJobs/1",
       "error: The scanner would not start the scan (code 202). Check there is paper, and the lid "
       "or feeder is closed.",
       {"POST /eSCL/ScanJobs"}},
      {204,
       "/eSCL/ScanJobs/1",
       "error: The scanner would not start the scan (code 204). Check there is paper, and the lid "
       "or feeder is closed.",
       {"POST /eSCL/ScanJobs"}},
      {503,
       "/eSCL/ScanJobs/1",
       "error: The scanner is busy. Try again in a minute.",
       {"POST /eSCL/ScanJobs"}},
      {201,
       std::nullopt,
       "error: The scanner did not say where the pages are.",
       {"POST /eSCL/ScanJobs"}},
      {201,
       "/eSCL/ScanJobs/\xC3\xA9",
       "error: The scanner did not say where the pages are.",
       {"POST /eSCL/ScanJobs"}},
      {200, "", "1 pages", {"POST /eSCL/ScanJobs", "GET /eSCL/NextDocument", "DELETE /eSCL"}},
      {201,
       "jobs/4/",
       "1 pages",
       {"POST /eSCL/ScanJobs", "GET /eSCL/jobs/4/NextDocument", "DELETE /eSCL/jobs/4"}},
      {201,
       "{origin}/other/5///",
       "1 pages",
       {"POST /eSCL/ScanJobs", "GET /other/5/NextDocument", "DELETE /other/5"}},
      {201,
       "HTTP/x",
       "1 pages",
       {"POST /eSCL/ScanJobs", "GET /eSCL/HTTP/x/NextDocument", "DELETE /eSCL/HTTP/x"}},
  };
  for (const auto &c : cases) {
    ScannerScript script;
    script.job_status = c.job_status;
    script.location = c.location;
    FixtureScanner s(script);
    auto pages = run_scan(options_for(s.base_url()));
    EXPECT_EQ(pages ? std::to_string(pages->size()) + " pages" : "error: " + pages.error(),
              c.answer);
    EXPECT_EQ(paths(s), c.paths) << c.answer;
  }
}

// 404 or 410 as the first answer means no pages and still deletes the job; any other failure code
// is reported as stopped, with no DELETE.
TEST(Scan, EndsWithTheRightSentenceWhenNoPageCame) {
  struct Case {
    int first_status;
    std::string answer;
    std::size_t deletes;
  } cases[] = {
      {404, "error: No pages came from the scanner. Check there is paper, and try again.", 1},
      {410, "error: No pages came from the scanner. Check there is paper, and try again.", 1},
      {500, "error: The scanner stopped (code 500). Check there is paper in the feeder.", 0},
      {409, "error: The scanner stopped (code 409). Check there is paper in the feeder.", 0},
  };
  for (const auto &c : cases) {
    ScannerScript script;
    script.next_document = {c.first_status};
    FixtureScanner s(script);
    EXPECT_EQ(answer(run_scan(options_for(s.base_url(), "feeder"))), c.answer);
    EXPECT_EQ(s.count("DELETE"), c.deletes);
  }
}

// A DELETE answered with 500 leaves the pages unchanged; a zero page_size still yields a non-empty
// page, and empty page_content yields "".
TEST(Scan, ADeleteThatFailsChangesNothing) {
  ScannerScript script;
  script.delete_status = 500;
  script.next_document = {200, 404};
  script.page_size = 0; // an empty body is a page too
  FixtureScanner s(script);
  EXPECT_EQ(answer(run_scan(options_for(s.base_url(), "feeder"))), R"(["/9j/4HBhZ2UgMQr/2Q=="])");
  script.page_content = ""; // no bytes at all: an empty page
  FixtureScanner empty(script);
  EXPECT_EQ(answer(run_scan(options_for(empty.base_url(), "feeder"))), R"([""])");
}

// Failing to send the job request gets the "Could not reach the scanner: " prefix before the
// client's text.
TEST(Scan, AnUnreachableScannerIsNamedInTheSentence) {
  std::string port = std::to_string(fixture::closed_port());
  EXPECT_EQ(answer(run_scan(options_for("http://127.0.0.1:" + port + "/eSCL/"))),
            "error: Could not reach the scanner: error sending request for url (http://127.0.0.1:" +
                port + "/eSCL/ScanJobs)");
  EXPECT_EQ(answer(run_scan(options_for(""))), "error: Could not reach the scanner: builder error");
}

// The Location points at a closed port, so the first NextDocument cannot be sent; that text comes
// bare, and no DELETE follows.
TEST(Scan, ANextPageThatCannotBeSentFailsWithTheClientsTextAlone) {
  std::string port = std::to_string(fixture::closed_port());
  ScannerScript script;
  script.location = "http://127.0.0.1:" + port + "/jobs/1";
  FixtureScanner s(script);
  EXPECT_EQ(answer(run_scan(options_for(s.base_url()))),
            "error: error sending request for url (http://127.0.0.1:" + port +
                "/jobs/1/NextDocument)");
  EXPECT_EQ(s.count("DELETE"), 0u);
}

// A 1 s request timeout makes the stalled body fail; the stall server sees only the one
// NextDocument connection, and the timeout is reset to 0 at the end.
TEST(Scan, APageBodyThatCannotBeReadFailsWithTheClientsTextAloneAndNoDelete) {
  http::testing::set_request_timeout(std::chrono::milliseconds(1000));
  fixture::SilentServer stall(fixture::SilentServer::Mode::stall_mid_body);
  ScannerScript script;
  script.location = stall.origin() + "/jobs/1";
  FixtureScanner s(script);
  EXPECT_EQ(answer(run_scan(options_for(s.base_url(), "feeder"))),
            "error: error decoding response body");
  EXPECT_EQ(stall.accepted(), 1); // the next-page request only
  EXPECT_EQ(s.count("DELETE"), 0u);
  http::testing::set_request_timeout(std::chrono::milliseconds(0));
}

// Two scans of twenty 100000-byte pages run on the runtime at once; each promise gets the page
// count, or 0 on failure.
TEST(Scan, TwoScansRunSideBySide) {
  ScannerScript script;
  script.next_document = fixture::pages(20);
  script.page_size = 100000;
  FixtureScanner a(script), b(script);
  std::promise<std::size_t> pa, pb;
  rt::spawn([&]() -> rt::Task<void> {
    auto r = co_await scanner::scan(options_for(a.base_url(), "feeder"));
    pa.set_value(r ? r->count() : 0);
  });
  rt::spawn([&]() -> rt::Task<void> {
    auto r = co_await scanner::scan(options_for(b.base_url(), "feeder"));
    pb.set_value(r ? r->count() : 0);
  });
  auto fa = pa.get_future(), fb = pb.get_future();
  ASSERT_EQ(fa.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ASSERT_EQ(fb.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(fa.get(), 20u);
  EXPECT_EQ(fb.get(), 20u);
}

// A stalled body fails as a decoding error, which probe reports as its not-a-scanner sentence; a
// server that never answers fails as a send error naming the URL.
TEST(ScannerCaps, ABodyStillArrivingWhenTheTimeIsUpFails) {
  http::testing::set_request_timeout(std::chrono::milliseconds(1000));
  fixture::SilentServer stall(fixture::SilentServer::Mode::stall_mid_body);
  EXPECT_EQ(caps_of(stall.origin() + "/eSCL"), "error: error decoding response body");
  EXPECT_EQ(probe(stall.origin() + "/eSCL"), kNotAScanner);
  fixture::SilentServer silent(fixture::SilentServer::Mode::never_answer);
  EXPECT_EQ(caps_of(silent.origin() + "/eSCL"), "error: error sending request for url (" +
                                                    silent.origin() + "/eSCL/ScannerCapabilities)");
  http::testing::set_request_timeout(std::chrono::milliseconds(0));
}

// Runs the fixture program with its stdout on a pipe; the child execs it and exits 127 if exec
// fails.
TEST(FixtureProgram, ServesAScannerUntilItIsStopped) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::execl(FIXTURE_PROGRAM, FIXTURE_PROGRAM, "--name", "Desk Scanner", "--feeder", "--pages", "3",
            static_cast<char *>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c;
  pollfd readable{out[0], POLLIN, 0};
  // Reads the first line a byte at a time, at most 200 bytes and waiting up to 10 s for each; that
  // line is the scanner's base URL.
  while (line.size() < 200 && ::poll(&readable, 1, 10000) == 1 && ::read(out[0], &c, 1) == 1 &&
         c != '\n')
    line += c;
  ::close(out[0]);
  ASSERT_TRUE(line.starts_with("http://127.0.0.1:")) << line;
  EXPECT_TRUE(line.ends_with("/eSCL")) << line;

  EXPECT_EQ(caps_of(line), R"({"makeModel":"Desk Scanner","flatbed":true,"feeder":true,)"
                           R"("duplex":false,"maxWidth":2550,"maxHeight":3508})");
  for (int job = 0; job < 2; ++job) { // every job has its own pages
    auto pages = run_scan(options_for(line, "feeder"));
    EXPECT_EQ(pages ? pages->size() : 0u, 3u);
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
