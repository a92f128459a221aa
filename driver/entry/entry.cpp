// Start-up: make sure "Setup" exists, record the processor identity in it,
// republish the language list, flag the boot flow when the configuration
// is new or the CMOS lost its contents, register the form sets and announce
// that setup is ready.
#include "entry/entry.h"

#include "setup/cmos_status.h"
#include "format/memory_helpers.h"
#include "entry/registration.h"
#include "services/cpu.h"
#include "services/guids.h"
#include "services/services.h"
#include "setup/setup_data.h"

namespace {

constexpr CHAR16 kBootFlowName[] = u"BootFlow";
constexpr UINT32 kBootFlowValue = 4;
constexpr UINT32 kBootFlowAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr CHAR16 kLastLangCodesName[] = u"LastLangCodes";
constexpr CHAR16 kLangCodesName[] = u"LangCodes";
constexpr UINT32 kLangCodesAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Processor signature fields and the start flag, written at every start.
VOID WriteStartFields(SETUP_DATA& Record) {
  UINT32 Eax = 0, Ebx = 0, Ecx = 0, Edx = 0;
  Cpuid(1, &Eax, &Ebx, &Ecx, &Edx);
  PutSetupU16(Record, SetupField::CpuFamilyModel, UINT16(Eax & 0x3FF0));
  PutSetupU16(Record, SetupField::CpuExtFamilyModel, UINT16((Eax >> 16) & 0x0FFF));
  Record.Bytes[SetupField::StartClearedFlag] = 0;
}

VOID StoreSetupBuffer() {
  WriteStartFields(SetupBuffer);
  (void)WriteSetupData(SetupBuffer);  // not examined: nothing at start can act on a failed write
}

BOOLEAN BootFlowExists() {
  UINTN Size = 0;
  return GetVariable(kBootFlowName, kBootFlowVariableGuid, nullptr, &Size, nullptr) != EFI_NOT_FOUND;
}

// Copies "LastLangCodes" to "LangCodes"; when there is none, registering the
// form sets publishes the language variables instead.
VOID RestoreLanguageCodes() {
  VOID* Codes = nullptr;
  UINTN Size = 0;
  const EFI_STATUS Status =
      ReadVariableAlloc(kLastLangCodesName, kSetupVariableGuid, nullptr, &Size, &Codes);
  if (!IsError(Status)) {
    (void)SetVariable(kLangCodesName, kGlobalVariableGuid, kLangCodesAttributes, Size, Codes);
  } else {
    RegisterSetupForms();
  }
  if (Codes != nullptr) PoolFree(Codes);
}

// Clears the CMOS status, announces setup and flags the boot flow; the
// status of the "BootFlow" write is the entry point's result.
EFI_STATUS FlagBootFlow() {
  ClearCmosStatus();
  (void)InstallMarker(kSetupReadyMarkerGuid);  // not examined
  const UINT32 Value = kBootFlowValue;
  return SetVariable(kBootFlowName, kBootFlowVariableGuid, kBootFlowAttributes, sizeof(Value), &Value);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI SetupDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  InitServiceGlobals(ImageHandle, SystemTable);

  ZeroBytes(SetupBuffer.Bytes, kSetupDataSize);
  const EFI_STATUS ReadStatus = ReadSetupData(&SetupBuffer);

  if (ReadStatus == EFI_NOT_FOUND) {
    // No configuration yet: build it from the form sets' defaults.
    RegisterSetupForms();
    StoreSetupBuffer();
    if (!BootFlowExists()) return FlagBootFlow();
  } else {
    // A stored record that could not be read (larger than the record, or a
    // device error) is kept as it is: writing SetupBuffer back would replace
    // it with zeros.
    if (!IsError(ReadStatus)) StoreSetupBuffer();
    RestoreLanguageCodes();
  }

  if (CmosStatusBad()) return FlagBootFlow();

  RegisterSetupForms();
  (void)InstallMarker(kSetupReadyMarkerGuid);  // not examined
  return EFI_SUCCESS;
}
