// Registration of form sets with the HII database from the HII resource
// section of an image's firmware file, and the string initialisation that
// fills the driver's own six form sets once they are registered.
//
// The resource section (as ReadSection delivers it, section header removed):
//   bytes 0-15   the sub-type GUID (kHiiResourceSectionGuid)
//   bytes 16-19  UINT32 pack count, which sizes the package list
//   from 20      packs back to back, each {u32 Length, u16 Type, ...}
// String packs (type 2) come in groups ended by a 22-byte closing pack whose
// Length is 0; a form pack (type 3) starts with the FORM_SET op-code.
#pragma once

#include "services/hii.h"
#include "setup/form_sets.h"

// Called after every NewPack with the new handle and the matched record
// (null for package lists that matched none or hold no form pack).
using FormSetRegisteredCallback = VOID(EFIAPI*)(EFI_HII_HANDLE HiiHandle, FormSetInfo* Info);

using RegisterImageFormsFunction = EFI_STATUS(EFIAPI*)(EFI_HANDLE ImageHandle, UINTN Count,
                                                       FormSetInfo* Infos,
                                                       FormSetRegisteredCallback Callback);

// Offered to other drivers on the driver's image handle.
struct FormRegistrationProtocol {
  static constexpr const EFI_GUID& Guid = kFormRegistrationProtocolGuid;
  RegisterImageFormsFunction RegisterImageForms;
};

// Once per start: registers the driver's form sets, publishes the language
// codes and installs the FormRegistrationProtocol. Later calls do nothing.
VOID RegisterSetupForms();

// Registers the packs of ImageHandle's HII resource section and calls
// Callback after every NewPack. Returns the first failure of locating the
// HII protocol, the loaded image or the section, else success.
EFI_STATUS EFIAPI RegisterImageForms(EFI_HANDLE ImageHandle, UINTN Count, FormSetInfo* Infos,
                                     FormSetRegisteredCallback Callback);

// The callback for the driver's own form sets: string initialisation, the
// main page's firmware information and the defaults merge.
VOID EFIAPI OnFormSetRegistered(EFI_HII_HANDLE HiiHandle, FormSetInfo* Info);

// Calls every StringInitTable function in order with (HiiHandle, Class).
VOID RunStringInit(EFI_HII_HANDLE HiiHandle, PageClass Class);

// Reads the first free-form section of the image's file whose sub-type GUID
// is SubTypeGuid into a pool buffer the caller frees.
EFI_STATUS ReadHiiResourceSection(EFI_HANDLE ImageHandle, const EFI_GUID& SubTypeGuid,
                                  VOID** Section, UINTN* Size);

// Finds the first record whose Class, SubClass and GUID match the form
// pack's FORM_SET and installs its callback record on a new handle, whose
// value is written into the FORM_SET's CallbackHandle. NOT_FOUND (Matched
// null) when no record matches; the installation's error (Matched null)
// when it fails. FormPack must hold a whole FORM_SET op-code.
EFI_STATUS MatchFormSetInfo(EFI_HII_PACK_HEADER* FormPack, UINTN Count, FormSetInfo* Infos,
                            FormSetInfo** Matched);
