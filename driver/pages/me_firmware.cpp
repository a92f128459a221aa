#include "pages/me_firmware.h"

#include "services/device_interfaces.h"
#include "services/services.h"
#include "forms/string_tokens.h"
#include "forms/token_text.h"

namespace {

struct MeFirmwarePage {
  MeInfoRecord Record;  // "MeInfoSetup", read again at every call
};
constinit MeFirmwarePage gMe{};

constexpr STRING_REF kVersionToken = 713;
constexpr STRING_REF kStateToken = 704;
constexpr UINTN kStateTextRoom = 256;  // bytes offered to GetString

STRING_REF StateWordToken(UINT8 State);

}  // namespace

VOID MeFirmwarePageInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {
  (void)Class;  // every form set gets the same two texts
  EFI_HII_PROTOCOL* Hii = Locate<EFI_HII_PROTOCOL>();

  // A record shorter than 20 bytes leaves the rest of it 0; a larger one
  // does not fit and is not read.
  gMe.Record = MeInfoRecord{};
  UINTN Size = sizeof gMe.Record;
  if (IsError(GetVariable(kMeInfoVariableName, kMeInfoVariableGuid, nullptr, &Size, &gMe.Record))) return;

  // The parts are unsigned 32-bit numbers, printed whole as 64-bit values
  // (a part of 2^31 or more would read as negative with "%d"): 6.0.30.1146.
  const UINT32* Version = gMe.Record.Version;
  PrintToToken(HiiHandle, kVersionToken, u"%ld.%ld.%ld.%ld", UINT64(Version[0]), UINT64(Version[1]),
               UINT64(Version[2]), UINT64(Version[3]));

  if (Hii == nullptr) return;
  CHAR16 Word[kStateTextRoom / sizeof(CHAR16) + 1];
  if (IsError(ReadTokenText(Hii, HiiHandle, StateWordToken(gMe.Record.State), kFalse, Word,
                            kStateTextRoom)))
    return;
  PrintToToken(HiiHandle, kStateToken, u"%s", Word);
}

namespace {

// The form set's word for each firmware state; any other state reads as 5.
constexpr STRING_REF kMeStateTokens[] = {706, 705, 707, 708, 710, 709};
constexpr UINTN kMeStateCount = sizeof kMeStateTokens / sizeof kMeStateTokens[0];

STRING_REF StateWordToken(UINT8 State) {
  return kMeStateTokens[State < kMeStateCount ? State : kMeStateCount - 1];
}

}  // namespace
