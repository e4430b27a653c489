// Benchmarks of the Inbox commands at their sizes of interest:
// read_inbox_file of a 100 MB file (throughput, and peak memory against the
// goal of file + text + 10 %), the same file through GNU base64 for
// comparison, and list_inbox over 10,000 files.
//
// BM_InvokeReadInboxFile100MB times what a page waits for, the whole answer
// text, as a whole process: tolvi-invoke read_inbox_file beside base64 -w0 on
// the same file in the same run, and prints their ratio (goal: <= 1.0) and
// the tool's peak memory against file + text (goal: <= 0.7).
//
//   build/bench/shell/shell_bench
#include "base/base64.h"
#include "common/process_run.h"
#include "shell/inbox.h"
#include "shell/settings.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern char **environ;

namespace {

namespace stdfs = std::filesystem;
using namespace tolvi;
using namespace tolvi::shell;

constexpr std::size_t kFileSize = 104'857'600;
constexpr int kListFiles = 10'000;

// One temporary home with two Inbox folders, made once and removed at exit.
struct Fixture {
  stdfs::path root, big_inbox, many_inbox, big_file;

  Fixture() {
    std::random_device rd;
    root = stdfs::temp_directory_path() / ("tolvi-bench-" + std::to_string(rd()));
    big_inbox = root / "big";
    many_inbox = root / "many";
    stdfs::create_directories(big_inbox);
    stdfs::create_directories(many_inbox);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / ".config").c_str(), 1);

    big_file = big_inbox / "scan.pdf";
    std::string data(kFileSize, '\0');
    std::mt19937_64 gen(1);
    for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
      auto v = gen();
      std::memcpy(&data[i], &v, 8);
    }
    std::ofstream(big_file, std::ios::binary).write(data.data(), data.size());

    auto old = std::chrono::file_clock::now() - std::chrono::hours(1);
    const char *ext[] = {"pdf", "jpg", "PNG", "tiff", "txt"};
    for (int i = 0; i < kListFiles; ++i) {
      auto p = many_inbox / ("scan-" + std::to_string(i) + "." + ext[i % 5]);
      std::ofstream(p) << i;
      stdfs::last_write_time(p, old + std::chrono::seconds(i % 997));
    }
  }
  ~Fixture() {
    std::error_code ec;
    stdfs::remove_all(root, ec);
  }

  void use_inbox(const stdfs::path &inbox) {
    Settings s;
    s.inbox_folder = inbox.string();
    if (!save_settings(fs::AppHandle(), s))
      std::abort();
  }
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

// Resident set size and its peak, in bytes, from /proc/self/status.
std::size_t status_kb(const std::string &key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key + ":"))
      return std::stoul(line.substr(key.size() + 1)) * 1024;
  return 0;
}

void BM_ReadInboxFile100MB(benchmark::State &state) {
  auto &f = fixture();
  f.use_inbox(f.big_inbox);
  fs::AppHandle app;
  for (auto _ : state) {
    auto text = read_inbox_file(app, f.big_file.string());
    if (!text)
      state.SkipWithError(text.error().c_str());
    benchmark::DoNotOptimize(text->data());
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);

  // Peak memory of one call, beyond what the process held before it.
  std::ofstream("/proc/self/clear_refs") << "5"; // resets the peak to the current size
  std::size_t before = status_kb("VmRSS");
  {
    auto text = read_inbox_file(app, f.big_file.string());
    benchmark::DoNotOptimize(text->data());
  }
  std::size_t peak = status_kb("VmHWM") - before;
  double budget = double(kFileSize) + double(base64_encoded_size(kFileSize) + 2);
  state.counters["peak_MB"] = double(peak) / 1e6;
  state.counters["peak/(file+text)"] = double(peak) / budget; // goal: <= 1.10
}
BENCHMARK(BM_ReadInboxFile100MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Base64Encode100MB(benchmark::State &state) {
  std::string data(kFileSize, '\x5a');
  std::string out(base64_encoded_size(kFileSize), '\0');
  for (auto _ : state) {
    base64_encode(data.data(), data.size(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_Base64Encode100MB)->Unit(benchmark::kMillisecond);

// GNU base64 on the same file, from the same warm page cache: the yardstick
// for BM_ReadInboxFile100MB.
void BM_GnuBase64_100MB(benchmark::State &state) {
  auto &f = fixture();
  std::string cmd = "base64 -w0 '" + f.big_file.string() + "' > /dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0)
      state.SkipWithError("base64 failed");
  state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_GnuBase64_100MB)->Unit(benchmark::kMillisecond)->UseRealTime();

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_InvokeReadInboxFile100MB(benchmark::State &state) {
  auto &f = fixture();
  f.use_inbox(f.big_inbox);
  const std::vector<std::string> invoke = {TOLVI_INVOKE, "read_inbox_file",
                                           "{\"path\":\"" + f.big_file.string() + "\"}"};
  const std::vector<std::string> gnu = {"/usr/bin/base64", "-w0", f.big_file.string()};

  // The whole text is produced: {"ok":"<base64>"} and a line feed.
  const std::size_t text = base64_encoded_size(kFileSize) + 2;
  if (bench::run_process(invoke, nullptr).output_bytes != 6 + text + 2) {
    state.SkipWithError("tolvi-invoke did not print the whole answer");
    return;
  }
  bench::run_process(gnu); // both start from a warm page cache

  std::vector<double> ours, theirs, peaks;
  bool ours_first = true;
  for (auto _ : state) {
    bench::ProcessRun a, b;
    if (ours_first) {
      a = bench::run_process(invoke);
      b = bench::run_process(gnu);
    } else {
      b = bench::run_process(gnu);
      a = bench::run_process(invoke);
    }
    ours_first = !ours_first;
    if (a.status != 0 || b.status != 0) {
      state.SkipWithError("a process failed");
      return;
    }
    state.SetIterationTime(a.seconds);
    ours.push_back(a.seconds);
    theirs.push_back(b.seconds);
  }
  state.counters["invoke_ms"] = median(ours) * 1e3;
  state.counters["base64_ms"] = median(theirs) * 1e3;
  state.counters["invoke/base64"] = median(ours) / median(theirs); // goal: <= 1.0
  // The fastest of each, which a busy machine disturbs least.
  state.counters["best_invoke/best_base64"] =
      *std::min_element(ours.begin(), ours.end()) / *std::min_element(theirs.begin(), theirs.end());
  for (int i = 0; i < 3; ++i)
    peaks.push_back(bench::peak_bytes(invoke));
  if (*std::min_element(peaks.begin(), peaks.end()) < 0) {
    state.SkipWithError("no peak memory: is /usr/bin/time installed?");
    return;
  }
  state.counters["peak_MB"] = median(peaks) / 1e6;
  state.counters["peak/(file+text)"] = median(peaks) / double(kFileSize + text); // goal: <= 0.7
}
BENCHMARK(BM_InvokeReadInboxFile100MB)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(15);

void BM_ListInbox10000(benchmark::State &state) {
  auto &f = fixture();
  f.use_inbox(f.many_inbox);
  fs::AppHandle app;
  std::size_t listed = 0;
  for (auto _ : state) {
    auto entries = list_inbox(app);
    if (!entries)
      state.SkipWithError(entries.error().c_str());
    listed = entries->size();
    benchmark::DoNotOptimize(write_inbox_list_json(*entries));
  }
  state.SetItemsProcessed(state.iterations() * kListFiles);
  state.counters["listed"] = double(listed);
}
BENCHMARK(BM_ListInbox10000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
