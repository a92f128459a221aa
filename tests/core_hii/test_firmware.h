// A small firmware for calling the driver's core routines directly in this
// process, one fresh instance per test.
//
// The driver keeps the first system table it is given for the whole
// process, and some of its routines keep the protocol pointers they locate.
// So the process has exactly one system table, one image handle and one HII
// protocol instance, all static, and every service they offer forwards to
// the TestFirmware that is current: a test's firmware state (pool, protocol
// table, variables, HII database, firmware-file sections, call records) is
// new for every test, while the pointers the driver keeps stay valid.
//
// Behind the tables: the simulator's pool (accounting, fault injection,
// double-free detection), its variable store (in memory) and its HII
// database. Firmware-file sections are handed out in buffers that end at a
// guard page, so a read past a section's end stops the test at once.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "services/efi_protocols.h"
#include "services/hii.h"
#include "sim/hii/hii_database.h"
#include "sim/pool.h"
#include "sim/variables.h"

namespace core_hii_test {

// The process-wide handles and tables the driver is started with.
EFI_HANDLE ImageHandle();
EFI_HANDLE DeviceHandle();
EFI_SYSTEM_TABLE* SystemTable();
// The HII protocol instance the driver finds; it forwards to Current().
EFI_HII_PROTOCOL* Hii();

struct NewPackCall {
  std::optional<EFI_GUID> guid;     // GuidId, if not null
  std::vector<const void*> packs;   // the pointers as given
  std::vector<int64_t> offsets;     // each pointer's offset in the last section handed out, or -1
  EFI_HII_HANDLE handle = 0;
  EFI_STATUS status = EFI_SUCCESS;
};

struct NewStringCall {
  std::u16string language;
  EFI_HII_HANDLE handle = 0;
  STRING_REF token = 0;
  std::u16string text;
  size_t text_block_size = 0;  // size of the pool block holding the text, 0 if none
};

struct UpdateFormCall {
  EFI_HII_HANDLE handle = 0;
  EFI_FORM_LABEL label = 0;
  bool add_data = false;
  size_t block_size = 0;      // size of the pool block, 0 if not a pool block
  std::vector<uint8_t> block; // the whole pool block (or the 14-byte header if not a pool block)
  EFI_STATUS status = EFI_SUCCESS;
};

struct InstalledProtocol {
  EFI_HANDLE handle = nullptr;
  EFI_GUID guid{};
  void* interface = nullptr;
};

class TestFirmware {
 public:
  TestFirmware();
  ~TestFirmware();
  TestFirmware(const TestFirmware&) = delete;
  TestFirmware& operator=(const TestFirmware&) = delete;

  static TestFirmware& Current();

  // ---- Memory
  sim::Pool pool;
  // Makes the next AllocatePool call fail.
  void FailNextAllocation() { pool.FailAllocation(pool.Stats().attempts + 1); }
  // Driver allocations still held (guarded sections included).
  size_t OutstandingBlocks() const;

  // ---- Protocols (a plain table; handles are created on demand)
  std::vector<InstalledProtocol> protocols;
  void Install(EFI_HANDLE handle, const EFI_GUID& guid, void* interface);
  void Remove(const EFI_GUID& guid);  // every instance of guid
  std::vector<InstalledProtocol> InstancesOf(const EFI_GUID& guid) const;
  void* Find(EFI_HANDLE handle, const EFI_GUID& guid) const;
  // InstallProtocolInterface calls for guid fail with this status.
  std::map<std::string, EFI_STATUS> install_failures;  // by GuidText
  void FailInstall(const EFI_GUID& guid, EFI_STATUS status);

  // ---- Variables and system table fields
  sim::VariableStore variables{""};
  // FirmwareVendor (none: a null pointer) and FirmwareRevision of the system
  // table; a new firmware starts with u"Test Vendor" and 0x00010000.
  void SetFirmwareFields(std::optional<std::u16string> vendor, uint32_t revision);

  // ---- HII
  sim::HiiDatabase hii;
  // Overrides of single members (empty: the database answers).
  std::function<EFI_STATUS(EFI_HII_HANDLE, CHAR16**)> primary_languages;
  std::function<EFI_STATUS(EFI_HII_HANDLE, const CHAR16*, CHAR16**)> secondary_languages;
  std::function<EFI_STATUS(EFI_HII_HANDLE, EFI_HII_VARIABLE_PACK_LIST**)> default_image;
  std::function<EFI_STATUS(EFI_HII_HANDLE, STRING_REF, UINTN*, CHAR16*)> get_string;
  std::function<EFI_STATUS(size_t call_index)> update_form_status;  // replaces the database's status
  std::vector<const CHAR16*> secondary_primary_args;  // the primary text each secondary call got
  std::vector<sim::HiiMember> hii_calls;  // every member called, in order
  std::vector<NewPackCall> new_packs;
  std::vector<NewStringCall> new_strings;
  std::vector<UpdateFormCall> updates;
  // A text copied into pool memory, as the database hands texts out.
  CHAR16* PoolText(const std::u16string& text);
  // Registers packs directly with the database (no driver involved).
  EFI_HII_HANDLE RegisterPacks(std::vector<std::vector<uint8_t>> packs,
                               const EFI_GUID* guid = nullptr);

  // ---- The image's firmware file
  EFI_GUID file_guid{};
  // Free-form sections of the file, in instance order (header removed).
  std::vector<std::vector<uint8_t>> sections;
  // Start of the last section handed out and its size.
  const uint8_t* last_section = nullptr;
  size_t last_section_size = 0;
  uint64_t section_reads = 0;

  // Services of the fake (public for the EFIAPI functions in the .cpp).
  EFI_STATUS ReadSection(const EFI_GUID* name, EFI_SECTION_TYPE type, UINTN instance,
                         VOID** buffer, UINTN* size);
  EFI_STATUS FreePool(VOID* buffer);
  EFI_STATUS UpdateFormCalled(EFI_HII_HANDLE handle, EFI_FORM_LABEL label, BOOLEAN add,
                              EFI_HII_UPDATE_DATA* data);
  EFI_STATUS NewPackCalled(EFI_HII_PACKAGES* packages, EFI_HII_HANDLE* handle);
  EFI_STATUS NewStringCalled(const CHAR16* language, EFI_HII_HANDLE handle, STRING_REF* token,
                             const CHAR16* text);

 private:
  struct GuardedBuffer {
    void* mapping = nullptr;
    size_t mapping_size = 0;
  };
  std::map<const void*, GuardedBuffer> guarded_;  // by the pointer handed out
  std::map<const void*, size_t> guarded_sizes_;
  TestFirmware* previous_ = nullptr;
};

// Text helpers.
std::string GuidText(const EFI_GUID& guid);
std::u16string U16(const std::string& ascii);

// Fixture base: a fresh firmware per test; fails the test if the driver
// left pool memory behind.
class FirmwareTest : public ::testing::Test {
 protected:
  void TearDown() override;
  TestFirmware fw;
  bool expect_no_leaks = true;
};

}  // namespace core_hii_test
