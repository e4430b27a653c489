// mDNS messages: a packet that reads writes back out, the written form reads
// as the same message, and writing that again gives the same bytes.
#include "check.h"
#include "platform/mdns/dns_message.h"

#include <cstddef>
#include <cstdint>

namespace {

using namespace tolvi::mdns::dns;

// Lists match only at the same length and in the same order; besides same_record, each pair must
// agree on name, TTL and cache-flush bit.
bool same_records(const std::vector<Record> &a, const std::vector<Record> &b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!same_record(a[i], b[i]) || a[i].name != b[i].name || a[i].ttl != b[i].ttl ||
        a[i].cache_flush != b[i].cache_flush)
      return false;
  return true;
}

// Compares the header id and flags, then every question field including the unicast-response bit,
// then the three record sections.
bool same_message(const Message &a, const Message &b) {
  if (a.id != b.id || a.flags != b.flags || a.questions.size() != b.questions.size())
    return false;
  for (size_t i = 0; i < a.questions.size(); ++i) {
    const Question &x = a.questions[i], &y = b.questions[i];
    if (x.name != y.name || x.type != y.type || x.qclass != y.qclass ||
        x.unicast_response != y.unicast_response)
      return false;
  }
  return same_records(a.answers, b.answers) && same_records(a.authority, b.authority) &&
         same_records(a.additional, b.additional);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  auto message = parse(std::span<const std::uint8_t>(data, size));
  if (!message)
    return 0;
  auto written = write(*message);
  // Every message the parser accepts must be writable.
  FUZZ_CHECK(written.has_value());
  auto again = parse(*written);
  FUZZ_CHECK(again && same_message(*again, *message));
  auto rewritten = write(*again);
  // The second write must give the very bytes of the first, so the written form is stable after
  // one round.
  FUZZ_CHECK(rewritten && *rewritten == *written);
  return 0;
}
