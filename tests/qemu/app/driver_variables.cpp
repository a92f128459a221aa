#include "driver_variables.h"

namespace {

constexpr EFI_GUID kSerialPorts = GuidFromText("560BF58A-1E0D-4D7E-953F-2980A261E031");
constexpr EFI_GUID kMeInfo = GuidFromText("78259433-7B6D-4DB3-9AE8-36C4C2C3A17D");

struct DriverVariable {
  const CHAR16* Name;
  const EFI_GUID* Guid;
};
// Every name the driver passes to GetVariable or SetVariable.
constexpr DriverVariable kDriverVariables[] = {
    {u"Setup", &app_guids::kSetupVariable},
    {u"BootFlow", &app_guids::kBootFlowVariable},
    {u"LangCodes", &app_guids::kGlobalVariable},
    {u"Lang", &app_guids::kGlobalVariable},
    {u"LastLangCodes", &app_guids::kSetupVariable},
    {u"SetupCpuFeatures", &app_guids::kSetupVariable},
    {u"SerialPortsEnabledVar", &kSerialPorts},
    {u"PciSerialPortsLocationVar", &kSerialPorts},
    {u"MeInfoSetup", &kMeInfo},
    {u"ECRev1", &app_guids::kGlobalVariable},
    {u"ECRev2", &app_guids::kGlobalVariable},
    {u"NBRev", &app_guids::kGlobalVariable},
    {u"SBRev", &app_guids::kGlobalVariable},
    {u"IgdVBIOSRevH", &app_guids::kGlobalVariable},
    {u"IgdVBIOSRevL", &app_guids::kGlobalVariable},
};

bool SameName(const CHAR16* A, const CHAR16* B) {
  for (UINTN I = 0;; ++I) {
    if (A[I] != B[I]) return false;
    if (A[I] == 0) return true;
  }
}

constexpr UINT64 kNotTried = ~UINT64(0);

alignas(8) constinit CHAR16 gName[256]{};
alignas(8) constinit UINT8 gValue[8192]{};

// Calls Each(Name, Guid, Attributes, Size) for every driver variable the
// store holds, with its data in gValue.
template <class Each>
VOID ForEachDriverVariable(EFI_RUNTIME_SERVICES* Rt, Each&& Visit) {
  gName[0] = 0;
  EFI_GUID Guid{};
  for (;;) {
    UINTN NameSize = sizeof gName;
    // NOT_FOUND ends the walk; so would a name of 256 characters or more
    // (none of the driver's), which gName cannot take.
    if (IsError(Rt->GetNextVariableName(&NameSize, gName, &Guid))) break;
    for (const DriverVariable& V : kDriverVariables) {
      if (!SameName(gName, V.Name) || !(Guid == *V.Guid)) continue;
      UINT32 Attributes = 0;
      UINTN Size = sizeof gValue;
      if (!IsError(Rt->GetVariable(gName, &Guid, &Attributes, &Size, gValue))) Visit(Guid, Attributes, Size);
      break;
    }
  }
}

VOID WriteName(DumpWriter& W, const EFI_GUID& Guid) {
  UINTN Units = 1;
  while (gName[Units - 1] != 0) ++Units;
  W.U32(UINT32(Units));
  W.Bytes(gName, 2 * Units);
  W.Bytes(&Guid, sizeof Guid);
}

}  // namespace

VOID WriteDriverVariables(DumpWriter& W, EFI_RUNTIME_SERVICES* Rt, UINTN* Count) {
  *Count = 0;
  const UINTN CountAt = W.At;
  W.U32(0);
  ForEachDriverVariable(Rt, [&](const EFI_GUID& Guid, UINT32 Attributes, UINTN Size) {
    WriteName(W, Guid);
    W.U32(Attributes);
    W.U32(UINT32(Size));
    W.Bytes(gValue, Size);
    ++*Count;
  });
  W.Patch32(CountAt, UINT32(*Count));
}

VOID WriteRewriteStatuses(DumpWriter& W, EFI_RUNTIME_SERVICES* Rt) {
  UINT32 Count = 0;
  const UINTN CountAt = W.At;
  W.U32(0);
  ForEachDriverVariable(Rt, [&](const EFI_GUID& Guid, UINT32 Attributes, UINTN Size) {
    WriteName(W, Guid);
    const EFI_STATUS Unchanged = Rt->SetVariable(gName, &Guid, Attributes, Size, gValue);
    W.U64(Unchanged);
    // A refused text: is it refused also without its terminator, and how?
    const bool Cut = IsError(Unchanged) && Size > 1 && gValue[Size - 1] == 0;
    W.U64(Cut ? Rt->SetVariable(gName, &Guid, Attributes, Size - 1, gValue) : kNotTried);
    ++Count;
  });
  W.Patch32(CountAt, Count);
}
