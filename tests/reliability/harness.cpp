/*
 * Plays one scenario of the driver on a simulated machine, injects faults into it, and judges what
 * it leaves behind, either in this process or in a child process for each run. Run prepares the
 * machine, takes marks of its counters and logs, injects the faults, drives the steps and compares
 * the stored record after each one. RunChildren forks the runs and reads their reports back as
 * text lines. On top of that, the selection functions decide which fault points to try and Sweep
 * tallies which runs held. Variables that the store cannot hold sit in the global gOverlay, so
 * only one run at a time may be active in a process.
 */
#include "harness.h"

#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "services/guids.h"
#include "services/platform_protocols.h"
#include "format/status_names.h"
#include "service_tap.h"
#include "setup_ownership.h"
#include "sim/browser/browser.h"
#include "sim/browser/page_names.h"
#include "sim/browser/script.h"
#include "sim/machine.h"
#include "sim/text.h"

namespace reliability {
namespace {

namespace browser = sim::browser;

// Event groups that platform drivers signal.
constexpr const char* kEventGroupNames[] = {"PasswordStateEvent"};

// The key ranges of the main page; called whether or not a question of the
// form sets carries the key, so that a range registered for keys no form
// names is reached too.
struct KeyRange {
  // Both ends are inclusive: {115, 115} is the single key 115.
  uint16_t first;
  uint16_t last;
};
constexpr KeyRange kMainPageKeyRanges[] = {{1, 21},    {33, 114},  {115, 115}, {128, 130},
                                           {144, 145}, {160, 160}, {208, 216}};
constexpr uint16_t kMainPageClass = 1;

// Variables the driver writes, and what it may write into them. A page
// that writes a variable of its own adds its row.
enum class WriteRule {
  Record,          // "Setup": the record, attributes 7, 1956 bytes
  AnyContent,      // the driver's own variable
  OnlyWhenAbsent,  // created once, never changed when it exists
};
struct WrittenVariable {
  const char16_t* name;
  EFI_GUID guid;
  WriteRule rule;
};
// Name and GUID must both match a row. A write by the driver that matches none is reported as a
// problem at the end of the run.
constexpr WrittenVariable kDriverVariables[] = {
    {u"Setup", kSetupVariableGuid, WriteRule::Record},
    {u"LangCodes", kGlobalVariableGuid, WriteRule::AnyContent},
    {u"LastLangCodes", kSetupVariableGuid, WriteRule::AnyContent},
    {u"Lang", kGlobalVariableGuid, WriteRule::OnlyWhenAbsent},
    {u"BootFlow", kBootFlowVariableGuid, WriteRule::AnyContent},
    {u"IgdVBIOSRevH", kGlobalVariableGuid, WriteRule::AnyContent},
    {u"IgdVBIOSRevL", kGlobalVariableGuid, WriteRule::AnyContent},
};

const WrittenVariable* DriverVariable(const std::u16string& name, const EFI_GUID& guid) {
  for (const WrittenVariable& v : kDriverVariables)
    if (name == v.name && guid == v.guid) return &v;
  return nullptr;
}

std::string Utf8(const std::u16string& text) { return sim::Ucs2ToUtf8(text); }

// ---------------------------------------------------------------------------
// Variables the store cannot hold: answered in front of the store.
// ---------------------------------------------------------------------------

struct Overlay {
  // A fake stays here until a SetVariable for the same name and GUID succeeds, or until
  // RunInProcess clears the list.
  std::vector<FakeVariable> fakes;
  // The members that were in the service table before the overlay. Calls that concern no fake are
  // passed on to them.
  decltype(EFI_RUNTIME_SERVICES::GetVariable) get = nullptr;
  decltype(EFI_RUNTIME_SERVICES::SetVariable) set = nullptr;
};
// Global because the service members are plain function pointers and have no argument that could
// carry a context.
Overlay gOverlay;

// The result points into gOverlay.fakes, so it is valid only until that list changes.
FakeVariable* FindFake(const CHAR16* name, const EFI_GUID* guid) {
  if (name == nullptr || guid == nullptr) return nullptr;
  for (FakeVariable& f : gOverlay.fakes)
    if (f.name == name && f.guid == *guid) return &f;
  return nullptr;
}

EFI_STATUS EFIAPI OverlayGetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes,
                                     UINTN* size, VOID* data) {
  FakeVariable* fake = FindFake(name, guid);
  // A null size goes to the store as well, so that the store gives its own answer to it.
  if (fake == nullptr || size == nullptr) return gOverlay.get(name, guid, attributes, size, data);
  // The store's own rules (variables.cpp), for data it cannot hold.
  if (*size < fake->data.size()) {
    *size = fake->data.size();
    if (attributes) *attributes = fake->attributes;
    // The caller learns the needed size and the attributes but gets no data. With a fake of 2000
    // bytes and a buffer of 1956, size comes back as 2000.
    return EFI_BUFFER_TOO_SMALL;
  }
  // Checked after the size, so the usual size query with a null buffer and size 0 gets "buffer too
  // small" for a fake that has data. For an empty fake the same query ends here.
  if (data == nullptr) return EFI_INVALID_PARAMETER;
  // An empty vector may return a null data pointer, which memcpy must not be given even for 0
  // bytes.
  if (!fake->data.empty()) std::memcpy(data, fake->data.data(), fake->data.size());
  *size = fake->data.size();
  if (attributes) *attributes = fake->attributes;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OverlaySetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes,
                                     UINTN size, const VOID* data) {
  // The store decides first. If it refuses the write, the fake stays in front and the driver goes
  // on reading the old value.
  const EFI_STATUS status = gOverlay.set(name, guid, attributes, size, data);
  if (!IsError(status)) {
    // The store holds it now.
    if (FakeVariable* fake = FindFake(name, guid))
      std::erase_if(gOverlay.fakes, [&](const FakeVariable& f) { return &f == fake; });
  }
  return status;
}

void InstallOverlay(sim::Boot& boot, const std::vector<FakeVariable>& fakes) {
  gOverlay.fakes = fakes;
  EFI_RUNTIME_SERVICES* rt = boot.runtime_services();
  // Hooking twice would save the overlay's own functions as the originals, and each call passed on
  // would then call itself without end. The new fakes are in place by now, so returning is enough.
  if (rt->GetVariable == OverlayGetVariable) return;
  gOverlay.get = rt->GetVariable;
  gOverlay.set = rt->SetVariable;
  rt->GetVariable = OverlayGetVariable;
  rt->SetVariable = OverlaySetVariable;
}

// ---------------------------------------------------------------------------
// One run
// ---------------------------------------------------------------------------

std::filesystem::path SweepScriptFile() {
  // The path comes from the source file's location at build time, so the source tree must still be
  // there when the tests run.
  return std::filesystem::path(__FILE__).parent_path() / "sweep.script";
}

const browser::Script& SweepScript() {
  // Read and parsed once per process. If that throws, the static stays uninitialised, the next
  // call tries again, and the run in progress records the exception as a problem.
  static const browser::Script script = [] {
    const auto file = SweepScriptFile();
    std::ifstream in(file);
    if (!in) throw std::runtime_error(file.string() + ": cannot be read");
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    return browser::ParseScript(text, file.filename().string());
  }();
  return script;
}

// A single run from preparation to report. An object is good for one Go, since the marks, the log
// ranges and the report are never reset.
class Run {
 public:
  // Both arguments are kept by reference and must outlive the run.
  Run(const Scenario& scenario, const FaultSet& faults) : scenario_(scenario), faults_(faults) {}

  RunReport Go() {
    try {
      Prepare();
      Steps();
      Finish();
      report_.finished = true;
    } catch (const std::exception& e) {
      // A run ended by an exception still counts as finished, but carries a problem. Unfinished is
      // kept for a child process that died before it could report. Finish is skipped in this case,
      // so the counts it fills in stay at their defaults.
      report_.finished = true;
      report_.problems.push_back("at " + step_ + ": exception: " + e.what());
    }
    return report_;
  }

 private:
  using Clock = std::vector<sim::SetVariableCall>::size_type;

  void Prepare() {
    step_ = "preparation";
    machine_ = std::make_unique<sim::Machine>(sim::MachineOptions{{}, scenario_.profile});
    if (scenario_.prior_boot) {
      machine_->BootDriver();
      machine_->ShutDown();
    }
    // After the prior boot, so that variables which that boot created can be taken away again.
    for (const auto& [name, guid] : scenario_.erased) machine_->variables().Erase(name, guid);
    // Non-volatile variables must be in place before power-on. Volatile ones belong to a single
    // boot and are put in after it.
    for (const sim::Variable& v : scenario_.stored)
      if (v.attributes & EFI_VARIABLE_NON_VOLATILE) machine_->variables().Put(v);
    if (scenario_.cmos_status) machine_->cmos().Write(sim::Cmos::kDiagnosticStatus, *scenario_.cmos_status);

    boot_ = &machine_->PowerOn();
    for (const sim::Variable& v : scenario_.stored)
      if (!(v.attributes & EFI_VARIABLE_NON_VOLATILE)) machine_->variables().Put(v);
    if (!scenario_.fakes.empty()) InstallOverlay(*boot_, scenario_.fakes);

    uint32_t out[4] = {};
    // CPUID leaf 1 returns the processor signature in EAX, the first of the four registers.
    boot_->cpu().Cpuid(1, 0, out);
    signature_ = out[0];

    // What is stored when the driver starts.
    for (const sim::Variable& v : machine_->variables().All()) before_.push_back(v);
    // The fakes count as stored too, so a fake that disappears without reaching the store is
    // reported as gone.
    for (const FakeVariable& f : scenario_.fakes)
      before_.push_back({f.name, f.guid, f.attributes, f.data});
    setup_before_ = StoredSetup();

    // Marks of what happened before the driver starts. Counts in the report are differences from
    // them: with 40 attempts already made, the driver's first allocation is attempt 41.
    sim::Pool& pool = boot_->pool();
    allocation_mark_ = pool.Stats().attempts;
    firmware_mark_ = pool.Stats().firmware_attempts;
    for (const sim::PoolBlock& b : pool.OutstandingBlocks()) blocks_before_.insert(b.serial);
    get_mark_ = machine_->variables().GetLog().size();
    set_mark_ = machine_->variables().SetLog().size();

    // The tap goes on after the overlay, so that it sees what the driver
    // sees; it is taken off before the machine goes (members in reverse).
    tap_ = std::make_unique<ServiceTap>(*boot_);
    // FullRun is not called here. It only supplies an address that lies in this program's code.
    if (scenario_.test_program_is_driver) tap_->CountAsDriver(reinterpret_cast<const void*>(&FullRun));
    // The callback gets the data as the driver hands it over, so a bad record is noticed even if a
    // later write puts it right before the step ends.
    tap_->on_driver_set_variable = [this](const CHAR16* name, const EFI_GUID& guid, UINT32, UINTN size,
                                          const void* data) {
      if (guid == kSetupVariableGuid && std::u16string_view(name) == u"Setup") JudgeSetupWrite(size, data);
    };

    // Last, so that the preparation cannot use up a fault and the allocation mark is already
    // known.
    for (const Fault& fault : faults_.faults) Inject(fault);
  }

  void Inject(const Fault& fault) {
    switch (fault.kind) {
      case Fault::Kind::None:
        break;
      case Fault::Kind::Allocation:
        // The pool counts from its own start, so the mark is added: nth 3 after 40 earlier
        // attempts fails attempt 43.
        boot_->pool().FailAllocation(allocation_mark_ + fault.nth);
        break;
      case Fault::Kind::AllocationsFrom:
        boot_->pool().FailAllocationsFrom(allocation_mark_ + fault.nth);
        break;
      case Fault::Kind::GetVariable:
      case Fault::Kind::SetVariable: {
        sim::VariableFault f;
        f.service =
            fault.kind == Fault::Kind::GetVariable ? sim::VariableService::Get : sim::VariableService::Set;
        f.nth = fault.nth;
        f.status = fault.status;
        machine_->variables().InjectFault(f);
        break;
      }
      case Fault::Kind::Service:
        tap_->Fail({fault.member, fault.nth, fault.status});
        break;
    }
  }

  // The order matters. The driver is loaded, then it receives what was held back and the event
  // signals, and only then are the form sets read and their keys called. The script comes last and
  // works on the state that all this left.
  void Steps() {
    Step("the entry point", [&] { boot_->RunDriver(); });
    if (scenario_.extra_step) Step("the extra step", [&] { scenario_.extra_step(*boot_); });

    for (const std::string& name : boot_->HeldBack())
      Step("install " + name, [&] { boot_->InstallHeldBack(name); });

    for (const char* name : kEventGroupNames) {
      const auto group = browser::EventGroupByName(name);
      // A name in the table that the browser does not know is a mistake in the harness, not in the
      // driver. The exception ends the run with a problem, so the group is not skipped silently.
      if (!group) throw std::logic_error(std::string("unknown event group ") + name);
      Step(std::string("signal ") + name, [&] { boot_->SignalEventGroup(*group); });
    }

    browser_ = std::make_unique<browser::Browser>(*boot_);
    // One snapshot serves both callback loops, so the keys to call stay the same even if a
    // callback changes the forms.
    const std::vector<browser::FormSetModel> sets = browser_->FormSets();
    for (const browser::FormSetModel& set : sets) {
      for (const auto& [key, typed] : KeysOf(set)) {
        if (!typed) {
          CallbackStep(set, key, u"");
          continue;
        }
        // A typed question is called once per text, from empty to far longer than usual. With an
        // empty list of texts it is not called at all.
        for (const std::u16string& text : scenario_.typed_texts) CallbackStep(set, key, text);
      }
    }
    for (const browser::FormSetModel& set : sets) {
      if (set.form_class != kMainPageClass || set.guid != kSetupVariableGuid) continue;
      // Keys that the forms name were called in the loop above, so only the unnamed ones are left
      // for the ranges.
      const auto named = KeysOf(set);
      // The counter is wider than the key, so a range that ended at 65535 would still terminate. A
      // 16-bit counter would wrap to 0 there.
      for (const KeyRange& r : kMainPageKeyRanges)
        for (uint32_t key = r.first; key <= r.last; ++key)
          if (!named.count(uint16_t(key))) CallbackStep(set, uint16_t(key), u"");
    }

    for (const browser::Step& s : SweepScript().steps) ScriptStep(s);
  }

  // The keys of a form set's questions and options; true for a typed one.
  static std::map<uint16_t, bool> KeysOf(const browser::FormSetModel& set) {
    std::map<uint16_t, bool> keys;
    for (const browser::Form& form : set.forms) {
      for (const browser::Item& item : form.items) {
        const bool typed = item.kind == browser::ItemKind::String || item.kind == browser::ItemKind::Password;
        // Several items may share a key, and one typed item among them is enough to make the key
        // typed. Key 0 is left out.
        if (item.key != 0 && (item.Interactive() || typed)) keys[item.key] = keys[item.key] || typed;
        // An option has a key of its own. emplace leaves an existing entry alone, so a key already
        // marked as typed stays typed.
        for (const browser::Option& o : item.options)
          if (o.key != 0) keys.emplace(o.key, false);
      }
    }
    return keys;
  }

  // The step name gives the length of the text and not the text itself, which may be a thousand
  // characters long or not printable.
  void CallbackStep(const browser::FormSetModel& set, uint16_t key, const std::u16string& text) {
    Step("callback class " + std::to_string(set.form_class) + " key " + std::to_string(key) + " text of " +
             std::to_string(text.size()),
         [&] {
           browser_->Callback(set.handle, key, text);
           // Counted after the call has returned, so a callback that throws is not included.
           ++report_.callbacks;
         });
  }

  // Steps that need something the run may lack, such as a page or a held-back protocol, do nothing
  // when it is missing, because an injected fault can be the reason. A misspelt event group is an
  // error.
  void ScriptStep(const browser::Step& s) {
    const std::string where = "sweep.script:" + std::to_string(s.line);
    switch (s.kind) {
      case browser::StepKind::Install:
        Step(where, [&] {
          const auto held = boot_->HeldBack();
          // Steps has already installed what was held back, so a name that is no longer in the
          // list is normal here.
          if (std::find(held.begin(), held.end(), s.name) != held.end()) boot_->InstallHeldBack(s.name);
        });
        break;
      case browser::StepKind::Signal:
        Step(where, [&] {
          auto group = browser::EventGroupByName(s.name);
          // The script may give a known group name or a GUID as text. The name is tried first.
          if (!group) group = sim::ParseGuid(s.name);
          if (!group) throw std::invalid_argument("unknown event group " + s.name);
          boot_->SignalEventGroup(*group);
        });
        break;
      case browser::StepKind::Callback:
        Step(where, [&] {
          std::vector<browser::FormSetModel> sets;
          try {
            sets = browser::PagesOfClassOrName(*browser_, browser_->FormSetHeaders(), s.name);
          } catch (const browser::PageNameError&) {
            return;  // not registered in this run
          }
          if (sets.empty()) return;
          // The edits go into the browser's working copy before the callback, as if the user had
          // changed the values and then left the question.
          Apply(browser_->SetupCopy(sets.front()), s.edits);
          browser_->Callback(sets.front().handle, s.key, s.text);
          ++report_.callbacks;
        });
        break;
      case browser::StepKind::Set:
        Step(where, [&] {
          // Only the first form set with the GUID of "Setup" is edited.
          for (const browser::FormSetModel& set : browser_->FormSetHeaders())
            if (set.guid == kSetupVariableGuid) {
              Apply(browser_->SetupCopy(set), s.edits);
              break;
            }
        });
        break;
      case browser::StepKind::Save:
        Step(where, [&] {
          // The log length before and after the save gives the range of the browser's own writes,
          // which Finish leaves out when it judges the driver.
          const Clock from = machine_->variables().SetLog().size();
          // While this is set, JudgeSetupWrite ignores writes. If Save throws, the flag stays set,
          // but the run ends there.
          saving_ = true;  // the browser's writes are the user's
          browser_->Save();
          saving_ = false;
          browser_writes_.push_back({from, machine_->variables().SetLog().size()});
          // What the user saved is the record from now on.
          setup_before_ = StoredSetup();
          // Forgets the last judged record, so that the check after this step starts from the new
          // baseline.
          last_setup_.reset();
        });
        break;
      case browser::StepKind::Discard:
        Step(where, [&] { browser_->Discard(); });
        break;
      case browser::StepKind::Defaults:
        Step(where, [&] {
          for (const browser::FormSetModel& set : browser::SelectPages(*browser_, browser_->FormSets(), s.pages))
            browser_->LoadDefaults(set);
        });
        break;
      case browser::StepKind::Boot:
      case browser::StepKind::Lang:
      case browser::StepKind::Show:
      case browser::StepKind::Export:
        break;  // the harness boots once; showing changes nothing
    }
  }

  static void Apply(browser::WorkingCopy& copy, const std::vector<browser::ByteEdit>& edits) {
    for (const browser::ByteEdit& e : edits) {
      uint64_t v = e.value;
      // Little-endian, lowest byte first: value 0x1234 with width 2 at offset 10 sets byte 10 to
      // 0x34 and byte 11 to 0x12. Bytes beyond the end of the copy are dropped.
      for (uint8_t i = 0; i < e.width && size_t(e.offset) + i < copy.data.size(); ++i, v >>= 8)
        copy.data[e.offset + i] = uint8_t(v);
    }
  }

  template <class F>
  void Step(const std::string& name, F&& action) {
    // Set before the action runs, so that an exception or a problem found during it is reported
    // under this step.
    step_ = name;
    std::forward<F>(action)();
    // Checking after each step ties a bad change of the record to the step that made it.
    CheckSetup();
  }

  // Looks in the store first and then among the remaining fakes, where a record sits that the
  // store cannot hold. An empty result means there is no record in either.
  std::optional<std::vector<uint8_t>> StoredSetup() const {
    if (auto v = machine_->variables().Data(u"Setup", kSetupVariableGuid)) return v;
    for (const FakeVariable& f : gOverlay.fakes)
      if (f.name == u"Setup" && f.guid == kSetupVariableGuid) return f.data;
    return std::nullopt;
  }

  void Problem(const std::string& what) {
    // At most 24 problems are kept and later ones are dropped, so a fault that repeats at every
    // step does not flood the report.
    if (report_.problems.size() < 24) report_.problems.push_back("after " + step_ + ": " + what);
  }

  // What the judgement knows at this moment: the processor signature and,
  // once PlatformInfoProtocol is installed, its information record.
  JudgeContext Context() const {
    // The information record stays empty until the protocol is found, so the same write can be
    // judged with fewer facts early in the run than late in it.
    JudgeContext context{signature_, {}};
    const auto* info = static_cast<const PlatformInfoProtocol*>(boot_->protocols().Find(kPlatformInfoProtocolGuid));
    if (info != nullptr && info->InformationRecord != nullptr)
      context.info.assign(info->InformationRecord, info->InformationRecord + kPlatformInfoRecordSize);
    return context;
  }

  // A write of "Setup" by the driver, judged before the store takes it: the
  // record it hands over against the record the run started from, each
  // driver-owned byte by its rule (with the platform facts known now), and
  // against the record stored at this moment for the bytes that are never
  // cleared.
  void JudgeSetupWrite(UINTN size, const void* data) {
    // During a browser save the writes are the user's and may change bytes that the driver must
    // leave alone.
    if (saving_) return;
    ++report_.setup_writes;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Null data becomes an empty record, which the checks below can handle like any other wrong
    // size.
    const std::vector<uint8_t> written = data ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>{};
    const std::string where = "the driver's write " + std::to_string(report_.setup_writes) + " of \"Setup\": ";
    std::vector<std::string> problems;
    // With no record at the start, the driver creates one. It is compared with the reference of a
    // clean first start if the scenario has one; otherwise only its size is checked.
    if (!setup_before_) {
      if (scenario_.created_reference)
        problems = CreatedRecordProblems(*scenario_.created_reference, written, Context());
      else if (written.size() != kSetupDataSize)
        problems.push_back("the created record is " + std::to_string(written.size()) + " bytes");
    } else if (setup_before_->size() > kSetupDataSize) {
      // The driver cannot have taken its values from a record it could not read, so writing at all
      // is the problem, whatever the bytes are.
      problems.push_back("the stored record is too large to read, and the driver writes over it");
    } else {
      problems = RecordChangeProblems(*setup_before_, written, Context());
    }
    // The baseline above stays fixed until the user saves, while the stored record moves with each
    // write. The second comparison therefore catches a byte set by one write and lost in the next,
    // which may look fine against the baseline.
    if (const auto stored = StoredSetup())
      for (std::string& p : WriteTransitionProblems(*stored, written)) problems.push_back(std::move(p));
    for (const std::string& p : problems) Problem(where + p);
  }

  // Judges what is really stored after a step, whereas JudgeSetupWrite judges what was handed
  // over, even if the store then refuses it. Stored bytes that are the same as at the last check
  // are not judged again, so one bad change does not reappear after each later step.
  void CheckSetup() {
    const auto now = StoredSetup();
    if (now == last_setup_) return;  // judged already
    last_setup_ = now;
    if (!now) {
      // A record that was there at the start, or after the last save, must not vanish. If there
      // was none, its absence is no problem.
      if (setup_before_) Problem("the stored record is gone");
      return;
    }
    std::vector<std::string> problems;
    if (!setup_before_) {
      if (scenario_.created_reference)
        problems = CreatedRecordProblems(*scenario_.created_reference, *now, signature_);
      else if (now->size() != kSetupDataSize)
        problems.push_back("the created record is " + std::to_string(now->size()) + " bytes");
    } else if (setup_before_->size() > kSetupDataSize) {
      // Too large to read: it must be left as it is.
      if (*now != *setup_before_) problems.push_back("a record too large to read was replaced");
    } else if (*now != *setup_before_) {
      // A record equal to the baseline needs no judging. Otherwise each difference must be one the
      // driver is allowed to make.
      problems = RecordChangeProblems(*setup_before_, *now, signature_);
    }
    for (const std::string& p : problems) Problem("\"Setup\": " + p);
  }

  bool WrittenByBrowser(Clock index) const {
    // The ranges include their start and exclude their end: for a save recorded as {5, 8}, calls
    // 5, 6 and 7 are the browser's and call 8 is the driver's.
    for (const auto& [from, to] : browser_writes_)
      if (index >= from && index < to) return true;
    return false;
  }

  void Finish() {
    step_ = "the end of the run";
    sim::VariableStore& store = machine_->variables();

    // What the driver wrote.
    const auto& log = store.SetLog();
    // Names with the GUID as text, which gives the set the ordering it needs.
    std::set<std::pair<std::u16string, std::string>> existed;
    for (const sim::Variable& v : before_) existed.insert({v.name, sim::GuidToText(v.guid)});
    // Starts at the mark, so writes of the prior boot and the preparation are not charged to the
    // driver. The rules apply to each logged call, whatever status it returned.
    for (Clock i = set_mark_; i < log.size(); ++i) {
      const sim::SetVariableCall& call = log[i];
      if (WrittenByBrowser(i)) continue;
      const std::string name = "\"" + Utf8(call.name) + "\" " + sim::GuidToText(call.guid);
      const WrittenVariable* allowed = DriverVariable(call.name, call.guid);
      if (allowed == nullptr) {
        Problem("the driver wrote " + name + ", which is not one of its variables");
        continue;
      }
      // By the UEFI rules, SetVariable with no data or without any access attribute deletes the
      // variable.
      if (call.data.empty() || (call.attributes & (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)) == 0)
        Problem("the driver deleted " + name);
      if (allowed->rule == WriteRule::Record &&
          (call.data.size() != kSetupDataSize || call.attributes != kSetupAttributes))
        Problem("the driver wrote \"Setup\" with " + std::to_string(call.data.size()) + " bytes and attributes " +
                std::to_string(call.attributes));
      // Checked against what existed at the start. A variable the driver created in this run may
      // therefore be written again.
      if (allowed->rule == WriteRule::OnlyWhenAbsent && existed.count({call.name, sim::GuidToText(call.guid)}))
        Problem("the driver rewrote " + name + ", which existed");
    }

    // Nothing stored is lost.
    for (const sim::Variable& v : before_) {
      // A fake that was replaced is found in the store, and one still in front is found here. Only
      // a variable that is in neither place is lost.
      const bool fake_left = std::any_of(gOverlay.fakes.begin(), gOverlay.fakes.end(), [&](const FakeVariable& f) {
        return f.name == v.name && f.guid == v.guid;
      });
      if (!store.Find(v.name, v.guid) && !fake_left)
        Problem("\"" + Utf8(v.name) + "\" " + sim::GuidToText(v.guid) + " is gone");
    }

    // Pool blocks the driver left behind.
    size_t left = 0;
    std::string sizes;
    // A multiset, because each entry excuses one block: with two entries of 64 bytes, a third
    // block of 64 bytes left behind is reported.
    std::multiset<size_t> allowed;
    // The table ends at the entry whose reason is null.
    for (const SurvivingBlock* s = kSurvivingBlocks; s->why != nullptr; ++s) allowed.insert(s->size);
    for (const sim::PoolBlock& b : boot_->pool().OutstandingBlocks()) {
      // This block was there before the driver started.
      if (blocks_before_.count(b.serial)) continue;
      if (auto it = allowed.find(b.size); it != allowed.end()) {
        allowed.erase(it);
        continue;
      }
      ++left;
      // Only the first six blocks are listed, with serials counted from the allocation mark. The
      // total in the message still covers the others.
      if (left <= 6) sizes += " #" + std::to_string(b.serial - allocation_mark_) + " (" + std::to_string(b.size) + " bytes)";
    }
    if (left) Problem(std::to_string(left) + " pool blocks left allocated:" + sizes);

    for (const std::string& f : boot_->Faults()) Problem("the simulator recorded a fault: " + f);
    for (const std::string& u : boot_->UnexpectedCalls()) Problem("the driver called " + u);

    report_.service_calls = tap_->DriverCalls();
    report_.unswept = tap_->Unswept();
    for (const std::string& p : tap_->TapProblems()) report_.unswept.push_back("the service tap: " + p);

    // In a clean run these counts become the sweep's range: the allocation sweeps try values of k
    // from 1 up to this number.
    report_.allocations = boot_->pool().Stats().attempts - allocation_mark_;
    report_.firmware_allocations = boot_->pool().Stats().firmware_attempts - firmware_mark_;
    report_.get_calls = store.GetLog().size() - get_mark_;
    report_.set_calls = log.size() - set_mark_;
    report_.setup = StoredSetup();
  }

  const Scenario& scenario_;
  const FaultSet& faults_;
  RunReport report_;
  std::string step_;
  std::unique_ptr<sim::Machine> machine_;
  // Belongs to the machine, so it must not be used after machine_ is gone.
  sim::Boot* boot_ = nullptr;
  std::unique_ptr<ServiceTap> tap_;  // after machine_: taken off first
  std::unique_ptr<browser::Browser> browser_;
  uint32_t signature_ = 0;
  // The variables stored when the driver starts, fakes included. Finish uses them to find lost and
  // rewritten ones.
  std::vector<sim::Variable> before_;
  // The baseline for judging "Setup": the record at the start, replaced by the stored one after a
  // browser save. Empty if there was none.
  std::optional<std::vector<uint8_t>> setup_before_;
  // The outer optional is empty until a record has been judged and again after a save. The inner
  // one is what StoredSetup returned.
  std::optional<std::optional<std::vector<uint8_t>>> last_setup_;
  uint64_t allocation_mark_ = 0;
  uint64_t firmware_mark_ = 0;
  std::set<uint64_t> blocks_before_;
  Clock get_mark_ = 0;
  Clock set_mark_ = 0;
  // Half-open ranges of indexes into the SetVariable log, one for each save.
  std::vector<std::pair<Clock, Clock>> browser_writes_;
  bool saving_ = false;
};

// ---------------------------------------------------------------------------
// Reports across a pipe
// ---------------------------------------------------------------------------

std::string Escape(const std::string& s) {
  // The report has one entry per line, so a line break inside a text becomes a backslash and "n".
  // The backslash itself is doubled to keep the two apart.
  std::string out;
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      // Any escaped character other than "n" stands for itself, which turns a doubled backslash
      // back into one. A single backslash at the very end is kept as it is.
      out += s[i + 1] == 'n' ? '\n' : s[i + 1];
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Carries neither the bytes of the stored record nor the ending. A caller that needs the record
// has to run in its own process, and the ending is filled in by the parent.
std::string Serialize(const RunReport& r) {
  std::ostringstream out;
  out << "allocations " << r.allocations << "\n"
      << "firmware_allocations " << r.firmware_allocations << "\n"
      << "gets " << r.get_calls << "\n"
      << "sets " << r.set_calls << "\n"
      << "callbacks " << r.callbacks << "\n"
      << "setup_writes " << r.setup_writes << "\n";
  // The count comes before the member name, so the first space splits the value even if the name
  // contains spaces.
  for (const auto& [member, n] : r.service_calls) out << "calls " << n << " " << member << "\n";
  for (const std::string& u : r.unswept) out << "unswept " << Escape(u) << "\n";
  for (const std::string& p : r.problems) out << "problem " << Escape(p) << "\n";
  // Written last, so the parent can tell a complete report from one that was cut off.
  out << "finished\n";
  return out.str();
}

RunReport Deserialize(const std::string& text) {
  RunReport r;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t space = line.find(' ');
    // A line without a space, such as "finished", is all key: substr with npos takes the whole
    // line.
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "allocations") r.allocations = std::stoull(value);
    else if (key == "firmware_allocations") r.firmware_allocations = std::stoull(value);
    else if (key == "gets") r.get_calls = std::stoull(value);
    else if (key == "sets") r.set_calls = std::stoull(value);
    else if (key == "callbacks") r.callbacks = std::stoull(value);
    else if (key == "setup_writes") r.setup_writes = std::stoull(value);
    else if (key == "calls") {
      const size_t at = value.find(' ');
      r.service_calls[value.substr(at + 1)] = std::stoull(value.substr(0, at));
    } else if (key == "unswept") r.unswept.push_back(Unescape(value));
    else if (key == "problem") r.problems.push_back(Unescape(value));
    else if (key == "finished") r.finished = true;
  }
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------

std::string Fault::Text() const {
  switch (kind) {
    case Kind::None: return "no fault";
    case Kind::Allocation: return "allocation " + std::to_string(nth) + " fails";
    case Kind::AllocationsFrom: return "every allocation from " + std::to_string(nth) + " on fails";
    case Kind::Service: return member + " call " + std::to_string(nth) + " fails with " + StatusName(status);
    case Kind::GetVariable: return "GetVariable call " + std::to_string(nth) + " fails with " + StatusName(status);
    case Kind::SetVariable: return "SetVariable call " + std::to_string(nth) + " fails with " + StatusName(status);
  }
  return "?";
}

// From the driver's own table of status names.
std::string StatusName(EFI_STATUS status) {
  if (status == EFI_SUCCESS) return "SUCCESS";
  const UINT64 code = status & ~kEfiErrorBit;
  // The code without the error bit is the index into the table: EFI_OUT_OF_RESOURCES is the error
  // bit plus 9, so entry 9. The first four characters of the entry are skipped. Warnings and codes
  // beyond the table are printed in hexadecimal below.
  if (IsError(status) && code >= 1 && code <= kErrorNameCount) return StatusNameTable.Errors[code] + 4;
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(status));
  return buf;
}

// Multiplies the calls of a clean run by the statuses each member can fail with: a member called 5
// times with 2 statuses gives two entries of 5 points each. A member the clean run never called
// has no point to fail at and is left out.
std::vector<MemberPoints> ServicePoints(const RunReport& clean) {
  std::vector<MemberPoints> out;
  for (const MemberStatuses& m : FallibleMembers()) {
    const auto called = clean.service_calls.find(m.member);
    if (called == clean.service_calls.end()) continue;
    for (EFI_STATUS status : m.statuses) out.push_back({m.member, status, called->second});
  }
  return out;
}

std::string FaultSet::Text() const {
  std::string out;
  for (const Fault& f : faults) out += (out.empty() ? "" : ", and ") + f.Text();
  return out.empty() ? "no fault" : out;
}

std::string RunReport::Summary() const {
  std::string out;
  if (!finished) out += "the run did not finish: " + ending + "\n";
  for (const std::string& p : problems) out += p + "\n";
  return out;
}

sim::Profile Notebook() {
  static const nlohmann::json document = [] {
    nlohmann::json d = sim::DefaultProfileJson();
    // A sweep repeats the whole run many times, so the cost of the hash is set very low to keep
    // each run short.
    d["password_service"]["hash_cost"] = {{"operations", 1u}, {"memory_kib", 8u}};
    return d;
  }();
  return sim::ProfileFromJson(document, "<the built-in notebook, cheapest password hash>");
}

sim::Profile HoldEverythingBack(sim::Profile profile) {
  // A throwaway machine is powered on only to learn which names this profile offers.
  sim::Machine probe(sim::MachineOptions{{}, profile});
  std::vector<std::string> names = probe.PowerOn().Offered();
  // The HII database stays available from the start, so its members are reached in these scenarios
  // too.
  std::erase(names, std::string("HiiProtocol"));
  profile.boot.held_back = names;
  return profile;
}

std::vector<std::u16string> DefaultTypedTexts() {
  // Letters a to z, repeated: 30 characters end in "d", since index 29 is 3 modulo 26.
  auto repeat = [](size_t n) {
    std::u16string s;
    for (size_t i = 0; i < n; ++i) s.push_back(char16_t(u'a' + i % 26));
    return s;
  };
  // Lengths on both sides of 32 and of 256, where a text or its terminator may just fit or just
  // not fit, then a very long text and one with characters outside ASCII.
  return {u"", u"a", repeat(30), repeat(31), repeat(32), repeat(33), repeat(255), repeat(256), repeat(1000),
          u"\u00e9\u4e2d\uffff"};
}

RunReport RunInProcess(const Scenario& scenario, const FaultSet& faults) {
  RunReport report = Run(scenario, faults).Go();
  // The overlay outlives the run. Fakes left in it would show up as stored variables in the next
  // run of this process.
  gOverlay.fakes.clear();
  return report;
}

RunReport RunInProcess(const Scenario& scenario, const Fault& fault) {
  return RunInProcess(scenario, FaultSet{{fault}});
}

Strength SweepStrength() {
  // Takes precedence over the other variable. Empty and "0" count as not set.
  if (const char* v = std::getenv("SETUP_RELIABILITY_FULL"); v != nullptr && *v != '\0' && std::string(v) != "0")
    return Strength::Full;
  const char* v = std::getenv("SETUP_RELIABILITY_SWEEPS");
  if (v == nullptr || *v == '\0') return Strength::Reduced;
  for (Strength s : {Strength::Reduced, Strength::Sample, Strength::Every, Strength::Full})
    if (std::string(v) == StrengthName(s)) return s;
  // A misspelt strength stops the tests, because falling back to the reduced sweep would hide that
  // less was tried than asked for.
  throw std::runtime_error(std::string("SETUP_RELIABILITY_SWEEPS=") + v +
                           ": expected reduced, sample, every or full");
}

const char* StrengthName(Strength strength) {
  switch (strength) {
    case Strength::Reduced: return "reduced";
    case Strength::Sample: return "sample";
    case Strength::Every: return "every";
    case Strength::Full: return "full";
  }
  return "?";
}

bool FullRun() { return SweepStrength() == Strength::Full; }

unsigned Jobs() {
  // Text that is not a number reads as 0 and is raised to 1, so that RunChildren can always start
  // a child.
  if (const char* v = std::getenv("SETUP_RELIABILITY_JOBS"); v && *v) return std::max(1, std::atoi(v));
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts the processors this process may use, which can be fewer than the
  // machine has. Half of them are taken, but at least two: 8 give 4 jobs and 1 gives 2.
  const int processors = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set)
                                                                     : int(std::thread::hardware_concurrency());
  return std::max(2u, unsigned(processors) / 2);
}

void LowerPriority() {
  (void)nice(10);  // a child that cannot lower its priority runs at the one it has
}

double SampleSeconds() {
  if (const char* v = std::getenv("SETUP_RELIABILITY_SAMPLE_SECONDS"); v && *v) {
    char* end = nullptr;
    const double seconds = std::strtod(v, &end);
    // Written as "not above 0" so that NaN is refused as well. Trailing text after the number is
    // an error too.
    if (*end != '\0' || !(seconds > 0))
      throw std::runtime_error(std::string("SETUP_RELIABILITY_SAMPLE_SECONDS=") + v + ": expected seconds above 0");
    return seconds;
  }
  return 8;
}

uint64_t SampleSeed(const std::string& sweep) {
  uint64_t seed = 0;
  // Base 0 accepts decimal and, with a 0x prefix, hexadecimal.
  if (const char* v = std::getenv("SETUP_RELIABILITY_SEED"); v && *v) seed = std::strtoull(v, nullptr, 0);
  // FNV-1a: the same on every standard library.
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : sweep) h = (h ^ c) * 0x100000001b3ull;
  // Mixing in the name gives each sweep a draw of its own from one setting. The seed printed with
  // a sample is this mixed value, not the one in the environment variable.
  return h ^ seed;
}

// In a coverage build (tools/coverage.sh) the profile runtime is linked in:
// a child counts only what it runs itself and writes it before _exit, which
// skips the runtime's own writing at exit.
extern "C" void __llvm_profile_reset_counters(void) __attribute__((weak));
// Both symbols are weak, so their addresses are null when the runtime is not linked in. They must
// be tested before they are called.
extern "C" int __llvm_profile_write_file(void) __attribute__((weak));

namespace {

// Runs run(0) .. run(count - 1), each in a child process.
std::vector<RunReport> RunChildren(size_t count, const std::function<RunReport(size_t)>& run) {
  struct Child {
    pid_t pid;
    int fd;
    size_t index;
    std::string text;
  };
  // Filled by index, so the reports come back in the order of the runs although the children end
  // in any order.
  std::vector<RunReport> reports(count);
  std::vector<Child> running;
  size_t next = 0;
  std::cout.flush();
  // A fork copies output that is still buffered, and a child that flushed its copy would print it
  // a second time.
  std::fflush(nullptr);
  while (next < count || !running.empty()) {
    while (next < count && running.size() < Jobs()) {
      int fds[2];
      if (pipe(fds) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
      const pid_t pid = fork();
      if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
      if (pid == 0) {
        // The child only writes, so it gives up its copy of the reading end.
        close(fds[0]);
        LowerPriority();
        if (__llvm_profile_reset_counters) __llvm_profile_reset_counters();
        const std::string text = Serialize(run(next));
        if (__llvm_profile_write_file) (void)__llvm_profile_write_file();  // what it ran, in a coverage build
        size_t done = 0;
        // write may take only part of the text. If it fails, the child gives up and the parent
        // sees a report without its last line.
        while (done < text.size()) {
          const ssize_t n = write(fds[1], text.data() + done, text.size() - done);
          if (n <= 0) break;
          done += size_t(n);
        }
        // Leaves without static destructors or exit handlers, which belong to the parent's test
        // program.
        _exit(0);
      }
      // The parent must drop its copy of the writing end, or read would never report the end of
      // the pipe. Done before the next fork, it also keeps later children from inheriting it.
      close(fds[1]);
      running.push_back({pid, fds[0], next, {}});
      ++next;
    }
    std::vector<pollfd> polls;
    for (const Child& c : running) polls.push_back({c.fd, POLLIN, 0});
    // After an interrupted poll the revents are still 0 as initialised, so the loop below does
    // nothing and the next pass polls again.
    if (poll(polls.data(), polls.size(), -1) < 0 && errno != EINTR)
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    // Backwards, because erasing a child moves only the ones after it, which have been handled
    // already. This keeps polls[i] matched to running[i].
    for (size_t i = running.size(); i-- > 0;) {
      if (!(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Child& c = running[i];
      char buf[4096];
      const ssize_t n = read(c.fd, buf, sizeof buf);
      if (n > 0) {
        // Reading while the child still runs keeps the pipe from filling up, which would block a
        // child with a long report. What exceeds the buffer is read in the next pass.
        c.text.append(buf, size_t(n));
        continue;
      }
      close(c.fd);
      int status = 0;
      // The pipe has reached its end, so the child is finishing. Waiting for it gives its status,
      // frees the process entry and adds its time to what ChildSeconds reads.
      waitpid(c.pid, &status, 0);
      RunReport r = Deserialize(c.text);
      if (WIFSIGNALED(status)) {
        // The way the process ended outweighs its text: a child that dies after sending a full
        // report still does not count as finished.
        r.finished = false;
        r.ending = "killed by signal " + std::to_string(WTERMSIG(status));
      } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        r.finished = false;
        r.ending = "exited with status " + std::to_string(WEXITSTATUS(status)) + " (a sanitizer report?)";
      } else if (!r.finished) {
        r.ending = "ended without a report";
      }
      reports[c.index] = std::move(r);
      running.erase(running.begin() + std::ptrdiff_t(i));
    }
  }
  return reports;
}

}  // namespace

std::vector<RunReport> RunIsolated(const Scenario& scenario, const std::vector<Fault>& faults) {
  return RunChildren(faults.size(), [&](size_t i) { return RunInProcess(scenario, faults[i]); });
}

std::vector<RunReport> RunIsolated(const Scenario& scenario, const std::vector<FaultSet>& runs) {
  return RunChildren(runs.size(), [&](size_t i) { return RunInProcess(scenario, runs[i]); });
}

std::vector<RunReport> RunIsolated(const std::vector<Scenario>& scenarios) {
  return RunChildren(scenarios.size(), [&](size_t i) { return RunInProcess(scenarios[i]); });
}

std::vector<uint64_t> SweepPoints(uint64_t n, uint64_t budget) {
  std::vector<uint64_t> out;
  if (n <= budget) {
    // Points count from 1, as the nth of a fault does.
    for (uint64_t k = 1; k <= n; ++k) out.push_back(k);
    return out;
  }
  // A third at each end, a third spread between.
  const uint64_t edge = std::max<uint64_t>(1, budget / 3);
  std::set<uint64_t> points;
  for (uint64_t k = 1; k <= edge; ++k) points.insert(k);
  for (uint64_t k = n - edge + 1; k <= n; ++k) points.insert(k);
  // For n = 100 and a budget of 9, the edge is 3: points 1 to 3 and 98 to 100, and three between
  // at 3 + i * 94 / 4, which are 26, 50 and 73. The set removes duplicates.
  const uint64_t middle = budget - 2 * edge;
  for (uint64_t i = 1; i <= middle; ++i) points.insert(edge + i * (n - 2 * edge) / (middle + 1));
  return {points.begin(), points.end()};
}

double ChildSeconds() {
  rusage usage{};
  // Covers only children that have ended and been waited for, and it adds up over the life of the
  // process. RunCost therefore takes a difference.
  getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double RunCost(const std::vector<Scenario>& scenarios) {
  const double before = ChildSeconds();
  (void)RunIsolated(scenarios);  // only the cost counts here; the sweep judges
  // Processor time and not elapsed time, averaged over the scenarios. The maximum avoids a
  // division by zero for an empty list.
  return (ChildSeconds() - before) / double(std::max<size_t>(1, scenarios.size()));
}

namespace {

// Runs a sampled sweep tries: what the budget holds, at least `floor`.
uint64_t SampledRuns(double run_seconds, uint64_t floor) {
  // With 8 seconds and 0.02 seconds a run, 400 runs fit. The lower bound on the cost avoids
  // dividing by a measured 0.
  const double fit = SampleSeconds() / std::max(run_seconds, 1e-6);
  // Capped before the conversion, because converting a double too large for the integer type is
  // undefined. The floor wins over the budget.
  return std::max<uint64_t>(floor, fit >= 1e12 ? uint64_t(1e12) : uint64_t(fit));
}

}  // namespace

std::vector<std::vector<uint64_t>> ChoosePoints(const std::string& sweep, const std::vector<uint64_t>& groups,
                                                uint64_t reduced_per_group, const std::function<double()>& run_cost) {
  // One list per group in the order of the groups, each ascending. An empty group gets an empty
  // list.
  std::vector<std::vector<uint64_t>> out(groups.size());
  const Strength strength = SweepStrength();
  if (strength != Strength::Sample) {
    for (size_t g = 0; g < groups.size(); ++g)
      out[g] = strength == Strength::Reduced ? SweepPoints(groups[g], reduced_per_group)
                                             : SweepPoints(groups[g], groups[g]);
    return out;
  }
  uint64_t total = 0, nonempty = 0;
  for (uint64_t n : groups) {
    total += n;
    nonempty += n > 0;
  }
  // Measured only for a sample, since it costs real runs. That is why the callers pass a function
  // and not a number.
  const double run_seconds = run_cost();
  // Never below the number of groups that have points, so each of them can get its one point.
  const uint64_t runs = std::min(total, SampledRuns(run_seconds, nonempty));
  const uint64_t seed = SampleSeed(sweep);
  std::mt19937_64 random(seed);
  std::vector<std::set<uint64_t>> chosen(groups.size());
  // One point of every group ...
  for (size_t g = 0; g < groups.size(); ++g)
    if (groups[g] > 0) chosen[g].insert(1 + random() % groups[g]);
  // ... then the rest drawn from all the points not chosen yet (a partial
  // shuffle, so that a sample of nearly all points costs no more than one
  // of a few).
  std::vector<std::pair<size_t, uint64_t>> rest;
  for (size_t g = 0; g < groups.size(); ++g)
    for (uint64_t k = 1; k <= groups[g]; ++k)
      if (!chosen[g].count(k)) rest.push_back({g, k});
  // One run per nonempty group is already spent: with 10 runs and 3 such groups, 7 more are drawn.
  for (uint64_t i = 0; i + nonempty < runs && i < rest.size(); ++i) {
    // Swaps a random one of the remaining points to place i. Points before i are settled, so none
    // is drawn twice.
    std::swap(rest[i], rest[i + random() % (rest.size() - i)]);
    chosen[rest[i].first].insert(rest[i].second);
  }
  for (size_t g = 0; g < groups.size(); ++g) out[g].assign(chosen[g].begin(), chosen[g].end());
  char line[256];
  std::snprintf(line, sizeof line,
                ": %llu of %llu failure points in %llu groups, seed 0x%016llx, %.3f s a run in %.1f s",
                static_cast<unsigned long long>(runs), static_cast<unsigned long long>(total),
                static_cast<unsigned long long>(nonempty), static_cast<unsigned long long>(seed), run_seconds,
                SampleSeconds());
  std::cout << "reliability: sample, " << sweep << line << std::endl;
  return out;
}

uint64_t ChooseCount(const std::string& sweep, uint64_t available, const DrawCounts& counts,
                     const std::function<double()>& run_cost) {
  uint64_t count = 0;
  switch (SweepStrength()) {
    case Strength::Reduced: count = counts.reduced; break;
    case Strength::Every: count = counts.every; break;
    case Strength::Full: count = counts.full; break;
    case Strength::Sample: {
      const double run_seconds = run_cost();
      count = SampledRuns(run_seconds, 1);
      char line[128];
      std::snprintf(line, sizeof line, ": %llu runs, seed 0x%016llx, %.3f s a run in %.1f s",
                    static_cast<unsigned long long>(std::min(count, available)),
                    static_cast<unsigned long long>(SampleSeed(sweep)), run_seconds, SampleSeconds());
      std::cout << "reliability: sample, " << sweep << line << std::endl;
      break;
    }
  }
  // Never more than there are. The pair test draws until it has this many different pairs and
  // would not end if it were asked for more than exist.
  return std::min(count, available);
}

std::vector<SweepFigures> Sweep(const Scenario& scenario, const std::vector<SweepGroup>& groups) {
  std::vector<FaultSet> runs;
  // The runs of all groups go into one list, so children stay busy across group borders instead of
  // waiting for the last run of each group.
  for (const SweepGroup& g : groups) runs.insert(runs.end(), g.runs.begin(), g.runs.end());
  const std::vector<RunReport> reports = RunIsolated(scenario, runs);
  std::vector<SweepFigures> out;
  size_t next = 0;
  for (const SweepGroup& g : groups) {
    SweepFigures& figures = out.emplace_back();
    figures.name = g.name;
    figures.points = g.points;
    for (const FaultSet& run : g.runs) {
      // The reports are in the order in which the runs were appended, so one running index assigns
      // them to their groups.
      const RunReport& report = reports[next++];
      ++figures.tried;
      if (report.Held()) {
        ++figures.held;
      } else {
        figures.failures.push_back(run.Text() + ":\n" + report.Summary());
      }
    }
  }
  return out;
}

SweepFigures Sweep(const std::string& name, const Scenario& scenario, uint64_t points,
                   const std::vector<FaultSet>& runs) {
  return Sweep(scenario, {SweepGroup{name, points, runs}}).front();
}

SweepFigures Sweep(const std::string& name, const Scenario& scenario, Fault::Kind kind, EFI_STATUS status,
                   uint64_t points, const std::vector<uint64_t>& which) {
  std::vector<FaultSet> runs;
  // One fault per run. The member name stays empty, so this form suits allocation and variable
  // faults but not those of a named service.
  for (uint64_t k : which) runs.push_back({{Fault{kind, k, status, {}}}});
  return Sweep(name, scenario, points, runs);
}

std::string FirstFailures(const SweepFigures& figures, size_t limit) {
  std::string out;
  for (size_t i = 0; i < figures.failures.size() && i < limit; ++i) out += figures.failures[i] + "\n";
  // With a limit of 5 and 8 failures, five are printed and the last line says "and 3 more".
  if (figures.failures.size() > limit)
    out += "... and " + std::to_string(figures.failures.size() - limit) + " more runs that did not hold\n";
  return out;
}

void PrintFigures(const SweepFigures& f) {
  std::cout << "reliability: " << f.name << ": " << f.points << " failure points, " << f.tried << " tried, "
            << f.held << " held" << std::endl;
}

std::vector<uint8_t> CreatedRecord(const sim::Profile& profile) {
  Scenario s;
  s.name = "clean first start";
  s.profile = profile;
  // Run in this process, because a report from a child carries no record bytes. No reference is
  // set, so the run checks only the size of the created record, and no typed texts are set, so the
  // key loop leaves typed questions out.
  const RunReport r = RunInProcess(s);
  if (!r.Held() || !r.setup) throw std::runtime_error("a clean first start does not hold:\n" + r.Summary());
  return *r.setup;
}

Scenario FirstStart(sim::Profile profile) {
  Scenario s;
  s.name = "first start";
  // Costs one full clean run and needs the profile, so it comes before the profile is moved away.
  s.created_reference = CreatedRecord(profile);
  s.profile = std::move(profile);
  s.typed_texts = DefaultTypedTexts();
  return s;
}

Scenario NormalStart(sim::Profile profile) {
  Scenario s;
  s.name = "normal start";
  s.profile = std::move(profile);
  // The earlier boot creates the record, so the run under test starts with one and its changes are
  // judged against it. No created reference is needed.
  s.prior_boot = true;
  s.typed_texts = DefaultTypedTexts();
  return s;
}

}  // namespace reliability
