// Result lines of the boot test, written to the serial console.
//
//   RESULT <boot> <check> <PASS|FAIL|INFO> <detail>
//   DEBUG <boot> <text of a debug record the driver reported>, escaped
//   DONE passed=<count> failed=<count>
//
// The host script reads these lines; nothing else on the console matters to
// it. Lines stay well below 80 columns of detail so that no console wraps
// them.
#pragma once

#include "uefi_app.h"

// A bounded 8-bit text: appends past the end are dropped.
struct Text {
  char Buf[256];
  UINTN Len = 0;

  Text() { Buf[0] = 0; }
  Text& S(const char* Value);
  Text& U(UINT64 Value);                  // decimal
  Text& X(UINT64 Value, UINTN Digits = 0);  // "0x" and hexadecimal, at least Digits digits
  Text& C(char Value);
};

// Picks the output channel: the serial I/O protocol when there is one
// (raw bytes, no terminal emulation), else the console output.
VOID ReportInit(EFI_SYSTEM_TABLE* SystemTable);

// The boot every following line names ("first-boot", "second-boot").
VOID ReportSetBoot(const char* Boot);

VOID ReportLine(const Text& Line);
VOID Check(const char* Name, bool Ok, const Text& Detail);
VOID Info(const char* Name, const Text& Detail);
// A debug text of Length characters shown as its head and, when longer,
// "..." and its tail.
VOID ReportDebugText(const char* Head, const char* Tail, UINTN Length);
UINTN ReportPassed();
UINTN ReportFailed();
// The closing line, counting the checks of this boot and those of earlier
// boots that the caller carried over.
VOID ReportDone(UINTN EarlierPassed, UINTN EarlierFailed);
