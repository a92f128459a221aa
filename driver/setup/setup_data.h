// The setup record SETUP_DATA: 1956 packed bytes in the variable "Setup",
// shared by the form sets' questions, the platform drivers and this driver.
// Only the offsets the driver reads or writes are named here; every other
// byte belongs to a form-set question and is carried along untouched.
#pragma once

#include "services/efi.h"

inline constexpr UINTN kSetupDataSize = 1956;
inline constexpr UINT32 kSetupAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
inline constexpr CHAR16 kSetupVariableName[] = u"Setup";

struct SETUP_DATA {
  UINT8 Bytes[kSetupDataSize];
};
static_assert(sizeof(SETUP_DATA) == 1956, "the setup record is 1956 bytes");

// Byte offsets of the fields (decimal, little-endian, packed).
namespace SetupField {
inline constexpr UINTN SetupPushValue8480 = 13;
inline constexpr UINTN SetupPushValue8490 = 14;
inline constexpr UINTN CpuFeatureASetting = 27;
inline constexpr UINTN CpuFamilyModel = 129;     // 2 bytes
inline constexpr UINTN CpuExtFamilyModel = 131;  // 2 bytes
inline constexpr UINTN ProcessorCodeName = 179;
inline constexpr UINTN SataMode = 322;
inline constexpr UINTN BoardFabId = 548;
inline constexpr UINTN BoardId = 549;
inline constexpr UINTN PasswordSlotState = 1733;  // 6 slots x (found, missing, not set)
inline constexpr UINTN PasswordSlotStateEnd = 1751;
inline constexpr UINTN MirroredOption = 1765;
inline constexpr UINTN PasswordA1NotSetCopy = 1800;
inline constexpr UINTN CapabilityChoice = 1807;
inline constexpr UINTN StartClearedFlag = 1810;
inline constexpr UINTN IdentityTag1 = 1824;  // 30 bytes
inline constexpr UINTN IdentityTag2 = 1854;  // 30 bytes
inline constexpr UINTN IdentityTagSize = 30;
inline constexpr UINTN IdentityTag1Present = 1884;
inline constexpr UINTN IdentityTag2Present = 1885;
inline constexpr UINTN FeatureProbeResult = 1893;
inline constexpr UINTN FeatureProbeSecond = 1894;
inline constexpr UINTN VideoOption = 1895;
inline constexpr UINTN VideoFeatureFlag = 1896;
inline constexpr UINTN VideoLevelB = 1897;
inline constexpr UINTN VideoLevelA = 1898;
inline constexpr UINTN BatteryPresent0 = 1899;
inline constexpr UINTN BatteryPresent1 = 1900;
inline constexpr UINTN PlatformPairA = 1907;
inline constexpr UINTN PlatformPairB = 1909;
inline constexpr UINTN PlatformByte281 = 1912;
inline constexpr UINTN PlatformByte280 = 1917;
inline constexpr UINTN LiveSettingOption = 1922;
inline constexpr UINTN ExtraFormPresent = 1923;
inline constexpr UINTN ExtraFormValueSet = 1924;
inline constexpr UINTN PlatformBit16A = 1925;
inline constexpr UINTN PlatformBit16B = 1926;
inline constexpr UINTN Setting50718Present = 1928;
inline constexpr UINTN ModeTextShown = 1932;
inline constexpr UINTN ModeTextFirstChoice = 1934;
inline constexpr UINTN LogClearGate1 = 1936;
inline constexpr UINTN LogClearGate4 = 1937;
inline constexpr UINTN LogClearGate3 = 1938;
inline constexpr UINTN LogHasEntries1 = 1939;
inline constexpr UINTN LogHasEntries4 = 1940;
inline constexpr UINTN LogHasEntries3 = 1941;
inline constexpr UINTN LogType2Present = 1942;
inline constexpr UINTN FeatureComboKnown = 1954;
}  // namespace SetupField

// The entry point's copy of the record; the form sets' defaults are merged into it.
extern SETUP_DATA SetupBuffer;
// One module-wide copy into which several pages read "Setup".
extern SETUP_DATA SharedSetupCopy;

// GetVariable("Setup") with a size of 1956 into Record.
EFI_STATUS ReadSetupData(SETUP_DATA* Record);
// SetVariable("Setup", attributes 7, 1956 bytes).
EFI_STATUS WriteSetupData(const SETUP_DATA& Record);

inline VOID PutSetupU16(SETUP_DATA& Record, UINTN Offset, UINT16 Value) {
  Record.Bytes[Offset] = UINT8(Value);
  Record.Bytes[Offset + 1] = UINT8(Value >> 8);
}
inline UINT16 GetSetupU16(const SETUP_DATA& Record, UINTN Offset) {
  return UINT16(Record.Bytes[Offset] | (Record.Bytes[Offset + 1] << 8));
}

// One read-modify-write of "Setup": the record is read into a cleared local
// copy (a shorter stored record reads as extended with zeros), Edit changes
// the bytes its page owns, and the whole record is written back, only when
// the read succeeded. Returns the read's failure, else the write's status.
template <class Edit>
EFI_STATUS UpdateSetupData(Edit&& Change) {
  SETUP_DATA Record{};
  const EFI_STATUS Status = ReadSetupData(&Record);
  if (IsError(Status)) return Status;
  Change(Record);
  return WriteSetupData(Record);
}
