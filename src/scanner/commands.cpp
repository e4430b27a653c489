#include "scanner/commands.h"

#include "scanner/caps.h"
#include "scanner/probe.h"
#include "scanner/scan_job.h"

namespace tolvi::scanner {

rt::Task<Result<nlohmann::ordered_json>> probe_scanner(std::string address) {
  auto cleaned = clean_address(address);
  if (!cleaned)
    co_return fail("Type the printer's address, like 192.168.1.20");
  std::string base_url = probe_base_url(*cleaned);
  auto caps = co_await get_caps(base_url);
  if (!caps)
    co_return fail("That address did not answer as a scanner. Check the address and that the "
                   "printer is on and on this network.");
  Scanner scanner{caps->make_model.empty() ? *cleaned : caps->make_model, base_url};
  co_return probe_reply_to_json(scanner, *caps);
}

rt::Task<Result<nlohmann::ordered_json>> scanner_caps(std::string base_url) {
  auto caps = co_await get_caps(std::move(base_url));
  if (!caps)
    co_return fail(caps.error());
  co_return caps_to_json(*caps);
}

rt::Task<Result<nlohmann::ordered_json>> scan(ScanOptions options) {
  auto pages = co_await run_scan_job(options);
  if (!pages)
    co_return fail(pages.error());
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (auto &page : *pages)
    out.push_back(std::move(page));
  co_return out;
}

} // namespace tolvi::scanner
