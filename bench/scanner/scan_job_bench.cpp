// A 500-page feeder job against the fixture scanner: the whole program path
// (scan command: job request, 500 pages over the runtime-driven client,
// base64, delete) beside a plain blocking libcurl loop that fetches the same
// 500 pages over one kept-alive connection. Compare the per-page times.
#include "base/base64.h"
#include "platform/http/http_client.h"
#include "scanner/commands.h"

#include "fixtures/scanner/fixture_scanner.h"
#include "fixtures/scanner/run_task.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>

using namespace tolvi;

namespace {

constexpr int kPages = 500;

std::size_t page_size(const benchmark::State &state) {
  return static_cast<std::size_t>(state.range(0));
}

fixture::ScannerScript feeder_script(std::size_t size) {
  fixture::ScannerScript script;
  script.next_document = {};
  script.then_status = 200; // pages for ever: the job stops at 500
  script.page_size = size;
  return script;
}

void per_page(benchmark::State &state) {
  state.SetItemsProcessed(state.iterations() * kPages);
  state.counters["per_page"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kPages),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void ScanCommand500Pages(benchmark::State &state) {
  fixture::FixtureScanner scanner(feeder_script(page_size(state)));
  scanner::ScanOptions options;
  options.base_url = scanner.base_url();
  options.color = "color";
  options.source = "feeder";
  options.dpi = 300;
  for (auto _ : state) {
    auto pages = fixture::run_task([&] { return scanner::scan(options); });
    if (!pages || pages->count() != kPages)
      state.SkipWithError("scan failed");
    benchmark::DoNotOptimize(pages);
  }
  per_page(state);
}

void ClientLoop500Pages(benchmark::State &state) {
  fixture::FixtureScanner scanner(feeder_script(page_size(state)));
  std::string url = scanner.base_url() + "/ScanJobs/1/NextDocument";
  for (auto _ : state) {
    auto n = fixture::run_task([&]() -> rt::Task<int> {
      auto client = http::http_client();
      int got = 0;
      for (int i = 0; i < kPages; ++i) {
        http::Request r;
        r.method = "GET";
        r.url = url;
        auto reply = co_await client->send(std::move(r));
        auto body = co_await reply->read_body();
        got += body.has_value();
      }
      co_return got;
    });
    benchmark::DoNotOptimize(n);
  }
  per_page(state);
}

size_t collect(char *data, size_t size, size_t count, void *user) {
  static_cast<std::string *>(user)->append(data, size * count);
  return size * count;
}

// The plain loop; with `encode`, each page also goes through the program's
// base64 encoder, the one piece of work per page that the scan adds.
void plain_curl(benchmark::State &state, bool encode) {
  fixture::FixtureScanner scanner(feeder_script(page_size(state)));
  std::string url = scanner.base_url() + "/ScanJobs/1/NextDocument";
  for (auto _ : state) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
    std::vector<std::string> pages;
    for (int i = 0; i < kPages; ++i) {
      std::string body;
      curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
      curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &collect);
      curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &body);
      if (curl_easy_perform(easy.get()) != CURLE_OK)
        state.SkipWithError("curl failed");
      pages.push_back(encode ? base64_encode(body) : std::move(body));
    }
    benchmark::DoNotOptimize(pages);
  }
  per_page(state);
}

void PlainCurl500Pages(benchmark::State &state) { plain_curl(state, false); }
void PlainCurlBase64500Pages(benchmark::State &state) { plain_curl(state, true); }

} // namespace

// Page sizes: a small JPEG page and a large one (a colour page at 300 dpi).
#define PAGE_SIZES ->Arg(64 << 10)->Arg(512 << 10)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(ScanCommand500Pages) PAGE_SIZES;
BENCHMARK(ClientLoop500Pages) PAGE_SIZES;
BENCHMARK(PlainCurl500Pages) PAGE_SIZES;
BENCHMARK(PlainCurlBase64500Pages) PAGE_SIZES;

BENCHMARK_MAIN();
