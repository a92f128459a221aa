// The HII bridge's own interface (HiiBridge.efi installs it beside the
// Framework HII protocol): publishing now what the Framework side changed,
// for a loader that has just started a driver, and the counts of what the
// bridge did, for a test to report.
#pragma once

#include "services/guid_text.h"

inline constexpr EFI_GUID kHiiBridgeProtocolGuid = GuidFromText("7E2B9C41-5D3A-4F68-B1E7-2A9C0D5E8F13");

struct HII_BRIDGE_COUNTS {
  UINT32 FormSets;         // Framework form sets seen
  UINT32 Published;        // of them, in the UEFI HII database
  UINT32 Publishes;        // package lists handed to the UEFI HII database (new and updated)
  UINT32 Failures;         // publishes that failed (translation, storage or the database)
  UINT32 Problems;         // op-codes the translations left out
  UINT32 Callbacks;        // browser callbacks answered
  UINT32 FrameworkCalls;   // Framework form callbacks made for them
  EFI_STATUS LastFailure;  // the status of the last failed publish
};

struct HII_BRIDGE_PROTOCOL {
  UINT64 Revision;
  // Publishes every change not yet published; the counts after it.
  EFI_STATUS(EFIAPI* Publish)(HII_BRIDGE_PROTOCOL* This, HII_BRIDGE_COUNTS* Counts);
};
