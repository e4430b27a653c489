// Small builders for DNS records in the mDNS tests.
#pragma once

#include "platform/mdns/dns_message.h"

#include <string_view>

namespace tolvi::mdns::dns::test {

inline Name name(std::string_view text) { return *name_from_text(text); }

inline Record rec(std::string_view owner, std::uint16_t type, Rdata data, std::uint32_t ttl = 120) {
  Record r;
  r.name = name(owner);
  r.type = type;
  r.ttl = ttl;
  r.data = std::move(data);
  return r;
}

} // namespace tolvi::mdns::dns::test
