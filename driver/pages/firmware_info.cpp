#include "pages/firmware_info.h"

#include "forms/string_tokens.h"
#include "services/services.h"

namespace {

constexpr STRING_REF kVendorToken = 10;
constexpr STRING_REF kRevisionToken = 11;
constexpr STRING_REF kBuildIdToken = 12;
constexpr STRING_REF kBuildDateToken = 13;
constexpr STRING_REF kPageVersionToken = 1535;
constexpr PageClass kVersionPageClass = 2;

constexpr CHAR16 kDefaultVendor[] = u"Brambleworth";
// Shown for a firmware revision of 0.
constexpr UINT64 kDefaultRevision[] = {4, 6, 3, 2};

constexpr CHAR16 kBuildName[] = u"VORTEN1.86C.0.B00";
constexpr CHAR16 kBuildSeparator[] = u".";
constexpr CHAR16 kBuildDay[] = u"TODAY5";
constexpr CHAR16 kBuildTime[] = u"NOW3";
constexpr CHAR8 kBuildDate[] = "07/08/2010";
constexpr CHAR8 kBuildClock[] = "21:15:34";

}  // namespace

VOID InitFirmwareInfo(EFI_HII_HANDLE HiiHandle) {
  const CHAR16* Vendor = FirmwareVendor();
  PrintToToken(HiiHandle, kVendorToken, u"%s", Vendor != nullptr ? Vendor : kDefaultVendor);

  // High half unchanged, low half split into hundreds (not limited to one
  // digit), tens and units: 0x0004'0278 (4, 632) reads 4.6.3.2.
  const UINT32 Revision = FirmwareRevision();
  const UINT32 Low = Revision & 0xFFFF;
  if (Revision == 0) {
    PrintToToken(HiiHandle, kRevisionToken, u"%d.%d.%d.%d", kDefaultRevision[0], kDefaultRevision[1],
                 kDefaultRevision[2], kDefaultRevision[3]);
  } else {
    PrintToToken(HiiHandle, kRevisionToken, u"%d.%d.%d.%d", UINT64(Revision >> 16), UINT64(Low / 100),
                 UINT64((Low % 100) / 10), UINT64(Low % 10));
  }

  PrintToToken(HiiHandle, kBuildIdToken, u"%s %s %s %s", kBuildName, kBuildSeparator, kBuildDay,
               kBuildTime);
  PrintToToken(HiiHandle, kBuildDateToken, u"%S %S", kBuildDate, kBuildClock);
}

VOID InitPageVersion(EFI_HII_HANDLE HiiHandle, PageClass Class) {
  if (Class != kVersionPageClass) return;
  PrintToToken(HiiHandle, kPageVersionToken, u"V %d.%02d.%02d", UINT64(2), UINT64(1), UINT64(2));
}
