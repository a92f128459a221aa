// The debug print: the message formatted into a debug record on the stack,
// reported through the service layer.
#include <stdarg.h>

#include "services/services.h"
#include "format/debug_record.h"

EFI_STATUS DebugMessage(UINTN Level, const CHAR8* Format, ...) {
  (void)Level;  // the level is not used: every message is reported
  alignas(8) UINT8 Record[kDebugRecordSize];
  va_list Args;
  va_start(Args, Format);
  DebugFormat(Record, sizeof(Record), Format, Args);
  va_end(Args);
  return ReportDebugRecord(Record);
}
