// Discovery against a real avahi-daemon. These cases only run inside the
// network namespace that tests/fixtures/mdns/netns-avahi.sh makes (it sets
// TOLVI_MDNS_NETNS), so no query ever leaves on the machine's real interfaces.
// The published services are those of services/*.service and hosts.
#include "platform/mdns/mdns.h"
#include "scanner/commands.h"
#include "scanner/discovery.h"

#include "fixtures/mdns/scripted_responder.h"
#include "fixtures/scanner/peak_memory.h"
#include "integration/scanner/in_namespace.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <set>

using namespace tolvi;
using namespace std::chrono_literals;

namespace {

// Skips every case (in SetUp, so the body never runs) outside the namespace.
class InNamespace : public ::testing::Test {
protected:
  // Both variable names go to fixture::in_namespace, and the case is skipped unless it returns
  // true; GTEST_SKIP here ends the test before its body is entered.
  void SetUp() override {
    if (!fixture::in_namespace("TOLVI_MDNS_NETNS", "TOLVI_MDNS_OUTER_NETNS"))
      GTEST_SKIP() << "runs only inside the namespace of tests/fixtures/mdns/netns-avahi.sh";
  }
};
using MdnsService = InNamespace;
using FindScanners = InNamespace;
using FindScannersWithNothingPublished = InNamespace; // run with no-services/
using ManyScanners = InNamespace;                     // run with twenty-services/
using ScriptedPeers = InNamespace;                    // run with no-services/

// reply holds the scanner list as find_scanners' JSON text parsed back, or that call's error; took
// runs from the task's first step until after that round trip, so it also covers writing and
// parsing the JSON.
struct Outcome {
  Result<nlohmann::ordered_json> reply;
  std::chrono::milliseconds took;
};

// Spawns one runtime task and blocks the calling thread on a promise for up to 30 s. A nullopt
// timeout means find_scanners picks its own browse time, which the cases below expect to be 4 s.
Outcome run_find_scanners(std::optional<std::uint64_t> timeout_ms) {
  std::promise<Outcome> done;
  // The lambda captures done and timeout_ms by reference, so both must outlive the task; the wait
  // below is what keeps them alive.
  rt::spawn([&]() -> rt::Task<void> {
    auto start = std::chrono::steady_clock::now();
    // The clock starts inside the task, so any delay before the runtime first runs it is not
    // counted in took.
    auto found = co_await scanner::find_scanners(timeout_ms);
    // Read back from the text the page gets, so that key order is checked too.
    Result<nlohmann::ordered_json> reply =
        found ? Result<nlohmann::ordered_json>(
                    nlohmann::ordered_json::parse(scanner::write_scanners_json(*found)))
              : fail(found.error());
    done.set_value({std::move(reply), std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start)});
  });
  auto f = done.get_future();
  // 30 s is twice the 15 s cap tested below, so an expected wait never trips this bound.
  if (f.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "find_scanners did not answer";
    std::abort(); // the task still refers to `done`
  }
  // get() hands over the Outcome the task moved into the promise.
  return f.get();
}

// Maps each listed name to its baseUrl; a failed reply gives an empty map, so a lookup such as
// listed(out)["Real Scanner"] yields "" and the comparison fails instead of throwing. If two
// entries share a name, the later baseUrl wins.
std::map<std::string, std::string> listed(const Outcome &out) {
  std::map<std::string, std::string> got;
  if (out.reply)
    for (const auto &s : *out.reply)
      got[s["name"]] = s["baseUrl"];
  return got;
}

using fixture::peak_memory_mib;
using fixture::reset_peak_memory;

namespace dns = mdns::dns;

// Builds one record with a 120 s TTL. The cache-flush bit is never set on a PTR, because a PTR is
// a shared record, so record("_uscan._tcp.local.", dns::type_ptr, ..., true) still has cache_flush
// false. The owner must parse as a name, since name_from_text's result is dereferenced unchecked.
dns::Record record(const std::string &owner, std::uint16_t type, dns::Rdata data,
                   bool flush = true) {
  dns::Record r;
  r.name = *dns::name_from_text(owner);
  r.type = type;
  r.ttl = 120;
  r.cache_flush = flush && type != dns::type_ptr;
  r.data = std::move(data);
  return r;
}

// One service's whole announcement in one message: PTR, SRV, TXT and the host's address.
dns::Message announcement(const std::string &instance, const std::string &host, std::uint16_t port,
                          std::array<std::uint8_t, 4> v4, std::vector<std::string> txt,
                          bool flush = true) {
  // For instance "Real" this gives "Real._uscan._tcp.local.", the owner of the SRV and TXT records
  // and the PTR's target.
  std::string full = instance + "._uscan._tcp.local.";
  dns::Message m;
  // Marked as a response, so receivers treat these as answers rather than queries.
  m.flags = dns::flags_response;
  // The PTR takes no flush argument; with flush false, all four records go out as shared records.
  m.answers.push_back(
      record("_uscan._tcp.local.", dns::type_ptr, dns::Ptr{*dns::name_from_text(full)}));
  m.answers.push_back(
      record(full, dns::type_srv, dns::Srv{0, 0, port, *dns::name_from_text(host)}, flush));
  m.answers.push_back(record(full, dns::type_txt, dns::Txt{std::move(txt)}, flush));
  // The A record is owned by the host, not the instance; it is the answer's last record, which the
  // delayed-address flood below relies on.
  m.answers.push_back(record(host, dns::type_a, dns::A{v4}, flush));
  return m;
}

dns::Message real_scanner() {
  return announcement("Real", "real-scanner.local.", 8080, {10, 99, 0, 1},
                      {"rs=eSCL", "ty=Real Scanner"});
}

// About 1.2 KB of TXT strings that differ in every round.
std::vector<std::string> changing_txt(int round) {
  // The ty value repeats every 7 rounds, while each of the six keys carries the round number plus
  // 190 'f's. So for round 12 every value reads "12fff…", and no two rounds' TXT sets are alike.
  std::vector<std::string> txt{"ty=Flood " + std::to_string(round % 7)};
  for (int i = 0; i < 6; ++i)
    txt.push_back("k" + std::to_string(i) + "=" + std::to_string(round) + std::string(190, 'f'));
  return txt;
}

} // namespace

// Collects resolutions from both service types until seven distinct instances have appeared or 8 s
// have passed, then checks them and the shutdown path.
TEST_F(MdnsService, ResolvesWhatAvahiPublishes) {
  auto service = mdns::Service::start();
  ASSERT_TRUE(service) << service.error();
  auto http = service->browse("_uscan._tcp.local.");
  auto https = service->browse("_uscans._tcp.local.");
  ASSERT_TRUE(http && https);
  std::map<std::string, mdns::ResolvedService> seen;
  bool started = false;
  auto until = std::chrono::steady_clock::now() + 8s;
  while (seen.size() < 7 && std::chrono::steady_clock::now() < until) {
    // Each browser is polled for 50 ms in turn, so a quiet type cannot starve the other.
    for (auto *b : {&*http, &*https}) {
      auto e = b->receive_for(50ms);
      if (!e)
        continue;
      // SearchStarted has to be seen only once on either browser.
      started |= std::holds_alternative<mdns::SearchStarted>(*e);
      if (auto *r = std::get_if<mdns::ServiceResolved>(&*e))
        seen[r->service.fullname] = r->service;
    }
  }
  EXPECT_TRUE(started);
  ASSERT_TRUE(seen.count("Office._uscan._tcp.local.")) << seen.size();
  const auto &office = seen["Office._uscan._tcp.local."];
  EXPECT_EQ(office.port, 8080);
  EXPECT_EQ(office.host, "tolvi-fixture.local.");
  ASSERT_EQ(office.txt.size(), 3u); // record order kept
  EXPECT_EQ(office.txt[0].key, "txtvers");
  EXPECT_EQ(office.txt[1].value, "/eSCL/");
  EXPECT_EQ(office.txt[2].value, "Office MFP");
  bool has_v4 = false;
  for (const auto &a : office.addresses)
    has_v4 |= a.text() == "10.99.0.1";
  EXPECT_TRUE(has_v4);
  ASSERT_TRUE(seen.count("Secure._uscans._tcp.local."));
  EXPECT_EQ(seen["Secure._uscans._tcp.local."].port, 8443);
  ASSERT_TRUE(seen.count("V6._uscan._tcp.local."));
  // The V6 instance must resolve to its IPv6 address alone, with no IPv4 address mixed in.
  ASSERT_EQ(seen["V6._uscan._tcp.local."].addresses.size(), 1u);
  EXPECT_EQ(seen["V6._uscan._tcp.local."].addresses[0].text(), "fd99::5");
  // Seven across both types, so nothing beyond the published services was resolved.
  EXPECT_EQ(seen.size(), 7u);

  // Shutting down ends both browses: SearchStopped, then a closed queue that answers at once.
  service->shutdown();
  // Drains whatever was queued before the stop, up to 1000 events of at most 5 s each, until
  // SearchStopped is seen.
  for (auto *b : {&*http, &*https}) {
    bool stopped = false;
    for (int i = 0; i < 1000 && !stopped; ++i) {
      auto e = b->receive_for(5s);
      ASSERT_TRUE(e) << "no SearchStopped";
      stopped = std::holds_alternative<mdns::SearchStopped>(*e);
    }
    // After SearchStopped, receive_for must return empty well under its 5 s limit, which shows the
    // queue is closed rather than merely empty.
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(b->receive_for(5s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  }
  // A browse after shutdown must fail at once with the closed-channel text.
  auto late = service->browse("_uscan._tcp.local.");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "sending on a closed channel");
}

// Two Service instances in one process browse the same type, and each must see both published
// _uscans instances.
TEST_F(MdnsService, OverlappingServicesEachGetTheAnswers) {
  auto one = mdns::Service::start();
  auto two = mdns::Service::start();
  ASSERT_TRUE(one && two);
  auto b1 = one->browse("_uscans._tcp.local.");
  auto b2 = two->browse("_uscans._tcp.local.");
  ASSERT_TRUE(b1 && b2);
  std::set<std::string> seen1, seen2;
  auto until = std::chrono::steady_clock::now() + 8s;
  while ((seen1.size() < 2 || seen2.size() < 2) && std::chrono::steady_clock::now() < until) {
    // The pairs hold pointers, so inserting through seen updates seen1 and seen2 themselves.
    for (auto [b, seen] : {std::pair{&*b1, &seen1}, std::pair{&*b2, &seen2}})
      if (auto e = b->receive_for(20ms))
        if (auto *r = std::get_if<mdns::ServiceResolved>(&*e))
          seen->insert(r->service.fullname);
  }
  std::set<std::string> want{"Secure._uscans._tcp.local.", "Twin B._uscans._tcp.local."};
  EXPECT_EQ(seen1, want);
  EXPECT_EQ(seen2, want);
}

// The default browse time must be 4 s, give or take 800 ms, and each scanner must be listed
// exactly once.
TEST_F(FindScanners, AnswersEachPublishedScannerOnceAfterTheDefaultTime) {
  auto out = run_find_scanners(std::nullopt);
  ASSERT_TRUE(out.reply) << out.reply.error();
  EXPECT_GE(out.took, 4000ms);
  EXPECT_LT(out.took, 4000ms + 800ms);
  ASSERT_TRUE(out.reply->is_array());
  std::map<std::string, std::string> got;
  for (const auto &s : *out.reply) {
    // Exactly two keys, with name first; ordered_json keeps the order the writer produced.
    ASSERT_EQ(s.size(), 2u);
    ASSERT_EQ(s.begin().key(), "name"); // name first, then baseUrl
    // emplace returns false for a name already present, which flags a duplicate.
    EXPECT_TRUE(got.emplace(s["name"], s["baseUrl"]).second) << "listed twice: " << s["name"];
  }
  // Twin is published under both types but listed once; whichever type is kept, its URL must carry
  // that type's scheme and port.
  std::string twin_url = got.count("Twin") ? got["Twin"] : "";
  EXPECT_TRUE(twin_url == "http://10.99.0.1:8081/eSCL" || twin_url == "https://10.99.0.1:8444/eSCL")
      << twin_url;
  got.erase("Twin");
  // Once Twin is removed, the other five must match exactly, for six scanners in all.
  EXPECT_EQ(got, (std::map<std::string, std::string>{
                     {"Office MFP", "http://10.99.0.1:8080/eSCL"},
                     {"Secure MFP", "https://10.99.0.1:8443/eSCL"},
                     {"Plain", "http://10.99.0.1:80/scan/v1"},
                     {"Only Slashes", "http://10.99.0.1:9090/"},
                     {"IPv6 Only", "http://[fd99::5]:8082/eSCL"},
                 }));
}

// A browse time of 0 is raised to 1 s rather than ending at once.
TEST_F(FindScanners, BrowseTimeIsRaisedToOneSecond) {
  auto out = run_find_scanners(0);
  ASSERT_TRUE(out.reply) << out.reply.error();
  EXPECT_GE(out.took, 1000ms);
  EXPECT_LT(out.took, 1000ms + 800ms);
}

// The largest uint64 value is cut to 15 s, and the six scanners are still all found.
TEST_F(FindScanners, BrowseTimeIsCappedAtFifteenSeconds) {
  auto out = run_find_scanners(std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(out.reply) << out.reply.error();
  EXPECT_GE(out.took, 15000ms);
  EXPECT_LT(out.took, 15000ms + 800ms);
  EXPECT_EQ(out.reply->size(), 6u);
}

// 1500 ms is within range and used as given; dump() being "[]" shows the reply is an empty array,
// not null.
TEST_F(FindScannersWithNothingPublished, AnswersAnEmptyArrayAfterTheBrowseTime) {
  auto out = run_find_scanners(1500);
  ASSERT_TRUE(out.reply) << out.reply.error();
  EXPECT_EQ(out.reply->dump(), "[]");
  EXPECT_GE(out.took, 1500ms);
  EXPECT_LT(out.took, 1500ms + 800ms);
}

// snprintf builds the twenty expected entries, e.g. i = 7 gives "Floor 07 MFP" at port 8107. A
// missing name reads as "" from got and fails with that name printed.
TEST_F(ManyScanners, AllTwentyOnOneTypeAreFoundInTheDefaultTime) {
  auto out = run_find_scanners(std::nullopt);
  ASSERT_TRUE(out.reply) << out.reply.error();
  auto got = listed(out);
  std::printf("found %zu of 20 in %lld ms\n", got.size(), static_cast<long long>(out.took.count()));
  for (int i = 1; i <= 20; ++i) {
    char name[32], url[64];
    std::snprintf(name, sizeof name, "Floor %02d MFP", i);
    std::snprintf(url, sizeof url, "http://10.99.0.1:81%02d/eSCL", i);
    EXPECT_EQ(got[name], url) << name;
  }
  EXPECT_LT(out.took, 4000ms + 800ms);
}

// Beside a responder whose records change in every packet, or that names a
// new instance in every packet, a scanner announcing itself every 0.2 s is
// found, and memory stays within bounds.
TEST_F(ScriptedPeers, ARealScannerIsFoundBesideAFlood) {
  // Each script maps a round number to the messages sent in that round.
  struct Case {
    const char *flood;
    fixture::ScriptedResponder::Script script;
  } cases[] = {
      {"changing records",
       [](int round) {
         std::vector<dns::Message> out{announcement(
             "Flood", "flood.local.", static_cast<std::uint16_t>(1000 + round % 50000),
             {10, 99, static_cast<std::uint8_t>(round >> 8), static_cast<std::uint8_t>(round)},
             changing_txt(round), false)};
         if (round % 2000 == 0) // every 0.2 s at 100 us a round
           out.push_back(real_scanner());
         return out;
       }},
      {"new names",
       [](int round) {
         // Every round names a fresh instance and host, e.g. "Flood 5" on flood-5.local.; the
         // address's last octet wraps every 256 rounds.
         std::vector<dns::Message> out{announcement(
             "Flood " + std::to_string(round), "flood-" + std::to_string(round) + ".local.", 9000,
             {10, 99, 1, static_cast<std::uint8_t>(round)}, changing_txt(round))};
         if (round % 2000 == 0)
           out.push_back(real_scanner());
         return out;
       }},
  };
  for (auto &c : cases) {
    // A responder sending one round every 100 us; it lives only for this iteration.
    fixture::ScriptedResponder flood(c.script, 100us);
    std::this_thread::sleep_for(500ms); // under way before the search starts
    // The peak is reset after the flood is under way and just before the search, so it measures
    // memory during the search.
    reset_peak_memory();
    auto out = run_find_scanners(4000);
    long peak = peak_memory_mib();
    // Printed before the assertions, so the numbers appear even when a check fails.
    std::printf("%s: %d packets so far, peak memory %ld MiB, %zu listed\n", c.flood, flood.sent(),
                peak, out.reply ? out.reply->size() : 0);
    ASSERT_TRUE(out.reply) << out.reply.error();
    EXPECT_EQ(listed(out)["Real Scanner"], "http://10.99.0.1:8080/eSCL") << c.flood;
    // 96 MiB is the bound, and sanitizer_slack_mib allows for instrumented builds.
    EXPECT_LT(peak, 96 + fixture::sanitizer_slack_mib) << c.flood;
    EXPECT_LT(out.took, 4000ms + 1500ms) << c.flood; // the thread may be mid-batch at the end
  }
}

// Whether the browser resolves the real scanner within `most`.
bool browser_resolves_real_scanner(std::chrono::milliseconds most) {
  auto service = mdns::Service::start();
  if (!service)
    return false;
  auto http = service->browse("_uscan._tcp.local.");
  bool found = false;
  auto until = std::chrono::steady_clock::now() + most;
  // If browse failed, http is empty and the loop never runs, so the answer is false.
  while (http && !found && std::chrono::steady_clock::now() < until)
    if (auto e = http->receive_for(50ms))
      if (auto *r = std::get_if<mdns::ServiceResolved>(&*e))
        found = r->service.fullname == "Real._uscan._tcp.local." &&
                r->service.addresses.size() == 1 && r->service.addresses[0].text() == "10.99.0.1";
  service->shutdown();
  return found;
}

// A scanner whose address comes 100 ms after its PTR, SRV and TXT (as the
// answers to the browser's own SRV and A queries do) is resolved beside a
// flood of 8 new names in every packet, or of 8 names whose port and address
// change in every packet; memory and the list stay bounded. Under the new
// names the list fills before the scanner is heard, so it is looked for in the
// browser's events.
TEST_F(ScriptedPeers, AScannerWhoseAddressComesLaterIsFoundBesideAFlood) {
  // Builds the round script. With new_names, k = round * 8 + j, so round 3 names Flood 24 to 31;
  // without it, the same eight names return every round with a new port (1 + round % 60000) and a
  // new address.
  auto flood_of = [](bool new_names) {
    return [new_names](int round) {
      dns::Message m;
      m.flags = dns::flags_response;
      for (int j = 0; j < 8; ++j) {
        int k = new_names ? round * 8 + j : j;
        auto one = announcement(
            "Flood " + std::to_string(k), "flood-" + std::to_string(k) + ".local.",
            static_cast<std::uint16_t>(1 + round % 60000),
            {10, 99, static_cast<std::uint8_t>(round >> 8), static_cast<std::uint8_t>(round)},
            {"ty=Flood " + std::to_string(k)});
        // All eight four-record announcements are moved into one message, giving 32 answers per
        // packet.
        std::move(one.answers.begin(), one.answers.end(), std::back_inserter(m.answers));
      }
      std::vector<dns::Message> out{m};
      auto real = real_scanner();
      // pop_back drops the A record, the last one announcement adds. At round % 2500 == 1000, 1000
      // rounds of 100 us (100 ms) later, erase keeps only that A record.
      if (round % 2500 == 0) { // every 0.25 s at 100 us a round
        real.answers.pop_back();
        out.push_back(real);
      } else if (round % 2500 == 1000) {
        real.answers.erase(real.answers.begin(), real.answers.end() - 1);
        out.push_back(real);
      }
      return out;
    };
  };
  for (bool new_names : {true, false}) {
    const char *what = new_names ? "new names" : "changing records";
    fixture::ScriptedResponder flood(flood_of(new_names), 100us);
    std::this_thread::sleep_for(500ms);
    // The browser's own events are checked first, because find_scanners' list may be full before
    // the scanner is heard.
    EXPECT_TRUE(browser_resolves_real_scanner(4000ms)) << what;
    reset_peak_memory();
    auto out = run_find_scanners(4000);
    long peak = peak_memory_mib();
    std::printf("%s: %d packets so far, peak memory %ld MiB, %zu listed\n", what, flood.sent(),
                peak, out.reply ? out.reply->size() : 0);
    ASSERT_TRUE(out.reply) << out.reply.error();
    if (!new_names) {
      EXPECT_EQ(listed(out)["Real Scanner"], "http://10.99.0.1:8080/eSCL") << what;
    }
    // However large the flood, the list never holds more than AcceptedScanners::most entries.
    EXPECT_LE(out.reply->size(), scanner::AcceptedScanners::most) << what;
    EXPECT_LT(peak, 96 + fixture::sanitizer_slack_mib) << what;
    EXPECT_LT(out.took, 4000ms + 1500ms) << what;
  }
}

// Only a peer on the network can announce these; none is a scanner.
TEST_F(ScriptedPeers, LoopbackUnspecifiedAndMulticastAddressesAreLeftOut) {
  fixture::ScriptedResponder peers(
      [](int) {
        return std::vector<dns::Message>{
            announcement("Loop", "loop.local.", 631, {127, 0, 0, 1}, {"ty=Loop"}),
            announcement("Zero", "zero.local.", 0, {0, 0, 0, 0}, {"ty=Zero"}),
            announcement("Group", "group.local.", 8080, {224, 0, 0, 251}, {"ty=Group"}),
            announcement("Good", "good.local.", 8080, {10, 99, 0, 1}, {"ty=Good"}),
        };
      },
      200ms);
  // A 2 s browse spans about ten rounds of announcements.
  auto out = run_find_scanners(2000);
  ASSERT_TRUE(out.reply) << out.reply.error();
  EXPECT_EQ(listed(out),
            (std::map<std::string, std::string>{{"Good", "http://10.99.0.1:8080/eSCL"}}));
}
