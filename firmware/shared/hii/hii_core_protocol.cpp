// The EFIAPI entry points of the HII protocol over the core. Each finds its
// database from This, runs the member and reports the call to the
// database's observer; members the driver does not use answer UNSUPPORTED.
#include "firmware/shared/hii/hii_core.h"

namespace hii_core {

namespace {

Database* Db(const EFI_HII_PROTOCOL* This) { return FromProtocol(This); }

EFI_STATUS Record(Database* D, HiiMember Member, EFI_STATUS Status) {
  if (D->Observer != nullptr) D->Observer(D->ObserverContext, Member, Status);
  return Status;
}

EFI_STATUS Unsupported(const EFI_HII_PROTOCOL* This, HiiMember Member) {
  Database* D = Db(This);
  return D != nullptr ? Record(D, Member, EFI_UNSUPPORTED) : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI HiiNewPack(EFI_HII_PROTOCOL* This, EFI_HII_PACKAGES* Packages, EFI_HII_HANDLE* Handle) {
  Database* D = Db(This);
  if (D == nullptr) return EFI_INVALID_PARAMETER;
  return Record(D, HiiMember::NewPack, NewPack(D, Packages, Handle));
}

EFI_STATUS EFIAPI HiiRemovePack(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE) {
  return Unsupported(This, HiiMember::RemovePack);
}

EFI_STATUS EFIAPI HiiFindHandles(EFI_HII_PROTOCOL* This, UINT16*, EFI_HII_HANDLE*) {
  return Unsupported(This, HiiMember::FindHandles);
}

EFI_STATUS EFIAPI HiiExportDatabase(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE, UINTN*, VOID*) {
  return Unsupported(This, HiiMember::ExportDatabase);
}

EFI_STATUS EFIAPI HiiTestString(EFI_HII_PROTOCOL* This, CHAR16*, UINT32*, UINT32*) {
  return Unsupported(This, HiiMember::TestString);
}

// GetGlyph (This, Source, Index, GlyphBuffer, BitWidth, InternalStatus).
EFI_STATUS EFIAPI HiiGetGlyph(EFI_HII_PROTOCOL* This, CHAR16*, UINT16*, UINT8**, UINT16*, UINT32*) {
  return Unsupported(This, HiiMember::GetGlyph);
}

// GlyphToBlt (This, GlyphBuffer, Foreground, Background, Count, Width,
// Height, BltBuffer); the two colours are 4-byte pixels passed by value.
EFI_STATUS EFIAPI HiiGlyphToBlt(EFI_HII_PROTOCOL* This, UINT8*, UINT32, UINT32, UINTN, UINTN, UINTN, VOID*) {
  return Unsupported(This, HiiMember::GlyphToBlt);
}

EFI_STATUS EFIAPI HiiNewString(EFI_HII_PROTOCOL* This, const CHAR16* Language, EFI_HII_HANDLE Handle,
                               STRING_REF* Reference, const CHAR16* Text) {
  Database* D = Db(This);
  if (D == nullptr) return EFI_INVALID_PARAMETER;
  return Record(D, HiiMember::NewString, NewString(D, Language, Handle, Reference, Text));
}

EFI_STATUS EFIAPI HiiGetPrimaryLanguages(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle, CHAR16** LanguageString) {
  Database* D = Db(This);
  if (D == nullptr) return EFI_INVALID_PARAMETER;
  return Record(D, HiiMember::GetPrimaryLanguages, GetPrimaryLanguages(D, Handle, LanguageString));
}

EFI_STATUS EFIAPI HiiGetSecondaryLanguages(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle,
                                           const CHAR16* PrimaryLanguage, CHAR16** LanguageString) {
  Database* D = Db(This);
  if (D == nullptr) return EFI_INVALID_PARAMETER;
  return Record(D, HiiMember::GetSecondaryLanguages,
                GetSecondaryLanguages(D, Handle, PrimaryLanguage, LanguageString));
}

EFI_STATUS EFIAPI HiiGetString(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle, STRING_REF Token, BOOLEAN Raw,
                               const CHAR16* LanguageString, UINTN* BufferLength, CHAR16* StringBuffer) {
  Database* D = Db(This);
  if (D == nullptr) return EFI_INVALID_PARAMETER;
  return Record(D, HiiMember::GetString,
                GetString(D, Handle, Token, Raw != 0, LanguageString, BufferLength, StringBuffer));
}

EFI_STATUS EFIAPI HiiResetStrings(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE) {
  return Unsupported(This, HiiMember::ResetStrings);
}

// GetLine (This, Handle, Token, Index, LineWidth, LanguageString,
// BufferLength, StringBuffer).
EFI_STATUS EFIAPI HiiGetLine(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE, STRING_REF, UINT16*, UINT16, CHAR16*,
                             UINT16*, CHAR16*) {
  return Unsupported(This, HiiMember::GetLine);
}

EFI_STATUS EFIAPI HiiGetForms(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE, UINT16, UINTN*, UINT8*) {
  return Unsupported(This, HiiMember::GetForms);
}

EFI_STATUS EFIAPI HiiGetDefaultImage(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle, UINTN DefaultMask,
                                     EFI_HII_VARIABLE_PACK_LIST** VariablePackList) {
  Database* D = Db(This);
  if (D == nullptr) return EFI_INVALID_PARAMETER;
  return Record(D, HiiMember::GetDefaultImage, GetDefaultImage(D, Handle, DefaultMask, VariablePackList));
}

EFI_STATUS EFIAPI HiiUpdateForm(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle, EFI_FORM_LABEL Label,
                                BOOLEAN AddData, EFI_HII_UPDATE_DATA* Data) {
  Database* D = Db(This);
  if (D == nullptr) return EFI_INVALID_PARAMETER;
  return Record(D, HiiMember::UpdateForm, UpdateForm(D, Handle, Label, AddData != 0, Data));
}

// GetKeyboardLayout (This, DescriptorCount, Descriptor).
EFI_STATUS EFIAPI HiiGetKeyboardLayout(EFI_HII_PROTOCOL* This, UINT16*, VOID*) {
  return Unsupported(This, HiiMember::GetKeyboardLayout);
}

}  // namespace

void FillProtocol(EFI_HII_PROTOCOL* P) {
  P->NewPack = HiiNewPack;
  P->RemovePack = HiiRemovePack;
  P->FindHandles = HiiFindHandles;
  P->ExportDatabase = HiiExportDatabase;
  P->TestString = HiiTestString;
  P->GetGlyph = reinterpret_cast<VOID*>(&HiiGetGlyph);
  P->GlyphToBlt = reinterpret_cast<VOID*>(&HiiGlyphToBlt);
  P->NewString = HiiNewString;
  P->GetPrimaryLanguages = HiiGetPrimaryLanguages;
  P->GetSecondaryLanguages = HiiGetSecondaryLanguages;
  P->GetString = HiiGetString;
  P->ResetStrings = HiiResetStrings;
  P->GetLine = reinterpret_cast<VOID*>(&HiiGetLine);
  P->GetForms = HiiGetForms;
  P->GetDefaultImage = HiiGetDefaultImage;
  P->UpdateForm = HiiUpdateForm;
  P->GetKeyboardLayout = reinterpret_cast<VOID*>(&HiiGetKeyboardLayout);
}

}  // namespace hii_core
