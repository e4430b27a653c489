#include "scanner/discovery.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <iterator>
#include <string_view>

namespace tolvi::scanner {

namespace {

using namespace std::chrono_literals;

// Browsed in this order; a browse is secure (https) when its type begins with "_uscans".
constexpr std::array<std::string_view, 2> service_types{"_uscan._tcp.local.",
                                                        "_uscans._tcp.local."};
constexpr auto event_wait = 150ms;

std::string trim_slashes(std::string s) {
  auto first = s.find_first_not_of('/');
  if (first == std::string::npos)
    return {};
  auto last = s.find_last_not_of('/');
  return s.substr(first, last - first + 1);
}

// Loopback, unspecified, multicast, broadcast and reserved addresses are no
// scanner's: only a peer on the network can announce them (loopback is never
// browsed), and a request there would reach this machine or nobody.
bool scanner_address(const mdns::IpAddress &a) {
  const auto &b = a.bytes;
  if (a.is_v4())
    return b[0] != 127 && b[0] != 0 && b[0] < 224;
  bool zero_to_10 = std::all_of(b.begin(), b.begin() + 10, [](auto x) { return x == 0; });
  bool mapped = zero_to_10 && b[10] == 0xFF && b[11] == 0xFF;
  bool compatible = zero_to_10 && b[10] == 0 && b[11] == 0; // ::a.b.c.d, :: and ::1 among them
  if (mapped || compatible)                                 // an IPv4 address written as IPv6
    return scanner_address(mdns::IpAddress::v4_from({b[12], b[13], b[14], b[15]}));
  return b[0] != 0xFF;
}

} // namespace

std::uint64_t browse_time_ms(std::optional<std::uint64_t> timeout_ms) {
  if (!timeout_ms)
    return 4000;
  return std::min<std::uint64_t>(std::max<std::uint64_t>(*timeout_ms, 1000), 15000);
}

std::optional<Scanner> scanner_from_service(const mdns::ResolvedService &service, bool secure) {
  std::vector<mdns::IpAddress> addresses;
  std::copy_if(service.addresses.begin(), service.addresses.end(), std::back_inserter(addresses),
               scanner_address);
  if (addresses.empty())
    return std::nullopt;
  auto v4 = std::find_if(addresses.begin(), addresses.end(),
                         [](const mdns::IpAddress &a) { return a.is_v4(); });
  std::string host;
  if (v4 != addresses.end()) {
    host = v4->text();
  } else {
    host = "[";
    host += addresses.front().text();
    host += ']';
  }
  std::string path = trim_slashes(service.txt_text("rs").value_or("eSCL"));
  Scanner s;
  s.base_url = std::string(secure ? "https" : "http") + "://" + host + ":" +
               std::to_string(service.port) + "/" + path;
  if (auto ty = service.txt_text("ty"))
    s.name = std::move(*ty);
  else
    s.name = service.fullname.substr(0, service.fullname.find('.'));
  return s;
}

void AcceptedScanners::take(const mdns::ResolvedService &service, bool secure) {
  // Skipped without remembering the name: a later resolution with an address still counts.
  if (list_.size() >= most)
    return;
  auto scanner = scanner_from_service(service, secure);
  if (!scanner)
    return;
  if (names_.insert(scanner->name).second)
    list_.push_back(std::move(*scanner));
}

Result<std::vector<Scanner>> browse_scanners(std::uint64_t browse_ms) {
  auto service = mdns::Service::start();
  if (!service)
    return fail(service.error());
  struct Started {
    mdns::Browse browse;
    bool secure;
  };
  std::vector<Started> browses;
  for (auto type : service_types) {
    auto browse = service->browse(type);
    if (!browse) {
      service->shutdown();
      return fail(browse.error());
    }
    browses.push_back({std::move(*browse), type.starts_with("_uscans")});
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(browse_ms);
  AcceptedScanners accepted;
  // Each pass takes every queued event of each browse, the HTTP one first,
  // and waits only when all queues are empty: a wait on one queue while the
  // other fills would read only a few events a second.
  while (std::chrono::steady_clock::now() < deadline) {
    auto mark = service->event_mark();
    bool took = false;
    for (auto &b : browses) {
      while (std::chrono::steady_clock::now() < deadline) {
        auto event = b.browse.receive_for(0ms);
        if (!event)
          break;
        took = true;
        if (const auto *resolved = std::get_if<mdns::ServiceResolved>(&*event))
          accepted.take(resolved->service, b.secure);
      }
    }
    if (!took)
      service->wait_for_event(mark,
                              std::min<std::chrono::milliseconds>(
                                  event_wait, std::chrono::ceil<std::chrono::milliseconds>(
                                                  deadline - std::chrono::steady_clock::now())));
  }
  service->shutdown();
  return std::move(accepted).release();
}

std::string join_failure_text(std::uint64_t job_id, std::exception_ptr failure) {
  std::string text = "task " + std::to_string(job_id) + " panicked";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception &e) {
    text += " with message " + nlohmann::json(std::string(e.what()))
                                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (...) {
  }
  return text;
}

} // namespace tolvi::scanner
