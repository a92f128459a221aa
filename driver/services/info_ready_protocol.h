// The platform installs an interface under this GUID each time its
// information records are complete. The driver never calls it; pages watch
// its installations.
#pragma once

#include "services/guid_text.h"

inline constexpr EFI_GUID kInfoReadyProtocolGuid = GuidFromText("71202EEE-5F53-40D9-AB3D-9E0C26D96657");

struct InfoReadyProtocol {
  static constexpr const EFI_GUID& Guid = kInfoReadyProtocolGuid;
};
