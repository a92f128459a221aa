// Text helpers of the simulator: GUIDs in registry form, UCS-2 and UTF-8,
// hexadecimal byte strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/efi.h"

namespace sim {

// "8BE4DF61-93CA-11D2-AA0D-00E098032B8C" (upper case).
std::string GuidToText(const EFI_GUID& guid);
// Accepts the registry form in either case; nullopt for anything else.
std::optional<EFI_GUID> ParseGuid(std::string_view text);

// Throws std::invalid_argument for malformed UTF-8 and for characters that
// UCS-2 cannot hold (above U+FFFF).
std::u16string Utf8ToUcs2(std::string_view text);
// The same, appended to out: for a caller that keeps a secret in one buffer
// it reserved (and wipes), so that no growing copy is left behind.
void AppendUtf8AsUcs2(std::string_view text, std::u16string& out);
// Lone surrogate code units become U+FFFD.
std::string Ucs2ToUtf8(std::u16string_view text);
// The text up to its terminator, reading at most max_units code units.
std::u16string Ucs2FromPointer(const CHAR16* text, size_t max_units = 4096);

// Outside text for a message, safe to show on a terminal: every byte of a
// control character (C0, DEL and the C1 controls U+0080 to U+009F) and
// every byte that is not part of well-formed UTF-8 as \xNN; cut at the
// first character boundary at or past max bytes of the result, with "..."
// added (so at most max + 15 bytes). Applying it again changes nothing but
// the cut.
std::string Abbreviated(std::string_view text, size_t max = 40);
// The bound of a whole message, cut and escaped as one text by whoever
// prints it: what it quotes (a path, a library's text) is outside text too.
inline constexpr size_t kMaxMessageBytes = 4096;

// Two lower-case digits per byte, no separators.
std::string ToHex(std::span<const uint8_t> bytes);
// The same digits written to out, 2 * bytes.size() characters.
void WriteHex(std::span<const uint8_t> bytes, char* out);
// Pairs of hexadecimal digits; blanks between pairs are allowed. nullopt
// for an odd digit count or a character that is neither.
std::optional<std::vector<uint8_t>> ParseHex(std::string_view text);

// A number as profiles and scripts write it: decimal digits, or 0x (0X)
// and hexadecimal digits in either case. nullopt for anything else (an
// empty text, a sign, a blank) and for a value past 64 bits, which also
// sets *too_large (whatever follows its digits).
std::optional<uint64_t> ParseNumberText(std::string_view text, bool* too_large);

}  // namespace sim

// Lets test frameworks print GUIDs in registry form.
void PrintTo(const EFI_GUID& guid, std::ostream* os);
