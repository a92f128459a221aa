// Interfaces of the platform drivers behind the security and identity
// pages: the tag store (identity tags and the main page's tag lines), the
// date source (the main page's dates), and the names the password page and
// the platform's password service share (the state event group, the entry
// classes). Members are numbered from 0 in slot order; none of these
// members takes the interface pointer.
#pragma once

#include "services/guids.h"

// ---------------------------------------------------------------------------
// Tag store: short 8-bit texts under record indices (1 and 2 the identity
// tags, 3 the third tag line of the main page).
// ---------------------------------------------------------------------------
inline constexpr EFI_GUID kTagStoreProtocolGuid = GuidFromText("1B073192-9FA8-497B-B964-B8B6CB5E01C3");

struct TagStoreProtocol {
  static constexpr const EFI_GUID& Guid = kTagStoreProtocolGuid;
  // Success: the record can be read. *Out is the store's, not read by callers.
  EFI_STATUS(EFIAPI* Query)(UINT32 Index, UINT64* Out);
  // Fills Buffer (Size bytes of room) with the record's text, terminated
  // when there is room. BUFFER_TOO_SMALL: the size needed is in Buffer[0].
  EFI_STATUS(EFIAPI* Read)(UINT32 Index, CHAR8* Buffer, UINT8 Size);
  // Stores Text; Size counts the terminating zero. ACCESS_DENIED: the
  // store refuses the change.
  EFI_STATUS(EFIAPI* Write)(UINT32 Index, const CHAR8* Text, UINT8 Size);
};
static_assert(offsetof(TagStoreProtocol, Read) == 8, "");
static_assert(offsetof(TagStoreProtocol, Write) == 16, "");

// ---------------------------------------------------------------------------
// Date source: members 17 and 19 answer a date each into a 9-byte buffer
// that the caller fills with the request pattern; after a call that does not
// fail, bytes 0 to 7 hold eight ASCII digits YYYYMMDD.
// ---------------------------------------------------------------------------
inline constexpr EFI_GUID kDateSourceProtocolGuid = GuidFromText("F2FEFF56-A85B-4489-9099-2D54411DFC6D");

inline constexpr UINTN kDateBufferSize = 9;
// The date source's request signature: byte i of a request holds character
// i mod 4 of it. The source refuses a buffer that does not carry it.
inline constexpr CHAR8 kDateRequestPattern[4] = {'D', 'R', 'E', 'Q'};

using DateSourceMember = EFI_STATUS(EFIAPI*)(UINT8* Buffer);

struct DateSourceProtocol {
  static constexpr const EFI_GUID& Guid = kDateSourceProtocolGuid;
  VOID* Members0To16[17];
  DateSourceMember FirstUseDate;     // member 17
  VOID* Member18;
  DateSourceMember ManufactureDate;  // member 19
};
static_assert(offsetof(DateSourceProtocol, FirstUseDate) == 17 * 8, "");
static_assert(offsetof(DateSourceProtocol, ManufactureDate) == 19 * 8, "");

// ---------------------------------------------------------------------------
// Passwords: the event group that platform drivers signal when the password
// service's state may have changed, and the classes of its entries.
// ---------------------------------------------------------------------------
inline constexpr EFI_GUID kPasswordStateEventGuid = GuidFromText("E52F58A2-52E2-44AF-BBED-2AB8AF157E6B");
// Positions 0 and 1.
inline constexpr EFI_GUID kPasswordClassAGuid = GuidFromText("BC8F69B5-E43B-4D23-B2DF-B969301909F2");
// Positions 0 to 3.
inline constexpr EFI_GUID kPasswordClassBGuid = GuidFromText("08D22BDB-9E2F-4E18-A71A-6BC5A5509FD9");

// A typed password holds at most this many characters (the 8-bit copy
// handed to the service is 32 bytes with its terminator).
inline constexpr UINTN kPasswordMaxCharacters = 31;
