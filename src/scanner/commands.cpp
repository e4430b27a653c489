/*
 * Runs the scanner work as command tasks. find_scanners puts the blocking mDNS browse on the
 * blocking pool and turns an exception into "task N panicked" text. The other three commands pass
 * their task through answer_in_memory, so running out of memory ends the command with a sentence
 * for the user rather than an exception.
 */
#include "scanner/commands.h"

#include "platform/http/http_client.h"
#include "scanner/discovery.h"
#include "scanner/scan_job.h"

#include <atomic>
#include <exception>
#include <new>

namespace tolvi::scanner {

rt::Task<Result<std::vector<Scanner>>> find_scanners(std::optional<std::uint64_t> timeout_ms) {
  // The counter is shared by every call and starts at 1, so concurrent browses get distinct ids
  // for the failure text.
  static std::atomic<std::uint64_t> next_job{1};
  std::uint64_t browse_ms = browse_time_ms(timeout_ms);
  std::uint64_t job = next_job.fetch_add(1);
  std::exception_ptr failure;
  // This is only a placeholder; a browse that returns, successfully or not, replaces it.
  Result<std::vector<Scanner>> found = fail("");
  try {
    found = co_await rt::run_blocking([browse_ms] { return browse_scanners(browse_ms); });
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure)
    co_return fail(join_failure_text(job, failure));
  co_return found;
}

// Memory can run out anywhere in a command; the page then gets a sentence
// and the program goes on.
template <class T>
rt::Task<Result<T>> answer_in_memory(rt::Task<Result<T>> work, const char *sentence) {
  Result<T> out = fail(sentence);
  try {
    out = co_await std::move(work);
  } catch (const std::bad_alloc &) {
    out = fail(sentence);
  }
  co_return out;
}

namespace {

rt::Task<Result<ProbeReply>> probe(std::string address) {
  auto cleaned = clean_address(address);
  if (!cleaned)
    co_return fail("Type the printer's address, like 192.168.1.20");
  std::string base_url = probe_base_url(*cleaned);
  auto caps = co_await get_caps(base_url);
  // A refused redirect keeps its own text; every other failure gets the one generic sentence.
  if (!caps && http::is_refused_redirect(caps.error()))
    co_return fail(caps.error());
  if (!caps)
    co_return fail("That address did not answer as a scanner. Check the address and that the "
                   "printer is on and on this network.");
  Scanner scanner{caps->make_model.empty() ? *cleaned : caps->make_model, base_url};
  co_return ProbeReply{std::move(scanner), std::move(*caps)};
}

rt::Task<Result<ScannedPages>> scan_with(ScanOptions options) {
  co_return co_await run_scan_job(options);
}

} // namespace

rt::Task<Result<ProbeReply>> probe_scanner(std::string address) {
  return answer_in_memory(probe(std::move(address)), caps_memory_sentence);
}

rt::Task<Result<ScannerCaps>> scanner_caps(std::string base_url) {
  return answer_in_memory(get_caps(std::move(base_url)), caps_memory_sentence);
}

rt::Task<Result<ScannedPages>> scan(ScanOptions options) {
  return answer_in_memory(scan_with(std::move(options)), scan_memory_sentence);
}

} // namespace tolvi::scanner
