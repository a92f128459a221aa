// The real-time clock's diagnostic status (CMOS register 0x0E): bit 7 says
// the clock lost power, bit 6 that the CMOS checksum was bad.
#pragma once

#include "services/platform_constants.h"

inline constexpr UINT8 kCmosStatusBadBits = 0xC0;

BOOLEAN CmosStatusBad();
// Clears bits 7 and 6 of register 0x0E and keeps the others.
VOID ClearCmosStatus();
