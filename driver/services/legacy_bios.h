// The Framework legacy BIOS protocol, of which the driver calls only Int86
// (a real-mode software interrupt with a register set), and the IA-32
// register set it takes.
#pragma once

#include "services/efi.h"
#include "services/guid_text.h"

inline constexpr EFI_GUID kLegacyBiosProtocolGuid = GuidFromText("DB9A1E3D-45CB-4ABB-853B-E5387FDB2E2D");

struct EFI_DWORD_REGS {
  UINT32 EAX, EBX, ECX, EDX, ESI, EDI;
  UINT32 EFlags;
  UINT16 ES, CS, SS, DS, FS, GS;
  UINT32 EBP, ESP;
};
static_assert(sizeof(EFI_DWORD_REGS) == 48, "");

struct EFI_WORD_REGS {
  UINT16 AX, ReservedAX;
  UINT16 BX, ReservedBX;
  UINT16 CX, ReservedCX;
  UINT16 DX, ReservedDX;
  UINT16 SI, ReservedSI;
  UINT16 DI, ReservedDI;
  UINT16 Flags, ReservedFlags;
  UINT16 ES, CS, SS, DS, FS, GS;
  UINT16 BP, ReservedBP;
  UINT16 SP, ReservedSP;
};
static_assert(offsetof(EFI_WORD_REGS, AX) == 0, "");
static_assert(offsetof(EFI_WORD_REGS, BX) == 4, "");
static_assert(offsetof(EFI_WORD_REGS, CX) == 8, "");
static_assert(offsetof(EFI_WORD_REGS, DX) == 12, "");
static_assert(sizeof(EFI_WORD_REGS) == 48, "");

union EFI_IA32_REGISTER_SET {
  EFI_DWORD_REGS E;
  EFI_WORD_REGS X;
};
static_assert(sizeof(EFI_IA32_REGISTER_SET) == 48, "");

// Members after Int86 are not used by the driver.
struct EFI_LEGACY_BIOS_PROTOCOL {
  static constexpr const EFI_GUID& Guid = kLegacyBiosProtocolGuid;
  // TRUE when the interrupt returned with the carry flag set.
  BOOLEAN(EFIAPI* Int86)(EFI_LEGACY_BIOS_PROTOCOL* This, UINT8 BiosInt, EFI_IA32_REGISTER_SET* Regs);
  VOID* FarCall86;
  VOID* CheckPciRom;
  VOID* InstallPciRom;
  VOID* LegacyBoot;
  VOID* UpdateKeyboardLedStatus;
  VOID* GetBbsInfo;
  VOID* ShadowAllLegacyOproms;
  VOID* PrepareToBootEfi;
  VOID* GetLegacyRegion;
  VOID* CopyLegacyRegion;
  VOID* BootUnconventionalDevice;
};
static_assert(offsetof(EFI_LEGACY_BIOS_PROTOCOL, Int86) == 0, "");
static_assert(sizeof(EFI_LEGACY_BIOS_PROTOCOL) == 96, "");
