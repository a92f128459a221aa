// HiiCompanion.efi: the Framework (0.92) HII database on UEFI firmware that
// has none. A boot-service driver that installs, on a new handle, the HII
// protocol over the database core (firmware/shared/hii) and the image
// interface that hands the database's whole content out. Everything the
// database keeps, and every block it hands to callers, is boot-services
// pool. It stays loaded for the rest of the boot; there is no unload.
//
// Entry statuses: SUCCESS; ALREADY_STARTED when the firmware has an HII
// protocol of the Framework already (nothing is installed then); the
// installation's status when it fails.
#include "firmware/shared/hii/db_image.h"
#include "firmware/shared/hii/image_protocol.h"
#include "services/efi_tables.h"

namespace {

struct Companion {
  EFI_BOOT_SERVICES* Bs;
  hii_core::Database Db;
  HII_DATABASE_IMAGE_PROTOCOL Image;
};
constinit Companion g{};

void* PoolBlock(void* Context, size_t Size) {
  VOID* Block = nullptr;
  return IsError(g.Bs->AllocatePool(EfiBootServicesData, Size, &Block)) ? nullptr : Block;
}

void PoolRelease(void* Context, void* Block) {
  (void)g.Bs->FreePool(Block);  // only blocks the pool handed out come here
}

EFI_STATUS EFIAPI WriteImage(HII_DATABASE_IMAGE_PROTOCOL* This, VOID** Image, UINTN* Size) {
  if (This != &g.Image || Image == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  UINT8* Bytes = nullptr;
  size_t Length = 0;
  const EFI_STATUS Status = hii_core::WriteImage(&g.Db, &Bytes, &Length);
  if (IsError(Status)) return Status;
  *Image = Bytes;
  *Size = Length;
  return EFI_SUCCESS;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI HiiCompanionEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  g.Bs = SystemTable->BootServices;
  VOID* Existing = nullptr;
  if (!IsError(g.Bs->LocateProtocol(&kHiiProtocolGuid, nullptr, &Existing))) return EFI_ALREADY_STARTED;

  hii_core::Init(&g.Db, hii_core::Memory{nullptr, PoolBlock, PoolRelease, PoolBlock, nullptr});
  g.Image.Revision = 1;
  g.Image.WriteImage = WriteImage;
  EFI_HANDLE Handle = nullptr;
  return g.Bs->InstallMultipleProtocolInterfaces(&Handle, &kHiiProtocolGuid, hii_core::Protocol(&g.Db),
                                                 &kHiiDatabaseImageProtocolGuid, &g.Image, nullptr);
}
