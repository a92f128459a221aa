#include "sim/browser/session.h"

#include <cstdlib>
#include <string>

#include "services/guids.h"
#include "sim/atomic_file.h"
#include "sim/text.h"

namespace sim::browser {
namespace fs = std::filesystem;

fs::path DefaultStateDir() {
  if (const char* s = std::getenv("SETUPSIM_STATE"); s && *s) return s;
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x) return fs::path(x) / "setupsim";
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".local" / "state" / "setupsim";
  return ".setupsim-state";
}

Profile CheckProfile(const fs::path& file) {
  Profile profile = LoadProfile(file);
  // A machine that keeps nothing: building its first boot's firmware checks
  // what only the platform components can check (names held back). It is
  // built without the profile's variables, whose values were checked with
  // the profile and play no part in it: the platform components read their
  // own variables leniently. So the check costs the same for a profile of
  // a hundred thousand variables as for one of none.
  std::vector<InitialVariable> variables;
  variables.swap(profile.variables);
  try {
    Machine trial(MachineOptions{{}, profile, DefaultDriverModule()});
    trial.PowerOn();
    trial.ShutDown();
  } catch (const ProfileError&) {
    throw;
  } catch (const std::runtime_error& e) {
    // A platform component that cannot start with this profile (a file it
    // names cannot be read, ...).
    throw ProfileError(file.string() + ": " + e.what());
  }
  profile.variables.swap(variables);
  return profile;
}

std::chrono::milliseconds LockWaitFromEnvironment() {
  const char* v = std::getenv("SETUPSIM_LOCK_WAIT");
  if (!v || !*v) return kDefaultLockWait;
  // Whole seconds with up to three decimals: "10", "0.5".
  const std::string text = v;
  uint64_t ms = 0;
  size_t i = 0, decimals = 0;
  bool point = false, digits = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9' && (!point || decimals < 3) && ms <= 3600000) {
      ms = ms * 10 + uint64_t(c - '0');
      decimals += point;
      digits = true;
    } else {
      break;
    }
  }
  for (; decimals < 3; ++decimals) ms *= 10;
  if (i != text.size() || !digits || ms > 3600000)
    throw StateError("SETUPSIM_LOCK_WAIT: expected seconds from 0 to 3600 (\"10\", \"0.5\"), got \"" +
                     Abbreviated(text) + "\"");
  return std::chrono::milliseconds(ms);
}

namespace {

// The boot-count file exactly as BootOnce writes it: a decimal number (of
// 64 bits) and a line end.
uint64_t ReadBootCount(const StateWrites& writes) {
  const auto stored = writes.Read(Machine::kBootCountFile);
  if (!stored) return 0;
  const std::string* text = &stored->bytes;
  uint64_t n = 0;
  bool fits = true;
  for (size_t i = 0; fits && i < text->size() && (*text)[i] >= '0' && (*text)[i] <= '9'; ++i) {
    const uint64_t d = uint64_t((*text)[i] - '0');
    fits = n <= (UINT64_MAX - d) / 10;
    n = n * 10 + d;
  }
  if (!fits || *text != std::to_string(n) + "\n")
    throw StateFileError(stored->source + ": at line 1: expected the number of the last boot and a line end");
  return n;
}

}  // namespace

Session::Session(SessionOptions options) : options_(std::move(options)) {
  Profile profile = options_.profile_file ? CheckProfile(*options_.profile_file) : DefaultProfile();
  if (options_.factory_boots) profile.boot.factory_boots = *options_.factory_boots;
  if (!options_.state_dir.empty()) {
    state_.emplace(options_.state_dir, options_.fresh, options_.lock_wait, options_.sync);
    options_.state_dir = state_->path();  // its links resolved once
  }
  try {
    MachineOptions machine{options_.state_dir, std::move(profile), options_.module};
    machine.factory_run = true;  // a new notebook arrives as its factory left it
    machine.hold_state_writes = options_.hold_state_writes;
    machine.sync = options_.sync;
    machine_ = std::make_unique<Machine>(std::move(machine));
    // A new machine's count starts again, whatever a seed cut short left.
    if (!options_.state_dir.empty() && !machine_->seeded())
      boot_number_ = ReadBootCount(machine_->state_writes());
  } catch (const ProfileError&) {
    throw;
  } catch (const StateWriteError&) {
    throw;
  } catch (const std::runtime_error& e) {
    // A malformed state file, one that cannot be read.
    throw StateError(e.what());
  }
  if (options_.cmos_bad) {
    Cmos& cmos = machine_->cmos();
    cmos.Write(Cmos::kDiagnosticStatus, uint8_t(cmos.Read(Cmos::kDiagnosticStatus) | 0xC0));
    CheckStateWrites();
  }
}

Session::~Session() {
  browser_.reset();
  if (machine_) machine_->ShutDown();
}

void Session::CheckStateWrites() const {
  if (const auto& failure = machine_->StateWriteFailure())
    throw StateWriteError(*failure + " (the state directory keeps what was written before)");
}

void Session::CommitStateWrites() {
  (void)machine_->state_writes().Commit();  // a failure is thrown just below
  CheckStateWrites();
}

Boot& Session::BootOnce() {
  if (boot_number_ == UINT64_MAX)
    throw StateError((options_.state_dir / kBootCountFile).string() + ": the machine has had " +
                     std::to_string(boot_number_) + " boots, as many as its count holds");
  browser_.reset();
  boot_ = nullptr;
  machine_->ShutDown();
  const uint64_t number = boot_number_ + 1;
  if (!options_.state_dir.empty())
    (void)machine_->state_writes().Write(options_.state_dir / kBootCountFile, std::to_string(number) + "\n");
  boot_number_ = number;
  CheckStateWrites();  // also for the write just made
  Boot& boot = machine_->PowerOn();
  boot_ = &boot;
  boot.RunDriver();
  browser_ = std::make_unique<Browser>(boot);
  // The driver's port and variable writes are made by now; one that failed
  // is reported after the boot.
  CheckStateWrites();
  if (commit_after_boot_ && !machine_->state_writes().holding()) CommitStateWrites();
  return boot;
}

Boot& Session::boot() {
  if (!boot_) throw std::logic_error("no boot is running");
  return *boot_;
}

Browser& Session::browser() {
  if (!browser_) throw std::logic_error("no boot is running");
  return *browser_;
}

}  // namespace sim::browser
