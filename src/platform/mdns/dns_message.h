// DNS messages in the wire format that multicast DNS uses (RFC 1035, RFC 6762):
// read defensively from untrusted packets and written with name compression.
//
// Only the record types that service discovery needs are decoded (PTR, SRV,
// TXT, A, AAAA); other records are kept as raw rdata so a packet that carries
// them still reads.
//
//   auto msg = dns::parse(bytes);          // Result<Message>, never throws
//   if (msg && msg->is_response()) ...
//   auto out = dns::write(query);          // Result<std::vector<uint8_t>>
#pragma once

#include "base/result.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvi::mdns::dns {

// A domain name as its labels. A label is raw bytes and may itself hold a '.'
// (service instance names often do).
using Name = std::vector<std::string>;

// "a.b.c." from {"a","b","c"}; labels are not escaped.
std::string name_text(const Name &name);
// Splits "a.b.c." (trailing dot optional) into labels; fails on an empty label or
// one longer than 63 bytes.
Result<Name> name_from_text(std::string_view text);
// DNS names compare without regard to ASCII case.
bool same_name(const Name &a, const Name &b);

inline constexpr std::uint16_t type_a = 1, type_ptr = 12, type_txt = 16, type_aaaa = 28,
                               type_srv = 33, type_any = 255;
inline constexpr std::uint16_t class_in = 1;

struct Question {
  Name name;
  std::uint16_t type = type_ptr;
  std::uint16_t qclass = class_in;
  bool unicast_response = false; // the top bit of the class (QU)
};

struct Ptr {
  Name target;
};
struct Srv {
  std::uint16_t priority = 0, weight = 0, port = 0;
  Name target;
};
struct Txt {
  std::vector<std::string> strings; // each one "key=value", "key" or "key="
};
struct A {
  std::array<std::uint8_t, 4> bytes{};
};
struct Aaaa {
  std::array<std::uint8_t, 16> bytes{};
};
struct Other {
  std::string rdata;
};
using Rdata = std::variant<Other, Ptr, Srv, Txt, A, Aaaa>;

struct Record {
  Name name;
  std::uint16_t type = 0;
  std::uint16_t rclass = class_in;
  bool cache_flush = false; // the top bit of the class
  std::uint32_t ttl = 0;
  Rdata data;
};
// Same owner name, type, class and data (names inside compared without case).
bool same_record(const Record &a, const Record &b);

struct Message {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  std::vector<Question> questions;
  std::vector<Record> answers, authority, additional;

  bool is_response() const { return (flags & 0x8000) != 0; }
};
inline constexpr std::uint16_t flags_response = 0x8400; // QR + AA, as responders send

// Reads one message. Any malformation (short data, a label past the end, a
// compression pointer that does not point backwards, a name over 255 bytes,
// rdata that does not fill its length exactly) rejects the whole message.
Result<Message> parse(std::span<const std::uint8_t> packet);

// Writes one message, compressing repeated name suffixes. Fails only for a
// name that cannot be encoded (label over 63 bytes, name over 255 bytes) or
// rdata over 65535 bytes.
Result<std::vector<std::uint8_t>> write(const Message &message);

} // namespace tolvi::mdns::dns
