/*
 * Tests the mDNS wire format: turning name text into labels and back, parsing a hand-built packet
 * with compression pointers, write-then-parse round trips, refusing unencodable names, rejecting a
 * table of malformed packets, and surviving random mutations. sample_response builds a typical
 * DNS-SD answer that serves as a round-trip subject and a mutation seed. same_message compares two
 * messages section by section, adding TTL and cache-flush checks to same_record. The mutation test
 * also feeds every packet that parses into a Querier, so parser and querier are exercised
 * together.
 */
#include "platform/mdns/dns_message.h"

#include "platform/mdns/querier.h"

#include "unit/platform/mdns/records.h"

#include <gtest/gtest.h>

#include <random>

using namespace tolvi::mdns;
using namespace tolvi::mdns::dns;
using namespace tolvi::mdns::dns::test;

namespace {

// Narrows each int to a byte, so packets can mix character literals with numbers. Values outside
// 0–255 wrap.
std::vector<std::uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<std::uint8_t> v;
  for (int b : list)
    v.push_back(static_cast<std::uint8_t>(b));
  return v;
}

// A response such as a DNS-SD responder sends for one instance.
Message sample_response() {
  // Holds a PTR, an SRV, a TXT, an A and an AAAA record, plus type 47 kept as raw Other bytes.
  // Only the SRV has cache_flush set, so both values of the bit go through the round trip.
  Message m;
  m.flags = flags_response;
  m.answers.push_back(
      rec("_uscan._tcp.local", type_ptr, Ptr{name("Office Scanner._uscan._tcp.local")}, 4500));
  Record srv =
      rec("Office Scanner._uscan._tcp.local", type_srv, Srv{0, 0, 8080, name("mfp.local")});
  srv.cache_flush = true;
  m.additional.push_back(srv);
  m.additional.push_back(rec("Office Scanner._uscan._tcp.local", type_txt,
                             Txt{{"txtvers=1", "rs=/eSCL/", "ty=Office MFP", "duplex"}}));
  m.additional.push_back(rec("mfp.local", type_a, A{{10, 99, 0, 7}}));
  m.additional.push_back(
      rec("mfp.local", type_aaaa, Aaaa{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}}));
  // The rdata contains a NUL byte, hence the explicit length of 3.
  m.additional.push_back(rec("mfp.local", 47 /* NSEC */, Other{std::string("\xc0\x0c\x00", 3)}));
  return m;
}

// Records are compared index by index, so a writer or parser that reordered a section would fail
// here.
bool same_message(const Message &a, const Message &b) {
  auto same_list = [](const std::vector<Record> &x, const std::vector<Record> &y) {
    if (x.size() != y.size())
      return false;
    for (std::size_t i = 0; i < x.size(); ++i)
      if (!same_record(x[i], y[i]) || x[i].ttl != y[i].ttl || x[i].cache_flush != y[i].cache_flush)
        return false;
    return true;
  };
  // Questions compare by name (ignoring case), type and unicast-response bit; their class is not
  // compared.
  if (a.id != b.id || a.flags != b.flags || a.questions.size() != b.questions.size())
    return false;
  for (std::size_t i = 0; i < a.questions.size(); ++i)
    if (!same_name(a.questions[i].name, b.questions[i].name) ||
        a.questions[i].type != b.questions[i].type ||
        a.questions[i].unicast_response != b.questions[i].unicast_response)
      return false;
  return same_list(a.answers, b.answers) && same_list(a.authority, b.authority) &&
         same_list(a.additional, b.additional);
}

} // namespace

// A trailing dot is accepted, names compare without regard to case, and empty labels are refused.
// A 63-byte label is the most that is accepted and 64 fails.
TEST(DnsName, TextForms) {
  EXPECT_EQ(name_text(name("_uscan._tcp.local.")), "_uscan._tcp.local.");
  EXPECT_EQ(name("_uscan._tcp.local"), (Name{"_uscan", "_tcp", "local"}));
  EXPECT_TRUE(same_name(name("MFP.Local"), name("mfp.local")));
  EXPECT_FALSE(same_name(name("mfp.local"), name("mfp2.local")));
  for (std::string_view bad : {"", ".", "a..b", ".."})
    EXPECT_FALSE(name_from_text(bad)) << bad;
  EXPECT_FALSE(name_from_text(std::string(64, 'x') + ".local"));
  EXPECT_TRUE(name_from_text(std::string(63, 'x') + ".local"));
}

// Bytes laid out by hand after RFC 1035 4.1: a response with a compressed PTR
// target and an SRV whose target points into the PTR's rdata.
TEST(DnsParse, HandWrittenResponseWithPointers) {
  // Answer 1's owner starts at offset 12. Its 19 name bytes plus 10 bytes of type, class, TTL and
  // length put its rdata at 41: label "A" then a pointer back to 12. Answer 2's owner is a pointer
  // to 41, so parse must follow a pointer to a spot that itself ends in a pointer. The 0x80 in its
  // class bytes is the cache-flush bit over class IN.
  auto packet =
      bytes({0x00, 0x00, 0x84, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
             0x00, // header
                   // @12 answer 1: _uscan._tcp.local PTR A._uscan._tcp.local
             6, '_', 'u', 's', 'c', 'a', 'n', 4, '_', 't', 'c', 'p', 5, 'l', 'o', 'c', 'a', 'l', 0,
             0x00, 0x0c, 0x00, 0x01, 0x00, 0x00, 0x11, 0x94, 0x00, 0x04, // PTR IN 4500 len 4
             1, 'A', 0xc0, 0x0c,                                         // @41 "A" + ptr to 12
             // answer 2: A._uscan._tcp.local (ptr 41) SRV 0 0 80 a.local
             0xc0, 41, 0x00, 0x21, 0x80, 0x01, 0x00, 0x00, 0x00, 0x78, 0x00, 0x0a, // flush, ttl 120
             0x00, 0x00, 0x00, 0x00, 0x00, 0x50, 1, 'a', 0xc0, 24 /* "local" at 12 + 7 + 5 */});
  auto m = parse(packet);
  ASSERT_TRUE(m) << m.error();
  EXPECT_TRUE(m->is_response());
  ASSERT_EQ(m->answers.size(), 2u);
  EXPECT_EQ(name_text(std::get<Ptr>(m->answers[0].data).target), "A._uscan._tcp.local.");
  EXPECT_EQ(m->answers[0].ttl, 4500u);
  EXPECT_EQ(name_text(m->answers[1].name), "A._uscan._tcp.local.");
  EXPECT_TRUE(m->answers[1].cache_flush);
  EXPECT_EQ(m->answers[1].rclass, class_in);
  const auto &srv = std::get<Srv>(m->answers[1].data);
  // 0x0050 in the SRV port field gives 80; the SRV rdata length of 10 is 6 fixed bytes plus "a"
  // and a 2-byte pointer.
  EXPECT_EQ(srv.port, 80);
  EXPECT_EQ(name_text(srv.target), "a.local.");
}

TEST(DnsWrite, RoundTripCompressesRepeatedSuffixes) {
  Message m = sample_response();
  m.id = 7;
  // The last field sets the unicast-response bit, which must come back from parse, as checked
  // below.
  m.questions.push_back({name("_uscans._tcp.local"), type_ptr, class_in, true});
  auto out = write(m);
  ASSERT_TRUE(out) << out.error();
  auto back = parse(*out);
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(same_message(m, *back));
  EXPECT_TRUE(back->questions[0].unicast_response);
  // "_tcp.local" and the instance name are written once each, then pointed to.
  std::string text(out->begin(), out->end());
  // find equal to rfind means at most one occurrence. The check would also pass if a name were
  // missing, but same_message above already shows that every name survived.
  EXPECT_EQ(text.find("_tcp"), text.rfind("_tcp"));
  EXPECT_EQ(text.find("Office Scanner"), text.rfind("Office Scanner"));
  EXPECT_EQ(text.find("mfp"), text.rfind("mfp"));
}

// Compression must match suffixes byte for byte, not the case-insensitive way names compare.
// Otherwise the second question would become a pointer into the first and read back in the first
// one's case.
TEST(DnsWrite, NamesThatDifferOnlyInCaseKeepTheirOwnBytes) {
  Message m;
  m.questions.push_back({name("Office Scanner._uscan._tcp.local"), type_srv, class_in, false});
  m.questions.push_back({name("OFFICE Scanner._uscan._TCP.local"), type_txt, class_in, false});
  auto out = write(m);
  ASSERT_TRUE(out) << out.error();
  auto back = parse(*out);
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->questions.size(), 2u);
  EXPECT_EQ(name_text(back->questions[0].name), "Office Scanner._uscan._tcp.local.");
  EXPECT_EQ(name_text(back->questions[1].name), "OFFICE Scanner._uscan._TCP.local.");
}

TEST(DnsWrite, RefusesNamesThatCannotBeEncoded) {
  Message m;
  // A 64-byte label does not fit the 6-bit length field of a label.
  m.questions.push_back({Name{std::string(64, 'x'), "local"}, type_ptr});
  EXPECT_FALSE(write(m));
  Name too_long(5, std::string(60, 'y')); // 5 * 61 + 1 > 255
  m.questions = {{too_long, type_ptr}};
  EXPECT_FALSE(write(m));
  // A zero-length label would end the name early on the wire, so write must refuse it.
  m.questions = {{Name{"", "local"}, type_ptr}};
  EXPECT_FALSE(write(m));
}

TEST(DnsParse, RejectsMalformedPackets) {
  // Builds a 12-byte response header with the question and answer counts in the low count bytes.
  // with appends a tail, so each tail starts at offset 12, the offset the pointer cases aim at.
  auto header = [](int qd, int an) {
    return std::vector<std::uint8_t>{
        0, 0, 0x84, 0, 0, static_cast<std::uint8_t>(qd), 0, static_cast<std::uint8_t>(an),
        0, 0, 0,    0};
  };
  auto with = [&](int qd, int an, std::initializer_list<int> tail) {
    auto v = header(qd, an);
    auto t = bytes(tail);
    v.insert(v.end(), t.begin(), t.end());
    return v;
  };
  struct Case {
    const char *what;
    std::vector<std::uint8_t> packet;
  } cases[] = {
      {"empty", {}},
      {"short header", bytes({0, 0, 0x84, 0, 0, 1})},
      {"question count beyond data", header(1, 0)},
      {"label past the end", with(1, 0, {5, 'l', 'o', 'c'})},
      {"name without its end", with(1, 0, {1, 'a'})},
      {"question without type", with(1, 0, {1, 'a', 0, 0})},
      {"pointer to itself", with(1, 0, {0xc0, 12, 0, 12, 0, 1})},
      {"pointer forward", with(1, 0, {0xc0, 14, 1, 'a', 0, 0, 12, 0, 1})},
      {"pointer loop through a label", with(1, 0, {1, 'a', 0xc0, 12, 0, 12, 0, 1})},
      {"pointer cut short", with(1, 0, {0xc0})},
      {"reserved label type", with(1, 0, {0x41, 'a', 0, 0, 12, 0, 1})},
      {"rdata past the end", with(0, 1, {0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 9, 1, 2, 3, 4})},
      {"A of five bytes", with(0, 1, {0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 5, 1, 2, 3, 4, 5})},
      {"AAAA of four bytes", with(0, 1, {0, 0, 28, 0, 1, 0, 0, 0, 1, 0, 4, 1, 2, 3, 4})},
      {"TXT string past its rdata", with(0, 1, {0, 0, 16, 0, 1, 0, 0, 0, 1, 0, 2, 5, 'a'})},
      {"PTR name past its rdata", with(0, 1, {0, 0, 12, 0, 1, 0, 0, 0, 1, 0, 2, 1, 'a', 0, 0, 0})},
      {"SRV shorter than its fixed part", with(0, 1, {0, 0, 33, 0, 1, 0, 0, 0, 1, 0, 3, 0, 0, 0})},
      {"record count beyond data", with(0, 2, {0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 4, 1, 2, 3, 4})},
  };
  // Each record tail is owner (root byte 0), type, class, TTL and rdata length, then rdata. For
  // example, "rdata past the end" claims 9 rdata bytes but supplies 4.
  for (const auto &c : cases)
    EXPECT_FALSE(parse(c.packet)) << c.what;

  // A name of 255 bytes on the wire reads; one byte more does not.
  auto long_name = [&](std::size_t labels, std::size_t last) {
    // Each full label costs 64 wire bytes (length byte plus 63) and the last costs last+1, plus
    // one root byte.
    std::vector<std::uint8_t> v = header(1, 0);
    for (std::size_t i = 0; i < labels; ++i) {
      std::size_t len = i + 1 == labels ? last : 63;
      v.push_back(static_cast<std::uint8_t>(len));
      v.insert(v.end(), len, 'x');
    }
    // Root terminator, then type PTR (12) and class 1 for the question.
    v.insert(v.end(), {0, 0, 12, 0, 1});
    return v;
  };
  EXPECT_TRUE(parse(long_name(4, 61)));  // 3*64 + 62 + 1 = 255
  EXPECT_FALSE(parse(long_name(4, 62))); // 256
}

// Random damage to valid packets never crashes the reader, whatever it accepts
// writes back and reads again to the same message, and the querier takes it in
// without harm.
TEST(DnsParse, SurvivesMutatedPackets) {
  // One query and one response, used in turn as the starting point of each round.
  std::vector<std::vector<std::uint8_t>> seeds;
  Message q;
  q.questions.push_back({name("_uscan._tcp.local"), type_ptr});
  q.questions.push_back({name("_uscans._tcp.local"), type_ptr});
  seeds.push_back(*write(q));
  seeds.push_back(*write(sample_response()));
  // A fixed seed makes any failing round number reproducible.
  std::mt19937 rng(20240601);
  int accepted = 0;
  Querier querier;
  auto t = Querier::Clock::now();
  querier.add_browse(name("_uscan._tcp.local"), t);
  querier.add_browse(name("_uscans._tcp.local"), t);
  for (int round = 0; round < 20000; ++round) {
    auto packet = seeds[round % seeds.size()];
    // Applies 1 to 8 edits, each one of: overwrite a byte, flip a bit, truncate, or insert a byte.
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 4) {
      case 0:
        packet[rng() % packet.size()] = static_cast<std::uint8_t>(rng());
        break;
      case 1:
        packet[rng() % packet.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 2:
        // May shrink the packet to zero bytes. The check after the switch then restores one byte,
        // so the next edit's modulo by packet.size() never divides by zero.
        packet.resize(rng() % (packet.size() + 1));
        break;
      default:
        packet.insert(packet.begin() + static_cast<std::ptrdiff_t>(rng() % (packet.size() + 1)),
                      static_cast<std::uint8_t>(rng()));
      }
      if (packet.empty())
        packet.push_back(0);
    }
    auto m = parse(packet);
    if (!m)
      continue;
    ++accepted;
    // Whatever parse accepts, write must be able to encode and parse must read back to an equal
    // message.
    auto again = write(*m);
    ASSERT_TRUE(again) << "round " << round;
    auto back = parse(*again);
    ASSERT_TRUE(back) << "round " << round;
    ASSERT_TRUE(same_message(*m, *back)) << "round " << round;
    if (accepted > 300)
      continue;         // enough for the querier; the reader goes on
    m->flags |= 0x8000; // as a response, so the querier looks at its records
    t += std::chrono::milliseconds(10);
    // Each accepted packet goes through handle, tick and an event drain. Any query the querier
    // then builds must still be writable.
    querier.handle(*m, t);
    querier.tick(t);
    (void)querier.take_events();
    if (auto query = querier.take_query(t)) {
      ASSERT_TRUE(write(*query)) << "round " << round;
    }
  }
  EXPECT_GT(accepted, 100); // the mutations did not only make garbage
}
