// The format engines side by side with glibc's snprintf/swprintf and
// {fmt}'s format_to_n, on the formats the setup pages use, in one run.
//
//   cmake --preset release && cmake --build --preset release --target bench_format
//   build-release/bench/bench_format
//
// Every case first formats once through every peer and stops the run if any
// text differs from ours. Then each (case, peer) pair is timed by Google
// Benchmark, and the table at the end gives nanoseconds per line and our
// ratio against each peer (peer time / our time: above 1 means ours is
// faster). The "mix" row is the mean over the cases of the driver's mix.
//
// Peers are given their natural argument types for the same text: where our
// UCS-2 engine widens 8-bit text ("%a", "%S"), glibc's swprintf gets the
// 8-bit text ("%s") and {fmt} gets it already wide, since it cannot widen;
// "%g" and "%r" are written out as the field formats they stand for.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <fmt/xchar.h>

#include <cstdio>
#include <cwchar>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/services/efi.h"
#include "format/format.h"

namespace {

constexpr size_t kRoom = 256;

struct Guid {
  uint32_t d1;
  uint16_t d2, d3;
  uint8_t d4[8];
};
constexpr Guid kGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
constexpr EFI_STATUS kNotFound = 0x800000000000000Eull;

const char kBrand8[] = "Simulated Mobile Processor @ 2.40GHz";
const char16_t kBrand16[] = u"Simulated Mobile Processor @ 2.40GHz";
const wchar_t kBrandW[] = L"Simulated Mobile Processor @ 2.40GHz";

// Output buffers: ours write g8/g16, the peers gc (8-bit) and gw (wide).
CHAR8 g8[kRoom];
CHAR16 g16[kRoom];
char gc[kRoom];
wchar_t gw[kRoom];

// One job per (case, form, peer): formats into that peer's buffer.
using Job = void (*)();

struct Case {
  const char* name;
  bool in_mix;  // one of the driver's formats
  Job ours8, glibc8, fmt8, ours16, glibc16, fmt16;
};

#define FMT8(...) [] { *fmt::format_to_n(gc, kRoom - 1, __VA_ARGS__).out = 0; }
#define FMT16(...) [] { *fmt::format_to_n(gw, kRoom - 1, __VA_ARGS__).out = 0; }
#define GUID_ARGS kGuid.d1, kGuid.d2, kGuid.d3, kGuid.d4[0], kGuid.d4[1], kGuid.d4[2], kGuid.d4[3], \
                  kGuid.d4[4], kGuid.d4[5], kGuid.d4[6], kGuid.d4[7]
#define GUID_PRINTF "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x"
#define GUID_FMT "{:08x}-{:04x}-{:04x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}"
#define DATE_PRINTF "%02d/%02d/%d  %02d:%02d:%02d   "
#define DATE_FMT "{:02}/{:02}/{}  {:02}:{:02}:{:02}   "

constexpr Case kCases[] = {
    {"%d", true,
     [] { FormatAscii(g8, "%d", UINT64(1024)); }, [] { std::snprintf(gc, kRoom, "%d", 1024); },
     FMT8("{}", 1024),
     [] { FormatUcs(g16, u"%d", UINT64(1024)); }, [] { std::swprintf(gw, kRoom, L"%d", 1024); },
     FMT16(L"{}", 1024)},
    {"%02x", true,
     [] { FormatAscii(g8, "%02x", UINT64(5)); }, [] { std::snprintf(gc, kRoom, "%02x", 5u); },
     FMT8("{:02x}", 5u),
     [] { FormatUcs(g16, u"%02x", UINT64(5)); }, [] { std::swprintf(gw, kRoom, L"%02x", 5u); },
     FMT16(L"{:02x}", 5u)},
    {"%4ld", true,
     [] { FormatAscii(g8, "%4ld", UINT64(42)); }, [] { std::snprintf(gc, kRoom, "%4ld", 42L); },
     FMT8("{:4}", 42L),
     [] { FormatUcs(g16, u"%4ld", UINT64(42)); }, [] { std::swprintf(gw, kRoom, L"%4ld", 42L); },
     FMT16(L"{:4}", 42L)},
    {"%s", true,
     [] { FormatAscii(g8, "%s", kBrand8); }, [] { std::snprintf(gc, kRoom, "%s", kBrand8); },
     FMT8("{}", kBrand8),
     [] { FormatUcs(g16, u"%s", kBrand16); }, [] { std::swprintf(gw, kRoom, L"%ls", kBrandW); },
     FMT16(L"{}", kBrandW)},
    {"%a", true,
     [] { FormatAscii(g8, "%a", kBrand8); }, [] { std::snprintf(gc, kRoom, "%s", kBrand8); },
     FMT8("{}", kBrand8),
     [] { FormatUcs(g16, u"%a", kBrand8); }, [] { std::swprintf(gw, kRoom, L"%s", kBrand8); },
     FMT16(L"{}", kBrandW)},
    {"%S", true,
     [] { FormatAscii(g8, "%S", kBrand16); }, [] { std::snprintf(gc, kRoom, "%ls", kBrandW); },
     FMT8("{}", kBrand8),
     [] { FormatUcs(g16, u"%S", kBrand8); }, [] { std::swprintf(gw, kRoom, L"%s", kBrand8); },
     FMT16(L"{}", kBrandW)},
    {"%g", true,
     [] { FormatAscii(g8, "%g", &kGuid); }, [] { std::snprintf(gc, kRoom, GUID_PRINTF, GUID_ARGS); },
     FMT8(GUID_FMT, GUID_ARGS),
     [] { FormatUcs(g16, u"%g", &kGuid); }, [] { std::swprintf(gw, kRoom, L"" GUID_PRINTF, GUID_ARGS); },
     FMT16(L"" GUID_FMT, GUID_ARGS)},
    {"%r", true,
     [] { FormatAscii(g8, "%r", kNotFound); }, [] { std::snprintf(gc, kRoom, "%s", "EFI_NOT_FOUND"); },
     FMT8("{}", "EFI_NOT_FOUND"),
     [] { FormatUcs(g16, u"%r", kNotFound); }, [] { std::swprintf(gw, kRoom, L"%s", "EFI_NOT_FOUND"); },
     FMT16(L"{}", L"EFI_NOT_FOUND")},
    {"%d.%d.%d.%d", true,
     [] { FormatAscii(g8, "%d.%d.%d.%d", UINT64(1), UINT64(0), UINT64(3), UINT64(8)); },
     [] { std::snprintf(gc, kRoom, "%d.%d.%d.%d", 1, 0, 3, 8); },
     FMT8("{}.{}.{}.{}", 1, 0, 3, 8),
     [] { FormatUcs(g16, u"%d.%d.%d.%d", UINT64(1), UINT64(0), UINT64(3), UINT64(8)); },
     [] { std::swprintf(gw, kRoom, L"%d.%d.%d.%d", 1, 0, 3, 8); },
     FMT16(L"{}.{}.{}.{}", 1, 0, 3, 8)},
    {"= %d MB", true,
     [] { FormatAscii(g8, "= %d MB", UINT64(4096)); }, [] { std::snprintf(gc, kRoom, "= %d MB", 4096); },
     FMT8("= {} MB", 4096),
     [] { FormatUcs(g16, u"= %d MB", UINT64(4096)); }, [] { std::swprintf(gw, kRoom, L"= %d MB", 4096); },
     FMT16(L"= {} MB", 4096)},
    {"%02d/%02d/%d  %02d:%02d:%02d", true,
     [] { FormatAscii(g8, DATE_PRINTF, UINT64(7), UINT64(8), UINT64(2010), UINT64(21), UINT64(15), UINT64(34)); },
     [] { std::snprintf(gc, kRoom, DATE_PRINTF, 7, 8, 2010, 21, 15, 34); },
     FMT8(DATE_FMT, 7, 8, 2010, 21, 15, 34),
     [] { FormatUcs(g16, u"" DATE_PRINTF, UINT64(7), UINT64(8), UINT64(2010), UINT64(21), UINT64(15), UINT64(34)); },
     [] { std::swprintf(gw, kRoom, L"" DATE_PRINTF, 7, 8, 2010, 21, 15, 34); },
     FMT16(L"" DATE_FMT, 7, 8, 2010, 21, 15, 34)},
    // The bounded entry points, with a limit that cuts the text (swprintf
    // reports a cut as an error and leaves the text unterminated).
    {"%d MB, limit 4", false,
     [] { FormatAsciiN(g8, 4, "%d MB", UINT64(1024)); }, [] { std::snprintf(gc, 4, "%d MB", 1024); },
     [] { *fmt::format_to_n(gc, 3, "{} MB", 1024).out = 0; },
     [] { FormatUcsN(g16, 4, u"%d MB", UINT64(1024)); }, [] {
       std::swprintf(gw, 4, L"%d MB", 1024);
       gw[3] = 0;
     },
     [] { *fmt::format_to_n(gw, 3, L"{} MB", 1024).out = 0; }},
};

template <class C>
std::u16string Text(const C* text) {
  std::u16string out;
  for (; *text; ++text) out.push_back(char16_t(static_cast<std::make_unsigned_t<C>>(*text)));
  return out;
}

std::string Printable(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? char(c) : '?');
  return out;
}

struct Form {
  const char* name;
  Job Case::*ours;
  Job Case::*glibc;
  Job Case::*fmt;
  std::u16string (*ours_text)();
  std::u16string (*peer_text)();
};
constexpr Form kForms[] = {
    {"8-bit", &Case::ours8, &Case::glibc8, &Case::fmt8, [] { return Text(g8); }, [] { return Text(gc); }},
    {"UCS-2", &Case::ours16, &Case::glibc16, &Case::fmt16, [] { return Text(g16); }, [] { return Text(gw); }},
};

// Every peer gives our text, else the run stops.
bool SameTexts() {
  bool same = true;
  for (const Case& c : kCases)
    for (const Form& f : kForms) {
      (c.*f.ours)();
      const std::u16string ours = f.ours_text();
      for (auto [peer, job] : {std::pair{"glibc", c.*f.glibc}, std::pair{"fmt", c.*f.fmt}}) {
        job();
        const std::u16string text = f.peer_text();
        if (text == ours) continue;
        std::fprintf(stderr, "bench_format: %s (%s): %s gives \"%s\", ours \"%s\"\n", c.name, f.name, peer,
                     Printable(text).c_str(), Printable(ours).c_str());
        same = false;
      }
    }
  return same;
}

std::string Name(const Case& c, const Form& f, const char* peer) {
  return std::string(c.name) + " (" + f.name + ")/" + peer;
}

// Collects each run's time per iteration, by benchmark name.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred) times[r.benchmark_name()] = r.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

void PrintTable(const std::map<std::string, double>& t) {
  std::printf("\n%-34s %-6s %9s %9s %9s %8s %8s\n", "format", "form", "ours ns", "glibc ns", "fmt ns", "x glibc",
              "x fmt");
  for (const Form& f : kForms) {
    double mix[3] = {};
    int n = 0;
    for (const Case& c : kCases) {
      auto get = [&](const char* peer) {
        auto it = t.find(Name(c, f, peer));
        return it == t.end() ? 0.0 : it->second;
      };
      const double ours = get("ours"), glibc = get("glibc"), fmt = get("fmt");
      if (ours <= 0) continue;
      std::printf("%-34s %-6s %9.1f %9.1f %9.1f %8.2f %8.2f\n", c.name, f.name, ours, glibc, fmt, glibc / ours,
                  fmt / ours);
      if (c.in_mix) {
        mix[0] += ours, mix[1] += glibc, mix[2] += fmt;
        ++n;
      }
    }
    if (n)
      std::printf("%-34s %-6s %9.1f %9.1f %9.1f %8.2f %8.2f\n", "mix (mean of the driver's formats)", f.name,
                  mix[0] / n, mix[1] / n, mix[2] / n, mix[1] / mix[0], mix[2] / mix[0]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!SameTexts()) return 1;
  for (const Case& c : kCases)
    for (const Form& f : kForms)
      for (auto [peer, job] : {std::pair{"ours", c.*f.ours}, std::pair{"glibc", c.*f.glibc},
                               std::pair{"fmt", c.*f.fmt}})
        benchmark::RegisterBenchmark(Name(c, f, peer).c_str(), [job = job](benchmark::State& state) {
          for (auto _ : state) {
            job();
            benchmark::ClobberMemory();
          }
        })->Unit(benchmark::kNanosecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  PrintTable(collector.times);
  benchmark::Shutdown();
  return 0;
}
