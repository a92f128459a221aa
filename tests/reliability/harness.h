// The reliability harness: one run is a whole simulated boot of the driver
// module followed by a script of what the platform and the user do later in
// that boot, with at most one injected fault, judged at every step.
//
//   run:    power on, the scenario's stored variables, the fault, the entry
//           point; then every protocol the profile holds back (in offer
//           order), every known event group signalled, a callback for every
//           key the registered form sets carry and every key range of the
//           main page (with texts of many lengths for typed questions), and
//           last the steps of sweep.script.
//   judged: at every write of "Setup" by the driver and after every step,
//           "Setup" is the record from before the run or a record of 1956
//           bytes in which only driver-owned bytes changed, each by its rule
//           (setup_ownership.h); a record the run created holds no bit the
//           form sets' defaults do not set. At the end: every variable the
//           driver wrote is one it may write, no pool block allocated since
//           the entry point is still outstanding (beyond kSurvivingBlocks),
//           the simulator recorded no fault of the caller and no call of a
//           service the driver must not use.
//
// Nothing here names a page: a page that adds protocols, event groups, keys
// or variables is swept as soon as its form sets and platform components
// are in the build. What a page needs beyond that goes into sweep.script.
//
// Every run counts the driver's calls of each service and interface member
// (service_tap.h), so that a sweep can fail each of them in turn; the faults
// of one run may be several (FaultSet).
//
// Runs that may crash are run in a child process (RunIsolated), several at
// a time, so that a sweep reports every failure point that does not hold
// instead of stopping at the first.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "services/efi.h"
#include "sim/profile.h"
#include "sim/boot.h"
#include "sim/variables.h"

namespace reliability {

// A pool block the driver may leave allocated for the rest of the boot.
struct SurvivingBlock {
  size_t size;
  const char* why;
};
// Nothing the driver allocates through the pool outlives its use: its
// interface records, its registry and the password buffers are module
// data, and events belong to the firmware.
inline constexpr SurvivingBlock kSurvivingBlocks[] = {{0, nullptr}};

// A variable whose stored form the simulated store cannot hold (a record of
// 0 bytes): GetVariable answers it as if stored, until the driver writes it.
struct FakeVariable {
  std::u16string name;
  EFI_GUID guid{};
  uint32_t attributes = 0;
  std::vector<uint8_t> data;
};

// The profile every sweep runs on: the built-in notebook, its password
// service hashing at the cheapest cost. The driver never sees the cost (it
// hands texts over and reads a status back), so a run's time goes to the
// driver and not to the hash function (which took over a third of a run at
// the notebook's cost).
sim::Profile Notebook();

struct Scenario {
  std::string name;
  sim::Profile profile = Notebook();
  // A clean boot before the run, so that the run is a normal start.
  bool prior_boot = false;
  // Variables put into the store before the run (after the prior boot);
  // volatile ones are put after power-on, so that they exist in the run's
  // boot.
  std::vector<sim::Variable> stored;
  std::vector<FakeVariable> fakes;
  // Variables taken out of the store before the run.
  std::vector<std::pair<std::u16string, EFI_GUID>> erased;
  std::optional<uint8_t> cmos_status;  // register 0x0E before the run
  // The record a clean first start creates; a run that creates the record
  // may hold no bit of a form-set byte that this one does not.
  std::optional<std::vector<uint8_t>> created_reference;
  // Texts typed into string and password questions.
  std::vector<std::u16string> typed_texts;
  // A step right after the entry point, for tests of the harness itself.
  std::function<void(sim::Boot&)> extra_step;
  // Calls of the test program count as the driver's (the service tap's
  // CountAsDriver), so that an extra step can stand in for a faulty driver.
  bool test_program_is_driver = false;
};

// Profile variants.
// The profile with every protocol its components offer held back (except
// the HII database, without which nothing registers), so that the run
// installs them all after the entry point.
sim::Profile HoldEverythingBack(sim::Profile profile);

// The usual texts for typed questions: empty, short, at and around the 31
// characters a password buffer holds, and far longer.
std::vector<std::u16string> DefaultTypedTexts();

struct Fault {
  enum class Kind {
    None,
    Allocation,       // the nth pool allocation fails
    AllocationsFrom,  // every pool allocation from the nth on fails
    GetVariable,      // the nth call of the store's service fails
    SetVariable,
    Service,          // the driver's nth call of `member` (service_tap.h) fails
  };
  Kind kind = Kind::None;
  uint64_t nth = 0;  // 1-based: the nth call of the run (from the entry point on)
  EFI_STATUS status = 0;
  std::string member;  // Kind::Service: "BootServices.LocateProtocol", ...
  std::string Text() const;
};

// Faults injected together into one run.
struct FaultSet {
  std::vector<Fault> faults;
  std::string Text() const;
};

struct RunReport {
  bool finished = false;  // the run got to its end and reported
  std::string ending;     // how a run that did not finish ended
  std::vector<std::string> problems;
  // Calls the run made from the entry point on. Allocations count the
  // driver's AllocatePool calls and the firmware's own allocations they
  // cause (the HII database core's storage, firmware_allocations of them):
  // an allocation sweep fails either.
  uint64_t allocations = 0;
  uint64_t firmware_allocations = 0;
  uint64_t get_calls = 0;
  uint64_t set_calls = 0;
  uint64_t callbacks = 0;
  uint64_t setup_writes = 0;  // the driver's writes of "Setup"
  // The driver's calls by member (service_tap.h), and what the tap could
  // not sweep: interfaces without a row, and the tap's own problems.
  std::map<std::string, uint64_t> service_calls;
  std::vector<std::string> unswept;
  // The stored "Setup" at the end, if any.
  std::optional<std::vector<uint8_t>> setup;

  bool Held() const { return finished && problems.empty(); }
  std::string Summary() const;  // problems, one per line
};

// Runs in this process.
RunReport RunInProcess(const Scenario& scenario, const Fault& fault = {});
RunReport RunInProcess(const Scenario& scenario, const FaultSet& faults);
// Runs in child processes, up to Jobs() at a time; reports in input order.
std::vector<RunReport> RunIsolated(const Scenario& scenario, const std::vector<Fault>& faults);
std::vector<RunReport> RunIsolated(const Scenario& scenario, const std::vector<FaultSet>& runs);
// Fault-free runs of several scenarios, the same way.
std::vector<RunReport> RunIsolated(const std::vector<Scenario>& scenarios);

// How far the sweeps go. SETUP_RELIABILITY_FULL=1 is a full run; else
// SETUP_RELIABILITY_SWEEPS names one of the others (reduced when unset):
//   reduced  both ends and a spread of each sweep's failure points, a few
//            pairs, records and cuts: a developer's ctest;
//   sample   a fixed-seed sample of each sweep, as many runs as fit in
//            SampleSeconds() of processor time, every member and status at
//            least once: CI's sanitizer build;
//   every    every failure point of every sweep: the single faults, the
//            variable-service faults over every odd-sized variable and the
//            power-loss cuts; 300 drawn pairs and 400 random records a case:
//            CI's default build;
//   full     that with more pairs and records drawn (1000 a case), in any
//            build: in the sanitizer build every point under the
//            sanitizers.
enum class Strength { Reduced, Sample, Every, Full };
Strength SweepStrength();  // throws for a value it does not know
const char* StrengthName(Strength strength);
bool FullRun();  // SweepStrength() == Strength::Full
// Called first in every child process of a sweep: a sweep's runs go at a
// lower priority than the tests beside them, so that a test that keeps to a
// time (a QEMU boot) gets its processor however many runs wait.
void LowerPriority();
// SETUP_RELIABILITY_JOBS, else half the processors this process may run on
// (at least 2, so that one long sweep does not leave a processor of a
// two-processor machine idle).
unsigned Jobs();

// The processor time one sweep may take in a sampled run:
// SETUP_RELIABILITY_SAMPLE_SECONDS, else 8 seconds.
double SampleSeconds();
// The seed of a sweep's sample: its name mixed with SETUP_RELIABILITY_SEED
// (default 0), so that the same sweep draws the same sample on every
// machine, and another seed draws another one.
uint64_t SampleSeed(const std::string& sweep);

// A spread of the failure points 1..n: all of them when there are at most
// `budget`, else the first ones, the last ones and an even spread between,
// about `budget` in all.
std::vector<uint64_t> SweepPoints(uint64_t n, uint64_t budget);

// The processor time of the child processes this process has waited for
// so far, in seconds.
double ChildSeconds();
// What a run costs in a child process: the processor time of a clean run
// of each scenario there (with the fork and the pages the child copies),
// on average. Runs whose cost varies are measured on a few scenarios.
double RunCost(const std::vector<Scenario>& scenarios);

// The failure points a sweep tries, for each of its groups (a group: one
// kind of fault at the points 1..n, such as one member failing with one
// status), by SweepStrength():
//   reduced      SweepPoints(n, reduced_per_group) of each group;
//   every, full  every point of every group;
//   sample       one point of every group, then more drawn from all the
//                groups' points, together as many runs as SampleSeconds()
//                holds at run_cost() a run (called only here, typically
//                RunCost of the sweep's scenario), by a generator seeded
//                with SampleSeed(sweep); what it chose is printed
//                ("reliability: sample, ...").
// Points of a group come sorted.
std::vector<std::vector<uint64_t>> ChoosePoints(const std::string& sweep, const std::vector<uint64_t>& groups,
                                                uint64_t reduced_per_group, const std::function<double()>& run_cost);
// How many of `available` drawn runs (fault pairs, random records) a sweep
// tries: `reduced`, `every` or `full` by SweepStrength(), and in a sampled
// run as many as SampleSeconds() holds at run_cost() a run (at least one);
// never more than `available`. A sampled count is printed.
struct DrawCounts {
  uint64_t reduced;
  uint64_t every;
  uint64_t full;
};
uint64_t ChooseCount(const std::string& sweep, uint64_t available, const DrawCounts& counts,
                     const std::function<double()>& run_cost);

struct SweepFigures {
  std::string name;
  uint64_t points = 0;  // failure points the run offers
  uint64_t tried = 0;
  uint64_t held = 0;
  std::vector<std::string> failures;  // one per run that did not hold
};

// Tries faults of one kind and status at the given points of a scenario.
SweepFigures Sweep(const std::string& name, const Scenario& scenario, Fault::Kind kind,
                   EFI_STATUS status, uint64_t points, const std::vector<uint64_t>& which);
// Tries each set of faults in one run of the scenario.
SweepFigures Sweep(const std::string& name, const Scenario& scenario, uint64_t points,
                   const std::vector<FaultSet>& runs);
// Several sweeps of one scenario whose runs go to the child processes
// together (so that a sweep of few runs does not leave processors idle);
// figures per sweep, in order.
struct SweepGroup {
  std::string name;
  uint64_t points = 0;
  std::vector<FaultSet> runs;
};
std::vector<SweepFigures> Sweep(const Scenario& scenario, const std::vector<SweepGroup>& groups);
// The first `limit` failures of a sweep, for a test's message.
std::string FirstFailures(const SweepFigures& figures, size_t limit = 8);

// The calls a clean run made of one fallible member (service_tap.h), to be
// failed with one status: `calls` failure points.
struct MemberPoints {
  std::string member;
  EFI_STATUS status = 0;
  uint64_t calls = 0;
  Fault At(uint64_t nth) const { return {Fault::Kind::Service, nth, status, member}; }
};
// For every fallible member the clean run called, one entry per status.
std::vector<MemberPoints> ServicePoints(const RunReport& clean);
// The status's name without its prefix: "DEVICE_ERROR".
std::string StatusName(EFI_STATUS status);

// "reliability: <name>: N failure points, T tried, H held" on stdout.
void PrintFigures(const SweepFigures& figures);

// The record a clean first start of the profile creates.
std::vector<uint8_t> CreatedRecord(const sim::Profile& profile);

// The two starts every sweep covers: the first, on an empty store (the
// embedded profile's), and a normal one after a clean first boot.
Scenario FirstStart(sim::Profile profile = Notebook());
Scenario NormalStart(sim::Profile profile = Notebook());

}  // namespace reliability
