#include "services/core_hii.h"

#include "services/services.h"

namespace {
constinit EFI_HII_PROTOCOL* gCoreHii = nullptr;
}  // namespace

EFI_HII_PROTOCOL* CoreHii() { return gCoreHii; }

EFI_STATUS LocateCoreHii() {
  if (gCoreHii != nullptr) return EFI_SUCCESS;
  VOID* Interface = nullptr;
  const EFI_STATUS Status = LocateProtocol(EFI_HII_PROTOCOL::Guid, &Interface);
  if (IsError(Status)) return Status;
  if (Interface == nullptr) return EFI_NOT_FOUND;
  gCoreHii = static_cast<EFI_HII_PROTOCOL*>(Interface);
  return EFI_SUCCESS;
}
