#include "setup/setup_data.h"

#include "services/guids.h"
#include "services/services.h"

constinit SETUP_DATA SetupBuffer{};
constinit SETUP_DATA SharedSetupCopy{};

EFI_STATUS ReadSetupData(SETUP_DATA* Record) {
  UINTN Size = kSetupDataSize;
  return GetVariable(kSetupVariableName, kSetupVariableGuid, nullptr, &Size, Record->Bytes);
}

EFI_STATUS WriteSetupData(const SETUP_DATA& Record) {
  return SetVariable(kSetupVariableName, kSetupVariableGuid, kSetupAttributes, kSetupDataSize,
                     Record.Bytes);
}
