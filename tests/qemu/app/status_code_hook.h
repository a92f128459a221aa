// A status-code protocol of the application's own, put where the driver's
// LocateProtocol finds it, that checks every debug record the driver hands
// over while the record is still alive (it lives on the driver's stack).
#pragma once

#include "dump_writer.h"
#include "report.h"

// Makes LocateProtocol(status-code GUID) return the hook. When the firmware
// already has an instance, the first one found is replaced on its handle by
// ReinstallProtocolInterface and every call is passed on to it; otherwise
// the hook is installed on a new handle. Reports the outcome as a check.
bool InstallStatusCodeHook(EFI_BOOT_SERVICES* BootServices);

// Records whose caller lies in [Base, Base + Size) count as the driver's.
VOID SetDriverImageRange(UINT64 Base, UINT64 Size);

// Starts a new count of the driver's records (one per boot).
VOID ResetDriverRecords();

// Reports "debug-records": INFO when the driver reported nothing, PASS when
// every record had the string-record layout, FAIL naming the first fault.
// Each record's text follows as a DEBUG line.
VOID ReportDriverRecords();

// The body of the dump's 'DBUG' section: u32 count, u32 texts that did not
// fit the record's room; per text of the driver's well-formed records, in
// order: u32 bytes, the 8-bit text without its terminator.
VOID WriteDriverTexts(DumpWriter& W);
