// Cost of one string write, of one inserted line and of one removed line
// in the simulated HII database, measured on form sets that already hold N
// strings and lines. The log pages create three tokens and insert a line
// per log entry, and clear a log in removals of 255 lines, so the per-item
// cost must not grow with N: compare the times across N.
//
//   build/bench/bench_hii --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "services/guids.h"
#include "services/hii.h"
#include "services/ifr_opcodes.h"
#include "sim/hii/hii_database.h"
#include "sim/hii/pack_builder.h"

namespace {

constexpr UINT16 kLabel = 0x1000;

sim::PoolHooks MallocHooks() { return sim::PoolHooks::Malloc(); }

// A form set with one label and an English and French string group.
EFI_HII_HANDLE Register(sim::HiiDatabase& db) {
  std::vector<uint8_t> ops = sim::MakeFormSetOpCode(kSetupVariableGuid, 1, 0);
  for (auto op : {sim::MakeOpCode(ifr::FORM, {{"form_id", 1}}),
                  sim::MakeOpCode(ifr::LABEL, {{"label_id", kLabel}}),
                  sim::MakeOpCode(ifr::END_FORM), sim::MakeOpCode(ifr::END_FORM_SET)})
    sim::Append(ops, op);
  const std::vector<uint8_t> form = sim::BuildIfrPack(ops);
  const sim::StringPackContents packs[] = {{u"eng", u"English", {u"eng", u"English"}},
                                       {u"fra", u"Francais", {u"fra", u"Francais"}}};
  const std::vector<uint8_t> strings = sim::BuildStringGroup(packs);
  const sim::PackSource sources[] = {{form.data(), form.size()}, {strings.data(), strings.size()}};
  EFI_HII_HANDLE handle = 0;
  if (db.NewPack(&kSetupVariableGuid, sources, &handle) != EFI_SUCCESS) std::abort();
  return handle;
}

struct TextLine {
  std::vector<uint8_t> block = std::vector<uint8_t>(64, 0);
  explicit TextLine(STRING_REF token) {
    auto* data = reinterpret_cast<EFI_HII_UPDATE_DATA*>(block.data());
    data->DataCount = 1;
    const auto op = sim::MakeOpCode(ifr::TEXT, {{"text", token}, {"text_two", token}});
    std::copy(op.begin(), op.end(), block.begin() + sizeof(EFI_HII_UPDATE_DATA));
  }
  EFI_HII_UPDATE_DATA* data() { return reinterpret_cast<EFI_HII_UPDATE_DATA*>(block.data()); }
};

// One log entry's work: three new tokens and one inserted line, on a form
// set that already holds state.range(0) entries.
void BM_LogEntryOnGrownFormSet(benchmark::State& state) {
  sim::HiiDatabase db(MallocHooks());
  const EFI_HII_HANDLE h = Register(db);
  for (int64_t i = 0; i < state.range(0); ++i) {
    STRING_REF t = 0;
    for (int k = 0; k < 3; ++k) db.NewString(u"   ", h, &t, u"Entry text");
    TextLine line(t);
    db.UpdateForm(h, kLabel, 1, line.data());
  }
  for (auto _ : state) {
    STRING_REF t = 0;
    for (int k = 0; k < 3; ++k)
      if (db.NewString(u"   ", h, &t, u"Entry text") != EFI_SUCCESS) std::abort();
    TextLine line(t);
    if (db.UpdateForm(h, kLabel, 1, line.data()) != EFI_SUCCESS) std::abort();
  }
  state.counters["entries_before"] = double(state.range(0));
}
// Tokens are 16-bit: 20000 entries and 1000 timed ones stay below 65536.
BENCHMARK(BM_LogEntryOnGrownFormSet)->Arg(0)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Arg(20000)->Iterations(1000)->Repetitions(5)->ReportAggregatesOnly(true);

// Clearing a label of N lines as the log pages do, in removals of at most
// 255 op-codes from the front, then listing N lines again: the time per line
// must not grow with N.
void BM_ClearAndRelistLabel(benchmark::State& state) {
  const int64_t n = state.range(0);
  sim::HiiDatabase db(MallocHooks());
  const EFI_HII_HANDLE h = Register(db);
  TextLine line(1);
  std::vector<uint8_t> removal(22, 0);
  auto* remove = reinterpret_cast<EFI_HII_UPDATE_DATA*>(removal.data());
  remove->DataCount = 255;
  for (int64_t i = 0; i < n; ++i) db.UpdateForm(h, kLabel, 1, line.data());
  for (auto _ : state) {
    for (int64_t left = n; left > 0; left -= 255)
      if (db.UpdateForm(h, kLabel, 0, remove) != EFI_SUCCESS) std::abort();
    for (int64_t i = 0; i < n; ++i)
      if (db.UpdateForm(h, kLabel, 1, line.data()) != EFI_SUCCESS) std::abort();
  }
  if (db.Label(h, kLabel)->inserted.size() != size_t(n)) std::abort();
  state.counters["lines"] = double(n);
  state.counters["ns_per_line"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate |
                                                                    benchmark::Counter::kInvert);
}
BENCHMARK(BM_ClearAndRelistLabel)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

// Overwriting one token's text among N.
void BM_OverwriteStringAmongN(benchmark::State& state) {
  sim::HiiDatabase db(MallocHooks());
  const EFI_HII_HANDLE h = Register(db);
  STRING_REF last = 0;
  for (int64_t i = 0; i < state.range(0); ++i) {
    last = 0;
    db.NewString(u"   ", h, &last, u"Entry text");
  }
  for (auto _ : state) {
    STRING_REF t = last;
    if (db.NewString(u"   ", h, &t, u"Changed text") != EFI_SUCCESS) std::abort();
  }
  state.counters["strings"] = double(state.range(0));
}
BENCHMARK(BM_OverwriteStringAmongN)->Arg(10)->Arg(10000)->Arg(60000);

}  // namespace
