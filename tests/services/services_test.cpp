// The service layer's own helpers, over a firmware of a few hooks: the
// memory map, the hand-off block list and the configuration table, protocol
// notification, debug messages, variable reads into a pool buffer, the
// processor primitive and the service globals.
//
// The driver keeps the first system table it is given for the whole
// process, and this program gives it only this one; each test sets the
// hooks it needs (the fixture clears them) and must leave no pool block.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/core_hii.h"
#include "core/services/cpu.h"
#include "core/services/guids.h"
#include "core/services/host_cpu.h"
#include "core/services/services.h"
#include "core/setup_data.h"
#include "format/debug_record.h"
#include "forms/string_tokens.h"
#include "pages/memory_page.h"
#include "sim/pool.h"
#include "sim/variables.h"

namespace {

struct Hooks {
  std::function<EFI_STATUS(UINTN*, EFI_MEMORY_DESCRIPTOR*, UINTN*)> memory_map;
  std::function<EFI_STATUS(UINT32, EFI_TPL, const EFI_GUID*, EFI_EVENT*)> create_event_ex;
  std::function<EFI_STATUS(EFI_LOCATE_SEARCH_TYPE, const EFI_GUID*, UINTN*, EFI_HANDLE**)> locate_handles;
  std::function<EFI_STATUS(const EFI_GUID*, VOID**)> locate;
  std::function<EFI_STATUS(UINT32, EFI_TPL, EFI_EVENT*)> create_event;
  std::function<EFI_STATUS(const EFI_GUID*, EFI_EVENT, VOID**)> register_notify;
};

sim::Pool* gPool = nullptr;
sim::VariableStore* gVariables = nullptr;
Hooks gHooks;

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
  return gPool->Allocate(type, size, buffer);
}
EFI_STATUS EFIAPI FreePool(VOID* buffer) { return gPool->Free(buffer); }
VOID EFIAPI CopyMem(VOID* d, const VOID* s, UINTN n) { std::memmove(d, s, n); }
VOID EFIAPI SetMem(VOID* b, UINTN n, UINT8 v) { std::memset(b, v, n); }
EFI_STATUS EFIAPI GetMemoryMap(UINTN* size, EFI_MEMORY_DESCRIPTOR* map, UINTN* key, UINTN* descriptor_size,
                               UINT32* version) {
  *key = 1;
  *descriptor_size = sizeof(EFI_MEMORY_DESCRIPTOR);
  *version = 1;
  return gHooks.memory_map ? gHooks.memory_map(size, map, key) : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID* guid, VOID*, VOID** interface) {
  return gHooks.locate ? gHooks.locate(guid, interface) : EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI CreateEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY, VOID*, EFI_EVENT* event) {
  return gHooks.create_event ? gHooks.create_event(type, tpl, event) : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID* guid, EFI_EVENT event, VOID** registration) {
  return gHooks.register_notify ? gHooks.register_notify(guid, event, registration) : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI CreateEventEx(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY, const VOID*, const EFI_GUID* group,
                                EFI_EVENT* event) {
  return gHooks.create_event_ex ? gHooks.create_event_ex(type, tpl, group, event) : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, VOID*, UINTN* count,
                                     EFI_HANDLE** handles) {
  return gHooks.locate_handles ? gHooks.locate_handles(type, guid, count, handles) : EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI GetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* size,
                              VOID* data) {
  return gVariables->Get(name, guid, attributes, size, data);
}

EFI_BOOT_SERVICES gBootServices = [] {
  EFI_BOOT_SERVICES t{};
  t.AllocatePool = AllocatePool;
  t.FreePool = FreePool;
  t.CopyMem = CopyMem;
  t.SetMem = SetMem;
  t.GetMemoryMap = GetMemoryMap;
  t.LocateProtocol = LocateProtocol;
  t.CreateEvent = CreateEvent;
  t.RegisterProtocolNotify = RegisterProtocolNotify;
  t.CreateEventEx = CreateEventEx;
  t.LocateHandleBuffer = LocateHandleBuffer;
  return t;
}();
EFI_RUNTIME_SERVICES gRuntimeServices = [] {
  EFI_RUNTIME_SERVICES t{};
  t.GetVariable = GetVariable;
  return t;
}();
EFI_SYSTEM_TABLE gSystemTable = [] {
  EFI_SYSTEM_TABLE t{};
  t.BootServices = &gBootServices;
  t.RuntimeServices = &gRuntimeServices;
  return t;
}();
int gImage = 0;

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitServiceGlobals(&gImage, &gSystemTable);
    gPool = &pool;
    gVariables = &variables;
    gHooks = {};
  }
  void TearDown() override {
    EXPECT_EQ(pool.Stats().outstanding_blocks, 0u) << "pool blocks left";
    gHooks = {};
    gPool = nullptr;
    gVariables = nullptr;
  }
  sim::Pool pool;
  sim::VariableStore variables{""};
};

// ---- Service globals ---------------------------------------------------------

TEST_F(ServicesTest, ALaterSystemTableChangesNothing) {
  EFI_SYSTEM_TABLE other{};
  int other_image = 0;
  InitServiceGlobals(&other_image, &other);
  EXPECT_EQ(ServiceSystemTable(), &gSystemTable);
  EXPECT_EQ(DriverImageHandle(), &gImage);
}

// ---- The memory map ----------------------------------------------------------

std::vector<EFI_MEMORY_DESCRIPTOR> TwoRegions() {
  std::vector<EFI_MEMORY_DESCRIPTOR> map(2);
  map[0] = {7, 0, 0x100000, 0, 16, 0};
  map[1] = {4, 0, 0x200000, 0, 32, 0};
  return map;
}

TEST_F(ServicesTest, ReadMemoryMapSizesAllocatesAndReads) {
  const std::vector<EFI_MEMORY_DESCRIPTOR> regions = TwoRegions();
  gHooks.memory_map = [&](UINTN* size, EFI_MEMORY_DESCRIPTOR* map, UINTN*) {
    const UINTN needed = regions.size() * sizeof(EFI_MEMORY_DESCRIPTOR);
    if (*size < needed) {
      *size = needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(map, regions.data(), needed);
    *size = needed;
    return EFI_SUCCESS;
  };
  EFI_MEMORY_DESCRIPTOR* map = nullptr;
  UINTN size = 0, descriptor_size = 0;
  ASSERT_EQ(ReadMemoryMap(&map, &size, &descriptor_size), EFI_SUCCESS);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(size, 2 * sizeof(EFI_MEMORY_DESCRIPTOR));
  EXPECT_EQ(descriptor_size, sizeof(EFI_MEMORY_DESCRIPTOR));
  EXPECT_EQ(map[1].NumberOfPages, 32u);
  PoolFree(map);
}

TEST_F(ServicesTest, AMapSaidToBeLargerThanItsBufferIsReadAsFarAsTheBufferGoes) {
  int calls = 0;
  gHooks.memory_map = [&](UINTN* size, EFI_MEMORY_DESCRIPTOR*, UINTN*) {
    if (++calls == 1) {
      *size = 2 * sizeof(EFI_MEMORY_DESCRIPTOR);
      return EFI_BUFFER_TOO_SMALL;
    }
    *size = 1000 * sizeof(EFI_MEMORY_DESCRIPTOR);  // a firmware that overstates what it wrote
    return EFI_SUCCESS;
  };
  EFI_MEMORY_DESCRIPTOR* map = nullptr;
  UINTN size = 0, descriptor_size = 0;
  ASSERT_EQ(ReadMemoryMap(&map, &size, &descriptor_size), EFI_SUCCESS);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(size, pool.BlockSize(map));
  PoolFree(map);
}

// The memory page's reading of the map: a firmware whose size query already
// succeeds has an empty map, and no usable memory.
TEST_F(ServicesTest, AnEmptyMapHasNoUsableTop) {
  gHooks.memory_map = [](UINTN* size, EFI_MEMORY_DESCRIPTOR*, UINTN*) {
    *size = 0;
    return EFI_SUCCESS;
  };
  EXPECT_EQ(MemoryMapTop(), 0u);
}

// Every way the reading can end early: the status, and no map to free.
struct MapFailure {
  const char* name;
  EFI_STATUS sizing;       // what the size query answers
  EFI_STATUS reading;      // what the read answers
  bool allocation_fails;
  EFI_STATUS expected;
};

class ReadMemoryMapFailure : public ServicesTest, public ::testing::WithParamInterface<MapFailure> {};

TEST_P(ReadMemoryMapFailure, LeavesNoMap) {
  const MapFailure& c = GetParam();
  int calls = 0;
  gHooks.memory_map = [&](UINTN* size, EFI_MEMORY_DESCRIPTOR*, UINTN*) {
    *size = 3 * sizeof(EFI_MEMORY_DESCRIPTOR);
    return ++calls == 1 ? c.sizing : c.reading;
  };
  if (c.allocation_fails) pool.FailAllocation(pool.Stats().attempts + 1);
  EFI_MEMORY_DESCRIPTOR* map = reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(&calls);
  UINTN size = 0, descriptor_size = 0;
  EXPECT_EQ(ReadMemoryMap(&map, &size, &descriptor_size), c.expected);
  EXPECT_EQ(map, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Services, ReadMemoryMapFailure,
    ::testing::Values(MapFailure{"size_query_fails", EFI_INVALID_PARAMETER, EFI_SUCCESS, false, EFI_INVALID_PARAMETER},
                      MapFailure{"empty_map", EFI_SUCCESS, EFI_SUCCESS, false, EFI_SUCCESS},
                      MapFailure{"no_pool", EFI_BUFFER_TOO_SMALL, EFI_SUCCESS, true, EFI_OUT_OF_RESOURCES},
                      MapFailure{"map_grew_before_the_read", EFI_BUFFER_TOO_SMALL, EFI_BUFFER_TOO_SMALL, false,
                                 EFI_BUFFER_TOO_SMALL}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Hand-off blocks and the configuration table -----------------------------

std::vector<uint8_t> HobList(const std::vector<std::pair<UINT16, UINT16>>& blocks) {
  std::vector<uint8_t> out;
  for (const auto& [type, length] : blocks) {
    const size_t at = out.size();
    out.resize(at + std::max<size_t>(length, sizeof(EFI_HOB_GENERIC_HEADER)), 0);
    std::memcpy(&out[at], &type, 2);
    std::memcpy(&out[at + 2], &length, 2);
  }
  return out;
}

TEST_F(ServicesTest, NextHobOfTypeStepsPastTheStartingBlock) {
  std::vector<uint8_t> list = HobList({{EFI_HOB_TYPE_GUID_EXTENSION, 24},
                                       {EFI_HOB_TYPE_HANDOFF, 16},
                                       {EFI_HOB_TYPE_GUID_EXTENSION, 32},
                                       {EFI_HOB_TYPE_END_OF_HOB_LIST, 8}});
  VOID* cursor = list.data();
  ASSERT_EQ(NextHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, &cursor), EFI_SUCCESS);
  EXPECT_EQ(cursor, list.data() + 40);  // not the starting block, which has the type too
  EXPECT_EQ(NextHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, &cursor), EFI_NOT_FOUND);
  EXPECT_EQ(cursor, list.data() + 40);  // left where it was
  cursor = list.data() + 72;            // the end block itself
  EXPECT_EQ(NextHobOfType(EFI_HOB_TYPE_HANDOFF, &cursor), EFI_NOT_FOUND);
  EXPECT_EQ(NextHobOfType(EFI_HOB_TYPE_HANDOFF, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ServicesTest, NextHobOfTypeStopsAtABlockOfLengthZero) {
  std::vector<uint8_t> list = HobList({{EFI_HOB_TYPE_HANDOFF, 16}, {EFI_HOB_TYPE_MEMORY_ALLOCATION, 0},
                                       {EFI_HOB_TYPE_GUID_EXTENSION, 24}, {EFI_HOB_TYPE_END_OF_HOB_LIST, 8}});
  VOID* cursor = list.data();
  EXPECT_EQ(NextHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, &cursor), EFI_NOT_FOUND);
}

TEST_F(ServicesTest, FindConfigTableTakesTheFirstEntryOfTheGuid) {
  int a = 0, b = 0, c = 0;
  EFI_CONFIGURATION_TABLE entries[] = {{kSetupVariableGuid, &a}, {kHobListGuid, &b}, {kHobListGuid, &c}};
  EFI_SYSTEM_TABLE table{};
  table.NumberOfTableEntries = 3;
  table.ConfigurationTable = entries;
  EXPECT_EQ(FindConfigTable(&table, kHobListGuid), &b);
  EXPECT_EQ(FindConfigTable(&table, kGlobalVariableGuid), nullptr);
  table.NumberOfTableEntries = 0;
  EXPECT_EQ(FindConfigTable(&table, kHobListGuid), nullptr);
}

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
  text[8] = '-';
  text[0] = 'G';
  EXPECT_DEATH((void)GuidFromText(text), "");
}

TEST(GuidComparison, EveryFieldCounts) {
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

// ---- Protocols, events, memory and the setup record's fields ---------------------

TEST_F(ServicesTest, CreateGroupEventJoinsTheGroupAtNotifyLevel) {
  int event_storage = 0;
  gHooks.create_event_ex = [&](UINT32 type, EFI_TPL tpl, const EFI_GUID* group, EFI_EVENT* event) {
    EXPECT_EQ(type, EVT_NOTIFY_SIGNAL);
    EXPECT_EQ(tpl, TPL_NOTIFY);
    EXPECT_TRUE(*group == kSettingStoreProtocolGuid);
    *event = &event_storage;
    return EFI_OUT_OF_RESOURCES;  // handed back as it is
  };
  EFI_EVENT event = nullptr;
  EXPECT_EQ(CreateGroupEvent(kSettingStoreProtocolGuid, nullptr, nullptr, &event), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(event, &event_storage);
}

TEST_F(ServicesTest, LocateHandleBufferSearchesByProtocol) {
  EFI_HANDLE found[2] = {&gImage, nullptr};
  gHooks.locate_handles = [&](EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, UINTN* count, EFI_HANDLE** handles) {
    EXPECT_EQ(type, ByProtocol);
    EXPECT_TRUE(*guid == kLoadedImageProtocolGuid);
    *count = 1;
    *handles = found;
    return EFI_SUCCESS;
  };
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  EXPECT_EQ(LocateHandleBuffer(kLoadedImageProtocolGuid, &count, &handles), EFI_SUCCESS);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(handles, found);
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

// ---- Notification and debug messages -----------------------------------------

TEST_F(ServicesTest, NotifyOnProtocolRegistersTheEventItCreated) {
  int event_storage = 0;
  std::vector<std::string> calls;
  gHooks.create_event = [&](UINT32 type, EFI_TPL tpl, EFI_EVENT* event) {
    calls.push_back("create " + std::to_string(type) + " " + std::to_string(tpl));
    *event = &event_storage;
    return EFI_SUCCESS;
  };
  gHooks.register_notify = [&](const EFI_GUID* guid, EFI_EVENT event, VOID**) {
    calls.push_back(std::string("register") + (*guid == kSettingStoreProtocolGuid ? " store" : "") +
                    (event == &event_storage ? " event" : ""));
    return EFI_OUT_OF_RESOURCES;
  };
  EFI_EVENT event = nullptr;
  VOID* registration = nullptr;
  EXPECT_EQ(NotifyOnProtocol(kSettingStoreProtocolGuid, nullptr, nullptr, &event, &registration),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(calls, (std::vector<std::string>{"create 512 8", "register store event"}));
}

TEST_F(ServicesTest, NotifyOnProtocolStopsWhenNoEventIsCreated) {
  bool registered = false;
  gHooks.create_event = [](UINT32, EFI_TPL, EFI_EVENT*) { return EFI_INVALID_PARAMETER; };
  gHooks.register_notify = [&](const EFI_GUID*, EFI_EVENT, VOID**) {
    registered = true;
    return EFI_SUCCESS;
  };
  EFI_EVENT event = nullptr;
  VOID* registration = nullptr;
  EXPECT_EQ(NotifyOnProtocol(kSettingStoreProtocolGuid, nullptr, nullptr, &event, &registration),
            EFI_INVALID_PARAMETER);
  EXPECT_FALSE(registered);
}

struct Reported {
  std::vector<std::string> texts;
};
Reported gReported;

EFI_STATUS EFIAPI ReportStatusCode(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32, const EFI_GUID*,
                                   const EFI_STATUS_CODE_DATA* data) {
  const auto* record = reinterpret_cast<const uint8_t*>(data);
  const char* text = nullptr;
  std::memcpy(&text, record + kDebugRecordTextPointerOffset, sizeof text);
  gReported.texts.push_back(std::to_string(type) + " " + std::to_string(value) + " " + text);
  return EFI_DEVICE_ERROR;
}

// One test: the status-code pointer is kept for the rest of the process.
TEST_F(ServicesTest, DebugMessageLocatesTheStatusCodeServiceOnceFound) {
  int locates = 0;
  EFI_STATUS_CODE_PROTOCOL status_code{ReportStatusCode};
  gHooks.locate = [&](const EFI_GUID* guid, VOID** interface) {
    ++locates;
    if (*guid != kStatusCodeProtocolGuid) return EFI_NOT_FOUND;
    *interface = &status_code;
    return locates == 1 ? EFI_NOT_FOUND : EFI_SUCCESS;
  };
  EXPECT_EQ(DebugMessage(kDebugInfo, "lost %d\n", 1), EFI_NOT_FOUND);  // no service yet
  EXPECT_EQ(DebugMessage(kDebugError, "found %d\n", 2), EFI_DEVICE_ERROR);  // the service's answer
  EXPECT_EQ(DebugMessage(kDebugInfo, "kept %a\n", "pointer"), EFI_DEVICE_ERROR);
  EXPECT_EQ(locates, 2);
  EXPECT_EQ(gReported.texts, (std::vector<std::string>{"3 50331648 found 2\n", "3 50331648 kept pointer\n"}));
}

TEST(DebugRecord, NoRecordIsWrittenWithoutABuffer) {
  va_list none{};
  DebugFormat(nullptr, kDebugRecordSize, "text", none);  // returns without touching anything
  uint8_t record[kDebugRecordHeadSize] = {0x5A};
  DebugFormat(record, sizeof record, "text", none);
  EXPECT_EQ(record[0], 0x5A);
}

// ---- Variables ------------------------------------------------------------------

TEST_F(ServicesTest, ReadVariableAllocReplacesABufferThatIsTooSmall) {
  const std::vector<uint8_t> data(100, 0x3C);
  ASSERT_EQ(variables.Set(u"Big", &kSetupVariableGuid, 3, data.size(), data.data()), EFI_SUCCESS);
  VOID* buffer = PoolAlloc(10);
  ASSERT_NE(buffer, nullptr);
  UINTN size = 10;
  ASSERT_EQ(ReadVariableAlloc(u"Big", kSetupVariableGuid, nullptr, &size, &buffer), EFI_SUCCESS);
  EXPECT_EQ(size, 100u);
  EXPECT_EQ(pool.Stats().outstanding_blocks, 1u);  // the small one is freed
  EXPECT_EQ(std::memcmp(buffer, data.data(), 100), 0);
  PoolFree(buffer);

  // Without pool for the larger buffer: OUT_OF_RESOURCES and no buffer.
  buffer = PoolAlloc(10);
  size = 10;
  pool.FailAllocation(pool.Stats().attempts + 1);
  EXPECT_EQ(ReadVariableAlloc(u"Big", kSetupVariableGuid, nullptr, &size, &buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(buffer, nullptr);
}

// ---- The core's HII pointer before any form set is announced ---------------------

// Nothing else in this program sets the core's HII pointer, so it is still
// unset here.
TEST_F(ServicesTest, AnHiiInterfaceThatIsNullIsNotKept) {
  gHooks.locate = [](const EFI_GUID*, VOID** interface) {
    *interface = nullptr;
    return EFI_SUCCESS;
  };
  EXPECT_EQ(LocateCoreHii(), EFI_NOT_FOUND);
  EXPECT_EQ(CoreHii(), nullptr);
  PrintToToken(1, 2, u"%d", 3);  // writes nothing and allocates nothing
  EXPECT_EQ(pool.Stats().attempts, 0u);
}

// ---- The processor primitive -------------------------------------------------------

TEST(HostCpuid, NullOutputsAreSkippedAndANullSubLeafIsZero) {
  static std::vector<std::pair<UINT32, UINT32>> asked;
  HostCpuHooks hooks{};
  hooks.Cpuid = [](VOID*, UINT32 leaf, UINT32 sub_leaf, UINT32 out[4]) __attribute__((ms_abi)) {
    asked.push_back({leaf, sub_leaf});
    for (int i = 0; i < 4; ++i) out[i] = leaf * 16 + UINT32(i);
  };
  HostCpuAttach(&hooks);
  Cpuid(7, nullptr, nullptr, nullptr, nullptr);
  UINT32 ecx = 3, edx = 0;
  Cpuid(4, nullptr, nullptr, &ecx, &edx);
  HostCpuAttach(nullptr);
  EXPECT_EQ(asked, (std::vector<std::pair<UINT32, UINT32>>{{7, 0}, {4, 3}}));
  EXPECT_EQ(ecx, 4u * 16 + 2);
  EXPECT_EQ(edx, 4u * 16 + 3);
}

}  // namespace
