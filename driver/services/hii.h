// The HII database protocol of the Framework (version 0.92), its packs and
// package lists, the update data of UpdateForm, and the form-callback
// protocol the browser calls. Packed, little-endian layouts.
#pragma once

#include "services/guids.h"

using EFI_HII_HANDLE = UINT16;
using STRING_REF = UINT16;
using EFI_FORM_LABEL = UINT16;
using RELOFST = UINT32;

// ---------------------------------------------------------------------------
// Packs
// ---------------------------------------------------------------------------
constexpr UINT16 EFI_HII_FONT = 1;
constexpr UINT16 EFI_HII_STRING = 2;
constexpr UINT16 EFI_HII_IFR = 3;
constexpr UINT16 EFI_HII_KEYBOARD = 4;
constexpr UINT16 EFI_HII_HANDLES = 5;
constexpr UINT16 EFI_HII_VARIABLE = 6;
constexpr UINT16 EFI_HII_DEVICE_PATH = 7;

#pragma pack(push, 1)
struct EFI_HII_PACK_HEADER {
  UINT32 Length;  // the whole pack, header included
  UINT16 Type;
};
static_assert(sizeof(EFI_HII_PACK_HEADER) == 6, "");

// A string pack: the header, then NumStringPointers offsets (from the pack's
// start) of the strings, token n being entry n; the strings follow. A group
// of string packs (one per language) ends with a pack whose Length is 0.
struct EFI_HII_STRING_PACK {
  EFI_HII_PACK_HEADER Header;
  RELOFST LanguageNameString;     // offset of the three-letter code, e.g. "eng"
  RELOFST PrintableLanguageName;  // offset of the language's own name
  UINT32 NumStringPointers;
  UINT32 Attributes;
};
static_assert(sizeof(EFI_HII_STRING_PACK) == 22, "");

// A form pack: the header, then IFR op-codes starting with FORM_SET.
struct EFI_HII_IFR_PACK {
  EFI_HII_PACK_HEADER Header;
};

// A variable pack: the header, the variable's GUID, name length in bytes and
// id, then the UCS-2 name and the data.
struct EFI_HII_VARIABLE_PACK {
  EFI_HII_PACK_HEADER Header;
  EFI_GUID VariableGuid;
  UINT32 VariableNameLength;
  UINT16 VariableId;
};
static_assert(sizeof(EFI_HII_VARIABLE_PACK) == 28, "");
static_assert(offsetof(EFI_HII_VARIABLE_PACK, VariableNameLength) == 22, "");
static_assert(offsetof(EFI_HII_VARIABLE_PACK, VariableId) == 26, "");
#pragma pack(pop)

struct EFI_HII_VARIABLE_PACK_LIST {
  EFI_HII_VARIABLE_PACK_LIST* NextVariablePack;
  EFI_HII_VARIABLE_PACK* VariablePack;
};

// A package list given to NewPack: the count, the GUID naming the list, then
// Count pointers to packs.
struct EFI_HII_PACKAGES {
  UINTN NumberOfPackages;
  const EFI_GUID* GuidId;
  // EFI_HII_PACK_HEADER* Packs[NumberOfPackages] follow
};
static_assert(sizeof(EFI_HII_PACKAGES) == 16, "");

inline EFI_HII_PACK_HEADER** PackagePointers(EFI_HII_PACKAGES* Packages) {
  return reinterpret_cast<EFI_HII_PACK_HEADER**>(Packages + 1);
}

// ---------------------------------------------------------------------------
// UpdateForm data: a 14-byte header followed by DataCount op-codes
// ---------------------------------------------------------------------------
#pragma pack(push, 1)
struct EFI_HII_UPDATE_DATA {
  BOOLEAN FormSetUpdate;        // 1: re-point the form set's callback handle
  UINT64 FormCallbackHandle;    // the handle carrying the new form-callback interface
  BOOLEAN FormUpdate;
  UINT16 FormValue;
  UINT16 DataCount;
  // op-codes follow
};
#pragma pack(pop)
static_assert(sizeof(EFI_HII_UPDATE_DATA) == 14, "");
static_assert(offsetof(EFI_HII_UPDATE_DATA, DataCount) == 12, "");

// ---------------------------------------------------------------------------
// The HII protocol (member slot order as published)
// ---------------------------------------------------------------------------
struct EFI_HII_PROTOCOL;

struct EFI_HII_PROTOCOL {
  static constexpr const EFI_GUID& Guid = kHiiProtocolGuid;
  EFI_STATUS(EFIAPI* NewPack)(EFI_HII_PROTOCOL* This, EFI_HII_PACKAGES* Packages,
                              EFI_HII_HANDLE* Handle);
  EFI_STATUS(EFIAPI* RemovePack)(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle);
  EFI_STATUS(EFIAPI* FindHandles)(EFI_HII_PROTOCOL* This, UINT16* HandleBufferLength,
                                  EFI_HII_HANDLE* Handle);
  EFI_STATUS(EFIAPI* ExportDatabase)(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle,
                                     UINTN* BufferSize, VOID* Buffer);
  EFI_STATUS(EFIAPI* TestString)(EFI_HII_PROTOCOL* This, CHAR16* StringToTest,
                                 UINT32* FirstMissing, UINT32* GlyphBufferSize);
  VOID* GetGlyph;
  VOID* GlyphToBlt;
  EFI_STATUS(EFIAPI* NewString)(EFI_HII_PROTOCOL* This, const CHAR16* Language,
                                EFI_HII_HANDLE Handle, STRING_REF* Reference,
                                const CHAR16* NewString);
  EFI_STATUS(EFIAPI* GetPrimaryLanguages)(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle,
                                          CHAR16** LanguageString);
  EFI_STATUS(EFIAPI* GetSecondaryLanguages)(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle,
                                            const CHAR16* PrimaryLanguage,
                                            CHAR16** LanguageString);
  EFI_STATUS(EFIAPI* GetString)(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle, STRING_REF Token,
                                BOOLEAN Raw, const CHAR16* LanguageString, UINTN* BufferLength,
                                CHAR16* StringBuffer);
  EFI_STATUS(EFIAPI* ResetStrings)(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle);
  VOID* GetLine;
  EFI_STATUS(EFIAPI* GetForms)(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle, UINT16 FormId,
                               UINTN* BufferLength, UINT8* Buffer);
  EFI_STATUS(EFIAPI* GetDefaultImage)(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle,
                                      UINTN DefaultMask,
                                      EFI_HII_VARIABLE_PACK_LIST** VariablePackList);
  EFI_STATUS(EFIAPI* UpdateForm)(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle,
                                 EFI_FORM_LABEL Label, BOOLEAN AddData,
                                 EFI_HII_UPDATE_DATA* Data);
  VOID* GetKeyboardLayout;
};
static_assert(offsetof(EFI_HII_PROTOCOL, NewString) == 56, "");
static_assert(offsetof(EFI_HII_PROTOCOL, GetPrimaryLanguages) == 64, "");
static_assert(offsetof(EFI_HII_PROTOCOL, GetSecondaryLanguages) == 72, "");
static_assert(offsetof(EFI_HII_PROTOCOL, GetString) == 80, "");
static_assert(offsetof(EFI_HII_PROTOCOL, GetDefaultImage) == 112, "");
static_assert(offsetof(EFI_HII_PROTOCOL, UpdateForm) == 120, "");

constexpr UINTN EFI_IFR_FLAG_DEFAULT_MASK = 1;

// ---------------------------------------------------------------------------
// Form callbacks
// ---------------------------------------------------------------------------

// The browser data array: the first member points to the browser's working
// copy of the form set's variable; text typed into a string or password
// question (UCS-2, zero-terminated) begins 16 bytes into the array.
struct EFI_IFR_DATA_ARRAY {
  VOID* NvRamMap;
  UINT32 EntryCount;
  UINT32 Reserved;
  // CHAR16 typed text at offset 16
};
static_assert(sizeof(EFI_IFR_DATA_ARRAY) == 16, "");
constexpr UINTN kDataArrayTextOffset = 16;

inline const CHAR16* DataArrayText(const EFI_IFR_DATA_ARRAY* Data) {
  return reinterpret_cast<const CHAR16*>(reinterpret_cast<const UINT8*>(Data) + kDataArrayTextOffset);
}

// What a callback hands back: a pool block whose first UCS-2 character is a
// status letter.
struct EFI_HII_CALLBACK_PACKET;

struct EFI_FORM_CALLBACK_PROTOCOL {
  static constexpr const EFI_GUID& Guid = kFormCallbackProtocolGuid;
  EFI_STATUS(EFIAPI* NvRead)(EFI_FORM_CALLBACK_PROTOCOL* This, const CHAR16* VariableName,
                             const EFI_GUID* VendorGuid, UINT32* Attributes, UINTN* DataSize,
                             VOID* Buffer);
  EFI_STATUS(EFIAPI* NvWrite)(EFI_FORM_CALLBACK_PROTOCOL* This, const CHAR16* VariableName,
                              const EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize,
                              const VOID* Buffer, BOOLEAN* ResetRequired);
  EFI_STATUS(EFIAPI* Callback)(EFI_FORM_CALLBACK_PROTOCOL* This, UINT16 KeyValue,
                               EFI_IFR_DATA_ARRAY* Data, EFI_HII_CALLBACK_PACKET** Packet);
};
static_assert(offsetof(EFI_FORM_CALLBACK_PROTOCOL, Callback) == 16, "");

constexpr UINTN kAnswerPacketSize = 17;
