// The EFIAPI entry points of the simulated HII protocol. Each finds its
// database from This, runs the member and counts the call; members the
// driver does not use answer UNSUPPORTED.
#include "sim/hii/hii_database.h"

namespace sim {

namespace {

// FromProtocol yields null for a protocol that belongs to no database, so each caller has to test
// the result before using it.
HiiDatabase* Db(const EFI_HII_PROTOCOL* This) { return HiiDatabase::FromProtocol(This); }

// Shared answer of the unsupported slots. It receives none of the stub's other arguments, so
// output parameters stay as the caller set them. When This belongs to no database there is no
// counter to charge, and the call returns INVALID_PARAMETER unrecorded.
EFI_STATUS Unsupported(const EFI_HII_PROTOCOL* This, HiiMember member) {
  HiiDatabase* db = Db(This);
  return db ? db->RecordCall(member, EFI_UNSUPPORTED) : EFI_INVALID_PARAMETER;
}

// Model for the supported members: the database call is an argument of RecordCall, so it has
// finished, outputs included, before the call is recorded. Other arguments are not tested here but
// left to the member, so that a refusal is recorded too; a test in this function would return
// without a record.
EFI_STATUS EFIAPI HiiNewPack(EFI_HII_PROTOCOL* This, EFI_HII_PACKAGES* Packages,
                             EFI_HII_HANDLE* Handle) {
  HiiDatabase* db = Db(This);
  if (!db) return EFI_INVALID_PARAMETER;
  return db->RecordCall(HiiMember::NewPack, db->NewPack(Packages, Handle));
}

// The handle is ignored, so the packs stay registered after this call, and the answer is the same
// for a handle that never existed.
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
EFI_STATUS EFIAPI HiiGetGlyph(EFI_HII_PROTOCOL* This, CHAR16*, UINT16*, UINT8**, UINT16*,
                              UINT32*) {
  return Unsupported(This, HiiMember::GetGlyph);
}

// GlyphToBlt (This, GlyphBuffer, Foreground, Background, Count, Width,
// Height, BltBuffer); the two colours are 4-byte pixels passed by value.
EFI_STATUS EFIAPI HiiGlyphToBlt(EFI_HII_PROTOCOL* This, UINT8*, UINT32, UINT32, UINTN, UINTN,
                                UINTN, VOID*) {
  return Unsupported(This, HiiMember::GlyphToBlt);
}

EFI_STATUS EFIAPI HiiNewString(EFI_HII_PROTOCOL* This, const CHAR16* Language,
                               EFI_HII_HANDLE Handle, STRING_REF* Reference,
                               const CHAR16* NewString) {
  HiiDatabase* db = Db(This);
  if (!db) return EFI_INVALID_PARAMETER;
  // Reference is forwarded as the caller's own pointer because the member both reads the token
  // from it and writes a new token back.
  return db->RecordCall(HiiMember::NewString, db->NewString(Language, Handle, Reference, NewString));
}

EFI_STATUS EFIAPI HiiGetPrimaryLanguages(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle,
                                         CHAR16** LanguageString) {
  HiiDatabase* db = Db(This);
  if (!db) return EFI_INVALID_PARAMETER;
  return db->RecordCall(HiiMember::GetPrimaryLanguages,
                        db->GetPrimaryLanguages(Handle, LanguageString));
}

EFI_STATUS EFIAPI HiiGetSecondaryLanguages(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle,
                                           const CHAR16* PrimaryLanguage,
                                           CHAR16** LanguageString) {
  // A null PrimaryLanguage is a valid request that excludes nothing, so it must reach the member
  // and is not refused here.
  HiiDatabase* db = Db(This);
  if (!db) return EFI_INVALID_PARAMETER;
  return db->RecordCall(HiiMember::GetSecondaryLanguages,
                        db->GetSecondaryLanguages(Handle, PrimaryLanguage, LanguageString));
}

EFI_STATUS EFIAPI HiiGetString(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle, STRING_REF Token,
                               BOOLEAN Raw, const CHAR16* LanguageString, UINTN* BufferLength,
                               CHAR16* StringBuffer) {
  HiiDatabase* db = Db(This);
  if (!db) return EFI_INVALID_PARAMETER;
  // BOOLEAN is an integer type, so the comparison with 0 makes a Raw of 2 count as TRUE just as 1
  // does. A size query followed by the real fetch is recorded as two GetString calls, the first
  // with BUFFER_TOO_SMALL.
  return db->RecordCall(HiiMember::GetString, db->GetString(Handle, Token, Raw != 0, LanguageString,
                                                            BufferLength, StringBuffer));
}

// Nothing is reset: text written through NewString stays in place.
EFI_STATUS EFIAPI HiiResetStrings(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE) {
  return Unsupported(This, HiiMember::ResetStrings);
}

// GetLine (This, Handle, Token, Index, LineWidth, LanguageString,
// BufferLength, StringBuffer).
EFI_STATUS EFIAPI HiiGetLine(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE, STRING_REF, UINT16*, UINT16,
                             CHAR16*, UINT16*, CHAR16*) {
  return Unsupported(This, HiiMember::GetLine);
}

// The length is not updated, so a caller cannot size a buffer from this answer.
EFI_STATUS EFIAPI HiiGetForms(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE, UINT16, UINTN*, UINT8*) {
  return Unsupported(This, HiiMember::GetForms);
}

EFI_STATUS EFIAPI HiiGetDefaultImage(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle,
                                     UINTN DefaultMask,
                                     EFI_HII_VARIABLE_PACK_LIST** VariablePackList) {
  HiiDatabase* db = Db(This);
  if (!db) return EFI_INVALID_PARAMETER;
  return db->RecordCall(HiiMember::GetDefaultImage,
                        db->GetDefaultImage(Handle, DefaultMask, VariablePackList));
}

EFI_STATUS EFIAPI HiiUpdateForm(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle,
                                EFI_FORM_LABEL Label, BOOLEAN AddData, EFI_HII_UPDATE_DATA* Data) {
  HiiDatabase* db = Db(This);
  if (!db) return EFI_INVALID_PARAMETER;
  // Any non-zero AddData inserts; only 0 selects removal at the label.
  return db->RecordCall(HiiMember::UpdateForm, db->UpdateForm(Handle, Label, AddData != 0, Data));
}

// GetKeyboardLayout (This, DescriptorCount, Descriptor).
EFI_STATUS EFIAPI HiiGetKeyboardLayout(EFI_HII_PROTOCOL* This, UINT16*, VOID*) {
  return Unsupported(This, HiiMember::GetKeyboardLayout);
}

}  // namespace

// Fills every slot; the database's constructor calls it.
void FillHiiProtocol(EFI_HII_PROTOCOL& p) {
  // A slot that takes an entry point without a cast has its signature and calling convention
  // checked by the compiler. A new member also needs a HiiMember value and a larger
  // kHiiMemberCount, because the call counters are an array of that size indexed by member.
  p.NewPack = HiiNewPack;
  p.RemovePack = HiiRemovePack;
  p.FindHandles = HiiFindHandles;
  p.ExportDatabase = HiiExportDatabase;
  p.TestString = HiiTestString;
  // This slot is a plain VOID*, as are GlyphToBlt, GetLine and GetKeyboardLayout. The cast hides
  // any mismatch, so the parameter list and EFIAPI of these four functions must be kept right by
  // hand.
  p.GetGlyph = reinterpret_cast<VOID*>(&HiiGetGlyph);
  p.GlyphToBlt = reinterpret_cast<VOID*>(&HiiGlyphToBlt);
  p.NewString = HiiNewString;
  p.GetPrimaryLanguages = HiiGetPrimaryLanguages;
  p.GetSecondaryLanguages = HiiGetSecondaryLanguages;
  p.GetString = HiiGetString;
  p.ResetStrings = HiiResetStrings;
  p.GetLine = reinterpret_cast<VOID*>(&HiiGetLine);
  p.GetForms = HiiGetForms;
  p.GetDefaultImage = HiiGetDefaultImage;
  p.UpdateForm = HiiUpdateForm;
  p.GetKeyboardLayout = reinterpret_cast<VOID*>(&HiiGetKeyboardLayout);
}

}  // namespace sim
