// The processor and revision pages over any platform data they read: the
// processor record (every field, a brand text of any length, terminated
// or cut off at the 1023 characters the summary may read (the detail reads
// 255 of them), or none), a hand-off
// block list of GUID blocks of any length with the capability record among
// them, the three model-specific registers, the processor signature, the
// revision variables at any size, and the platform's bytes of "Setup".
// Each input runs both initialisers, the detail and the notify functions in
// a boot where the driver has started (started_boot.h).
//
// Buffers handed to the driver are allocations of exactly their size, so
// the sanitizer sees a read past a brand text or past the block list.
//
// Checked beyond "no crash": the detail's speed text is the one the speed
// form gives for the record's speed; the board name is one of the table's;
// no pool block is left; "Setup", which these pages only read, is unchanged;
// the video BIOS is asked at most once in the boot.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "checks.h"
#include "services/guids.h"
#include "services/processor_protocols.h"
#include "setup/setup_data.h"
#include "pages/processor_page.h"
#include "pages/revision_page.h"
#include "sim/hii/hii_database.h"
#include "sim/platform/cpu_info.h"
#include "sim/platform/legacy_bios.h"
#include "sim/text.h"
#include "started_boot.h"

namespace {

constexpr UINT16 kMainClass = 1;
constexpr STRING_REF kDetailSpeedToken = 1458;
constexpr STRING_REF kBoardNameToken = 882;

// What the page may hand the driver, kept until the next input replaces it.
struct PlatformData {
  std::unique_ptr<char[]> brand;     // exactly its bytes, terminator or not
  std::unique_ptr<uint64_t[]> hobs;  // exactly the list's blocks
};
PlatformData& Kept() {
  static PlatformData* data = new PlatformData;
  return *data;
}

// A well-formed list (every length a multiple of 8, an end block last) of
// GUID blocks of any length from 8 bytes on; some name the capability
// record, whose flag byte they may or may not hold.
void FuzzHobList(FuzzedDataProvider& in, sim::Boot& boot) {
  std::vector<uint8_t> list;
  const size_t blocks = in.ConsumeIntegralInRange<size_t>(0, 6);
  for (size_t b = 0; b < blocks; ++b) {
    const size_t length = 8 * in.ConsumeIntegralInRange<size_t>(1, 6);
    std::vector<uint8_t> block(length);
    for (uint8_t& byte : block) byte = in.ConsumeIntegral<uint8_t>();
    const UINT16 type = in.ConsumeBool() ? EFI_HOB_TYPE_GUID_EXTENSION : in.ConsumeIntegralInRange<UINT16>(1, 0xFFFE);
    block[0] = uint8_t(type);
    block[1] = uint8_t(type >> 8);
    block[2] = uint8_t(length);
    block[3] = uint8_t(length >> 8);
    if (length >= sizeof(EFI_HOB_GUID_TYPE) && in.ConsumeBool())
      std::memcpy(block.data() + 8, &kCpuCapabilityHobGuid, sizeof(EFI_GUID));
    list.insert(list.end(), block.begin(), block.end());
  }
  const uint8_t end[8] = {0xFF, 0xFF, 8, 0, 0, 0, 0, 0};
  list.insert(list.end(), end, end + sizeof end);
  Kept().hobs = std::make_unique<uint64_t[]>(list.size() / 8);
  std::memcpy(Kept().hobs.get(), list.data(), list.size());
  boot.tables().SetConfigurationTable(kHobListGuid, Kept().hobs.get());
}

void FuzzRecord(FuzzedDataProvider& in, sim::CpuInfoComponent& cpu) {
  CpuInfoRecord& r = cpu.record();
  r.Identifier = in.ConsumeIntegral<UINT32>();
  r.CapabilityA = in.ConsumeIntegral<UINT8>();
  r.CoreCount = in.ConsumeIntegral<UINT8>();
  r.BusClock = in.ConsumeIntegral<UINT32>();
  r.Speed = in.ConsumeBool() ? in.ConsumeIntegralInRange<UINT32>(0, 5000) : in.ConsumeIntegral<UINT32>();
  r.SecondIdentifier = in.ConsumeIntegral<UINT32>();
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: {  // terminated, any length
      const std::string text = in.ConsumeRandomLengthString(400);
      Kept().brand = std::make_unique<char[]>(text.size() + 1);
      std::memcpy(Kept().brand.get(), text.c_str(), text.size() + 1);
      break;
    }
    case 1: {  // no terminator within the 1023 characters a token text holds
      constexpr size_t kRead = 1023;
      Kept().brand = std::make_unique<char[]>(kRead);
      for (size_t i = 0; i < kRead; ++i) Kept().brand[i] = char(in.ConsumeIntegralInRange<int>(1, 255));
      break;
    }
    default:
      Kept().brand.reset();
      break;
  }
  r.BrandText = Kept().brand.get();
}

// A revision variable of 0 (absent) to 4 bytes.
void FuzzVariable(FuzzedDataProvider& in, sim::Boot& boot, const char16_t* name) {
  std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 4));
  if (bytes.empty()) {
    boot.variables().Erase(name, kGlobalVariableGuid);
    return;
  }
  boot.variables().Put({name, kGlobalVariableGuid, 6, std::move(bytes)});
}

void FuzzSetupBytes(FuzzedDataProvider& in, sim::Boot& boot) {
  auto setup = boot.variables().Find(u"Setup", kSetupVariableGuid);
  if (!setup || setup->data.size() != kSetupDataSize) return;
  for (size_t offset : {SetupField::SetupPushValue8480, SetupField::SetupPushValue8490,
                        SetupField::ProcessorCodeName, SetupField::BoardFabId, SetupField::BoardId})
    setup->data[offset] = in.ConsumeIntegral<uint8_t>();
  boot.variables().Put(*setup);
}

std::u16string SpeedText(UINT32 megahertz) {
  char text[48];
  if (megahertz < 1000) std::snprintf(text, sizeof text, "= %d MHz", int32_t(megahertz));
  else std::snprintf(text, sizeof text, "= %u.%03u GHz", megahertz / 1000, megahertz % 1000);
  return sim::Utf8ToUcs2(text);
}

bool IsBoardName(const std::u16string& text) {
  for (const char* name : {"Unknown", "Red Fort", "Paradise Hill", "Leep Creek", "Red Fort  STHI",
                           "Paradise Hill STHI", "Leep Creek STHI", "Red Fort 4 SODIMM", "Electric Peak",
                           "Buffalo Trail", "Oneonta Falls", "Piketon", "San Rafael", "Whirlwind Peak",
                           "Red Fort S3 DOE"})
    if (text == sim::Utf8ToUcs2(name)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sim::Boot& boot = fuzz::StartedBoot();
  EFI_HII_HANDLE main_handle = 0;
  for (const fuzz::FormSetHandle& set : fuzz::RegisteredFormSets())
    if (set.form_class == kMainClass) main_handle = set.handle;
  auto* cpu = boot.Component<sim::CpuInfoComponent>();
  auto* hii = static_cast<EFI_HII_PROTOCOL*>(boot.protocols().Find(kHiiProtocolGuid));
  if (main_handle == 0 || cpu == nullptr || hii == nullptr) return 0;
  sim::HiiDatabase* db = sim::HiiDatabase::FromProtocol(hii);
  FuzzedDataProvider in(data, size);

  FuzzRecord(in, *cpu);
  FuzzHobList(in, boot);
  boot.cpu().SetMsr(0x17, in.ConsumeIntegral<uint64_t>());
  boot.cpu().SetMsr(0xCE, in.ConsumeIntegral<uint64_t>());
  boot.cpu().SetMsr(0x198, in.ConsumeIntegral<uint64_t>());
  boot.cpu().SetCpuid(1, std::nullopt, in.ConsumeIntegral<uint32_t>(), 0, 0, 0);
  for (const char16_t* name : {u"ECRev1", u"ECRev2", u"NBRev", u"SBRev", u"IgdVBIOSRevH", u"IgdVBIOSRevL"})
    FuzzVariable(in, boot, name);
  FuzzSetupBytes(in, boot);
  const PageClass summary_class = in.ConsumeBool() ? 1 : 2;

  const auto setup_before = boot.variables().Data(u"Setup", kSetupVariableGuid);
  const uint64_t blocks_before = boot.pool().Stats().outstanding_blocks;
  boot.CallDriver([&] {
    ProcessorPageInit(main_handle, summary_class);
    ProcessorDetailInit(main_handle, kMainClass);
    ProcessorSetupPush(nullptr, nullptr);
    RevisionPageInit(main_handle, kMainClass);
    SetupResyncNotify(nullptr, nullptr);
  });

  FUZZ_CHECK(boot.pool().Stats().outstanding_blocks == blocks_before, "%llu pool blocks left",
             static_cast<unsigned long long>(boot.pool().Stats().outstanding_blocks - blocks_before));
  FUZZ_CHECK(boot.variables().Data(u"Setup", kSetupVariableGuid) == setup_before, "the pages changed \"Setup\"");
  if (const auto* bios = boot.Component<sim::LegacyBiosComponent>())
    FUZZ_CHECK(bios->calls().size() <= 1, "the video BIOS was asked %zu times", bios->calls().size());
  const auto speed = db->String(main_handle, kDetailSpeedToken, u"eng");
  FUZZ_CHECK(speed && *speed == SpeedText(cpu->record().Speed), "speed %u shown as \"%s\"", cpu->record().Speed,
             speed ? sim::Ucs2ToUtf8(*speed).c_str() : "<none>");
  const auto board = db->String(main_handle, kBoardNameToken, u"eng");
  FUZZ_CHECK(board && IsBoardName(*board), "board name \"%s\"", board ? sim::Ucs2ToUtf8(*board).c_str() : "<none>");
  return 0;
}
