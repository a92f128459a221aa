// Cost of a machine's state over a variable store of N variables: storing a
// profile's N non-volatile variables on first use (the seed), starting a
// machine over a store of N (reading and checking the file), one change of
// a non-volatile variable (a record appended to the journal), one commit of
// such a change (the state files written whole), and a whole boot of the
// setup driver with its commit. The seed and the start must grow linearly
// with N, a change must not grow with N at all, a commit is one write of the
// store (linear in N, once a command, not per change), and a boot costs one
// commit whatever number of changes the driver makes. The state directory
// is under $TMPDIR (default /tmp); the commits are flushed to disk as
// --sync normal flushes them.
//
//   build/bench/bench_state --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "services/guid_text.h"
#include "sim/machine.h"

namespace {

namespace fs = std::filesystem;

constexpr EFI_GUID kPlatformGuid = GuidFromText("A0000000-0000-4000-8000-00000000000A");

class Dir {
 public:
  Dir() {
    std::string pattern = (fs::temp_directory_path() / "state-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~Dir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The built-in notebook with n platform variables of 16 bytes.
sim::Profile ProfileWith(int64_t n) {
  sim::Profile p = sim::DefaultProfile();
  for (int64_t i = 0; i < n; ++i) {
    const std::string name = "PlatformVariable" + std::to_string(i);
    p.variables.push_back({std::u16string(name.begin(), name.end()), kPlatformGuid, 7,
                           std::vector<uint8_t>(16, uint8_t(i))});
  }
  return p;
}

// First use: the profile's N variables stored.
void BM_SeedStore(benchmark::State& state) {
  const sim::Profile profile = ProfileWith(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    {
      Dir dir;
      state.ResumeTiming();
      sim::Machine machine(sim::MachineOptions{dir.path(), profile});
      benchmark::DoNotOptimize(machine.variables().size());
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.counters["variables"] = double(state.range(0));
}

// A later start: the store of N read and checked.
void BM_StartOverStore(benchmark::State& state) {
  const sim::Profile profile = ProfileWith(state.range(0));
  Dir dir;
  { sim::Machine seed(sim::MachineOptions{dir.path(), profile}); }
  for (auto _ : state) {
    sim::Machine machine(sim::MachineOptions{dir.path(), profile});
    benchmark::DoNotOptimize(machine.variables().size());
  }
  state.counters["variables"] = double(state.range(0));
}

// One SetVariable of a non-volatile variable in a store of N (its journal
// record), and with `commit` the commit that writes the state files with it.
void ChangeInStore(benchmark::State& state, bool commit) {
  const sim::Profile profile = ProfileWith(state.range(0));
  Dir dir;
  sim::Machine machine(sim::MachineOptions{dir.path(), profile});
  sim::Boot& boot = machine.PowerOn();
  uint8_t value = 0;
  for (auto _ : state) {
    ++value;
    if (boot.runtime_services()->SetVariable(u"PlatformVariable0", &kPlatformGuid, 7, 1, &value) != EFI_SUCCESS ||
        (commit && !machine.state_writes().Commit()))
      std::abort();
  }
  state.counters["variables"] = double(state.range(0));
}

void BM_ChangeInStore(benchmark::State& state) { ChangeInStore(state, false); }
void BM_CommitInStore(benchmark::State& state) { ChangeInStore(state, true); }

// A whole boot of the setup driver over a store of N, and its commit.
void BM_BootOverStore(benchmark::State& state) {
  const sim::Profile profile = ProfileWith(state.range(0));
  Dir dir;
  sim::Machine machine(sim::MachineOptions{dir.path(), profile});
  machine.BootDriver();  // the first boot creates "Setup"
  uint64_t writes = 0;
  for (auto _ : state) {
    sim::Boot& boot = machine.BootDriver();
    if (boot.entry_status() != EFI_SUCCESS || !machine.state_writes().Commit()) std::abort();
    writes = boot.SetVariableCalls().size();
  }
  state.counters["variables"] = double(state.range(0));
  state.counters["set_variable_calls"] = double(writes);
}

}  // namespace

BENCHMARK(BM_SeedStore)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartOverStore)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChangeInStore)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommitInStore)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BootOverStore)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
