// The format engines side by side with glibc's snprintf/swprintf, {fmt}'s
// format_to_n and stb_sprintf's stbsp_snprintf (the fastest small printf
// Debian packages), on the formats the setup pages use, in one run; then the
// sizes of the firmware image and of its modules.
//
//   cmake --preset release && cmake --build --preset release --target bench_format
//   build-release/bench/bench_format                  times (Google Benchmark)
//   build-release/bench/bench_format --instructions   instructions (callgrind)
//
// Every case first formats once through every peer and stops the run if any
// text differs from ours. Then:
// - times: each (case, form, peer) is a Google Benchmark, repeated (9 times
//   by default) with the repetitions of all benchmarks interleaved at
//   random, so that a change of the machine's load falls on every peer
//   alike; the table takes each one's fastest repetition (other work on a
//   shared machine only ever adds time). Benchmark flags still apply.
// - instructions: the program runs itself under callgrind and counts each
//   (case, form, peer) over kCountedCalls calls, less the cost of calling an
//   empty job; the counts repeat exactly from run to run.
// The table gives each peer's cost per line and our ratio against it (peer
// / ours: above 1 means ours is faster). A form's "mix" row is the sum over
// the driver's formats (the cases marked so), each peer's sum divided by
// ours.
//
// Forms: "8-bit" is FormatAscii/FormatAsciiN, "UCS-2" is FormatUcs/
// FormatUcsN and, in the rows marked PrintUcs, the second engine.
//
// Peers are given their natural argument types for the same text: where our
// UCS-2 engine widens 8-bit text ("%a", "%S"), glibc's swprintf gets the
// 8-bit text ("%s") and {fmt} gets it already wide, since it cannot widen;
// "%g", "%r" and "%t" are written out as the field formats they stand for.
// stb_sprintf has no wide form: in the UCS-2 rows it writes the same text in
// 8-bit characters, from 8-bit arguments.
// Thousands commas ("%,d") need a locale for the peers: {fmt} gets one built
// in the program (with format_to, which has no bounded form for it), glibc
// the en_US.UTF-8 locale, which the build makes with localedef (or one
// installed, or one in $LOCPATH); without it the row has no glibc figure.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <fmt/xchar.h>
#include <sys/wait.h>
#include <unistd.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define HAVE_CALLGRIND 1
#else
#define HAVE_CALLGRIND 0
#endif

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <locale>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <stb_sprintf.h>

#include "services/efi.h"
#include "format/format.h"
#include "format/print_ucs.h"
#include "image_size.h"

namespace {

constexpr size_t kRoom = 256;
constexpr int kRepetitions = 9;
constexpr int kCountedCalls = 200;

struct Guid {
  uint32_t d1;
  uint16_t d2, d3;
  uint8_t d4[8];
};
constexpr Guid kGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
constexpr EFI_STATUS kNotFound = 0x800000000000000Eull;
constexpr long kLong = 1234567890123456789L;
// EFI_TIME: year 2010 (UINT16), month 7, day 8, 21:15:34, then nanoseconds,
// time zone and daylight, all 0.
constexpr uint8_t kTime[16] = {0xDA, 0x07, 7, 8, 21, 15, 34};

const char kBrand8[] = "Simulated Mobile Processor @ 2.40GHz";
const char16_t kBrand16[] = u"Simulated Mobile Processor @ 2.40GHz";
const wchar_t kBrandW[] = L"Simulated Mobile Processor @ 2.40GHz";
// An empty format for snprintf, which warns of an empty literal.
const char* const kNoText = "";

// Output buffers: ours write g8/g16, the peers gc (8-bit) and gw (wide);
// stb_sprintf always gc.
CHAR8 g8[kRoom];
CHAR16 g16[kRoom];
char gc[kRoom];
wchar_t gw[kRoom];

// Thousands commas for {fmt}'s "{:L}".
struct Commas : std::numpunct<wchar_t> {
  wchar_t do_thousands_sep() const override { return L','; }
  std::string do_grouping() const override { return "\3"; }
};
const std::locale& CommaLocale() {
  static const std::locale locale(std::locale::classic(), new Commas);
  return locale;
}
bool gGlibcCommas = false;  // glibc has a locale with thousands commas

// One job per (case, form, peer): formats into that peer's buffer; null
// where the case has no such job.
using Job = void (*)();

struct Case {
  const char* name;
  bool in_mix;  // one of the driver's formats
  Job ours8, glibc8, fmt8, ours16, glibc16, fmt16;
  Job stb;  // both forms
};

#define STB(...) [] { stbsp_snprintf(gc, kRoom, __VA_ARGS__); }
#define FMT8(...) [] { *fmt::format_to_n(gc, kRoom - 1, __VA_ARGS__).out = 0; }
#define FMT16(...) [] { *fmt::format_to_n(gw, kRoom - 1, __VA_ARGS__).out = 0; }
#define GUID_ARGS kGuid.d1, kGuid.d2, kGuid.d3, kGuid.d4[0], kGuid.d4[1], kGuid.d4[2], kGuid.d4[3], \
                  kGuid.d4[4], kGuid.d4[5], kGuid.d4[6], kGuid.d4[7]
#define GUID_PRINTF "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x"
#define GUID_FMT "{:08x}-{:04x}-{:04x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}"
#define DATE_PRINTF "%02d/%02d/%d  %02d:%02d:%02d   "
#define DATE_FMT "{:02}/{:02}/{}  {:02}:{:02}:{:02}   "
#define TIME_ARGS 7, 8, 2010, 21, 15

constexpr Case kCases[] = {
    {"%d", true,
     [] { FormatAscii(g8, "%d", UINT64(1024)); }, [] { std::snprintf(gc, kRoom, "%d", 1024); },
     FMT8("{}", 1024),
     [] { FormatUcs(g16, u"%d", UINT64(1024)); }, [] { std::swprintf(gw, kRoom, L"%d", 1024); },
     FMT16(L"{}", 1024),
     STB("%d", 1024)},
    {"%02x", true,
     [] { FormatAscii(g8, "%02x", UINT64(5)); }, [] { std::snprintf(gc, kRoom, "%02x", 5u); },
     FMT8("{:02x}", 5u),
     [] { FormatUcs(g16, u"%02x", UINT64(5)); }, [] { std::swprintf(gw, kRoom, L"%02x", 5u); },
     FMT16(L"{:02x}", 5u),
     STB("%02x", 5u)},
    {"%4ld", true,
     [] { FormatAscii(g8, "%4ld", UINT64(42)); }, [] { std::snprintf(gc, kRoom, "%4ld", 42L); },
     FMT8("{:4}", 42L),
     [] { FormatUcs(g16, u"%4ld", UINT64(42)); }, [] { std::swprintf(gw, kRoom, L"%4ld", 42L); },
     FMT16(L"{:4}", 42L),
     STB("%4ld", 42L)},
    {"%s", true,
     [] { FormatAscii(g8, "%s", kBrand8); }, [] { std::snprintf(gc, kRoom, "%s", kBrand8); },
     FMT8("{}", kBrand8),
     [] { FormatUcs(g16, u"%s", kBrand16); }, [] { std::swprintf(gw, kRoom, L"%ls", kBrandW); },
     FMT16(L"{}", kBrandW),
     STB("%s", kBrand8)},
    {"%a", true,
     [] { FormatAscii(g8, "%a", kBrand8); }, [] { std::snprintf(gc, kRoom, "%s", kBrand8); },
     FMT8("{}", kBrand8),
     [] { FormatUcs(g16, u"%a", kBrand8); }, [] { std::swprintf(gw, kRoom, L"%s", kBrand8); },
     FMT16(L"{}", kBrandW),
     STB("%s", kBrand8)},
    {"%S", true,
     [] { FormatAscii(g8, "%S", kBrand16); }, [] { std::snprintf(gc, kRoom, "%ls", kBrandW); },
     FMT8("{}", kBrand8),
     [] { FormatUcs(g16, u"%S", kBrand8); }, [] { std::swprintf(gw, kRoom, L"%s", kBrand8); },
     FMT16(L"{}", kBrandW),
     STB("%s", kBrand8)},
    {"%g", true,
     [] { FormatAscii(g8, "%g", &kGuid); }, [] { std::snprintf(gc, kRoom, GUID_PRINTF, GUID_ARGS); },
     FMT8(GUID_FMT, GUID_ARGS),
     [] { FormatUcs(g16, u"%g", &kGuid); }, [] { std::swprintf(gw, kRoom, L"" GUID_PRINTF, GUID_ARGS); },
     FMT16(L"" GUID_FMT, GUID_ARGS),
     STB(GUID_PRINTF, GUID_ARGS)},
    {"%r", true,
     [] { FormatAscii(g8, "%r", kNotFound); }, [] { std::snprintf(gc, kRoom, "%s", "EFI_NOT_FOUND"); },
     FMT8("{}", "EFI_NOT_FOUND"),
     [] { FormatUcs(g16, u"%r", kNotFound); }, [] { std::swprintf(gw, kRoom, L"%s", "EFI_NOT_FOUND"); },
     FMT16(L"{}", L"EFI_NOT_FOUND"),
     STB("%s", "EFI_NOT_FOUND")},
    {"%d.%d.%d.%d", true,
     [] { FormatAscii(g8, "%d.%d.%d.%d", UINT64(1), UINT64(0), UINT64(3), UINT64(8)); },
     [] { std::snprintf(gc, kRoom, "%d.%d.%d.%d", 1, 0, 3, 8); },
     FMT8("{}.{}.{}.{}", 1, 0, 3, 8),
     [] { FormatUcs(g16, u"%d.%d.%d.%d", UINT64(1), UINT64(0), UINT64(3), UINT64(8)); },
     [] { std::swprintf(gw, kRoom, L"%d.%d.%d.%d", 1, 0, 3, 8); },
     FMT16(L"{}.{}.{}.{}", 1, 0, 3, 8),
     STB("%d.%d.%d.%d", 1, 0, 3, 8)},
    {"= %d MB", true,
     [] { FormatAscii(g8, "= %d MB", UINT64(4096)); }, [] { std::snprintf(gc, kRoom, "= %d MB", 4096); },
     FMT8("= {} MB", 4096),
     [] { FormatUcs(g16, u"= %d MB", UINT64(4096)); }, [] { std::swprintf(gw, kRoom, L"= %d MB", 4096); },
     FMT16(L"= {} MB", 4096),
     STB("= %d MB", 4096)},
    {"%02d/%02d/%d  %02d:%02d:%02d", true,
     [] { FormatAscii(g8, DATE_PRINTF, UINT64(7), UINT64(8), UINT64(2010), UINT64(21), UINT64(15), UINT64(34)); },
     [] { std::snprintf(gc, kRoom, DATE_PRINTF, 7, 8, 2010, 21, 15, 34); },
     FMT8(DATE_FMT, 7, 8, 2010, 21, 15, 34),
     [] { FormatUcs(g16, u"" DATE_PRINTF, UINT64(7), UINT64(8), UINT64(2010), UINT64(21), UINT64(15), UINT64(34)); },
     [] { std::swprintf(gw, kRoom, L"" DATE_PRINTF, 7, 8, 2010, 21, 15, 34); },
     FMT16(L"" DATE_FMT, 7, 8, 2010, 21, 15, 34),
     STB(DATE_PRINTF, 7, 8, 2010, 21, 15, 34)},
    // What bounds the ratio: the cost of a call with no directive, and of
    // one directive of the simplest kind (their difference is a directive's).
    {"(empty format)", false,
     [] { FormatAscii(g8, ""); }, [] { std::snprintf(gc, kRoom, kNoText); }, FMT8(""),
     [] { FormatUcs(g16, u""); }, [] { std::swprintf(gw, kRoom, L""); }, FMT16(L""),
     STB(kNoText)},
    {"%d of one digit", false,
     [] { FormatAscii(g8, "%d", UINT64(7)); }, [] { std::snprintf(gc, kRoom, "%d", 7); }, FMT8("{}", 7),
     [] { FormatUcs(g16, u"%d", UINT64(7)); }, [] { std::swprintf(gw, kRoom, L"%d", 7); }, FMT16(L"{}", 7),
     STB("%d", 7)},
    // A number of 19 digits: the longest run of digit pairs in 64-bit
    // arithmetic.
    {"%ld of 19 digits", false,
     [] { FormatAscii(g8, "%ld", UINT64(kLong)); }, [] { std::snprintf(gc, kRoom, "%ld", kLong); },
     FMT8("{}", kLong),
     [] { FormatUcs(g16, u"%ld", UINT64(kLong)); }, [] { std::swprintf(gw, kRoom, L"%ld", kLong); },
     FMT16(L"{}", kLong),
     STB("%ld", kLong)},
    // The bounded entry points, with a limit that cuts the text (swprintf
    // reports a cut as an error and leaves the text unterminated).
    {"%d MB, limit 4", false,
     [] { FormatAsciiN(g8, 4, "%d MB", UINT64(1024)); }, [] { std::snprintf(gc, 4, "%d MB", 1024); },
     [] { *fmt::format_to_n(gc, 3, "{} MB", 1024).out = 0; },
     [] { FormatUcsN(g16, 4, u"%d MB", UINT64(1024)); }, [] {
       std::swprintf(gw, 4, L"%d MB", 1024);
       gw[3] = 0;
     },
     [] { *fmt::format_to_n(gw, 3, L"{} MB", 1024).out = 0; },
     [] { stbsp_snprintf(gc, 4, "%d MB", 1024); }},
    // The second engine: UCS-2 only, into a buffer sized in bytes.
    {"= %d MB (PrintUcs)", true, nullptr, nullptr, nullptr,
     [] { PrintUcs(g16, sizeof g16, u"= %d MB", UINT64(4096)); },
     [] { std::swprintf(gw, kRoom, L"= %d MB", 4096); }, FMT16(L"= {} MB", 4096),
     STB("= %d MB", 4096)},
    {"%t (PrintUcs)", true, nullptr, nullptr, nullptr,
     [] { PrintUcs(g16, sizeof g16, u"%t", kTime); },
     [] { std::swprintf(gw, kRoom, L"%02d/%02d/%04d  %02d:%02d", TIME_ARGS); },
     FMT16(L"{:02}/{:02}/{:04}  {:02}:{:02}", TIME_ARGS),
     STB("%02d/%02d/%04d  %02d:%02d", TIME_ARGS)},
    {"%,d (PrintUcs)", true, nullptr, nullptr, nullptr,
     [] { PrintUcs(g16, sizeof g16, u"%,d", UINT64(1234567)); },
     [] { std::swprintf(gw, kRoom, L"%'d", 1234567); },
     [] {
       const int value = 1234567;
       *fmt::vformat_to(gw, CommaLocale(), fmt::wstring_view(L"{:L}"), fmt::make_wformat_args(value)) = 0;
     },
     STB("%'d", 1234567)},
    {"%X (PrintUcs)", true, nullptr, nullptr, nullptr,
     [] { PrintUcs(g16, sizeof g16, u"%X", UINT64(0x12)); },
     [] { std::swprintf(gw, kRoom, L"%016X", 0x12u); }, FMT16(L"{:016X}", 0x12u),
     STB("%016X", 0x12u)},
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

constexpr const char* kPeers[] = {"ours", "glibc", "fmt", "stb"};

// The job of a peer, or null when the case has none for this form (or
// glibc has no comma locale).
Job JobOf(const Case& c, const Form& f, const std::string& peer) {
  if (peer == "ours") return c.*f.ours;
  if (!(c.*f.ours)) return nullptr;
  if (peer == "fmt") return c.*f.fmt;
  if (peer == "stb") return c.stb;
  if (std::strstr(c.name, "%,d") != nullptr && !gGlibcCommas) return nullptr;
  return c.*f.glibc;
}

std::string Name(const Case& c, const Form& f, const char* peer) {
  return std::string(c.name) + " (" + f.name + ")/" + peer;
}

// Every peer gives our text, else the run stops.
bool SameTexts() {
  bool same = true;
  for (const Case& c : kCases)
    for (const Form& f : kForms) {
      if (!(c.*f.ours)) continue;
      (c.*f.ours)();
      const std::u16string ours = f.ours_text();
      for (const char* peer : {"glibc", "fmt", "stb"}) {
        const Job job = JobOf(c, f, peer);
        if (!job) continue;
        job();
        const std::u16string text = std::strcmp(peer, "stb") == 0 ? Text(gc) : f.peer_text();
        if (text == ours) continue;
        std::fprintf(stderr, "bench_format: %s (%s): %s gives \"%s\", ours \"%s\"\n", c.name, f.name, peer,
                     Printable(text).c_str(), Printable(ours).c_str());
        same = false;
      }
    }
  return same;
}

// Cost per line by benchmark name; 0 where there is none.
using Costs = std::map<std::string, double>;

void PrintTable(const Costs& t, const char* unit) {
  const std::string u = std::string(" ") + unit;
  std::printf("\n%-34s %-6s %9s %9s %9s %9s %8s %8s %8s\n", "format", "form", ("ours" + u).c_str(),
              ("glibc" + u).c_str(), ("fmt" + u).c_str(), ("stb" + u).c_str(), "x glibc", "x fmt", "x stb");
  auto ratio = [](double peer, double ours) { return peer > 0 && ours > 0 ? peer / ours : 0.0; };
  for (const Form& f : kForms) {
    double mix[4] = {};
    double mix_with_glibc[2] = {};  // ours and glibc over the cases glibc has
    // The driver's formats with the lowest ratio against glibc and stb.
    const char* slowest[2] = {};
    double slowest_ratio[2] = {};
    for (const Case& c : kCases) {
      auto get = [&](const char* peer) {
        auto it = t.find(Name(c, f, peer));
        return it == t.end() ? 0.0 : it->second;
      };
      const double ours = get("ours"), glibc = get("glibc"), fmt = get("fmt"), stb = get("stb");
      if (ours <= 0) continue;
      std::printf("%-34s %-6s %9.1f %9.1f %9.1f %9.1f %8.2f %8.2f %8.2f\n", c.name, f.name, ours, glibc, fmt, stb,
                  ratio(glibc, ours), ratio(fmt, ours), ratio(stb, ours));
      if (!c.in_mix) continue;
      const double against[2] = {glibc, stb};
      for (int i = 0; i < 2; ++i)
        if (against[i] > 0 && (!slowest[i] || ratio(against[i], ours) < slowest_ratio[i]))
          slowest[i] = c.name, slowest_ratio[i] = ratio(against[i], ours);
      mix[0] += ours, mix[1] += glibc, mix[2] += fmt, mix[3] += stb;
      if (glibc > 0) mix_with_glibc[0] += ours, mix_with_glibc[1] += glibc;
    }
    std::printf("%-34s %-6s %9.1f %9.1f %9.1f %9.1f %8.2f %8.2f %8.2f\n", "mix (sum of the driver's formats)", f.name,
                mix[0], mix[1], mix[2], mix[3], ratio(mix_with_glibc[1], mix_with_glibc[0]), ratio(mix[2], mix[0]),
                ratio(mix[3], mix[0]));
    const char* const peers[2] = {"glibc", "stb"};
    for (int i = 0; i < 2; ++i)
      if (slowest[i])
        std::printf("%-34s %-6s %s: %.2f\n", (std::string("slowest against ") + peers[i]).c_str(), f.name,
                    slowest[i], slowest_ratio[i]);
  }
}

// ---------------------------------------------------------------------------
// Times
// ---------------------------------------------------------------------------

// Collects each benchmark's fastest repetition, by benchmark name.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> fastest;
    for (const Run& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Aggregate && r.aggregate_name == "min") {
        times[r.run_name.str()] = r.GetAdjustedCPUTime();
        fastest.push_back(r);
      }
    ConsoleReporter::ReportRuns(fastest);
  }
  Costs times;
};

double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

int RunTimes(int argc, char** argv) {
  for (const Case& c : kCases)
    for (const Form& f : kForms)
      for (const char* peer : kPeers)
        if (const Job job = JobOf(c, f, peer))
          benchmark::RegisterBenchmark(Name(c, f, peer).c_str(), [job](benchmark::State& state) {
            for (auto _ : state) {
              job();
              benchmark::ClobberMemory();
            }
          })
              ->Unit(benchmark::kNanosecond)
              ->ComputeStatistics("min", Fastest);
  // Defaults that the command line may override.
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=" + std::to_string(kRepetitions);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  std::string min_time = "--benchmark_min_time=0.05";
  args.insert(args.begin() + 1, {repetitions.data(), interleave.data(), aggregates.data(), min_time.data()});
  int count = int(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  std::printf("\nTimes: nanoseconds per line, the fastest of the repetitions (one core, %s)\n",
              "Google Benchmark CPU time");
  PrintTable(collector.times, "ns");
  benchmark::Shutdown();
  return 0;
}

// ---------------------------------------------------------------------------
// Instructions
// ---------------------------------------------------------------------------

// Under callgrind: each job's kCountedCalls calls become one dump, after
// those of an empty job; dumps are numbered from 1 in this order.
std::vector<std::string> CountedNames() {
  std::vector<std::string> names = {"empty"};
  for (const Case& c : kCases)
    for (const Form& f : kForms)
      for (const char* peer : kPeers)
        if (JobOf(c, f, peer)) names.push_back(Name(c, f, peer));
  return names;
}

void CountUnderCallgrind() {
#if HAVE_CALLGRIND
  auto count = [](Job job, const std::string& name) {
    for (int i = 0; i < 10; ++i) job();  // first calls: lazy binding, cold tables
    CALLGRIND_ZERO_STATS;
    for (int i = 0; i < kCountedCalls; ++i) {
      job();
      benchmark::ClobberMemory();
    }
    CALLGRIND_DUMP_STATS_AT(name.c_str());
  };
  count([] { benchmark::ClobberMemory(); }, "empty");
  for (const Case& c : kCases)
    for (const Form& f : kForms)
      for (const char* peer : kPeers)
        if (const Job job = JobOf(c, f, peer)) count(job, Name(c, f, peer));
#endif
}

// The instructions a dump counted.
double DumpTotal(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  double total = -1;
  while (std::getline(in, line))
    if (line.rfind("totals:", 0) == 0 || (total < 0 && line.rfind("summary:", 0) == 0))
      total = std::stod(line.substr(line.find(':') + 1));
  return total;
}

int RunInstructions(const char* self) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("bench_format." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string out = "--callgrind-out-file=" + (dir / "cg").string();
  const pid_t child = ::fork();
  if (child == 0) {
    ::execlp("valgrind", "valgrind", "--tool=callgrind", "--quiet", out.c_str(), self, "--counting", nullptr);
    std::perror("bench_format: valgrind");
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  Costs counts;
  const std::vector<std::string> names = CountedNames();
  double empty = 0;
  bool complete = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  for (size_t i = 0; complete && i < names.size(); ++i) {
    const double total = DumpTotal(dir / ("cg." + std::to_string(i + 1)));
    if (total < 0) complete = false;
    if (i == 0) empty = total;
    else counts[names[i]] = (total - empty) / kCountedCalls;
  }
  std::filesystem::remove_all(dir);
  if (!complete) {
    std::fprintf(stderr, "bench_format: the run under callgrind failed (is valgrind installed?)\n");
    return 1;
  }
  std::printf("Instructions per line (callgrind, %d calls each, less an empty call)\n", kCountedCalls);
  PrintTable(counts, "Ir");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef SETUP_BENCH_LOCPATH
  if (std::getenv("LOCPATH") == nullptr) ::setenv("LOCPATH", SETUP_BENCH_LOCPATH, 0);
#endif
  gGlibcCommas = std::setlocale(LC_NUMERIC, "en_US.UTF-8") != nullptr;
  if (!SameTexts()) return 1;
  const bool counting = argc > 1 && std::strcmp(argv[1], "--counting") == 0;
  if (counting) {
    CountUnderCallgrind();
    return 0;
  }
  const bool instructions = argc > 1 && std::strcmp(argv[1], "--instructions") == 0;
  const int status = instructions ? RunInstructions(argv[0]) : RunTimes(argc, argv);
  if (status == 0 && !bench::PrintImageSizes(SETUP_EFI_IMAGE_PATH, SETUP_EFI_MAP_PATH, SETUP_DRIVER_SOURCES))
    return 1;
  return status;
}
