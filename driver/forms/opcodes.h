// Run-time form content: builders of Framework IFR op-codes and the form
// updates that hand them to the HII database's UpdateForm at a label.
//
// Builders write one op-code (or a choice question with its options) at
// Buffer, packed and little-endian, and return success. Updates build an
// update block in pool memory (freed before they return), call UpdateForm
// and return its status; if the block cannot be allocated they return
// OUT_OF_RESOURCES without calling UpdateForm.
#pragma once

#include "services/hii.h"

// One choice of a choice question as callers describe it: 15 packed bytes.
#pragma pack(push, 1)
struct OneOfChoice {
  VOID* Reserved;  // not read by the builders
  STRING_REF Option;
  UINT16 Value;
  UINT8 Flags;
  UINT16 Key;
};
#pragma pack(pop)
static_assert(sizeof(OneOfChoice) == 15, "a choice entry is 15 packed bytes");

// Sizes of the pool blocks the updates take.
inline constexpr UINTN kInsertBlockSize = 256;  // text, choice and hidden insertions
inline constexpr UINTN kGotoBlockSize = 48;     // a REF insertion
inline constexpr UINTN kRemovalBlockSize = 22;  // ClearLabel
// Choices that fit the 256-byte block with ONE_OF and END_ONE_OF.
inline constexpr UINTN kMaxInsertedChoices = 25;

// TEXT (0x03, 11 bytes): Help, Text, TextTwo, Flags, Key.
EFI_STATUS CreateTextOpCode(STRING_REF Text, STRING_REF TextTwo, STRING_REF Help, UINT8 Flags,
                            UINT16 Key, VOID* Buffer);
// REF (0x0F, 11 bytes): FormId, Prompt, Help, Flags, Key.
EFI_STATUS CreateGotoOpCode(UINT16 FormId, STRING_REF Prompt, STRING_REF Help, UINT8 Flags,
                            UINT16 Key, VOID* Buffer);
// ONE_OF, one ONE_OF_OPTION per choice in array order, END_ONE_OF:
// 9 + 9 * Count + 2 bytes. DEVICE_ERROR, nothing written, when Width > 2.
EFI_STATUS CreateOneOfOpCode(UINT16 QuestionId, UINT8 Width, STRING_REF Prompt, STRING_REF Help,
                             const OneOfChoice* Choices, UINTN Count, VOID* Buffer);
// HIDDEN (0x0C, 6 bytes): Value, Key.
EFI_STATUS CreateHiddenOpCode(UINT16 Value, UINT16 Key, VOID* Buffer);

// One TEXT with Flags 0 and Key 0, added at Label.
EFI_STATUS InsertTextAtLabel(STRING_REF Text, STRING_REF TextTwo, STRING_REF Help,
                             EFI_FORM_LABEL Label, EFI_HII_HANDLE HiiHandle, EFI_HII_PROTOCOL* Hii);
// One REF with Flags 0 and Key 0, added at Label.
EFI_STATUS InsertGotoAtLabel(UINT16 FormId, STRING_REF Prompt, STRING_REF Help,
                             EFI_FORM_LABEL Label, EFI_HII_HANDLE HiiHandle, EFI_HII_PROTOCOL* Hii);
// A choice question of width 1 (Count + 2 op-codes), added at Label. More
// than kMaxInsertedChoices choices do not fit the block: BUFFER_TOO_SMALL,
// nothing allocated, UpdateForm not called.
EFI_STATUS InsertOneOfAtLabel(UINT16 QuestionId, STRING_REF Prompt, STRING_REF Help,
                              EFI_FORM_LABEL Label, const OneOfChoice* Choices, UINTN Count,
                              EFI_HII_HANDLE HiiHandle, EFI_HII_PROTOCOL* Hii);
// Six updates at Label, each adding one HIDDEN: four {0, 0}, then {0, Key},
// then {0xDE, 0x1D}. Returns the status of the sixth.
EFI_STATUS InsertHiddenKeysAtLabel(UINT16 Key, EFI_FORM_LABEL Label, EFI_HII_HANDLE HiiHandle,
                                   EFI_HII_PROTOCOL* Hii);
// A removal at Label: every header field 0, no op-codes.
EFI_STATUS ClearLabel(EFI_FORM_LABEL Label, EFI_HII_HANDLE HiiHandle, EFI_HII_PROTOCOL* Hii);
// A removal of up to Count op-codes after Label: AddData FALSE, DataCount
// Count, every other header field 0 (ClearLabel is Count 0).
EFI_STATUS RemoveAtLabel(EFI_FORM_LABEL Label, UINT16 Count, EFI_HII_HANDLE HiiHandle, EFI_HII_PROTOCOL* Hii);

// Re-points the form set's callbacks to the form-callback interface on
// CallbackHandle: an update at label 0 with FormSetUpdate 1, removing
// nothing and adding nothing. Used by AttachKeyRangeDispatcher.
EFI_STATUS RepointFormCallback(EFI_HANDLE CallbackHandle, EFI_HII_HANDLE HiiHandle,
                               EFI_HII_PROTOCOL* Hii);
