// Processor information page: the processor summary (classes 1 and 2), the
// push of two setup values to the platform's setup value sink, and the
// processor detail with its two ratio-frequency entries (class 1).
#pragma once

#include "setup/form_sets.h"
#include "services/processor_protocols.h"

// StringInitTable function: saves the handle the summary writes into, finds
// the capability record, runs the summary now or when the processor
// information protocol is installed, and waits for the push trigger.
VOID ProcessorPageInit(EFI_HII_HANDLE HiiHandle, PageClass Class);
// StringInitTable function: the detail texts and entries, class 1 only.
VOID ProcessorDetailInit(EFI_HII_HANDLE HiiHandle, PageClass Class);

// Notify functions (both arguments are ignored); also called directly.
VOID EFIAPI ProcessorSummary(EFI_EVENT Event, VOID* Context);
VOID EFIAPI ProcessorSetupPush(EFI_EVENT Event, VOID* Context);

VOID ProcessorDetail(EFI_HII_HANDLE HiiHandle);
VOID ProcessorFrequencyEntries(const CpuInfoRecord& Record, EFI_HII_HANDLE HiiHandle);

// FALSE, outputs untouched, when the ratio registers are not readable (bit
// 17 of MSR 0x17 set); else both frequencies in MHz from MSRs 0xCE and
// 0x198 and the bus clock.
BOOLEAN ReadRatioFrequencies(UINT16* Low, UINT16* High, UINT32 BusClock);
