// Firmware interfaces an application uses beyond the driver's own
// definitions: console output, the simple file system and the file
// protocol, with the file information record. Written from the published
// layouts; shared by SetupSettings.efi and the boot test application.
#pragma once

#include "services/efi_protocols.h"
#include "services/guid_text.h"

inline constexpr EFI_GUID kSimpleFileSystemProtocolGuid = GuidFromText("964E5B22-6459-11D2-8E39-00A0C969723B");
inline constexpr EFI_GUID kFileInfoGuid = GuidFromText("09576E92-6D3F-11D2-8E39-00A0C969723B");

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  EFI_STATUS(EFIAPI* Reset)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN ExtendedVerification);
  EFI_STATUS(EFIAPI* OutputString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* String);
  VOID* TestString;
  VOID* QueryMode;
  VOID* SetMode;
  VOID* SetAttribute;
  VOID* ClearScreen;
  VOID* SetCursorPosition;
  VOID* EnableCursor;
  VOID* Mode;
};
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 8, "");

struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI* Open)(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle,
                           const CHAR16* FileName, UINT64 OpenMode, UINT64 Attributes);
  EFI_STATUS(EFIAPI* Close)(EFI_FILE_PROTOCOL* This);
  // Closes the file and deletes it.
  EFI_STATUS(EFIAPI* Delete)(EFI_FILE_PROTOCOL* This);
  EFI_STATUS(EFIAPI* Read)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, VOID* Buffer);
  EFI_STATUS(EFIAPI* Write)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, const VOID* Buffer);
  EFI_STATUS(EFIAPI* GetPosition)(EFI_FILE_PROTOCOL* This, UINT64* Position);
  EFI_STATUS(EFIAPI* SetPosition)(EFI_FILE_PROTOCOL* This, UINT64 Position);
  EFI_STATUS(EFIAPI* GetInfo)(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType, UINTN* BufferSize,
                              VOID* Buffer);
  VOID* SetInfo;
  EFI_STATUS(EFIAPI* Flush)(EFI_FILE_PROTOCOL* This);
};
static_assert(offsetof(EFI_FILE_PROTOCOL, Read) == 32, "");
static_assert(offsetof(EFI_FILE_PROTOCOL, Write) == 40, "");
static_assert(offsetof(EFI_FILE_PROTOCOL, SetPosition) == 56, "");
static_assert(offsetof(EFI_FILE_PROTOCOL, GetInfo) == 64, "");
static_assert(offsetof(EFI_FILE_PROTOCOL, Flush) == 80, "");

constexpr UINT64 EFI_FILE_MODE_READ = 0x1;
constexpr UINT64 EFI_FILE_MODE_WRITE = 0x2;
constexpr UINT64 EFI_FILE_MODE_CREATE = 0x8000000000000000ull;
constexpr UINT64 kFilePositionEnd = 0xFFFFFFFFFFFFFFFFull;

constexpr UINT64 EFI_FILE_READ_ONLY = 0x01;
constexpr UINT64 EFI_FILE_DIRECTORY = 0x10;

// GetInfo(kFileInfoGuid): the fixed part, then the file's name (UCS-2,
// terminated).
struct EFI_FILE_INFO {
  UINT64 Size;  // of the whole record, name included
  UINT64 FileSize;
  UINT64 PhysicalSize;
  UINT8 CreateTime[16];
  UINT8 LastAccessTime[16];
  UINT8 ModificationTime[16];
  UINT64 Attribute;
};
static_assert(offsetof(EFI_FILE_INFO, Attribute) == 72, "");
static_assert(sizeof(EFI_FILE_INFO) == 80, "");

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI* OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root);
};
