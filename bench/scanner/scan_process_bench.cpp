// A 200-page feeder job of 512 KiB pages, whole process against whole
// process: `tolvi-invoke scan` (job, pages, base64, the answer's JSON text
// and its printing) beside `curl` fetching the same pages over one connection
// piped into `base64 -w0`. Both write to /dev/null; the fixture scanner runs
// in this process and serves both alike. Prints the median times, their
// ratio (goal <= 1.3) and the scan's peak memory over the page text (goal
// <= 1.5).
//
//   scanner_process_bench [RUNS]        (default 7)
#include "base/base64.h"

#include "common/process_run.h"
#include "fixtures/scanner/fixture_scanner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace tolvi;

namespace {

constexpr int kPages = 200;
constexpr std::size_t kPageSize = 512 << 10;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  std::mt19937_64 random(42); // a JPEG does not compress: neither do these bytes
  std::string page(kPageSize, '\0');
  for (auto &c : page)
    c = static_cast<char>(random());

  fixture::ScannerScript script;
  script.next_document = fixture::pages(kPages); // for each job and each page path
  script.page_content = page;
  fixture::FixtureScanner scanner(script);
  if (!scanner.ok()) {
    std::fprintf(stderr, "fixture scanner did not start\n");
    return 1;
  }
  std::string options = R"({"options":{"baseUrl":")" + scanner.base_url() +
                        R"(","color":"color","source":"feeder","duplex":false,"dpi":300,)"
                        R"("maxWidth":2550,"maxHeight":3508}})";
  std::vector<std::string> scan = {TOLVI_INVOKE, "scan", options};
  auto curl_pipeline = [&](int n) {
    std::string command = "curl -sS";
    for (int i = 0; i < kPages; ++i)
      command += " " + scanner.base_url() + "/ScanJobs/curl" + std::to_string(n) + "/NextDocument";
    return std::vector<std::string>{"/bin/sh", "-c", command + " | base64 -w0"};
  };

  // Once untimed: the answer must be the whole array, and curl's text the
  // same pages. Read back in pieces: this process stays small, since a child
  // started from it counts its high-water mark as its own.
  std::string page_text = base64_encode(page);
  const std::size_t text_size = kPages * page_text.size();
  std::string out = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                    "/scanner-process-bench." + std::to_string(::getpid());
  bench::run_process(scan, out.c_str());
  bool whole = true;
  {
    std::ifstream in(out, std::ios::binary);
    auto expect = [&](const std::string &piece) {
      std::string got(piece.size(), '\0');
      in.read(got.data(), static_cast<std::streamsize>(got.size()));
      whole = whole && in && got == piece;
    };
    expect("{\"ok\":[");
    for (int i = 0; i < kPages && whole; ++i)
      expect((i > 0 ? ",\"" : "\"") + page_text + "\"");
    expect("]}\n");
    whole = whole && in.peek() == std::char_traits<char>::eof();
  }
  bench::run_process(curl_pipeline(0), out.c_str());
  bool same = false;
  {
    std::ifstream in(out, std::ios::binary | std::ios::ate);
    std::size_t aligned = kPageSize / 3 * 3;
    std::string head = base64_encode(std::string_view(page).substr(0, aligned));
    std::string got(head.size(), '\0');
    bool sized = static_cast<std::size_t>(in.tellg()) == base64_encoded_size(kPages * kPageSize);
    in.seekg(0);
    in.read(got.data(), static_cast<std::streamsize>(got.size()));
    same = sized && got == head;
  }
  std::remove(out.c_str());
  if (!whole || !same) {
    std::fprintf(stderr, "wrong output: scan answer %s, curl pipeline %s\n", whole ? "ok" : "wrong",
                 same ? "ok" : "wrong");
    return 1;
  }

  std::vector<double> ours, plain, peaks;
  for (int i = 0; i < runs; ++i) {
    bench::ProcessRun a = bench::run_process(scan);
    bench::ProcessRun b = bench::run_process(curl_pipeline(i + 1));
    if (a.status != 0 || b.status != 0) {
      std::fprintf(stderr, "a run failed (scan %d, curl %d)\n", a.status, b.status);
      return 1;
    }
    ours.push_back(a.seconds);
    plain.push_back(b.seconds);
    std::printf("run %d: scan %.3f s, curl | base64 %.3f s\n", i + 1, a.seconds, b.seconds);
  }
  for (int i = 0; i < 3; ++i) {
    double peak = bench::peak_bytes(scan);
    if (peak < 0) {
      std::fprintf(stderr, "no peak memory: is /usr/bin/time installed?\n");
      return 1;
    }
    peaks.push_back(peak / static_cast<double>(text_size));
  }
  double a = median(ours), b = median(plain);
  std::printf("%d x %zu KiB pages (page text %.1f MiB), median of %d runs:\n", kPages,
              kPageSize >> 10, static_cast<double>(text_size) / (1 << 20), runs);
  std::printf("  tolvi-invoke scan %.3f s, curl | base64 -w0 %.3f s, ratio %.2f (goal <= 1.3)\n", a,
              b, a / b);
  std::printf("  peak memory of the scan / page text: %.2f (goal <= 1.5; highest %.2f)\n",
              median(peaks), *std::max_element(peaks.begin(), peaks.end()));
  return 0;
}
