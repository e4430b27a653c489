// Scanner discovery: browses DNS-SD over multicast DNS for the two eSCL
// service types for a limited time and turns each resolved service into a
// Scanner (a name to show and the base URL of its eSCL service).
//
// Each call runs an mDNS service of its own, on the pool for blocking work,
// and shuts it down when the browse ends; nothing is kept between calls.
//
//   auto found = browse_scanners(browse_time_ms(5000)); // blocking; the find_scanners
//                                                       // command runs it on the pool
#pragma once

#include "base/result.h"
#include "platform/mdns/mdns.h"
#include "scanner/scanner_record.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace tolvi::scanner {

// The browse time for a page's `timeoutMs`: 4000 when absent, else clamped to 1000..15000.
std::uint64_t browse_time_ms(std::optional<std::uint64_t> timeout_ms);

// The Scanner for one resolved service, or nothing when it has no address.
std::optional<Scanner> scanner_from_service(const mdns::ResolvedService &service, bool secure);

// The records one browse accepts: the first with each name, byte for byte.
class AcceptedScanners {
public:
  // As many as the browser's instance tables hold for both types: under a
  // flood of names, scanners heard after the list is full are not listed.
  static constexpr std::size_t most = 512;
  void take(const mdns::ResolvedService &service, bool secure);
  const std::vector<Scanner> &list() const { return list_; }
  std::vector<Scanner> release() && { return std::move(list_); }

private:
  std::unordered_set<std::string> names_;
  std::vector<Scanner> list_;
};

// The blocking browse: both service types for `browse_ms` milliseconds.
Result<std::vector<Scanner>> browse_scanners(std::uint64_t browse_ms);

// The command's error text when the blocking job with this id ended by an exception.
std::string join_failure_text(std::uint64_t job_id, std::exception_ptr failure);

} // namespace tolvi::scanner
