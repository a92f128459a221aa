#include "setup/cmos_status.h"

#include "services/cpu.h"

namespace {
UINT8 ReadDiagnosticRegister() {
  IoWrite8(kCmosIndexPort, kCmosDiagnosticRegister);
  return IoRead8(kCmosDataPort);
}
}  // namespace

BOOLEAN CmosStatusBad() { return (ReadDiagnosticRegister() & kCmosStatusBadBits) != 0; }

VOID ClearCmosStatus() {
  const UINT8 Value = ReadDiagnosticRegister();
  IoWrite8(kCmosDataPort, Value & UINT8(~kCmosStatusBadBits));
}
