// The debug print's record: a status-code string data record holding the
// formatted 8-bit message. DebugMessage (debug_message.cpp) builds one in a
// kDebugRecordSize-byte buffer with DebugFormat and reports it through the
// service layer's ReportDebugRecord.
//
//   offset  0  UINT16   header size, 20
//   offset  2  UINT16   size of the data after the header, 12
//   offset  4  GUID     string data type
//   offset 20  UINT32   string type, 0 (8-bit text)
//   offset 24  pointer  address of the text: the record's own offset 32
//   offset 32  ...      the text, terminated
#pragma once

#include <stdarg.h>

#include "services/efi.h"

constexpr UINTN kDebugRecordSize = 2048;
constexpr UINTN kDebugRecordHeadSize = 32;
constexpr UINTN kDebugRecordTextPointerOffset = 24;

// Ends an overlong message: 29 characters and the NUL, 30 bytes in all.
inline constexpr CHAR8 kDebugOverflowMarker[] = "... DEBUG BUFFER OVERFLOW!!!\n";
constexpr UINTN kDebugOverflowMarkerSize = sizeof(kDebugOverflowMarker);
static_assert(kDebugOverflowMarkerSize == 30, "");

// Writes the record head into Record and formats the message (FormatAsciiCore)
// at offset 32 with the limit BufferSize - 32. When the text filled its area
// (count >= BufferSize - 33) and BufferSize is at least 62, the overflow
// marker replaces the last 30 bytes of the buffer. A buffer of fewer than 33
// bytes, with no room for the head and a terminator, is left untouched. A
// null format leaves the text empty (the engine's all-ones count then counts
// as filled, so a buffer of 62 bytes or more also gets the marker, after the
// text's terminator).
VOID DebugFormat(VOID* Record, UINTN BufferSize, const CHAR8* Format, va_list Args);
