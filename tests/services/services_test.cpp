// The service layer's helpers over a small firmware of this program's own:
// what each passes to the boot and runtime services and what it makes of
// their answers; also the few other helpers that need a firmware no other
// test gives them (the core's HII pointer while unset, the status-code
// pointer before it is found, the memory page's empty map). The layer keeps the first system table it is given for
// the whole process, so the tables here are static and every test resets
// what they record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "services/core_hii.h"
#include "services/guid_text.h"
#include "services/guids.h"
#include "services/host_cpu.h"
#include "services/cpu.h"
#include "services/services.h"
#include "setup/setup_data.h"
#include "format/debug_record.h"
#include "forms/string_tokens.h"
#include "pages/memory_page.h"
#include "sim/pool.h"
#include "sim/variables.h"

namespace {

constexpr EFI_GUID kSomeGuid = GuidFromText("5B1B31A1-9562-11D2-8E3F-00A0C969723B");
constexpr EFI_GUID kOtherGuid = GuidFromText("8BE4DF61-93CA-11D2-AA0D-00E098032B8C");

// One entry for a CreateEvent or CreateEventEx call, pushed before the answer is chosen, so a
// creation that fails is recorded too. An empty group means the event came through CreateEvent.
struct EventCall {
  UINT32 type = 0;
  EFI_TPL tpl = 0;
  EFI_EVENT_NOTIFY function = nullptr;
  VOID* context = nullptr;
  std::optional<EFI_GUID> group;  // CreateEventEx only
};

// What the services record and how they answer; new for every test.
struct Firmware {
  sim::Pool pool;
  sim::VariableStore variables{""};
  std::vector<EventCall> events;
  // Read by CreateEvent only; CreateEventEx succeeds whatever this says.
  EFI_STATUS create_event_status = EFI_SUCCESS;
  std::vector<std::pair<EFI_GUID, EFI_EVENT>> notifies;
  EFI_STATUS notify_status = EFI_SUCCESS;
  std::vector<EFI_MEMORY_DESCRIPTOR> memory_map;
  // Also the fake's only memory of earlier calls: while this is empty, the next GetMemoryMap call
  // counts as the first. A test that reads the map again has to clear it if first_map_status is to
  // apply or the calls are to be counted afresh.
  std::vector<UINTN> map_sizes_given;  // *MemoryMapSize at each GetMemoryMap call
  // Given to every call after the first, not just the second, and only once the buffer offered is
  // large enough.
  EFI_STATUS second_map_status = EFI_SUCCESS;
  EFI_STATUS first_map_status = EFI_SUCCESS;  // instead of the size query's own answer, if an error
  UINTN overstated_map_size = 0;              // the size a read reports, if not 0
  int get_variable_calls = 0;
  // LocateProtocol: the interfaces by GUID (null ones too), and the calls.
  std::vector<std::pair<EFI_GUID, VOID*>> protocols;
  int locate_calls = 0;
  std::vector<std::pair<EFI_LOCATE_SEARCH_TYPE, EFI_GUID>> handle_searches;
};
// The fakes have no context argument, so they find the running test's state through this pointer.
// It is null outside a ServicesTest, and every boot and runtime service here but SetMem
// dereferences it unchecked, so a plain TEST must not reach one of them.
Firmware* gFw = nullptr;
char gEventStorage;
char gRegistrationStorage;

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer) {
  return gFw->pool.Allocate(Type, Size, Buffer);
}
EFI_STATUS EFIAPI FreePool(VOID* Buffer) { return gFw->pool.Free(Buffer); }
VOID EFIAPI SetMem(VOID* Buffer, UINTN Size, UINT8 Value) { std::memset(Buffer, Value, Size); }

EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Function, VOID* Context,
                              EFI_EVENT* Event) {
  gFw->events.push_back({Type, Tpl, Function, Context, std::nullopt});
  if (IsError(gFw->create_event_status)) return gFw->create_event_status;
  *Event = &gEventStorage;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI CreateEventEx(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Function, const VOID* Context,
                                const EFI_GUID* Group, EFI_EVENT* Event) {
  gFw->events.push_back({Type, Tpl, Function, const_cast<VOID*>(Context), *Group});
  *Event = &gEventStorage;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID* Protocol, EFI_EVENT Event, VOID** Registration) {
  gFw->notifies.push_back({*Protocol, Event});
  *Registration = &gRegistrationStorage;
  return gFw->notify_status;
}
// Answers in the firmware's two steps. For one descriptor, a query with *Size 0 is below needed,
// so *Size becomes one descriptor's size and the answer is EFI_BUFFER_TOO_SMALL; the next call
// with at least that much gets the copy. For an empty map needed is 0, so even the size query
// succeeds.
EFI_STATUS EFIAPI GetMemoryMap(UINTN* Size, EFI_MEMORY_DESCRIPTOR* Map, UINTN* Key, UINTN* DescriptorSize,
                               UINT32* Version) {
  // Taken before the push below, which would make the first call look like a later one.
  const bool second = !gFw->map_sizes_given.empty();
  gFw->map_sizes_given.push_back(*Size);
  if (!second && IsError(gFw->first_map_status)) return gFw->first_map_status;
  const UINTN needed = gFw->memory_map.size() * sizeof(EFI_MEMORY_DESCRIPTOR);
  *DescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR);
  *Key = 7;
  *Version = 1;
  if (*Size < needed) {
    *Size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (second && IsError(gFw->second_map_status)) return gFw->second_map_status;
  // An empty map has no data to copy and its caller may pass a null Map; memcpy with null pointers
  // is undefined even for zero bytes.
  if (needed) std::memcpy(Map, gFw->memory_map.data(), needed);
  *Size = gFw->overstated_map_size != 0 ? gFw->overstated_map_size : needed;
  return EFI_SUCCESS;
}
// The first entry with the GUID wins, and an entry with a null interface still answers
// EFI_SUCCESS: that is the odd answer the HII test needs.
EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID* Protocol, VOID*, VOID** Interface) {
  ++gFw->locate_calls;
  for (const auto& [guid, interface] : gFw->protocols)
    if (guid == *Protocol) {
      *Interface = interface;
      return EFI_SUCCESS;
    }
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID* Protocol, VOID*, UINTN* Count,
                                     EFI_HANDLE** Handles) {
  gFw->handle_searches.push_back({Type, *Protocol});
  *Count = 0;
  *Handles = nullptr;
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI GetVariable(const CHAR16* Name, const EFI_GUID* Guid, UINT32* Attributes, UINTN* Size,
                              VOID* Data) {
  ++gFw->get_variable_calls;
  return gFw->variables.Get(Name, Guid, Attributes, Size, Data);
}

EFI_BOOT_SERVICES gBoot{};
EFI_RUNTIME_SERVICES gRuntime{};
std::vector<EFI_CONFIGURATION_TABLE> gConfig;
EFI_SYSTEM_TABLE gSystem{};
char gImage;
CHAR16 gFirstVendor[] = u"First Vendor";

// Runs in full once: after InitServiceGlobals the layer has a system table, and later calls return
// at the first line. The tables can outlive a test because they point only at functions and static
// data, while the fakes reach each test's own state through gFw.
void StartServices() {
  if (ServiceSystemTable() != nullptr) return;
  gBoot.AllocatePool = AllocatePool;
  gBoot.FreePool = FreePool;
  gBoot.SetMem = SetMem;
  gBoot.CreateEvent = CreateEvent;
  gBoot.CreateEventEx = CreateEventEx;
  gBoot.RegisterProtocolNotify = RegisterProtocolNotify;
  gBoot.GetMemoryMap = GetMemoryMap;
  gBoot.LocateProtocol = LocateProtocol;
  gBoot.LocateHandleBuffer = LocateHandleBuffer;
  gRuntime.GetVariable = GetVariable;
  gSystem.BootServices = &gBoot;
  gSystem.RuntimeServices = &gRuntime;
  gSystem.FirmwareVendor = gFirstVendor;
  gSystem.FirmwareRevision = 0x00010002;
  InitServiceGlobals(&gImage, &gSystem);
}

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // StartServices comes before gFw is set, which works as long as InitServiceGlobals calls none
    // of the fakes that read gFw.
    StartServices();
    gFw = &fw;
  }
  void TearDown() override {
    // Holds for every test in the fixture without its asking, so each test has to free the buffers
    // it is given. fw dies with the fixture, so the pointer to it is cleared afterwards.
    EXPECT_EQ(fw.pool.Stats().outstanding_blocks, 0u) << "a helper left pool memory behind";
    gFw = nullptr;
  }
  Firmware fw;
};

VOID EFIAPI Notified(EFI_EVENT, VOID*) {}

// ---- Service globals -----------------------------------------------------

TEST_F(ServicesTest, OnlyTheFirstSystemTableIsKept) {
  // These two tables live on the stack and other_boot has no services set. Had the layer taken
  // them, the PoolAlloc below would call a null pointer, and later tests would use tables that are
  // gone.
  EFI_BOOT_SERVICES other_boot{};
  EFI_SYSTEM_TABLE other{};
  other.BootServices = &other_boot;
  CHAR16 second_vendor[] = u"Second Vendor";
  other.FirmwareVendor = second_vendor;
  other.FirmwareRevision = 0x00990000;
  char other_image;
  InitServiceGlobals(&other_image, &other);

  EXPECT_EQ(ServiceSystemTable(), &gSystem);
  EXPECT_EQ(DriverImageHandle(), &gImage);
  EXPECT_EQ(std::u16string(FirmwareVendor()), u"First Vendor");
  EXPECT_EQ(FirmwareRevision(), 0x00010002u);
  // The services are still the first table's.
  VOID* block = PoolAlloc(16);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(fw.pool.Stats().allocations, 1u);
  PoolFree(block);
}

// ---- Events ----------------------------------------------------------------

TEST_F(ServicesTest, NotifyOnProtocolMakesACallbackSignalEventAndRegistersIt) {
  int context = 0;
  EFI_EVENT event = nullptr;
  VOID* registration = nullptr;
  EXPECT_EQ(NotifyOnProtocol(kSomeGuid, Notified, &context, &event, &registration), EFI_SUCCESS);
  ASSERT_EQ(fw.events.size(), 1u);
  EXPECT_EQ(fw.events[0].type, 0x200u);  // EVT_NOTIFY_SIGNAL
  EXPECT_EQ(fw.events[0].tpl, 8u);       // TPL_CALLBACK
  EXPECT_EQ(fw.events[0].function, Notified);
  EXPECT_EQ(fw.events[0].context, &context);
  EXPECT_FALSE(fw.events[0].group.has_value());
  ASSERT_EQ(fw.notifies.size(), 1u);
  EXPECT_EQ(fw.notifies[0].first, kSomeGuid);
  EXPECT_EQ(fw.notifies[0].second, event);
  EXPECT_EQ(registration, &gRegistrationStorage);
}

TEST_F(ServicesTest, NotifyOnProtocolReturnsTheFirstFailure) {
  EFI_EVENT event = nullptr;
  VOID* registration = nullptr;
  fw.create_event_status = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(NotifyOnProtocol(kSomeGuid, Notified, nullptr, &event, &registration), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(fw.notifies.empty()) << "nothing is registered without an event";

  fw.create_event_status = EFI_SUCCESS;
  fw.notify_status = EFI_INVALID_PARAMETER;
  EXPECT_EQ(NotifyOnProtocol(kSomeGuid, Notified, nullptr, &event, &registration), EFI_INVALID_PARAMETER);
}

TEST_F(ServicesTest, CreateGroupEventJoinsTheGroupAtNotifyLevel) {
  int context = 0;
  EFI_EVENT event = nullptr;
  EXPECT_EQ(CreateGroupEvent(kOtherGuid, Notified, &context, &event), EFI_SUCCESS);
  ASSERT_EQ(fw.events.size(), 1u);
  EXPECT_EQ(fw.events[0].type, 0x200u);
  EXPECT_EQ(fw.events[0].tpl, 16u);  // TPL_NOTIFY
  EXPECT_EQ(fw.events[0].function, Notified);
  EXPECT_EQ(fw.events[0].context, &context);
  EXPECT_EQ(fw.events[0].group, kOtherGuid);
  EXPECT_EQ(event, &gEventStorage);
  EXPECT_TRUE(fw.notifies.empty());
}

// ---- Memory map --------------------------------------------------------------

TEST_F(ServicesTest, ReadMemoryMapQueriesTheSizeThenReadsIntoAPoolBuffer) {
  fw.memory_map = {{7, 0, 0x100000, 0, 16, 0xF}, {4, 0, 0x200000, 0, 32, 0xF}};
  EFI_MEMORY_DESCRIPTOR* map = nullptr;
  // A size of 99 must not reach the firmware. The two 40-byte descriptors need 80, so with 99 the
  // fake would take the size query for a read and copy into whatever Map it was given.
  UINTN size = 99, descriptor = 0;
  ASSERT_EQ(ReadMemoryMap(&map, &size, &descriptor), EFI_SUCCESS);
  // A size query, then one read into a buffer with room to spare.
  ASSERT_EQ(fw.map_sizes_given.size(), 2u);
  EXPECT_EQ(fw.map_sizes_given[0], 0u);
  // Taking the buffer can itself add entries to a real memory map, so the read gets more room than
  // the query asked for; how much is left open here.
  EXPECT_GE(fw.map_sizes_given[1], 2 * sizeof(EFI_MEMORY_DESCRIPTOR));
  EXPECT_EQ(size, 2 * sizeof(EFI_MEMORY_DESCRIPTOR));
  EXPECT_EQ(descriptor, sizeof(EFI_MEMORY_DESCRIPTOR));
  ASSERT_NE(map, nullptr);
  // The size passed to the firmware has to be the block's real size; anything larger would let the
  // copy run past its end.
  EXPECT_EQ(fw.pool.BlockSize(map), fw.map_sizes_given[1]);
  EXPECT_EQ(map[1].PhysicalStart, 0x200000u);
  EXPECT_EQ(map[1].NumberOfPages, 32u);
  PoolFree(map);
}

TEST_F(ServicesTest, ReadMemoryMapFailuresLeaveNoBuffer) {
  fw.memory_map = {{7, 0, 0x100000, 0, 16, 0xF}};
  // Starts non-null so that the null checked below has to come from the helper. The address is
  // never read through.
  EFI_MEMORY_DESCRIPTOR* map = reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(&gImage);
  UINTN size = 0, descriptor = 0;
  fw.second_map_status = EFI_DEVICE_ERROR;
  EXPECT_EQ(ReadMemoryMap(&map, &size, &descriptor), EFI_DEVICE_ERROR);
  EXPECT_EQ(map, nullptr);  // and the buffer of the read went back to the pool (TearDown)

  // Makes the next call a first call again, so that it is answered as a size query and the count
  // at the end starts from zero.
  fw.map_sizes_given.clear();
  // Attempts are counted over the whole test, so the next one is the current count plus one: here
  // the buffer allocation after the size query.
  fw.pool.FailAllocation(fw.pool.Stats().attempts + 1);
  EXPECT_EQ(ReadMemoryMap(&map, &size, &descriptor), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(map, nullptr);
  EXPECT_EQ(fw.map_sizes_given.size(), 1u) << "no read without a buffer";
}

// ---- Variables -----------------------------------------------------------------

TEST_F(ServicesTest, ReadVariableAllocReplacesAnExistingBufferThatIsTooSmall) {
  // Ten bytes against a buffer of four: the first read answers EFI_BUFFER_TOO_SMALL with size 10,
  // the four-byte block is swapped for one of ten, and the second read fills it.
  const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  fw.variables.Put({u"Probe", kSomeGuid, 3, data});
  VOID* buffer = PoolAlloc(4);
  const VOID* small = buffer;
  UINTN size = 4;
  UINT32 attributes = 0;
  ASSERT_EQ(ReadVariableAlloc(u"Probe", kSomeGuid, &attributes, &size, &buffer), EFI_SUCCESS);
  EXPECT_EQ(fw.get_variable_calls, 2);
  EXPECT_FALSE(fw.pool.IsOutstanding(small)) << "the caller's buffer is freed";
  EXPECT_EQ(size, data.size());
  EXPECT_EQ(fw.pool.BlockSize(buffer), data.size());
  EXPECT_EQ(std::memcmp(buffer, data.data(), data.size()), 0);
  EXPECT_EQ(attributes, 3u);
  PoolFree(buffer);
}

TEST_F(ServicesTest, ReadVariableAllocReadsIntoAnExistingBufferThatIsLargeEnough) {
  fw.variables.Put({u"Probe", kSomeGuid, 3, {9, 8, 7}});
  VOID* buffer = PoolAlloc(16);
  VOID* given = buffer;
  UINTN size = 16;
  ASSERT_EQ(ReadVariableAlloc(u"Probe", kSomeGuid, nullptr, &size, &buffer), EFI_SUCCESS);
  EXPECT_EQ(buffer, given);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(fw.get_variable_calls, 1);
  EXPECT_EQ(static_cast<uint8_t*>(buffer)[0], 9);
  PoolFree(buffer);
}

TEST_F(ServicesTest, ReadVariableAllocPassesOnEveryOtherResult) {
  VOID* buffer = nullptr;
  // Believed, this 123 would tell the firmware that a null buffer has room.
  UINTN size = 123;  // ignored without a buffer
  EXPECT_EQ(ReadVariableAlloc(u"Absent", kSomeGuid, nullptr, &size, &buffer), EFI_NOT_FOUND);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(fw.get_variable_calls, 1);

  fw.variables.Put({u"Probe", kSomeGuid, 3, {1, 2}});
  fw.pool.FailAllocation(fw.pool.Stats().attempts + 1);
  EXPECT_EQ(ReadVariableAlloc(u"Probe", kSomeGuid, nullptr, &size, &buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(buffer, nullptr);
}

// ---- Configuration table and hand-off blocks -----------------------------------

TEST_F(ServicesTest, FindConfigTableGivesTheFirstEntryWithTheGuid) {
  int first = 0, second = 0, other = 0;
  EFI_CONFIGURATION_TABLE entries[] = {{kOtherGuid, &other}, {kSomeGuid, &first}, {kSomeGuid, &second}};
  EFI_SYSTEM_TABLE table{};
  table.ConfigurationTable = entries;
  table.NumberOfTableEntries = 3;
  EXPECT_EQ(FindConfigTable(&table, kSomeGuid), &first);
  EXPECT_EQ(FindConfigTable(&table, kOtherGuid), &other);
  table.NumberOfTableEntries = 1;
  EXPECT_EQ(FindConfigTable(&table, kSomeGuid), nullptr) << "entries past the count are not looked at";
}

// A list of blocks {type, length} ended by the end-of-list block.
std::vector<uint64_t> HobList(std::initializer_list<std::pair<UINT16, UINT16>> blocks) {
  std::vector<uint8_t> bytes;
  for (auto [type, length] : blocks) {
    const size_t at = bytes.size();
    // A block takes at least its 8-byte header even when its stated length is smaller, so {2, 0}
    // gets a header of its own and the next block does not overwrite it.
    bytes.resize(at + std::max<size_t>(length, sizeof(EFI_HOB_GENERIC_HEADER)), 0);
    EFI_HOB_GENERIC_HEADER header{type, length, 0};
    std::memcpy(bytes.data() + at, &header, sizeof header);
  }
  // uint64_t storage gives the blocks the 8-byte alignment of a real list; the byte count is
  // rounded up, so 20 bytes would take three words.
  std::vector<uint64_t> aligned((bytes.size() + 7) / 8);
  std::memcpy(aligned.data(), bytes.data(), bytes.size());
  return aligned;
}

TEST_F(ServicesTest, NextHobOfTypeStepsPastTheStartingBlock) {
  // The blocks start at 0, 16, 24, 48 and 56. From the type-4 block at 0 the search steps to 16,
  // then 24, and finds the second one there.
  auto list = HobList({{4, 16}, {2, 8}, {4, 24}, {3, 8}, {0xFFFF, 8}});
  auto* base = reinterpret_cast<uint8_t*>(list.data());
  VOID* cursor = base;
  ASSERT_EQ(NextHobOfType(4, &cursor), EFI_SUCCESS);
  EXPECT_EQ(cursor, base + 24) << "the starting block of the same type is not the match";
  ASSERT_EQ(NextHobOfType(3, &cursor), EFI_SUCCESS);
  EXPECT_EQ(cursor, base + 48);
  EXPECT_EQ(NextHobOfType(4, &cursor), EFI_NOT_FOUND) << "none of that type before the end";
  EXPECT_EQ(cursor, base + 48) << "a failed search leaves the cursor";
  cursor = base + 56;  // the end block itself
  // Stepping past the block before testing it would walk off the list here, so the end marker has
  // to be recognised on the starting block too.
  EXPECT_EQ(NextHobOfType(4, &cursor), EFI_NOT_FOUND);
  EXPECT_EQ(NextHobOfType(4, nullptr), EFI_INVALID_PARAMETER);
}

// ---- Small helpers -----------------------------------------------------------------

TEST_F(ServicesTest, CompareBytesIsTheSignedDifferenceOfTheFirstDifferingBytes) {
  struct Case {
    std::vector<uint8_t> a, b;
    INTN expected;
  };
  // The result is the difference itself, not just its sign: 2 - 5 gives -3 and the bytes after are
  // ignored. Bytes count as signed, so 0x80 against 0x01 is -128 - 1 = -129, which no longer fits
  // in a byte. The empty pair has nothing to compare and gives 0.
  const Case cases[] = {
      {{1, 2, 3}, {1, 2, 3}, 0},
      {{1, 2, 3}, {1, 5, 0}, -3},    // the first difference decides
      {{1, 5, 0}, {1, 2, 3}, 3},
      {{0x80}, {0x01}, -129},        // 0x80 is -128 as a signed byte
      {{0x01}, {0xFF}, 2},           // 0xFF is -1
      {{0xFF}, {0x7F}, -128},
      {{}, {}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CompareBytes(c.a.data(), c.b.data(), c.a.size()), c.expected)
        << testing::PrintToString(c.a) << " vs " << testing::PrintToString(c.b);
}

// ---- More of the memory map ------------------------------------------------------

TEST_F(ServicesTest, ReadMemoryMapPassesOnASizeQueryThatFailsOrFindsNoMap) {
  EFI_MEMORY_DESCRIPTOR* map = reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(&gImage);
  UINTN size = 0, descriptor = 0;
  // An empty map: the size query already succeeds, and there is nothing to read.
  EXPECT_EQ(ReadMemoryMap(&map, &size, &descriptor), EFI_SUCCESS);
  EXPECT_EQ(map, nullptr);
  EXPECT_EQ(MemoryMapTop(), 0u) << "no usable memory in an empty map";

  fw.memory_map = {{7, 0, 0x100000, 0, 16, 0xF}};
  fw.first_map_status = EFI_INVALID_PARAMETER;
  // The first read and MemoryMapTop above both left entries, so without this first_map_status
  // would not apply.
  fw.map_sizes_given.clear();
  EXPECT_EQ(ReadMemoryMap(&map, &size, &descriptor), EFI_INVALID_PARAMETER);
  EXPECT_EQ(map, nullptr);
  EXPECT_EQ(fw.map_sizes_given.size(), 1u);
}

TEST_F(ServicesTest, AMapSaidToBeLargerThanItsBufferIsReadAsFarAsTheBufferGoes) {
  fw.memory_map = {{7, 0, 0x100000, 0, 16, 0xF}, {4, 0, 0x200000, 0, 32, 0xF}};
  // The firmware claims 1000 descriptors after filling two. The size handed back is cut to the
  // block's, so a caller stepping through it stays inside the buffer.
  fw.overstated_map_size = 1000 * sizeof(EFI_MEMORY_DESCRIPTOR);
  EFI_MEMORY_DESCRIPTOR* map = nullptr;
  UINTN size = 0, descriptor = 0;
  ASSERT_EQ(ReadMemoryMap(&map, &size, &descriptor), EFI_SUCCESS);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(size, fw.pool.BlockSize(map));
  PoolFree(map);
}

TEST_F(ServicesTest, AMapThatKeepsGrowingIsGivenUpOn) {
  fw.memory_map = {{7, 0, 0x100000, 0, 16, 0xF}};
  // The fake gives this answer without touching *Size, even to a buffer that is large enough, so
  // no amount of growing helps and only a limit on tries ends the loop. TearDown checks that the
  // buffer of each try was freed.
  fw.second_map_status = EFI_BUFFER_TOO_SMALL;
  EFI_MEMORY_DESCRIPTOR* map = reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(&gImage);
  UINTN size = 0, descriptor = 0;
  EXPECT_EQ(ReadMemoryMap(&map, &size, &descriptor), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(map, nullptr);
  EXPECT_GT(fw.map_sizes_given.size(), 2u) << "read again before giving up";
}

TEST_F(ServicesTest, NextHobOfTypeStopsAtABlockOfLengthZero) {
  // The first step goes from 0 to the {2, 0} block at 16. Adding its length of 0 would stay there
  // for ever, so the search ends with the type-4 block at 24 unseen.
  auto list = HobList({{1, 16}, {2, 0}, {4, 24}, {0xFFFF, 8}});
  VOID* cursor = list.data();
  EXPECT_EQ(NextHobOfType(4, &cursor), EFI_NOT_FOUND) << "a block of length 0 would never be left";
}

// ---- Protocols, debug messages and the core's HII pointer -------------------------

TEST_F(ServicesTest, LocateHandleBufferSearchesByProtocol) {
  UINTN count = 5;
  EFI_HANDLE* handles = nullptr;
  EXPECT_EQ(LocateHandleBuffer(kSomeGuid, &count, &handles), EFI_NOT_FOUND);
  ASSERT_EQ(fw.handle_searches.size(), 1u);
  EXPECT_EQ(fw.handle_searches[0].first, ByProtocol);
  EXPECT_TRUE(fw.handle_searches[0].second == kSomeGuid);
}

std::vector<std::string> gReported;

EFI_STATUS EFIAPI ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32,
                                   const EFI_GUID*, const EFI_STATUS_CODE_DATA* Data) {
  const auto* record = reinterpret_cast<const uint8_t*>(Data);
  const char* text = nullptr;
  // The record holds a pointer to the text rather than the text; memcpy reads it without assuming
  // that this offset is aligned for a pointer.
  std::memcpy(&text, record + kDebugRecordTextPointerOffset, sizeof text);
  gReported.push_back(std::to_string(Type) + " " + std::to_string(Value) + " " + text);
  // An error on purpose: EFI_SUCCESS would not show whether DebugMessage returns the service's
  // answer or one of its own.
  return EFI_DEVICE_ERROR;
}

// One test: the status-code pointer, once found, is kept for the rest of the
// program.
TEST_F(ServicesTest, DebugMessageLocatesTheStatusCodeServiceUntilFoundThenKeepsIt) {
  EXPECT_EQ(DebugMessage(kDebugInfo, "lost %d\n", 1), EFI_NOT_FOUND);
  EFI_STATUS_CODE_PROTOCOL status_code{ReportStatusCode};
  fw.protocols = {{kStatusCodeProtocolGuid, &status_code}};
  EXPECT_EQ(DebugMessage(kDebugError, "found %d\n", 2), EFI_DEVICE_ERROR) << "the service's answer";
  EXPECT_EQ(DebugMessage(kDebugInfo, "kept %a\n", "pointer"), EFI_DEVICE_ERROR);
  // Two searches for three messages: the first failed and was not remembered, the second found the
  // service, and the third message needed none.
  EXPECT_EQ(fw.locate_calls, 2);
  EXPECT_EQ(gReported, (std::vector<std::string>{"3 50331648 found 2\n", "3 50331648 kept pointer\n"}));
}

TEST(DebugRecord, NoRecordIsWrittenWithoutABuffer) {
  va_list none{};
  DebugFormat(nullptr, kDebugRecordSize, "text", none);
  uint8_t record[kDebugRecordHeadSize] = {0x5A};
  DebugFormat(record, sizeof record, "text", none);  // no room for text after the head
  EXPECT_EQ(record[0], 0x5A);
}

// Nothing else in this program sets the core's HII pointer.
TEST_F(ServicesTest, AnHiiInterfaceThatIsNullIsNotKept) {
  fw.protocols = {{kHiiProtocolGuid, nullptr}};
  // The fake reports success with a null interface. Passing that success on would tell the caller
  // a pointer had been found, so the helper has to answer EFI_NOT_FOUND itself.
  EXPECT_EQ(LocateCoreHii(), EFI_NOT_FOUND);
  EXPECT_EQ(CoreHii(), nullptr);
  PrintToToken(1, 2, u"%d", 3);  // writes nothing and allocates nothing
  EXPECT_EQ(fw.pool.Stats().attempts, 0u);
}

// ---- GUIDs, the processor, small helpers ---------------------------------------------

TEST(GuidText, LowerCaseDigitsReadAsUpperCase) {
  char text[37];
  std::memcpy(text, "ec87d643-eba4-4bb5-a1e5-3f3e36b20da9", sizeof text);  // not a constant: read at run time
  EXPECT_TRUE(GuidFromText(text) == kSetupVariableGuid);
}

TEST(GuidTextDeathTest, AMalformedTextStopsTheProgram) {
  // In the sources every GUID text is a constant, and a malformed one stops
  // the build; read at run time it stops the program.
  char text[37];
  std::memcpy(text, "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", sizeof text);
  text[8] = '+';
  EXPECT_DEATH((void)GuidFromText(text), "");
  // Position 8 is the first dash; it is put back so that the G, no hex digit, is the only fault
  // left. Each EXPECT_DEATH ends a child process, so the test itself goes on.
  text[8] = '-';
  text[0] = 'G';
  EXPECT_DEATH((void)GuidFromText(text), "");
}

TEST(GuidComparison, EveryFieldCounts) {
  // One bit is flipped in one field at a time. For Data4 it is in the last byte, so a comparison
  // that stops early in the array fails here.
  for (int field = 0; field < 4; ++field) {
    EFI_GUID other = kSetupVariableGuid;
    if (field == 0) other.Data1 ^= 1;
    if (field == 1) other.Data2 ^= 1;
    if (field == 2) other.Data3 ^= 1;
    if (field == 3) other.Data4[7] ^= 1;
    EXPECT_FALSE(other == kSetupVariableGuid) << "field " << field;
    EXPECT_TRUE(other != kSetupVariableGuid) << "field " << field;
  }
}

TEST(HostCpuid, NullOutputsAreSkippedAndANullSubLeafIsZero) {
  // Static, since a lambda that becomes a plain function pointer cannot capture; static locals
  // need no capture.
  static std::vector<std::pair<UINT32, UINT32>> asked;
  HostCpuHooks hooks{};
  hooks.Cpuid = [](VOID*, UINT32 leaf, UINT32 sub_leaf, UINT32 out[4]) __attribute__((ms_abi)) {
    asked.push_back({leaf, sub_leaf});
    // Register i of leaf n comes back as 16 * n + i, so leaf 4 gives ecx 66 and edx 67, and a
    // mixed-up register shows.
    for (int i = 0; i < 4; ++i) out[i] = leaf * 16 + UINT32(i);
  };
  HostCpuAttach(&hooks);
  Cpuid(7, nullptr, nullptr, nullptr, nullptr);
  UINT32 ecx = 3, edx = 0;
  Cpuid(4, nullptr, nullptr, &ecx, &edx);
  // hooks is a local, so it has to be detached before the test ends, or a later Cpuid would call
  // through a dead pointer.
  HostCpuAttach(nullptr);
  EXPECT_EQ(asked, (std::vector<std::pair<UINT32, UINT32>>{{7, 0}, {4, 3}}));
  EXPECT_EQ(ecx, 4u * 16 + 2);
  EXPECT_EQ(edx, 4u * 16 + 3);
}

TEST_F(ServicesTest, BsSetMemFillsAndSetupFieldsAreLittleEndian) {
  uint8_t bytes[4] = {1, 2, 3, 4};
  BsSetMem(bytes + 1, 2, 0xEE);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{1, 0xEE, 0xEE, 4}));
  SETUP_DATA record{};
  PutSetupU16(record, 1000, 0xA1B2);
  EXPECT_EQ(record.Bytes[1000], 0xB2);
  EXPECT_EQ(GetSetupU16(record, 1000), 0xA1B2);
}

}  // namespace
