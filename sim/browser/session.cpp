#include "sim/browser/session.h"

#include <cstdlib>
#include <system_error>

#include "core/services/guids.h"
#include "sim/atomic_file.h"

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
  // what only the platform components can check (names held back).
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
  return profile;
}

namespace {

constexpr const char kMarkerText[] =
    "This directory holds the state of a simulated notebook (setupsim): its\n"
    "variable store, CMOS and platform stores. setupsim --fresh empties it.\n";

void PrepareStateDir(const fs::path& dir, bool fresh) {
  std::error_code ec;
  const bool exists = fs::exists(dir, ec);
  if (exists && !fs::is_directory(dir, ec))
    throw StateError(dir.string() + ": is not a directory");
  const fs::path marker = dir / kStateMarkerFile;
  if (exists && fresh) {
    const bool marked = fs::exists(marker, ec);
    const bool empty = fs::is_empty(dir, ec);
    if (!marked && !empty)
      throw StateError(dir.string() + ": is not a setupsim state directory (it has no " + kStateMarkerFile +
                       " file); --fresh empties only state directories");
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().filename() == kStateMarkerFile) continue;
      fs::remove_all(entry.path(), ec);
      if (ec) throw StateError(entry.path().string() + ": cannot be removed: " + ec.message());
    }
  }
  fs::create_directories(dir, ec);
  if (ec) throw StateError(dir.string() + ": cannot create the state directory: " + ec.message());
  if (!fs::exists(marker, ec)) {
    try {
      WriteFileAtomically(marker, kMarkerText);
    } catch (const std::system_error& e) {
      throw StateError(marker.string() + ": cannot be written: " + e.what());
    }
  }
}

}  // namespace

Session::Session(SessionOptions options) : options_(std::move(options)) {
  Profile profile = options_.profile_file ? CheckProfile(*options_.profile_file) : DefaultProfile();
  if (!options_.state_dir.empty()) PrepareStateDir(options_.state_dir, options_.fresh);
  try {
    machine_ = std::make_unique<Machine>(MachineOptions{options_.state_dir, std::move(profile), options_.module});
  } catch (const ProfileError&) {
    throw;
  } catch (const std::runtime_error& e) {
    throw StateError(e.what());
  }
  if (!options_.state_dir.empty()) {
    if (auto text = ReadWholeFile(options_.state_dir / kBootCountFile)) {
      try {
        boot_number_ = std::stoull(*text);
      } catch (const std::exception&) {
        boot_number_ = 0;  // a damaged counter starts again; it only names boots
      }
    }
  }
  if (options_.cmos_bad) {
    Cmos& cmos = machine_->cmos();
    cmos.Write(Cmos::kDiagnosticStatus, uint8_t(cmos.Read(Cmos::kDiagnosticStatus) | 0xC0));
  }
}

Session::~Session() {
  browser_.reset();
  if (machine_) machine_->ShutDown();
}

Boot& Session::BootOnce() {
  browser_.reset();
  boot_ = nullptr;
  machine_->ShutDown();
  ++boot_number_;
  if (!options_.state_dir.empty()) {
    try {
      WriteFileAtomically(options_.state_dir / kBootCountFile, std::to_string(boot_number_) + "\n");
    } catch (const std::system_error& e) {
      throw StateError((options_.state_dir / kBootCountFile).string() + ": cannot be written: " + e.what());
    }
  }
  Boot& boot = machine_->PowerOn();
  boot_ = &boot;
  boot.RunDriver();
  browser_ = std::make_unique<Browser>(boot);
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
