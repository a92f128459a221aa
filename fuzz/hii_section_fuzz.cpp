// Registration's walk of the HII resource section: the section the driver's
// firmware file holds is the input (after its sub-type GUID, which the
// target puts in front), registered with the driver's own form-set records
// and string initialisation, as RegisterSetupForms does at every start.
//
// The firmware is the in-process one of the core tests: the section ends at
// an inaccessible page, the HII database may read every pack only up to the
// section's end, the pool is checked for blocks left behind.
//
// Checked beyond "no crash": every pack pointer handed to NewPack lies in
// the section, no registration holds more pointers than the section's pack
// count, and the walk frees everything it allocated.
#include <cstdint>
#include <vector>

#include "checks.h"
#include "entry/registration.h"
#include "services/guids.h"
#include "test_firmware.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  core_hii_test::TestFirmware fw;
  std::vector<uint8_t> section(reinterpret_cast<const uint8_t*>(&kHiiResourceSectionGuid),
                               reinterpret_cast<const uint8_t*>(&kHiiResourceSectionGuid) + sizeof(EFI_GUID));
  section.insert(section.end(), data, data + size);
  fw.sections.push_back(section);

  // The driver's own records, fresh for every input.
  FormSetInfo infos[kSetupFormSetCount];
  for (size_t i = 0; i < kSetupFormSetCount; ++i) {
    infos[i] = SetupFormSetInfo[i];
    infos[i].HiiHandle = 0;
  }
  const EFI_STATUS status =
      RegisterImageForms(core_hii_test::ImageHandle(), kSetupFormSetCount, infos, OnFormSetRegistered);

  FUZZ_CHECK(fw.section_reads >= 1, "the section was not read");
  FUZZ_CHECK(status == EFI_SUCCESS, "RegisterImageForms returned 0x%llx for a readable section",
             static_cast<unsigned long long>(status));
  uint32_t pack_count = 0;
  if (size >= 4) pack_count = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
  for (const core_hii_test::NewPackCall& call : fw.new_packs) {
    FUZZ_CHECK(call.packs.size() <= pack_count, "a registration of %zu packs, the section lists %u",
               call.packs.size(), pack_count);
    for (int64_t offset : call.offsets)
      FUZZ_CHECK(offset >= 20 && size_t(offset) < section.size(), "a pack pointer outside the section");
  }
  FUZZ_CHECK(fw.OutstandingBlocks() == 0, "%zu pool blocks left after registration", fw.OutstandingBlocks());
  return 0;
}
