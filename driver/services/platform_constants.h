// Numbers of the notebook's platform that the driver and the simulated
// platform share: the real-time clock's CMOS ports and registers. The one
// header for such constants; it holds only constants and includes only the
// basic types.
#pragma once

#include "services/efi.h"

// The CMOS is reached by writing a register number to the index port
// (bit 7 of the index masks NMIs) and reading or writing the data port.
inline constexpr UINT16 kCmosIndexPort = 0x70;
inline constexpr UINT16 kCmosDataPort = 0x71;

// Diagnostic status: bit 7 the clock lost power, bit 6 a bad checksum.
inline constexpr UINT8 kCmosDiagnosticRegister = 0x0E;
