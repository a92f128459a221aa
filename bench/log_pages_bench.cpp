// What one log entry costs the log pages, driver and simulated firmware
// together, with 10, 100, 1,000 and 10,000 entries on the page: the cost per
// entry must stay flat.
//
// A log's size is a UINT16, so one log holds at most 65,535 bytes (5,461
// entries of log 1); the entries are spread over logs 1, 4 and 5 in that
// order, so that every entry is listed.
//
//   BM_ListEntries    a boot with N entries against one with none: the
//                     driver's listing (provider copies, description fetches,
//                     three new tokens and one inserted line per entry)
//   BM_ClearEntries   the browser's clear keys of logs 1 and 4 on a page that
//                     lists N entries: removing the lines, emptying the logs
//                     and listing them again (the empty-log line); it
//                     reports an error, and measures nothing, in a build
//                     whose main form set does not reach the key-range
//                     dispatcher
//
//   build/bench/bench_log_pages --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "services/guids.h"
#include "setup/setup_data.h"
#include "sim/browser/browser.h"
#include "sim/machine.h"
#include "sim/platform/log_provider.h"

namespace {

// The processor time of this thread: on a machine shared with other work
// the difference of two boots is otherwise mostly the others' load.
struct ThreadClock {
  using duration = std::chrono::nanoseconds;
  static duration now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  }
};
using Clock = ThreadClock;

// Entries of each log that a UINT16 size can carry.
constexpr int64_t kFitLog1 = 65535 / 12, kFitLog4 = 65535 / 16, kFitLog5 = 65535 / 48;

nlohmann::json Pattern(int64_t count, unsigned description) {
  return {{"entries", nlohmann::json::array()},
          {"pattern", {{"count", uint64_t(count)}, {"start", "2010-01-01 00:00:00"}, {"interval_seconds", 61u},
                       {"descriptions", {description, description + 1}}}}};
}

// The built-in notebook with n entries spread over logs 1, 4 and 5 and the
// other logs empty.
sim::Profile ProfileWith(int64_t n) {
  nlohmann::json doc = sim::DefaultProfileJson();
  const int64_t in1 = std::min(n, kFitLog1);
  const int64_t in4 = std::min(n - in1, kFitLog4);
  const int64_t in5 = std::min(n - in1 - in4, kFitLog5);
  if (in1 + in4 + in5 != n) std::abort();
  auto& logs = doc["log_provider"]["logs"];
  logs["1"] = Pattern(in1, 1u);
  logs["4"] = Pattern(in4, 4u);
  logs["5"] = Pattern(in5, 10u);
  logs["2"] = {{"entries", nlohmann::json::array()}};
  logs["3"] = {{"entries", nlohmann::json::array()}};
  return sim::ProfileFromJson(doc, "<bench profile>");
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A boot's entry point, timed; the firmware is built before the clock runs.
double TimedBoot(sim::Machine& machine) {
  sim::Boot& boot = machine.PowerOn();
  const auto start = Clock::now();
  if (IsError(boot.RunDriver())) std::abort();
  return Seconds(Clock::now() - start);
}

void BM_ListEntries(benchmark::State& state) {
  const int64_t n = state.range(0);
  sim::Machine empty(sim::MachineOptions{{}, ProfileWith(0), sim::DefaultDriverModule()});
  sim::Machine full(sim::MachineOptions{{}, ProfileWith(n), sim::DefaultDriverModule()});
  TimedBoot(empty);
  TimedBoot(full);
  double listing = 0;
  bool full_first = true;
  for (auto _ : state) {
    // Alternately first: the second boot of a pair runs on warmer caches.
    double with = 0, without = 0;
    if (full_first) {
      with = TimedBoot(full);
      without = TimedBoot(empty);
    } else {
      without = TimedBoot(empty);
      with = TimedBoot(full);
    }
    full_first = !full_first;
    state.SetIterationTime(std::max(with - without, 0.0));
    listing += with - without;
  }
  state.counters["entries"] = double(n);
  state.counters["ns_per_entry"] = listing * 1e9 / double(state.iterations() * n);
}
BENCHMARK(BM_ListEntries)
    ->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)
    ->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

void BM_ClearEntries(benchmark::State& state) {
  const int64_t n = state.range(0);
  sim::Machine machine(sim::MachineOptions{{}, ProfileWith(n), sim::DefaultDriverModule()});
  machine.BootDriver();  // the record exists from here on: the clear questions are active
  const int64_t cleared = std::min(n, kFitLog1) + std::min(n - std::min(n, kFitLog1), kFitLog4);
  double clearing = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh machine state for each clear: the cleared logs are kept.
    machine.variables().Erase(sim::kLogProviderStateName, sim::kLogProviderStateGuid);
    sim::Boot& boot = machine.BootDriver();
    sim::browser::Browser browser(boot);
    const auto main = browser.FormSets().front();
    auto& copy = browser.SetupCopy(main);
    copy.data[SetupField::LogClearGate1] = 0;
    copy.data[SetupField::LogClearGate4] = 0;
    state.ResumeTiming();
    const auto start = Clock::now();
    bool answered = true;
    for (UINT16 key : {211, 208}) answered = browser.Callback(main.handle, key).letter.has_value() && answered;
    const double t = Seconds(Clock::now() - start);
    if (!answered) {
      // The keys reach the log pages only through the key-range dispatcher
      // the main page attaches to its form set.
      state.SkipWithError("the clear keys were not answered: the main form set's callbacks do not reach the "
                          "key-range dispatcher in this build");
      break;
    }
    state.SetIterationTime(t);
    clearing += t;
  }
  if (state.error_occurred()) return;
  state.counters["cleared"] = double(cleared);
  state.counters["ns_per_entry"] = clearing * 1e9 / double(state.iterations() * cleared);
}
BENCHMARK(BM_ClearEntries)
    ->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)
    ->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
