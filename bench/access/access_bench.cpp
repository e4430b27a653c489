// The access check runs for every page call on the window's thread, so it
// must stay a lookup and at most three pattern matches: no compiling, no
// work that grows with the tables. Building the tables runs once at start-up.
//
//   build/bench/access/access_bench
#include "config/access_rules.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tolvi;

const webview::AccessAuthority &authority() {
  static const auto access = *config::build_access_authority("tolvi.app");
  return *access;
}

void decide(benchmark::State &state, std::string_view page, std::string_view command) {
  const webview::AccessAuthority &access = authority();
  for (auto _ : state)
    benchmark::DoNotOptimize(access.decide({command, "main", "main", page}));
}

BENCHMARK_CAPTURE(decide, local_program, "tolvi://localhost/index.html", "get_settings");
BENCHMARK_CAPTURE(decide, local_framework, "tolvi://localhost/index.html", "plugin:dialog|open");
// The "www." page fits only the last of the three grants.
BENCHMARK_CAPTURE(decide, remote_www_granted, "https://www.tolvi.app/app/inbox?x=1#y",
                  "plugin:event|listen");
BENCHMARK_CAPTURE(decide, remote_refused, "https://elsewhere.example/app/", "plugin:event|listen");
BENCHMARK_CAPTURE(decide, remote_unknown, "https://tolvi.app/app/", "no_such_command");

void build_tables(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(config::build_access_tables("tolvi.app"));
}
BENCHMARK(build_tables);

} // namespace

BENCHMARK_MAIN();
