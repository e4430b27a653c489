/*
 * Drives scanner discovery with hand-built mDNS results. browse_time_ms clamps the browse
 * duration, and scanner_from_service turns one resolved service into a name and an eSCL base URL
 * or skips it. AcceptedScanners keeps the first acceptance of each name up to a cap.
 * join_failure_text words a failed background task. The service helper fixes the host name, so
 * only the full name, addresses, port and TXT records vary between cases.
 */
#include "scanner/discovery.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <stdexcept>

using namespace tolvi;
using namespace tolvi::scanner;

namespace {

// Addresses in 10.99.0.x and fd99::x, so each expected URL can be read off the last byte.
mdns::IpAddress v4(std::uint8_t last) { return mdns::IpAddress::v4_from({10, 99, 0, last}); }
mdns::IpAddress v6(std::uint8_t last) {
  return mdns::IpAddress::v6_from({0xfd, 0x99, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, last});
}

// The host is always host.local., and the expected URLs never use it: they are built from an
// address.
mdns::ResolvedService service(std::string fullname, std::vector<mdns::IpAddress> addresses,
                              std::uint16_t port, std::vector<mdns::TxtProperty> txt) {
  mdns::ResolvedService s;
  s.fullname = std::move(fullname);
  s.host = "host.local.";
  s.addresses = std::move(addresses);
  s.port = port;
  s.txt = std::move(txt);
  return s;
}

} // namespace

// No value means 4000 ms; any given value is held between 1000 and 15000, UINT64_MAX included.
TEST(Discovery, BrowseTimeIsClamped) {
  constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
  struct {
    std::optional<std::uint64_t> given;
    std::uint64_t used;
  } cases[] = {{std::nullopt, 4000}, {0, 1000},      {999, 1000},    {1000, 1000},
               {4000, 4000},         {15000, 15000}, {15001, 15000}, {u64_max, 15000}};
  // value_or(12345678) only labels the no-value case in a failure message.
  for (const auto &c : cases)
    EXPECT_EQ(browse_time_ms(c.given), c.used) << c.given.value_or(12345678);
}

// The URL is the scheme (https for the secure browse), an IPv4 address preferred over an IPv6 one,
// which is bracketed, then the port, always written, then rs with its outer slashes trimmed and
// inner ones kept. Without rs the path is eSCL; an rs that is empty, valueless, all slashes or not
// UTF-8 gives a bare slash. TXT keys match in any case, and the first match wins. The name is ty
// as given, even empty or padded, else the full name up to its first dot.
TEST(Discovery, ScannerFromResolvedService) {
  // An empty expected URL marks a case that must be skipped; the loop tests for it.
  const std::string none; // marks "skipped"
  struct Case {
    const char *what;
    mdns::ResolvedService service;
    bool secure;
    std::string name, base_url;
  } cases[] = {
      {"rs and ty, IPv4 before IPv6",
       service("Office._uscan._tcp.local.", {v6(1), v4(7)}, 8080, {{"rs", "eSCL"}, {"ty", "MFP"}}),
       false, "MFP", "http://10.99.0.7:8080/eSCL"},
      {"secure browse gives https; port 443 still written",
       service("S._uscans._tcp.local.", {v4(2)}, 443, {{"ty", "S"}}), true, "S",
       "https://10.99.0.2:443/eSCL"},
      {"port 80 still written", service("P._uscan._tcp.local.", {v4(2)}, 80, {}), false, "P",
       "http://10.99.0.2:80/eSCL"},
      {"IPv6 only: bracketed", service("V6._uscan._tcp.local.", {v6(5)}, 80, {}), false, "V6",
       "http://[fd99::5]:80/eSCL"},
      {"slashes around rs trimmed, inner kept",
       service("T._uscan._tcp.local.", {v4(1)}, 80, {{"rs", "//scan/v1///"}}), false, "T",
       "http://10.99.0.1:80/scan/v1"},
      {"rs of slashes only", service("T._uscan._tcp.local.", {v4(1)}, 80, {{"rs", "///"}}), false,
       "T", "http://10.99.0.1:80/"},
      {"rs empty", service("T._uscan._tcp.local.", {v4(1)}, 80, {{"rs", ""}}), false, "T",
       "http://10.99.0.1:80/"},
      {"rs without a value", service("T._uscan._tcp.local.", {v4(1)}, 80, {{"rs", std::nullopt}}),
       false, "T", "http://10.99.0.1:80/"},
      {"rs not UTF-8", service("T._uscan._tcp.local.", {v4(1)}, 80, {{"rs", "\xff"}}), false, "T",
       "http://10.99.0.1:80/"},
      {"keys in upper case, first one wins",
       service("K._uscan._tcp.local.", {v4(1)}, 80,
               {{"RS", "/eSCL/"}, {"rs", "other"}, {"TY", "Upper"}, {"ty", "lower"}}),
       false, "Upper", "http://10.99.0.1:80/eSCL"},
      {"rs inserted without encoding",
       service("E._uscan._tcp.local.", {v4(1)}, 80, {{"rs", "a b/%41"}}), false, "E",
       "http://10.99.0.1:80/a b/%41"},
      {"ty present but empty", service("E._uscan._tcp.local.", {v4(1)}, 80, {{"ty", ""}}), false,
       "", "http://10.99.0.1:80/eSCL"},
      {"ty not trimmed", service("E._uscan._tcp.local.", {v4(1)}, 80, {{"ty", " Spaced "}}), false,
       " Spaced ", "http://10.99.0.1:80/eSCL"},
      {"instance name cut at its own dot",
       service("Floor.2 Scanner._uscan._tcp.local.", {v4(1)}, 80, {}), false, "Floor",
       "http://10.99.0.1:80/eSCL"},
      {"full name without a dot taken whole", service("Whole", {v4(1)}, 80, {}), false, "Whole",
       "http://10.99.0.1:80/eSCL"},
      {"no address: skipped", service("N._uscan._tcp.local.", {}, 80, {}), false, none, none},
  };
  for (const auto &c : cases) {
    auto s = scanner_from_service(c.service, c.secure);
    if (c.base_url.empty()) {
      EXPECT_FALSE(s) << c.what;
      continue;
    }
    ASSERT_TRUE(s) << c.what;
    EXPECT_EQ(s->name, c.name) << c.what;
    EXPECT_EQ(s->base_url, c.base_url) << c.what;
  }
}

// Names compare byte for byte, so Twin and twin both stay. A second Twin, secure or at a new
// address, changes nothing. Late is not taken without an address, so its later announcement joins
// in arrival order. E1 and E2 share the empty ty name, so only E1 remains.
TEST(Discovery, AcceptsEachNameOnceByteForByte) {
  AcceptedScanners accepted;
  accepted.take(service("Late._uscan._tcp.local.", {}, 80, {}), false); // no address yet
  accepted.take(service("Twin._uscan._tcp.local.", {v4(1)}, 80, {}), false);
  accepted.take(service("Twin._uscans._tcp.local.", {v4(1)}, 443, {}), true);
  accepted.take(service("twin._uscan._tcp.local.", {v4(3)}, 80, {}), false); // case differs
  accepted.take(service("Late._uscan._tcp.local.", {v4(4)}, 80, {}), false);
  accepted.take(service("Twin._uscan._tcp.local.", {v4(9)}, 80, {}), false); // moved: no change
  accepted.take(service("E1._uscan._tcp.local.", {v4(5)}, 80, {{"ty", ""}}), false);
  accepted.take(service("E2._uscan._tcp.local.", {v4(6)}, 80, {{"ty", ""}}), false);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto &s : accepted.list())
    got.emplace_back(s.name, s.base_url);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"Twin", "http://10.99.0.1:80/eSCL"},
                     {"twin", "http://10.99.0.3:80/eSCL"},
                     {"Late", "http://10.99.0.4:80/eSCL"},
                     {"", "http://10.99.0.5:80/eSCL"},
                 }));
}

// Only a peer on the network can announce these; link-local ones are real scanners' too.
TEST(Discovery, AddressesNoScannerHasAreLeftOut) {
  auto v6_of = [](std::array<std::uint8_t, 16> b) { return mdns::IpAddress::v6_from(b); };
  struct {
    mdns::IpAddress address;
    bool listed;
  } cases[] = {
      {mdns::IpAddress::v4_from({255, 255, 255, 255}), false},
      {mdns::IpAddress::v4_from({240, 0, 0, 1}), false},
      {mdns::IpAddress::v4_from({224, 0, 0, 251}), false},
      {mdns::IpAddress::v4_from({127, 0, 0, 1}), false},
      {mdns::IpAddress::v4_from({0, 0, 0, 0}), false},
      {v6_of({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 127, 0, 0, 1}), false}, // ::127.0.0.1
      {v6_of({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255}), false},
      {v6_of({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), false}, // ::1
      {v6_of({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 240, 0, 0, 9}), false},
      {v6_of({0xFF, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), false},
      {mdns::IpAddress::v4_from({169, 254, 10, 20}), true},
      {mdns::IpAddress::v4_from({223, 255, 255, 254}), true},
      {v6_of({0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), true},
      {v6_of({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 99, 0, 1}), true}, // ::10.99.0.1
      {v6(1), true},
  };
  // Each address is tried alone in an otherwise valid service, so the result turns on the address
  // only.
  for (const auto &c : cases)
    EXPECT_EQ(scanner_from_service(service("S._uscan._tcp.local.", {c.address}, 80, {}), false)
                  .has_value(),
              c.listed)
        << c.address.text();
}

TEST(Discovery, AcceptsAtMostTheCap) {
  AcceptedScanners accepted;
  // Ten more distinct names than the cap, all at one address, so only the cap can turn them away.
  for (std::size_t i = 0; i < AcceptedScanners::most + 10; ++i)
    accepted.take(service("Flood " + std::to_string(i) + "._uscan._tcp.local.", {v4(1)}, 80, {}),
                  false);
  // Exactly most entries remain, the last being Flood most-1, so the earliest arrivals are kept
  // and the overflow is dropped.
  ASSERT_EQ(accepted.list().size(), AcceptedScanners::most);
  EXPECT_EQ(accepted.list().back().name, "Flood " + std::to_string(AcceptedScanners::most - 1));
}

// A std::runtime_error's message is quoted with JSON-style escapes, while a thrown int gives the
// bare sentence with no message.
TEST(Discovery, JoinFailureNamesTheJobAndQuotesTheMessage) {
  // Throwing and catching with catch (...) yields an exception_ptr for a value of any type.
  auto thrown = [](auto e) {
    try {
      throw e;
    } catch (...) {
      return std::current_exception();
    }
  };
  EXPECT_EQ(join_failure_text(7, thrown(std::runtime_error("bad \"x\"\n"))),
            "task 7 panicked with message \"bad \\\"x\\\"\\n\"");
  EXPECT_EQ(join_failure_text(8, thrown(42)), "task 8 panicked");
}
