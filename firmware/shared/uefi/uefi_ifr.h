// The UEFI HII packages and the UEFI IFR: package-list and package headers,
// the string package and its string blocks, the form package's op-codes,
// their numbers, lengths and flags. Written from the published layouts;
// packed and little-endian, as they travel in a package list.
//
// Every UEFI IFR op-code starts with {op-code number, byte: length in bits
// 0-6, scope in bit 7}. An op-code with the scope bit opens a scope that an
// END op-code (0x29) closes; a form set, a form, a choice and the
// conditions do, and a question may (to hold its defaults).
#pragma once

#include "services/efi.h"
#include "services/guid_text.h"

namespace uefi {

using EFI_STRING_ID = UINT16;
using EFI_QUESTION_ID = UINT16;
using EFI_VARSTORE_ID = UINT16;
using EFI_FORM_ID = UINT16;
using EFI_DEFAULT_ID = UINT16;

// ---------------------------------------------------------------------------
// Package lists and packages
// ---------------------------------------------------------------------------

#pragma pack(push, 1)
struct EFI_HII_PACKAGE_LIST_HEADER {
  EFI_GUID PackageListGuid;
  UINT32 PackageLength;  // the whole list, this header and the end package included
};
static_assert(sizeof(EFI_HII_PACKAGE_LIST_HEADER) == 20, "");

// Length (bits 0-23, the whole package) and Type (bits 24-31) in one word.
struct EFI_HII_PACKAGE_HEADER {
  UINT32 LengthAndType;
};
static_assert(sizeof(EFI_HII_PACKAGE_HEADER) == 4, "");
#pragma pack(pop)

inline constexpr UINT8 EFI_HII_PACKAGE_TYPE_ALL = 0x00;
inline constexpr UINT8 EFI_HII_PACKAGE_FORMS = 0x02;
inline constexpr UINT8 EFI_HII_PACKAGE_STRINGS = 0x04;
inline constexpr UINT8 EFI_HII_PACKAGE_DEVICE_PATH = 0x08;
inline constexpr UINT8 EFI_HII_PACKAGE_END = 0xDF;
inline constexpr UINT32 kMaxPackageLength = 0xFFFFFF;

inline constexpr UINT32 PackageWord(UINT32 Length, UINT8 Type) { return (Length & kMaxPackageLength) | UINT32(Type) << 24; }
inline constexpr UINT32 PackageLength(UINT32 Word) { return Word & kMaxPackageLength; }
inline constexpr UINT8 PackageType(UINT32 Word) { return UINT8(Word >> 24); }

// The string package: its header, then string blocks from string id 1 on,
// ended by an END block.
#pragma pack(push, 1)
struct EFI_HII_STRING_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  UINT32 HdrSize;           // this header with the language tag and its terminator
  UINT32 StringInfoOffset;  // where the first block starts, from the package's start
  CHAR16 LanguageWindow[16];
  EFI_STRING_ID LanguageName;  // a string of this package naming the language
  // CHAR8 Language[]: an RFC 4646 tag ("en-US"), terminated
};
#pragma pack(pop)
static_assert(sizeof(EFI_HII_STRING_PACKAGE_HDR) == 46, "");

// String block types.
inline constexpr UINT8 EFI_HII_SIBT_END = 0x00;
inline constexpr UINT8 EFI_HII_SIBT_STRING_UCS2 = 0x14;  // then the text, terminated
inline constexpr UINT8 EFI_HII_SIBT_SKIP2 = 0x21;        // then a u16 count of ids without text
inline constexpr UINT8 EFI_HII_SIBT_SKIP1 = 0x22;        // then a u8 count

// ---------------------------------------------------------------------------
// IFR op-code numbers (the ones this code writes or reads)
// ---------------------------------------------------------------------------

enum Op : UINT8 {
  FORM = 0x01,
  SUBTITLE = 0x02,
  TEXT = 0x03,
  ONE_OF = 0x05,
  CHECKBOX = 0x06,
  NUMERIC = 0x07,
  PASSWORD = 0x08,
  ONE_OF_OPTION = 0x09,
  SUPPRESS_IF = 0x0A,
  ACTION = 0x0C,
  FORM_SET = 0x0E,
  REF = 0x0F,
  INCONSISTENT_IF = 0x11,
  EQ_ID_VAL = 0x12,
  EQ_ID_ID = 0x13,
  EQ_ID_VAL_LIST = 0x14,
  AND = 0x15,
  OR = 0x16,
  NOT = 0x17,
  GRAY_OUT_IF = 0x19,
  STRING = 0x1C,
  VARSTORE_EFI = 0x26,
  END = 0x29,
  TRUE_OP = 0x46,
  FALSE_OP = 0x47,
  DEFAULT = 0x5B,
  DEFAULTSTORE = 0x5C,
};

inline constexpr UINT8 kScopeBit = 0x80;
inline constexpr UINT8 kMaxOpLength = 0x7F;

// ---------------------------------------------------------------------------
// Layouts: byte offsets from the op-code's start
// ---------------------------------------------------------------------------

// The statement header (prompt, help) at 2; a question's header continues
// with its id, variable store, offset in the store and flags.
namespace at {
inline constexpr UINT8 Prompt = 2;
inline constexpr UINT8 Help = 4;
inline constexpr UINT8 QuestionId = 6;
inline constexpr UINT8 VarStoreId = 8;
inline constexpr UINT8 VarOffset = 10;
inline constexpr UINT8 QuestionFlags = 12;
inline constexpr UINT8 AfterQuestion = 13;  // the op-code's own fields
}  // namespace at

// Fixed lengths.
inline constexpr UINT8 kFormSetLength = 23;  // then 16 bytes per class GUID
inline constexpr UINT8 kFormLength = 6;      // form id, title
inline constexpr UINT8 kSubtitleLength = 7;  // prompt, help, flags
inline constexpr UINT8 kTextLength = 8;      // prompt, help, text two
inline constexpr UINT8 kActionLength = 15;   // question, configuration string
inline constexpr UINT8 kRefLength = 15;      // question, form id
inline constexpr UINT8 kCheckBoxLength = 14;  // question, flags
inline constexpr UINT8 kStringLength = 16;    // question, min size, max size, flags (u8 each)
inline constexpr UINT8 kPasswordLength = 17;  // question, min size, max size (u16 each)
inline constexpr UINT8 kDefaultStoreLength = 6;  // name, default id
inline constexpr UINT8 kVarStoreEfiLength = 26;  // id, GUID, attributes, size; then the 8-bit name
inline constexpr UINT8 kEqIdValLength = 6;       // question id, value
inline constexpr UINT8 kEqIdIdLength = 6;        // question id, question id
inline constexpr UINT8 kEqIdValListLength = 6;   // question id, count; then the u16 values
inline constexpr UINT8 kMaxListValues = (kMaxOpLength - kEqIdValListLength) / 2;
// A choice or number: question, flags, then minimum, maximum and step of
// the stored width.
inline constexpr UINT8 NumericLength(UINT8 Width) { return UINT8(at::AfterQuestion + 1 + 3 * Width); }
// An option: text, flags, type, value of the stored width.
inline constexpr UINT8 OptionLength(UINT8 Width) { return UINT8(6 + Width); }
// A default: default id, type, value.
inline constexpr UINT8 DefaultLength(UINT8 Width) { return UINT8(5 + Width); }

// Question flags.
inline constexpr UINT8 EFI_IFR_FLAG_READ_ONLY = 0x01;
inline constexpr UINT8 EFI_IFR_FLAG_CALLBACK = 0x04;
inline constexpr UINT8 EFI_IFR_FLAG_RESET_REQUIRED = 0x10;

// Choice and number flags: the stored size, and how a number is shown.
inline constexpr UINT8 EFI_IFR_NUMERIC_SIZE_1 = 0x00;
inline constexpr UINT8 EFI_IFR_NUMERIC_SIZE_2 = 0x01;
inline constexpr UINT8 EFI_IFR_NUMERIC_SIZE_4 = 0x02;
inline constexpr UINT8 EFI_IFR_NUMERIC_SIZE_8 = 0x03;
inline constexpr UINT8 EFI_IFR_DISPLAY_UINT_DEC = 0x10;

// Option flags.
inline constexpr UINT8 EFI_IFR_OPTION_DEFAULT = 0x10;
inline constexpr UINT8 EFI_IFR_OPTION_DEFAULT_MFG = 0x20;

// Check-box flags.
inline constexpr UINT8 EFI_IFR_CHECKBOX_DEFAULT = 0x01;
inline constexpr UINT8 EFI_IFR_CHECKBOX_DEFAULT_MFG = 0x02;

// Value types (options, defaults, callbacks).
inline constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_8 = 0x00;
inline constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_16 = 0x01;
inline constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_32 = 0x02;
inline constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_64 = 0x03;
inline constexpr UINT8 EFI_IFR_TYPE_BOOLEAN = 0x04;
inline constexpr UINT8 EFI_IFR_TYPE_STRING = 0x07;
inline constexpr UINT8 EFI_IFR_TYPE_ACTION = 0x0C;

// The two default stores.
inline constexpr EFI_DEFAULT_ID EFI_HII_DEFAULT_CLASS_STANDARD = 0x0000;
inline constexpr EFI_DEFAULT_ID EFI_HII_DEFAULT_CLASS_MANUFACTURING = 0x0001;

// The numeric size flag and value type of a stored width (1, 2, 4 or 8).
inline constexpr UINT8 SizeFlag(UINT8 Width) {
  return Width == 1 ? EFI_IFR_NUMERIC_SIZE_1
         : Width == 2 ? EFI_IFR_NUMERIC_SIZE_2
         : Width == 4 ? EFI_IFR_NUMERIC_SIZE_4
                      : EFI_IFR_NUMERIC_SIZE_8;
}
inline constexpr UINT8 ValueType(UINT8 Width) { return SizeFlag(Width); }  // the same numbers

// ---------------------------------------------------------------------------
// GUIDs
// ---------------------------------------------------------------------------

// The class GUID of the form sets that belong to the platform's setup: the
// firmware's device menu lists the form sets that carry it.
inline constexpr EFI_GUID kPlatformSetupFormSetGuid = GuidFromText("93039971-8545-4B04-B45E-32EB8326040E");

}  // namespace uefi
