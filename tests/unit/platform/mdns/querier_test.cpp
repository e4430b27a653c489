/*
 * Tests Querier, the mDNS browse state machine, by feeding it hand-made responses at explicit
 * times instead of using sockets. add_browse starts a search, take_query returns the query due at
 * a given time, handle takes a received message, tick runs timers, take_events drains events
 * tagged with their browse, and next_due says when work is next due. Helpers build records the way
 * responders send them and pick out ServiceResolved events per browse. Further tests cover
 * EventQueue bounds and blocking, TXT value lookup, IPv6 text forms, and cache limits under
 * floods.
 */
#include "platform/mdns/querier.h"

#include "platform/mdns/event_queue.h"
#include "unit/platform/mdns/records.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

using namespace tolvi::mdns;
using namespace tolvi::mdns::dns;
using namespace tolvi::mdns::dns::test;
using namespace std::chrono_literals;

namespace {

// Responders set the cache-flush bit on their unique records (all but PTR).
Record flushed(Record r) {
  r.cache_flush = true;
  return r;
}

// Sets flags_response because handle takes no records from a message without it, as
// QueriesAndFloodsAreHarmless shows.
Message response(std::vector<Record> answers, std::vector<Record> additional = {}) {
  Message m;
  m.flags = flags_response;
  m.answers = std::move(answers);
  m.additional = std::move(additional);
  return m;
}

const char *type_http = "_uscan._tcp.local";
const char *type_https = "_uscans._tcp.local";

// The PTR target is instance + "." + type, the same full name the tests pass to srv and txt. The
// TTL defaults to 4500 s.
Record ptr(std::string_view type, std::string_view instance, std::uint32_t ttl = 4500) {
  return rec(type, type_ptr, Ptr{name(std::string(instance) + "." + std::string(type))}, ttl);
}
Record srv(std::string_view fullname, std::uint16_t port, std::string_view host) {
  return flushed(rec(fullname, type_srv, Srv{0, 0, port, name(host)}));
}
Record txt(std::string_view fullname, std::vector<std::string> strings) {
  return flushed(rec(fullname, type_txt, Txt{std::move(strings)}));
}
Record a(std::string_view host, std::array<std::uint8_t, 4> b) {
  return flushed(rec(host, type_a, A{b}));
}
// Only the last byte varies, so last 7 gives fe80::7.
Record aaaa(std::string_view host, std::uint8_t last) {
  return flushed(
      rec(host, type_aaaa, Aaaa{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, last}}));
}

// Keeps only the ServiceResolved events of the given browse, in order, and drops ServiceFound and
// every other kind.
std::vector<ResolvedService> resolved(const std::vector<Querier::Output> &events,
                                      std::size_t browse) {
  std::vector<ResolvedService> out;
  for (const auto &e : events)
    if (e.browse == browse)
      if (const auto *r = std::get_if<ServiceResolved>(&e.event))
        out.push_back(r->service);
  return out;
}

// The type must match exactly, while the name is compared without regard to case.
bool asks(const Message &q, std::string_view owner, std::uint16_t type) {
  for (const auto &question : q.questions)
    if (question.type == type && same_name(question.name, name(owner)))
      return true;
  return false;
}

// t0 is only a base: every later time is an offset from it, so no test waits on the real clock.
struct QuerierTest : ::testing::Test {
  Querier q;
  Querier::Time t0 = Querier::Clock::now();
};

} // namespace

TEST_F(QuerierTest, OneAnswerWithEverythingResolvesTheService) {
  // add_browse queues SearchStarted and makes the first PTR query due at t0.
  auto b = q.add_browse(name(type_http), t0);
  auto first = q.take_events();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(std::get<SearchStarted>(first[0].event).service_type, "_uscan._tcp.local.");
  auto query = q.take_query(t0);
  ASSERT_TRUE(query);
  EXPECT_FALSE(query->is_response());
  EXPECT_TRUE(asks(*query, type_http, type_ptr));

  std::string full = "Office._uscan._tcp.local";
  // The PTR comes as an answer and SRV, TXT, A and AAAA as additional records of one message. This
  // yields ServiceFound, then ServiceResolved, in the same drain.
  q.handle(response({ptr(type_http, "Office")},
                    {srv(full, 443, "mfp.local"), txt(full, {"rs=eSCL", "ty=MFP", "note"}),
                     a("mfp.local", {10, 0, 0, 7}), aaaa("mfp.local", 7)}),
           t0 + 10ms);
  auto events = q.take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<ServiceFound>(events[0].event).fullname, "Office._uscan._tcp.local.");
  auto r = resolved(events, b);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].fullname, "Office._uscan._tcp.local.");
  EXPECT_EQ(r[0].host, "mfp.local.");
  EXPECT_EQ(r[0].port, 443);
  ASSERT_EQ(r[0].addresses.size(), 2u);
  EXPECT_EQ(r[0].addresses[0].text(), "10.0.0.7");
  EXPECT_EQ(r[0].addresses[1].text(), "fe80::7");
  ASSERT_EQ(r[0].txt.size(), 3u);
  EXPECT_EQ(r[0].txt[0].key, "rs");
  EXPECT_EQ(r[0].txt[1].value, "MFP");
  EXPECT_EQ(r[0].txt[2].key, "note");
  // A TXT string without "=" gives a key with no value (nullopt), which differs from an empty
  // value.
  EXPECT_FALSE(r[0].txt[2].value);

  // The same answer again changes nothing; nothing is left to ask for the instance.
  q.handle(response({ptr(type_http, "Office")}, {a("mfp.local", {10, 0, 0, 7})}), t0 + 20ms);
  EXPECT_TRUE(q.take_events().empty());
  // At 300 ms nothing is due: the next PTR query waits until 1 s, and the instance needs nothing
  // more.
  auto later = q.take_query(t0 + 300ms);
  EXPECT_FALSE(later);
}

TEST_F(QuerierTest, MissingPartsAreAskedForUntilTheServiceResolves) {
  auto b = q.add_browse(name(type_http), t0);
  (void)q.take_query(t0);
  std::string full = "Lab._uscan._tcp.local";
  q.handle(response({ptr(type_http, "Lab")}), t0);
  EXPECT_TRUE(resolved(q.take_events(), b).empty());

  EXPECT_FALSE(q.take_query(t0 + 100ms)); // the rest of the answer may still be on its way
  // The follow-up for the missing SRV and TXT comes due after 100 ms and by 200 ms from the PTR.
  auto ask = q.take_query(t0 + 200ms);
  ASSERT_TRUE(ask);
  EXPECT_TRUE(asks(*ask, full, type_srv));
  EXPECT_TRUE(asks(*ask, full, type_txt));
  EXPECT_FALSE(asks(*ask, type_http, type_ptr)); // not due before one second

  q.handle(response({srv(full, 80, "lab.local"), txt(full, {})}), t0 + 250ms);
  EXPECT_TRUE(resolved(q.take_events(), b).empty());
  // At 1200 ms the address questions and the second PTR query (due at 1000 ms) are both due, so
  // one query carries them.
  auto ask2 = q.take_query(t0 + 1200ms);
  ASSERT_TRUE(ask2);
  EXPECT_TRUE(asks(*ask2, "lab.local", type_a));
  EXPECT_TRUE(asks(*ask2, "lab.local", type_aaaa));
  EXPECT_TRUE(asks(*ask2, type_http, type_ptr));

  q.handle(response({aaaa("lab.local", 9)}), t0 + 1300ms);
  // Only AAAA arrived, at 1300 ms, so resolution waits until the tick 250 ms later for a possible
  // A record.
  q.tick(t0 + 1550ms);
  auto r = resolved(q.take_events(), b);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].addresses.at(0).text(), "fe80::9");
  EXPECT_TRUE(r[0].txt.empty());

  // A further address is a change: delivered again with both.
  q.handle(response({a("lab.local", {192, 168, 1, 9})}), t0 + 1600ms);
  // The service was already resolved, so the added A record produces one new ServiceResolved
  // carrying both addresses.
  r = resolved(q.take_events(), b);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].addresses.size(), 2u);
}

TEST_F(QuerierTest, AnIpv6OnlyAnswerWaitsBrieflyForTheIpv4One) {
  auto b = q.add_browse(name(type_http), t0);
  (void)q.take_query(t0);
  std::string dual = "Dual._uscan._tcp.local", v6 = "Six._uscan._tcp.local";
  // Over IPv6 a responder often sends SRV, TXT and AAAA but no A.
  q.handle(response({ptr(type_http, "Dual"), ptr(type_http, "Six")},
                    {srv(dual, 80, "d.local"), txt(dual, {}), aaaa("d.local", 1),
                     srv(v6, 80, "s.local"), txt(v6, {}), aaaa("s.local", 2)}),
           t0);
  EXPECT_TRUE(resolved(q.take_events(), b).empty());
  // next_due reports the end of the IPv4 wait, 250 ms after the answers that carried only AAAA.
  EXPECT_EQ(q.next_due(), t0 + 250ms);
  q.handle(response({a("d.local", {10, 0, 0, 1})}), t0 + 20ms);
  // Dual's A arrives within its wait, so it resolves at once with both addresses, while Six keeps
  // waiting.
  auto r = resolved(q.take_events(), b);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].fullname, "Dual._uscan._tcp.local.");
  EXPECT_EQ(r[0].addresses.size(), 2u);
  // 249 ms yields nothing and 250 ms resolves Six, so the wait ends exactly at next_due.
  q.tick(t0 + 249ms);
  EXPECT_TRUE(q.take_events().empty());
  q.tick(t0 + 250ms);
  r = resolved(q.take_events(), b);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].fullname, "Six._uscan._tcp.local.");
}

TEST_F(QuerierTest, BrowseQueriesBackOffAndListKnownAnswers) {
  q.add_browse(name(type_http), t0);
  std::vector<std::chrono::milliseconds> sent;
  // Samples every 50 ms for 20 s. The PTR queries come at intervals that double: 1, 2, 4 and 8 s.
  for (auto t = 0ms; t <= 20000ms; t += 50ms)
    if (auto query = q.take_query(t0 + t); query && asks(*query, type_http, type_ptr))
      sent.push_back(t);
  EXPECT_EQ(sent, (std::vector<std::chrono::milliseconds>{0ms, 1000ms, 3000ms, 7000ms, 15000ms}));

  Querier fresh;
  fresh.add_browse(name(type_http), t0);
  (void)fresh.take_query(t0);
  // Known-answer list at 60 s: Old has 40 of its 100 s left, under half, so it is left out. Fresh
  // is listed with its remaining TTL, 4500 − 60 = 4440.
  fresh.handle(response({ptr(type_http, "Old", 100), ptr(type_http, "Fresh", 4500)}), t0);
  auto query = fresh.take_query(t0 + 60s);
  ASSERT_TRUE(query);
  // "Old" has less than half of its 100 s left, "Fresh" more than half of 4500 s.
  ASSERT_EQ(query->answers.size(), 1u);
  EXPECT_EQ(name_text(std::get<Ptr>(query->answers[0].data).target), "Fresh._uscan._tcp.local.");
  EXPECT_EQ(query->answers[0].ttl, 4440u);
  EXPECT_TRUE(write(*query));
}

TEST_F(QuerierTest, EventsGoToTheBrowseOfTheirType) {
  auto http = q.add_browse(name(type_http), t0);
  auto https = q.add_browse(name(type_https), t0);
  auto query = q.take_query(t0);
  ASSERT_TRUE(query);
  // The two browses' PTR questions go out in one query rather than two.
  EXPECT_EQ(query->questions.size(), 2u); // both types in one query
  (void)q.take_events();
  std::string s = "Secure._uscans._tcp.local";
  q.handle(response({ptr(type_https, "Secure")},
                    {srv(s, 443, "s.local"), txt(s, {"ty=S"}), a("s.local", {1, 2, 3, 4})}),
           t0);
  auto events = q.take_events();
  // The PTR owner is the https type, so only that browse gets the event.
  EXPECT_TRUE(resolved(events, http).empty());
  EXPECT_EQ(resolved(events, https).size(), 1u);
}

TEST_F(QuerierTest, GoodbyeRemovesAndAnotherBrowseSeesTheCache) {
  std::string full = "Gone._uscan._tcp.local";
  auto b = q.add_browse(name(type_http), t0);
  q.handle(response({ptr(type_http, "Gone")},
                    {srv(full, 80, "g.local"), txt(full, {}), a("g.local", {1, 1, 1, 1})}),
           t0);
  (void)q.take_events();
  // A second browse of the same type gets what the cache already holds.
  auto b2 = q.add_browse(name(type_http), t0 + 1s);
  // The second browse is answered from the cache at once, with no new response.
  auto events = q.take_events();
  EXPECT_EQ(resolved(events, b2).size(), 1u);

  // TTL 0 marks a goodbye. The removal is reported once to each browse of the type.
  q.handle(response({ptr(type_http, "Gone", 0)}), t0 + 2s);
  events = q.take_events();
  int removed = 0;
  for (const auto &e : events)
    if (std::holds_alternative<ServiceRemoved>(e.event)) {
      ++removed;
      EXPECT_TRUE(e.browse == b || e.browse == b2);
    }
  EXPECT_EQ(removed, 2);
  // stop_all yields one SearchStopped per browse and leaves nothing scheduled, so next_due returns
  // Time::max().
  q.stop_all();
  events = q.take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<SearchStopped>(events[0].event));
  EXPECT_FALSE(q.take_query(t0 + 100s));
  EXPECT_EQ(q.next_due(), Querier::Time::max());
}

TEST_F(QuerierTest, CacheFlushReplacesOlderAddressesButNotThoseOfTheSameSecond) {
  std::string full = "Move._uscan._tcp.local";
  auto b = q.add_browse(name(type_http), t0);
  q.handle(response({ptr(type_http, "Move")},
                    {srv(full, 80, "m.local"), txt(full, {}), a("m.local", {10, 0, 0, 1})}),
           t0);
  (void)q.take_events();
  // A cache-flush A within one second of the first keeps the older address, so two are listed.
  q.handle(response({a("m.local", {10, 0, 0, 2})}), t0 + 500ms);
  auto r = resolved(q.take_events(), b);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].addresses.size(), 2u);
  // At 5 s the flush drops the addresses heard earlier, leaving only 10.0.0.3.
  q.handle(response({a("m.local", {10, 0, 0, 3})}), t0 + 5s);
  r = resolved(q.take_events(), b);
  ASSERT_EQ(r.size(), 1u);
  ASSERT_EQ(r[0].addresses.size(), 1u);
  EXPECT_EQ(r[0].addresses[0].text(), "10.0.0.3");
}

TEST_F(QuerierTest, ARefreshOfTheSameAddressesIsNoChange) {
  std::string full = "Same._uscan._tcp.local";
  auto b = q.add_browse(name(type_http), t0);
  q.handle(response({ptr(type_http, "Same")}, {srv(full, 80, "s.local"), txt(full, {}),
                                               aaaa("s.local", 1), a("s.local", {10, 0, 0, 1})}),
           t0);
  EXPECT_EQ(resolved(q.take_events(), b).size(), 1u);
  // Seconds later the host answers again, its records in another order.
  q.handle(response({a("s.local", {10, 0, 0, 1}), txt(full, {}), srv(full, 80, "s.local"),
                     aaaa("s.local", 1)}),
           t0 + 3s);
  q.handle(response({aaaa("s.local", 1)}), t0 + 5s);
  // Neither the reordered refresh nor the lone AAAA changes the service, so neither produces a
  // ServiceResolved.
  EXPECT_TRUE(resolved(q.take_events(), b).empty());
}

TEST_F(QuerierTest, QueriesAndFloodsAreHarmless) {
  q.add_browse(name(type_http), t0);
  (void)q.take_events();
  // Default flags make this a query. Its answers are known answers from another host and must not
  // enter the cache.
  Message other_query;
  other_query.answers.push_back(ptr(type_http, "Spoof"));
  q.handle(other_query, t0);
  EXPECT_TRUE(q.take_events().empty());

  // Random well-formed answers beyond the cache limit neither crash nor grow it without bound.
  std::mt19937 rng(7);
  // 30 messages of 200 PTRs, each with a random new instance name.
  for (int i = 0; i < 30; ++i) {
    std::vector<Record> flood;
    for (int k = 0; k < 200; ++k)
      flood.push_back(ptr(type_http, "x" + std::to_string(rng())));
    q.handle(response(std::move(flood)), t0 + std::chrono::milliseconds(i));
  }
  // Each new name is found once, of the records each message may have looked at;
  // the names heard of least lately made room for them.
  auto events = q.take_events();
  // The count shows each message is cut to max_records_per_message records, each giving one
  // ServiceFound.
  EXPECT_EQ(events.size(), 30 * Querier::max_records_per_message);
  auto query = q.take_query(t0 + 1s);
  ASSERT_TRUE(query);
  // After the flood, the query with its known-answer list must still encode.
  EXPECT_TRUE(write(*query));
}

TEST(EventQueue, ClosedQueueAnswersAtOnceAfterItsEvents) {
  EventQueue queue;
  queue.push(SearchStarted{"a"});
  queue.close();
  // A push after close is dropped, so only the first event can be received.
  queue.push(SearchStarted{"late"}); // dropped: the queue is closed
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(queue.receive_for(10s));
  EXPECT_FALSE(queue.receive_for(10s));
  // The second receive returns empty at once instead of waiting its 10 s, which keeps the elapsed
  // time under 5 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(EventQueue, StaysBoundedAndKeepsTheLatestResolutionOfEachService) {
  EventQueue queue;
  auto resolved = [](std::string name, std::uint16_t port) {
    ResolvedService s;
    s.fullname = std::move(name);
    s.port = port;
    return ServiceResolved{s};
  };
  queue.push(SearchStarted{"t"});
  for (std::uint16_t port = 1; port <= 50000; ++port) // a responder that changes every packet
    queue.push(resolved("Flood._uscan._tcp.local.", port));
  for (int i = 0; i < 5000; ++i)
    queue.push(ServiceFound{"t", "x" + std::to_string(i)});
  queue.push(resolved("Real._uscan._tcp.local.", 8080));
  // 50000 resolutions of one service collapse into its latest, and the 5000 ServiceFound events
  // overflow the bound.
  EXPECT_EQ(queue.size(), EventQueue::max_events);
  std::map<std::string, std::uint16_t> ports;
  std::size_t found = 0;
  // A zero timeout drains without blocking and returns empty once the queue is empty.
  while (auto e = queue.receive_for(0ms)) {
    if (auto *r = std::get_if<ServiceResolved>(&*e))
      ports[r->service.fullname] = r->service.port;
    found += std::holds_alternative<ServiceFound>(*e);
  }
  EXPECT_EQ(ports, (std::map<std::string, std::uint16_t>{{"Flood._uscan._tcp.local.", 50000},
                                                         {"Real._uscan._tcp.local.", 8080}}));
  // Two slots hold the two kept resolutions; the rest hold the newest ServiceFound events.
  EXPECT_EQ(found, EventQueue::max_events - 2); // the oldest made room
}

TEST(EventQueue, WaitsForAnEventThatArrivesInTime) {
  EventQueue queue;
  // An empty queue returns nothing after the timeout. The later receive blocks until the pusher's
  // event arrives 20 ms in.
  EXPECT_FALSE(queue.receive_for(20ms));
  std::thread pusher([&] {
    std::this_thread::sleep_for(20ms);
    queue.push(SearchStopped{"b"});
  });
  auto e = queue.receive_for(10s);
  pusher.join();
  ASSERT_TRUE(e);
  EXPECT_EQ(std::get<SearchStopped>(*e).service_type, "b");
}

TEST(ResolvedService, TxtTextFindsTheFirstKeyWithoutRegardToCase) {
  ResolvedService s;
  s.txt = {{"RS", std::string("/eSCL/")},
           {"rs", std::string("second")},
           {"ty", std::nullopt},
           {"note", std::string("caf\xc3\xa9")},
           {"bad", std::string("\xff\xfe")},
           {"overlong", std::string("\xc0\xaf")},
           {"surrogate", std::string("\xed\xa0\x80")},
           {"cut", std::string("\xe2\x82")}};
  // "RS" comes before "rs", so the first match wins regardless of case. A key without a value
  // reads as "", and a missing key as nullopt.
  EXPECT_EQ(s.txt_text("rs"), "/eSCL/");
  EXPECT_EQ(s.txt_text("Ty"), "");
  EXPECT_EQ(s.txt_text("note"), "caf\xc3\xa9");
  // Values that are not well-formed UTF-8, as the four key names describe them, read as empty.
  for (auto key : {"bad", "overlong", "surrogate", "cut"})
    EXPECT_EQ(s.txt_text(key), "") << key;
  EXPECT_EQ(s.txt_text("missing"), std::nullopt);
}

TEST(IpAddress, TextForms) {
  EXPECT_EQ(IpAddress::v4_from({192, 168, 0, 10}).text(), "192.168.0.10");
  struct {
    std::array<std::uint8_t, 16> bytes;
    const char *text;
  } v6[] = {
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "2001:db8::1"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, "2001:db8:0:1:1:1:1:1"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}, "2001:db8::1:0:0:1"},
      {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0xab, 0xcd, 0, 0, 0, 0, 0, 0x12}, "fe80::abcd:0:0:12"},
      {{}, "::"},
  };
  // The longest run of zero groups becomes "::" and the first of two equal runs is chosen. A
  // single zero group stays "0", and all zeros give "::".
  for (const auto &c : v6)
    EXPECT_EQ(IpAddress::v6_from(c.bytes).text(), c.text);
}

// The service thread sleeps until next_due(): a time already past would have it
// wake at once, again and again.
TEST_F(QuerierTest, AnIpv6OnlyServiceThatLosesItsAddressDoesNotKeepTheThreadAwake) {
  auto b = q.add_browse(name(type_http), t0);
  (void)q.take_query(t0);
  std::string full = "Gone6._uscan._tcp.local";
  q.handle(response({ptr(type_http, "Gone6")},
                    {srv(full, 80, "g6.local"), txt(full, {}), aaaa("g6.local", 3)}),
           t0);
  // Within the IPv4 wait the host says goodbye to its only address.
  auto goodbye = aaaa("g6.local", 3);
  goodbye.ttl = 0;
  // The goodbye removes the only address during the IPv4 wait, leaving a service with no address
  // to deliver.
  q.handle(response({goodbye}), t0 + 100ms);
  for (auto t = 300ms; t <= 3000ms; t += 100ms) {
    q.tick(t0 + t);
    (void)q.take_query(t0 + t);
    // next_due must stay strictly after every tick time; a due time already past would wake the
    // service thread again at once.
    ASSERT_GT(q.next_due(), t0 + t) << t.count() << " ms";
  }
  EXPECT_TRUE(resolved(q.take_events(), b).empty());
  // A new address later resolves it as usual.
  q.handle(response({aaaa("g6.local", 4)}), t0 + 3100ms);
  // The new AAAA resolves after the usual 250 ms wait plus a margin: 3100 ms to 3400 ms.
  q.tick(t0 + 3400ms);
  auto r = resolved(q.take_events(), b);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].addresses.at(0).text(), "fe80::4");
}

// The sockets hear every mDNS answer on the link, most of them for other
// services and hosts; on a busy network those must not take the room that a
// scanner's records need.
TEST_F(QuerierTest, OtherServicesOnABusyNetworkDoNotCrowdOutTheScanner) {
  auto b = q.add_browse(name(type_http), t0);
  // 300 hosts of another service type, each sending five records, 1500 in all, before the
  // scanner's answer.
  for (int host = 0; host < 300; ++host) {
    std::string h = "phone" + std::to_string(host) + ".local";
    std::string inst = "Phone " + std::to_string(host) + "._airplay._tcp.local";
    q.handle(response({ptr("_airplay._tcp.local", "Phone " + std::to_string(host))},
                      {srv(inst, 7000, h), txt(inst, {"model=x"}),
                       a(h, {10, 1, static_cast<std::uint8_t>(host / 250),
                             static_cast<std::uint8_t>(host % 250)}),
                       aaaa(h, static_cast<std::uint8_t>(host))}),
             t0 + std::chrono::milliseconds(host));
  }
  std::string full = "Office._uscan._tcp.local";
  q.handle(
      response({ptr(type_http, "Office")}, {srv(full, 8080, "mfp.local"), txt(full, {"ty=MFP"}),
                                            a("mfp.local", {10, 0, 0, 7})}),
      t0 + 1s);
  auto r = resolved(q.take_events(), b);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].fullname, "Office._uscan._tcp.local.");
}

// A flood of complete services, new names or the same names with new records
// in every message, makes room from what was delivered, so a scanner whose
// address comes later (as the answer to the browser's own query does) still
// resolves.
TEST_F(QuerierTest, AFloodMakesRoomFromWhatWasDeliveredNotFromAServiceStillResolving) {
  // In one pass every flood message brings new names (3200 in all); in the other, the same 8 names
  // return with a new port and address each time.
  for (bool new_names : {true, false}) {
    Querier fresh;
    auto b = fresh.add_browse(name(type_http), t0);
    std::string full = "Late._uscan._tcp.local";
    // Late has SRV and TXT but no address, so it is still resolving throughout the flood.
    fresh.handle(response({ptr(type_http, "Late")}, {srv(full, 8080, "late.local"), txt(full, {})}),
                 t0);
    for (int m = 0; m < 400; ++m) {
      std::vector<Record> flood;
      for (int j = 0; j < 8; ++j) {
        std::string n = "F" + std::to_string(new_names ? m * 8 + j : j);
        flood.push_back(ptr(type_http, n));
        flood.push_back(
            srv(n + "._uscan._tcp.local", static_cast<std::uint16_t>(m + 1), n + ".local"));
        flood.push_back(txt(n + "._uscan._tcp.local", {}));
        flood.push_back(a(n + ".local", {10, 1, static_cast<std::uint8_t>(m >> 8),
                                         static_cast<std::uint8_t>(m)}));
      }
      // 400 messages at 200 µs steps end by 80 ms, before Late's A arrives at 100 ms.
      fresh.handle(response(std::move(flood)), t0 + std::chrono::microseconds(m * 200));
    }
    (void)fresh.take_events();
    fresh.handle(response({a("late.local", {10, 0, 0, 9})}), t0 + 100ms);
    auto r = resolved(fresh.take_events(), b);
    ASSERT_EQ(r.size(), 1u) << new_names;
    EXPECT_EQ(r[0].fullname, "Late._uscan._tcp.local.");
  }
}
