// Protocol database, protocol notification, events, groups and TPL, reached
// through the boot-service table as the driver reaches them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/guids.h"
#include "sim_test_support.h"

namespace {

using simtest::kGuidA;
using simtest::kGuidB;
using simtest::kGuidC;

// These tests call the simulated firmware's services and then check both the returned status and
// what the simulator recorded: its handles, event log, faults and unexpected calls. In the
// notification tests, Watch ties an event to a GUID, a later install signals that event, and
// WatchNotify records the run and collects the new instances through the registration key.
// GroupNotify does the same for event groups but records only the level. The firmware holds raw
// pointers to the Watcher and GroupMember objects as notify contexts, so these must stay in place
// for as long as their events can be signalled.
class Protocols : public simtest::FirmwareTest {};

TEST_F(Protocols, InstallCreatesOrExtendsHandles) {
  int ia = 1, ib = 2;
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&h, &kGuidA, EFI_NATIVE_INTERFACE, &ia), EFI_SUCCESS);
  ASSERT_NE(h, nullptr);
  // Passing a handle that already exists asks for the protocol to be added to it, while a null
  // handle asks for a new one. The copy keeps h as a reference, so the check below would show if
  // the service replaced the handle.
  EFI_HANDLE same = h;
  ASSERT_EQ(bs->InstallProtocolInterface(&same, &kGuidB, EFI_NATIVE_INTERFACE, &ib), EFI_SUCCESS);
  EXPECT_EQ(same, h);
  EXPECT_EQ(bs->InstallProtocolInterface(&same, &kGuidB, EFI_NATIVE_INTERFACE, &ib),
            EFI_INVALID_PARAMETER)
      << "a GUID once per handle";
  // The address of a local is non-null but was never issued by the protocol database, so a refusal
  // shows that handles are looked up and not merely tested for null.
  int not_a_handle;
  EFI_HANDLE bogus = &not_a_handle;
  EXPECT_EQ(bs->InstallProtocolInterface(&bogus, &kGuidC, EFI_NATIVE_INTERFACE, &ia),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->InstallProtocolInterface(nullptr, &kGuidC, EFI_NATIVE_INTERFACE, &ia),
            EFI_INVALID_PARAMETER);

  void* found = nullptr;
  EXPECT_EQ(bs->HandleProtocol(h, &kGuidB, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &ib);
  // A valid handle without the protocol gives EFI_UNSUPPORTED. The next call asks a bogus handle
  // for a GUID that is installed elsewhere and gets EFI_INVALID_PARAMETER, so the handle itself
  // decides that status.
  EXPECT_EQ(bs->HandleProtocol(h, &kGuidC, &found), EFI_UNSUPPORTED);
  EXPECT_EQ(bs->HandleProtocol(bogus, &kGuidA, &found), EFI_INVALID_PARAMETER);

  int second = 3;
  EFI_HANDLE h2 = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&h2, &kGuidA, EFI_NATIVE_INTERFACE, &second), EFI_SUCCESS);
  EXPECT_NE(h2, h);
  EXPECT_EQ(bs->LocateProtocol(&kGuidA, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &ia) << "the first installed instance";
  EXPECT_EQ(bs->LocateProtocol(&kGuidC, nullptr, &found), EFI_NOT_FOUND);
  // found still held &ia from the successful lookup, so null here proves that a failed lookup
  // clears the output.
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(bs->LocateProtocol(&kGuidA, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(Protocols, InstallMultipleIsVariadicAndAllOrNothing) {
  EFI_HANDLE marker = nullptr;
  // The arguments after the handle are GUID and interface pairs ended by a null GUID. The first
  // nullptr is therefore the marker's interface and the second one ends the list.
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&marker, &kSetupReadyMarkerGuid, nullptr, nullptr),
            EFI_SUCCESS);
  ASSERT_NE(marker, nullptr);
  // Starts at a value no lookup would return, so the null expected below must have been written by
  // the call.
  void* found = reinterpret_cast<void*>(1);
  EXPECT_EQ(bs->LocateProtocol(&kSetupReadyMarkerGuid, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(found, nullptr) << "a marker has no interface";

  int ia = 1, ib = 2;
  EFI_HANDLE pair = nullptr;
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&pair, &kGuidA, &ia, &kGuidB, &ib, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(boot.protocols().ProtocolsOn(pair).size(), 2u);

  // The second pair repeats the first GUID: nothing stays, no handle is made.
  const size_t handles = boot.protocols().Handles().size();
  // The first kGuidC pair is valid on its own; the second fails because a handle carries a GUID
  // once. Undoing the first must also remove the handle made for it, which is why the handle
  // variable, handle count, lookup and log are all checked.
  EFI_HANDLE failed = nullptr;
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&failed, &kGuidC, &ia, &kGuidC, &ib, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(failed, nullptr);
  EXPECT_EQ(boot.protocols().Handles().size(), handles);
  EXPECT_EQ(bs->LocateProtocol(&kGuidC, nullptr, &found), EFI_NOT_FOUND);
  EXPECT_FALSE(boot.log().FindInstall(kGuidC)) << "undone installations are not logged as done";
}

TEST_F(Protocols, LocateHandleBufferByProtocol) {
  int i1, i2;
  EFI_HANDLE h1 = nullptr, h2 = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&h1, &kGuidA, EFI_NATIVE_INTERFACE, &i1), EFI_SUCCESS);
  ASSERT_EQ(bs->InstallProtocolInterface(&h2, &kGuidA, EFI_NATIVE_INTERFACE, &i2), EFI_SUCCESS);
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &kGuidA, nullptr, &count, &handles), EFI_SUCCESS);
  ASSERT_EQ(count, 2u);
  // Handles come back in the order they were installed, not merely as a set.
  EXPECT_EQ(handles[0], h1);
  EXPECT_EQ(handles[1], h2);
  // The service allocates the array from pool and the caller owns it, so it has to be released
  // with FreePool.
  EXPECT_EQ(bs->FreePool(handles), EFI_SUCCESS);
  // Both outputs are stale here: count is 7 and handles still points at the freed array. The zero
  // and null expected below prove that the failing call resets them.
  count = 7;
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &kGuidB, nullptr, &count, &handles), EFI_NOT_FOUND);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(handles, nullptr);
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, nullptr, nullptr, &count, &handles),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &kGuidA, nullptr, nullptr, &handles),
            EFI_INVALID_PARAMETER);
}

// --- Protocol notification -----------------------------------------------------

// What a notify function saw: the TPL it ran at and the instances it found
// through its registration key.
struct Watcher {
  EFI_BOOT_SERVICES* bs = nullptr;
  const char* label = "";
  // Filled in by RegisterProtocolNotify. LocateProtocol takes it in place of a GUID to return
  // instances this watcher has not seen yet.
  VOID* registration = nullptr;
  EFI_EVENT event = nullptr;
  // Gets one entry per run, so its size also counts how often the function ran.
  std::vector<EFI_TPL> tpls;
  std::vector<void*> found;
  // Optional log that several watchers may share, which puts their runs in one sequence; null
  // means no logging.
  std::vector<std::string>* order = nullptr;
  // Run inside the notify function, before the instances are collected.
  std::function<void()> inside;
};

// Boot services offer no call that reads the TPL, but RaiseTPL returns the previous one. Raising
// to the highest level is valid from any level, and restoring at once leaves the caller where it
// was.
EFI_TPL CurrentTpl(EFI_BOOT_SERVICES* bs) {
  const EFI_TPL tpl = bs->RaiseTPL(TPL_HIGH_LEVEL);
  bs->RestoreTPL(tpl);
  return tpl;
}

VOID EFIAPI WatchNotify(EFI_EVENT, VOID* context) {
  auto* w = static_cast<Watcher*>(context);
  w->tpls.push_back(CurrentTpl(w->bs));
  // The "+" goes in before inside runs and the "-" after the instances are collected. A function
  // that interrupts this one therefore appears between the two marks.
  if (w->order) w->order->push_back(std::string(w->label) + "+");
  if (w->inside) w->inside();
  // With a registration key, each successful LocateProtocol moves on to the next unseen instance,
  // so the loop ends at the first error. Draining everything matters because several installs may
  // share one run.
  for (;;) {
    void* i = nullptr;
    if (IsError(w->bs->LocateProtocol(nullptr, w->registration, &i))) break;
    w->found.push_back(i);
  }
  if (w->order) w->order->push_back(std::string(w->label) + "-");
}

// Returns void because the ASSERT macros leave the function with a plain return. The event has to
// exist before it can be registered, and w must not be moved afterwards, since its address is the
// notify context.
void Watch(EFI_BOOT_SERVICES* bs, Watcher& w, const EFI_GUID& guid, EFI_TPL tpl) {
  w.bs = bs;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, tpl, WatchNotify, &w, &w.event), EFI_SUCCESS);
  ASSERT_EQ(bs->RegisterProtocolNotify(&guid, w.event, &w.registration), EFI_SUCCESS);
}

TEST_F(Protocols, NotifyRunsAtItsTplForEachLaterInstall) {
  int before = 0, first = 1, second = 2;
  // Installed before the watcher registers, so it must be missing from w.found later on.
  ASSERT_EQ(boot.InstallProtocol(kGuidA, &before), EFI_SUCCESS);
  Watcher w;
  Watch(bs, w, kGuidA, TPL_CALLBACK);
  EXPECT_TRUE(w.tpls.empty()) << "registering does not signal";

  ASSERT_EQ(boot.InstallProtocol(kGuidA, &first), EFI_SUCCESS);
  EXPECT_EQ(w.tpls, std::vector<EFI_TPL>{TPL_CALLBACK});
  EXPECT_EQ(w.found, std::vector<void*>{&first}) << "only instances installed after registering";

  ASSERT_EQ(boot.InstallProtocol(kGuidB, &second), EFI_SUCCESS);
  EXPECT_EQ(w.tpls.size(), 1u) << "another GUID does not signal";
  ASSERT_EQ(boot.InstallProtocol(kGuidA, &second), EFI_SUCCESS);
  EXPECT_EQ(w.tpls, (std::vector<EFI_TPL>{TPL_CALLBACK, TPL_CALLBACK}));
  // The list grows over both runs: the first added &first and the second only &second, so an
  // instance already returned through the key is not returned again.
  EXPECT_EQ(w.found, (std::vector<void*>{&first, &second}));
  // After the notify functions have run, the level is back where the installing code had it.
  EXPECT_EQ(boot.events().CurrentTpl(), TPL_APPLICATION);

  const auto runs = boot.log().OfKind(sim::EventKind::NotifyRun);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].tpl, TPL_CALLBACK);
  EXPECT_EQ(runs[0].pointer, w.event);
}

TEST_F(Protocols, InstallsAtARaisedTplNotifyOnceOnRestore) {
  Watcher w;
  Watch(bs, w, kGuidA, TPL_CALLBACK);
  int one = 1, two = 2;
  // TPL_NOTIFY is above the event's TPL_CALLBACK, so both installs can signal the event but not
  // run its function.
  const EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  EXPECT_EQ(old, TPL_APPLICATION);
  ASSERT_EQ(boot.InstallProtocol(kGuidA, &one), EFI_SUCCESS);
  ASSERT_EQ(boot.InstallProtocol(kGuidA, &two), EFI_SUCCESS);
  EXPECT_TRUE(w.tpls.empty()) << "held back while the TPL is above the event's";
  // Lowering the TPL is what lets the waiting function run, before RestoreTPL returns. Its single
  // run finds both instances because WatchNotify loops until none is left.
  bs->RestoreTPL(old);
  EXPECT_EQ(w.tpls.size(), 1u) << "a queued event is not queued twice";
  EXPECT_EQ(w.found, (std::vector<void*>{&one, &two}));
}

TEST_F(Protocols, HigherLevelsRunFirstAndNestInsideLowerOnes) {
  std::vector<std::string> order;
  Watcher low, high, other;
  low.label = "low";
  high.label = "high";
  other.label = "other";
  low.order = high.order = other.order = &order;
  Watch(bs, low, kGuidA, TPL_CALLBACK);
  Watch(bs, high, kGuidA, TPL_NOTIFY);
  Watch(bs, other, kGuidB, TPL_CALLBACK);
  Watcher nested;
  nested.label = "nested";
  nested.order = &order;
  Watch(bs, nested, kGuidC, TPL_NOTIFY);
  // The low-level function installs B (same level: waits) and C (higher: runs at once).
  static int b = 0, c = 0;
  // Runs inside low's notify function at TPL_CALLBACK. Everything is captured by reference, so the
  // lambda is only valid while this test's locals exist.
  low.inside = [&] {
    EFI_HANDLE h = nullptr;
    bs->InstallProtocolInterface(&h, &kGuidB, EFI_NATIVE_INTERFACE, &b);
    // Cleared so that C gets a handle of its own; otherwise it would be added to the handle just
    // made for B.
    h = nullptr;
    bs->InstallProtocolInterface(&h, &kGuidC, EFI_NATIVE_INTERFACE, &c);
  };
  int a = 0;
  ASSERT_EQ(boot.InstallProtocol(kGuidA, &a), EFI_SUCCESS);
  // Installing A signals low and high, and high runs first although it registered second. Inside
  // low, the install of C lets nested interrupt at TPL_NOTIFY, before "low-". The install of B
  // came earlier, but other shares low's level and waits until low has returned.
  EXPECT_EQ(order, (std::vector<std::string>{"high+", "high-", "low+", "nested+", "nested-",
                                              "low-", "other+", "other-"}));
  EXPECT_EQ(nested.tpls, std::vector<EFI_TPL>{TPL_NOTIFY});
  EXPECT_EQ(other.tpls, std::vector<EFI_TPL>{TPL_CALLBACK});
}

TEST_F(Protocols, RegistrationArgumentErrors) {
  VOID* reg = nullptr;
  int not_an_event;
  EXPECT_EQ(bs->RegisterProtocolNotify(&kGuidA, &not_an_event, &reg), EFI_INVALID_PARAMETER);
  void* found = nullptr;
  // With a key given, the key decides: kGuidA would not rescue the call. Only this call adds a
  // fault; the bogus event passed to RegisterProtocolNotify above is refused without one, so the
  // count below is 1.
  EXPECT_EQ(bs->LocateProtocol(&kGuidA, &not_an_event, &found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(boot.Faults().size(), 1u) << "a bogus registration key is reported";
}

// --- Events, groups and TPL ----------------------------------------------------

struct GroupMember {
  // Needed by the notify function, which receives nothing but the event and this context.
  EFI_BOOT_SERVICES* bs = nullptr;
  std::vector<EFI_TPL> runs;
};

VOID EFIAPI GroupNotify(EFI_EVENT, VOID* context) {
  auto* m = static_cast<GroupMember*>(context);
  m->runs.push_back(CurrentTpl(m->bs));
}

class Events : public simtest::FirmwareTest {};

TEST_F(Events, GroupSignalRunsEveryMemberAtItsTpl) {
  // The outsider joins a group under another GUID, to show that a signal stays within its group.
  GroupMember a{bs, {}}, b{bs, {}}, outsider{bs, {}};
  EFI_EVENT ea, eb, eo;
  ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, GroupNotify, &a, &kGuidA, &ea),
            EFI_SUCCESS);
  ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, GroupNotify, &b, &kGuidA, &eb),
            EFI_SUCCESS);
  ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, GroupNotify, &outsider, &kGuidB, &eo),
            EFI_SUCCESS);
  // The return value is the number of members signalled: a and b, at different levels, but not
  // outsider.
  EXPECT_EQ(boot.SignalEventGroup(kGuidA), 2u);
  EXPECT_EQ(a.runs, std::vector<EFI_TPL>{TPL_NOTIFY});
  EXPECT_EQ(b.runs, std::vector<EFI_TPL>{TPL_CALLBACK});
  EXPECT_TRUE(outsider.runs.empty());
  ASSERT_TRUE(boot.log().FindGroupSignal(kGuidA));

  // SignalEvent on one member signals the whole group, again later in the boot.
  ASSERT_EQ(bs->SignalEvent(eb), EFI_SUCCESS);
  // Only b's event was signalled, yet both counts go from 1 to 2.
  EXPECT_EQ(a.runs.size(), 2u);
  EXPECT_EQ(b.runs.size(), 2u);
  EXPECT_EQ(boot.SignalEventGroup(kGuidC), 0u) << "a group without members";
}

TEST_F(Events, CreateEventArguments) {
  GroupMember m{bs, {}};
  EFI_EVENT e;
  EXPECT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, GroupNotify, &m, nullptr),
            EFI_INVALID_PARAMETER);
  // A signal-notify event without a function is refused. The two calls after it show that the
  // notify level must lie strictly between TPL_APPLICATION and TPL_HIGH_LEVEL, as both ends are
  // rejected.
  EXPECT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, &m, &e), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_APPLICATION, GroupNotify, &m, &e),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, GroupNotify, &m, &e),
            EFI_INVALID_PARAMETER);
  // An event type the simulator does not offer is recorded as an unexpected call. The argument
  // errors above are not, so the list holds exactly one entry.
  EXPECT_EQ(bs->CreateEvent(0x80000000u, TPL_CALLBACK, nullptr, nullptr, &e), EFI_UNSUPPORTED);
  EXPECT_EQ(boot.UnexpectedCalls().size(), 1u);
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, GroupNotify, &m, &e), EFI_SUCCESS);
  ASSERT_EQ(bs->SignalEvent(e), EFI_SUCCESS);
  EXPECT_EQ(m.runs, std::vector<EFI_TPL>{TPL_CALLBACK});
  int not_an_event;
  EXPECT_EQ(bs->SignalEvent(&not_an_event), EFI_INVALID_PARAMETER);
}

TEST_F(Events, TplChangesAreTrackedAndBadOnesReported) {
  EXPECT_EQ(bs->RaiseTPL(TPL_CALLBACK), TPL_APPLICATION);
  EXPECT_EQ(bs->RaiseTPL(TPL_NOTIFY), TPL_CALLBACK);
  EXPECT_EQ(boot.events().CurrentTpl(), TPL_NOTIFY);
  bs->RestoreTPL(TPL_CALLBACK);
  bs->RestoreTPL(TPL_APPLICATION);
  EXPECT_TRUE(boot.Faults().empty());
  // Two raises and two restores make four entries, and properly nested changes leave no fault.
  EXPECT_EQ(boot.events().TplChanges().size(), 4u);
  bs->RaiseTPL(TPL_CALLBACK);
  bs->RaiseTPL(TPL_APPLICATION);  // lowering through RaiseTPL
  bs->RestoreTPL(TPL_NOTIFY);     // raising through RestoreTPL
  // One fault comes from each wrong direction: TPL_CALLBACK down to TPL_APPLICATION through
  // RaiseTPL, then up to TPL_NOTIFY through RestoreTPL. The first RaiseTPL is valid and adds none.
  EXPECT_EQ(boot.Faults().size(), 2u);
}

// --- Other services ---------------------------------------------------------

class Services : public simtest::FirmwareTest {};

TEST_F(Services, UnusedSlotsAreUnexpectedCalls) {
  EFI_HANDLE image = nullptr;
  EXPECT_EQ(bs->LoadImage(0, nullptr, nullptr, nullptr, 0, &image), EFI_UNSUPPORTED);
  EXPECT_EQ(bs->CloseEvent(nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(nullptr, &kGuidA, nullptr, nullptr),
            EFI_UNSUPPORTED);
  EXPECT_EQ(rs->GetTime(nullptr, nullptr), EFI_UNSUPPORTED);
  // The names appear in call order, and the runtime service GetTime lands in the same list as the
  // boot services.
  EXPECT_EQ(boot.UnexpectedCalls(),
            (std::vector<std::string>{"LoadImage", "CloseEvent",
                                      "UninstallMultipleProtocolInterfaces", "GetTime"}));
}

TEST_F(Services, CopyMemHandlesOverlapAndSetMemFills) {
  uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Source and destination overlap by five bytes. A plain ascending byte copy would overwrite each
  // source byte before reading it and spread the 1 through the buffer. The final 8 lies outside
  // the six copied bytes and must survive.
  bs->CopyMem(buf + 1, buf, 6);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8), (std::vector<uint8_t>{1, 1, 2, 3, 4, 5, 6, 8}));
  // SetMem takes the size before the value, the reverse of memset. Three bytes become 0, and the
  // fourth keeps the 3 left by the copy.
  bs->SetMem(buf, 3, 0);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), (std::vector<uint8_t>{0, 0, 0, 3}));
}

TEST_F(Services, GetMemoryMapSizeQueryThenRead) {
  const auto& regions = boot.profile().memory_map.regions;
  UINTN size = 0, key = 0, descriptor_size = 0;
  UINT32 version = 0;
  // A zero size with no buffer is the usual way to ask for the space needed; the call reports it
  // in size.
  EXPECT_EQ(bs->GetMemoryMap(&size, nullptr, &key, &descriptor_size, &version),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(descriptor_size, 48u);
  EXPECT_EQ(version, 1u);
  ASSERT_EQ(size, regions.size() * 48);
  // One byte too small, and filled with 0xCC so that any partial write would show.
  std::vector<uint8_t> map(size - 1, 0xCC);
  // A separate variable, because the call may update it while size has to keep the exact
  // requirement.
  UINTN short_size = map.size();
  EXPECT_EQ(bs->GetMemoryMap(&short_size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(map.data()),
                             &key, &descriptor_size, &version),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(map[0], 0xCC) << "nothing written into a short buffer";
  map.assign(size, 0xCC);
  // The size is now sufficient, so the missing buffer is the error, unlike the size query at the
  // start.
  EXPECT_EQ(bs->GetMemoryMap(&size, nullptr, &key, &descriptor_size, &version),
            EFI_INVALID_PARAMETER);
  ASSERT_EQ(bs->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(map.data()), &key,
                             &descriptor_size, &version),
            EFI_SUCCESS);
  for (size_t i = 0; i < regions.size(); ++i) {
    // Entries are 48 bytes apart although the structure takes up only 40, so the walk must step by
    // descriptor_size. Entry 1 starts at byte 48; indexing an EFI_MEMORY_DESCRIPTOR array would
    // look at byte 40.
    const auto* d = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR*>(map.data() + i * descriptor_size);
    EXPECT_EQ(d->Type, regions[i].type);
    EXPECT_EQ(d->PhysicalStart, regions[i].start);
    EXPECT_EQ(d->NumberOfPages, regions[i].pages);
    EXPECT_EQ(d->Attribute, regions[i].attribute);
    // Offset 40 is the first byte past the structure's fields. It held 0xCC before the call, so
    // zero means the firmware wrote the padding too.
    EXPECT_EQ(map[i * descriptor_size + 40], 0) << "descriptor tails are cleared";
  }
  EXPECT_EQ(bs->GetMemoryMap(nullptr, nullptr, &key, &descriptor_size, &version),
            EFI_INVALID_PARAMETER);
}

}  // namespace
