// The interface the HII companion installs beside the Framework HII
// protocol, on the same handle, for whoever must read the database's whole
// content from outside (the boot test writes it to the FAT volume): one
// member that hands out the database image (db_image.h). Ours, not
// published.
#pragma once

#include "services/guid_text.h"

inline constexpr EFI_GUID kHiiDatabaseImageProtocolGuid = GuidFromText("E1598B22-6B28-46A2-A2CF-447676435C43");

struct HII_DATABASE_IMAGE_PROTOCOL {
  static constexpr const EFI_GUID& Guid = kHiiDatabaseImageProtocolGuid;
  UINT64 Revision;  // 1
  // A pool block (EfiBootServicesData; the caller frees it) holding the
  // image of everything the database holds now. INVALID_PARAMETER for a
  // null This, Image or Size; OUT_OF_RESOURCES when the pool fails.
  EFI_STATUS(EFIAPI* WriteImage)(HII_DATABASE_IMAGE_PROTOCOL* This, VOID** Image, UINTN* Size);
};
static_assert(sizeof(HII_DATABASE_IMAGE_PROTOCOL) == 16, "");
