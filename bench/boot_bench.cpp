// The cost of a boot of the built-in notebook, and how it grows with the
// size of what the driver handles: form sets with more strings, logs with
// more entries.
//
//   build-release/bench/bench_boot             one boot: pool, variables, time
//   build-release/bench/bench_boot --scaling   the same at 10 to 10,000 entries
//   build-release/bench/bench_boot --write-profiles DIR
//                                              those profiles as files in DIR
//   bench/boot_cost.sh                         both under callgrind, by part
//
// Each boot is the user's first boot of a new state directory, as
// `setupsim boot --fresh` runs it: the machine is made as its factory run
// left it (not counted), then the simulated firmware is built, the driver
// module loaded and its entry point run, and the boot torn down. Under
// callgrind each boot is one dump of its own (named after its row, three
// to a row), so the counts hold nothing else; on the clock (the process's
// CPU time, so that waiting for the disk or for a share of a busy machine
// does not count) each boot runs several times and the fastest run counts.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

#include "services/guids.h"
#include "sim/fv/ffs.h"
#include "sim/hii/hii_database.h"
#include "sim/hii/pack_builder.h"
#include "sim/machine.h"
#include "sim/platform/firmware_components.h"
#include "sim/profile.h"

namespace {

namespace fs = std::filesystem;

constexpr int kClockRuns = 7;
constexpr int kCountedRuns = 3;  // under callgrind
constexpr size_t kCounts[] = {10, 100, 1000, 10000};

struct BootFigures {
  double seconds = 0;  // CPU time of the fastest run
  sim::PoolStats pool;
  size_t setup_reads = 0;   // GetVariable calls on "Setup"
  size_t setup_writes = 0;  // SetVariable calls on "Setup"
  size_t variable_calls = 0;
};

class TempDir {
 public:
  TempDir() : path_(fs::temp_directory_path() / ("bench_boot." + std::to_string(::getpid()))) {
    fs::remove_all(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A new machine on `profile` in the directory `state` (which must not
// exist), as `setupsim boot --fresh` makes one: as the profile's factory run
// left it (the built-in notebook's one factory boot has stored "Setup").
std::unique_ptr<sim::Machine> NewMachine(const sim::Profile& profile, const fs::path& state) {
  return std::make_unique<sim::Machine>(sim::MachineOptions{state, profile, sim::DefaultDriverModule(), true});
}

// The user's first boot of the machine: the simulated firmware built, the
// driver loaded and run, the boot torn down.
BootFigures BootOnce(sim::Machine& machine) {
  BootFigures f;
  const double start = CpuSeconds();
  sim::Boot& boot = machine.BootDriver();
  f.pool = boot.pool().Stats();
  for (const auto& c : machine.variables().GetLog()) f.setup_reads += c.name == u"Setup";
  for (const auto& c : machine.variables().SetLog()) f.setup_writes += c.name == u"Setup";
  f.variable_calls = machine.variables().GetLog().size() + machine.variables().SetLog().size();
  machine.ShutDown();
  f.seconds = CpuSeconds() - start;
  return f;
}

// Under callgrind: the boot counted as the dump `name`. On the clock: the
// fastest of several. Removing the previous state directory and making the
// machine (its factory run included) are neither counted nor timed.
BootFigures Measure(const std::string& name, const sim::Profile& profile, const fs::path& state) {
  auto fresh = [&] {
    fs::remove_all(state);
    return NewMachine(profile, state);
  };
  if (RUNNING_ON_VALGRIND) {
    // Warm the process (first use of the allocator, the loader's caches)
    // outside the counted boots, so that every row counts the same work.
    // The counts of a boot still differ by about 10,000 instructions from
    // one boot to the next (the allocator's and the containers' state), so
    // each row is counted kCountedRuns times, each a dump of the same
    // name; bench/boot_cost.sh keeps the fewest.
    (void)BootOnce(*fresh());
    BootFigures f;
    for (int i = 0; i < kCountedRuns; ++i) {
      const std::unique_ptr<sim::Machine> machine = fresh();
      CALLGRIND_ZERO_STATS;
      f = BootOnce(*machine);
      CALLGRIND_DUMP_STATS_AT(name.c_str());
    }
    return f;
  }
  BootFigures best = BootOnce(*fresh());
  for (int i = 1; i < kClockRuns; ++i) {
    const BootFigures f = BootOnce(*fresh());
    if (f.seconds < best.seconds) best.seconds = f.seconds;
  }
  return best;
}

// ---------------------------------------------------------------------------
// Form sets with more strings: the driver's firmware file with n more
// tokens in each language of its string group.
// ---------------------------------------------------------------------------

std::vector<uint8_t> ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes(fs::file_size(file));
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!in) throw std::runtime_error(file.string() + ": cannot read");
  return bytes;
}

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The string group of an HII resource section rebuilt with `extra` more
// tokens, each with a text of its own, in every language.
std::vector<uint8_t> GrownStringGroup(std::span<const uint8_t> group, size_t extra) {
  sim::HiiDatabase db(sim::PoolHooks::Malloc());
  const sim::PackSource source{group.data(), group.size()};
  EFI_HII_HANDLE handle = 0;
  if (db.NewPack(nullptr, {&source, 1}, &handle) != EFI_SUCCESS)
    throw std::runtime_error("the firmware file's string group does not register");
  std::vector<sim::StringPackContents> packs;
  for (const sim::HiiLanguage& l : db.Languages(handle)) {
    sim::StringPackContents pack{l.code, l.printable_name, db.Strings(handle, l.code), l.attributes};
    for (size_t i = 0; i < extra; ++i) {
      const std::string text = "Log entry " + std::to_string(i) + " of the system event log";
      pack.strings.emplace_back(std::u16string(text.begin(), text.end()));
    }
    packs.push_back(std::move(pack));
  }
  return sim::BuildStringGroup(packs);
}

// The section: GUID, UINT32 count, packs; the string packs run to the
// closing pack of Length 0.
std::vector<uint8_t> GrownSection(const std::vector<uint8_t>& section, size_t extra) {
  size_t at = 20;
  while (at + 6 <= section.size() && Le16(&section[at + 4]) != EFI_HII_STRING) at += Le32(&section[at]);
  size_t end = at;
  while (end + 6 <= section.size() && Le32(&section[end]) != 0) end += Le32(&section[end]);
  end += sizeof(EFI_HII_STRING_PACK);
  if (end > section.size()) throw std::runtime_error("no string group in the firmware file");
  std::vector<uint8_t> out(section.begin(), section.begin() + ptrdiff_t(at));
  sim::Append(out, GrownStringGroup({section.data() + at, end - at}, extra));
  out.insert(out.end(), section.begin() + ptrdiff_t(end), section.end());
  return out;
}

fs::path FirmwareFileWithStrings(size_t extra, const fs::path& dir) {
  std::vector<sim::FfsFile> files;
  std::string error;
  if (!sim::ParseFfsImage(ReadFile(sim::DefaultDriverFirmwareFile()), files, &error))
    throw std::runtime_error(error);
  for (sim::FfsFile& file : files)
    for (sim::FfsSection& section : file.sections)
      if (section.type == sim::kSectionFreeformSubtypeGuid) section.data = GrownSection(section.data, extra);
  const std::vector<uint8_t> image = sim::BuildFfsImage(files);
  const fs::path path = dir / ("strings-" + std::to_string(extra) + ".ffs");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                              std::streamsize(image.size()));
  return path;
}

sim::Profile ProfileWithStrings(size_t extra, const fs::path& dir) {
  sim::Profile profile = sim::DefaultProfile();
  profile.components["firmware_volume"] = sim::FirmwareVolumeConfig{FirmwareFileWithStrings(extra, dir)};
  return profile;
}

// ---------------------------------------------------------------------------
// Logs with more entries, when the platform has a log provider: the entries
// spread over the five logs in proportion to what each can hand over (a log
// hands over at most 65,535 bytes), so every count has the same mix.
// ---------------------------------------------------------------------------

struct LogShare {
  const char* type;
  size_t record_size;
};
constexpr LogShare kLogShares[] = {{"1", 12}, {"2", 84}, {"3", 76}, {"4", 16}, {"5", 48}};

nlohmann::json ProfileJsonWithLogs(size_t entries) {
  nlohmann::json doc = sim::DefaultProfileJson();
  double capacity = 0;
  for (const LogShare& s : kLogShares) capacity += double(65535 / s.record_size);
  nlohmann::json logs = nlohmann::json::object();
  size_t given = 0;
  for (size_t i = 0; i < std::size(kLogShares); ++i) {
    const LogShare& s = kLogShares[i];
    const size_t n = i + 1 == std::size(kLogShares)
                         ? entries - given
                         : size_t(double(entries) * double(65535 / s.record_size) / capacity + 0.5);
    given += n;
    logs[s.type] = {{"pattern", {{"count", n}, {"start", "2010-07-08 09:15:02"}}}};
  }
  doc["log_provider"] = {{"descriptions", {{"eng", {"Power on", "Thermal trip", "Lid closed"}}}},
                         {"logs", logs}};
  return doc;
}

std::optional<sim::Profile> ProfileWithLogs(size_t entries) {
  try {
    return sim::ProfileFromJson(ProfileJsonWithLogs(entries), "<bench profile>");
  } catch (const sim::ProfileError&) {
    return std::nullopt;  // no log provider in this build
  }
}

// ---------------------------------------------------------------------------
// The same profiles as files, for measuring whole setupsim commands on them
// (bench/export_cost.sh): logs-N.json, and strings-N.json with the firmware
// file strings-N.ffs beside it, for N of 0 and each of kCounts; and for
// bench/store_cost.sh variables-N.json, the built-in notebook with N more
// non-volatile variables of 16 bytes, for N of 0 and each of
// kStoreCounts.
// ---------------------------------------------------------------------------

constexpr size_t kStoreCounts[] = {1000, 10000, 100000};

nlohmann::json ProfileJsonWithVariables(size_t count) {
  nlohmann::json doc = sim::DefaultProfileJson();
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < count; ++i) {
    const char byte[] = {kDigits[(i >> 4) & 15], kDigits[i & 15], 0};
    std::string data;
    for (int k = 0; k < 16; ++k) data += byte;
    doc["variables"].push_back({{"name", "PlatformVariable" + std::to_string(i)},
                                {"guid", "A0000000-0000-4000-8000-00000000000A"},
                                {"attributes", 7},
                                {"data", data}});
  }
  return doc;
}

void WriteJson(const fs::path& file, const nlohmann::json& doc) {
  std::ofstream out(file);
  out << doc.dump(1) << "\n";
  if (!out) throw std::runtime_error(file.string() + ": cannot write");
}

void WriteProfiles(const fs::path& dir) {
  fs::create_directories(dir);
  std::vector<size_t> counts{0};
  counts.insert(counts.end(), std::begin(kCounts), std::end(kCounts));
  for (size_t n : counts) {
    const std::string suffix = std::to_string(n) + ".json";
    nlohmann::json strings = sim::DefaultProfileJson();
    strings["firmware_volume"]["driver_file"] = fs::absolute(FirmwareFileWithStrings(n, dir)).string();
    WriteJson(dir / ("strings-" + suffix), strings);
    if (ProfileWithLogs(0)) WriteJson(dir / ("logs-" + suffix), ProfileJsonWithLogs(n));
  }
  std::vector<size_t> store_counts{0};
  store_counts.insert(store_counts.end(), std::begin(kStoreCounts), std::end(kStoreCounts));
  for (size_t n : store_counts) WriteJson(dir / ("variables-" + std::to_string(n) + ".json"), ProfileJsonWithVariables(n));
}

// ---------------------------------------------------------------------------

void PrintBoot(const BootFigures& f) {
  std::printf("one boot of the built-in notebook (the first after its factory run, in a new state directory)\n");
  std::printf("  CPU time, fastest of %d       %10.3f ms\n", kClockRuns, f.seconds * 1e3);
  std::printf("  pool peak                    %10llu bytes\n", (unsigned long long)f.pool.peak_bytes);
  std::printf("  pool allocations             %10llu\n", (unsigned long long)f.pool.allocations);
  std::printf("  pool frees                   %10llu\n", (unsigned long long)f.pool.frees);
  std::printf("  \"Setup\" reads (GetVariable)  %10zu\n", f.setup_reads);
  std::printf("  \"Setup\" writes (SetVariable) %10zu\n", f.setup_writes);
  std::printf("  variable service calls       %10zu\n", f.variable_calls);
}

// Per-entry figures: what a boot with n entries costs beyond one with none.
void Scale(const char* what, const std::function<std::optional<sim::Profile>(size_t)>& profile_for,
           const fs::path& state) {
  const std::optional<sim::Profile> none = profile_for(0);
  if (!none) {
    std::printf("\n%s: not measured (no log provider on this branch)\n", what);
    return;
  }
  const BootFigures base = Measure(std::string(what) + "-0", *none, state);
  std::printf("\n%s    boot CPU ms   per entry us   pool peak   allocations\n", what);
  std::printf("%8zu %12.3f %14s %11llu %13llu\n", size_t(0), base.seconds * 1e3, "-",
              (unsigned long long)base.pool.peak_bytes, (unsigned long long)base.pool.allocations);
  for (size_t n : kCounts) {
    const BootFigures f = Measure(std::string(what) + "-" + std::to_string(n), *profile_for(n), state);
    std::printf("%8zu %12.3f %14.3f %11llu %13llu\n", n, f.seconds * 1e3,
                (f.seconds - base.seconds) / double(n) * 1e6, (unsigned long long)f.pool.peak_bytes,
                (unsigned long long)f.pool.allocations);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool scaling = argc > 1 && std::strcmp(argv[1], "--scaling") == 0;
  if (argc == 3 && std::strcmp(argv[1], "--write-profiles") == 0) {
    try {
      WriteProfiles(argv[2]);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench_boot: %s\n", e.what());
      return 1;
    }
    return 0;
  }
  if (argc > 1 && !scaling) {
    std::fprintf(stderr, "usage: bench_boot [--scaling | --write-profiles DIR]\n");
    return 2;
  }
  TempDir temp;
  fs::create_directories(temp.path());
  const fs::path state = temp.path() / "state";
  try {
    if (!scaling) {
      PrintBoot(Measure("boot", sim::DefaultProfile(), state));
      return 0;
    }
    Scale("strings", [&](size_t n) { return std::optional(ProfileWithStrings(n, temp.path())); }, state);
    Scale("logs", ProfileWithLogs, state);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_boot: %s\n", e.what());
    return 1;
  }
  return 0;
}
