#include "firmware/shared/bridge/config_text.h"

namespace bridge {

namespace {

constexpr size_t kPathHeader = sizeof(EFI_DEVICE_PATH_PROTOCOL);
constexpr UINT8 kEndType = 0x7F;

CHAR16 Digit(UINT32 V) { return CHAR16(V < 10 ? u'0' + V : u'a' + V - 10); }
CHAR16 Lower(CHAR16 C) { return C >= u'A' && C <= u'Z' ? CHAR16(C - u'A' + u'a') : C; }

// Ends the text: a terminator after the last unit (not counted).
bool Terminate(const hii_core::Memory& M, ConfigText* Out) {
  if (!Out->Reserve(M, Out->Count + 1)) return false;
  Out->Items[Out->Count] = 0;
  return true;
}

bool AppendUnits(const hii_core::Memory& M, ConfigText* Out, const CHAR16* Text, size_t N) {
  if (!Out->Reserve(M, Out->Count + N + 1)) return false;
  hii_core::CopyBytes(Out->Items + Out->Count, Text, N * sizeof(CHAR16));
  Out->Count += N;
  return Terminate(M, Out);
}

bool AppendHex(const hii_core::Memory& M, ConfigText* Out, UINT64 Value, size_t Digits) {
  CHAR16 Units[16];
  for (size_t I = 0; I < Digits; ++I) Units[I] = Digit(UINT32(Value >> (4 * (Digits - 1 - I))) & 0xF);
  return AppendUnits(M, Out, Units, Digits);
}

// The fewest digits that hold Value (at least one).
size_t DigitsOf(UINT64 Value) {
  size_t N = 1;
  while (N < 16 && (Value >> (4 * N)) != 0) ++N;
  return N;
}

bool AppendBytes(const hii_core::Memory& M, ConfigText* Out, const void* Bytes, size_t N) {
  for (size_t I = 0; I < N; ++I)
    if (!AppendHex(M, Out, static_cast<const UINT8*>(Bytes)[I], 2)) return false;
  return true;
}

// Text begins with Prefix (Length units), hex digits compared without case.
bool StartsWith(const CHAR16* Text, const CHAR16* Prefix, size_t Length) {
  for (size_t I = 0; I < Length; ++I)
    if (Text[I] == 0 || Lower(Text[I]) != Lower(Prefix[I])) return false;
  return true;
}

}  // namespace

size_t TextUnits(const CHAR16* Text) {
  size_t N = 0;
  while (Text[N] != 0) ++N;
  return N;
}

size_t DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* Path, size_t Limit) {
  const auto* P = reinterpret_cast<const UINT8*>(Path);
  size_t At = 0;
  for (;;) {
    if (Limit - At < kPathHeader) return 0;
    const size_t Length = size_t(P[At + 2]) | size_t(P[At + 3]) << 8;
    if (Length < kPathHeader || Length > Limit - At) return 0;
    const bool End = P[At] == kEndType;
    At += Length;
    if (End) return At;
  }
}

bool BuildHeader(const hii_core::Memory& M, const EFI_GUID& Guid, const CHAR16* Name,
                 const EFI_DEVICE_PATH_PROTOCOL* Path, size_t PathSize, ConfigText* Out) {
  Out->Count = 0;
  if (!AppendText(M, Out, u"GUID=") || !AppendBytes(M, Out, &Guid, sizeof Guid) || !AppendText(M, Out, u"&NAME="))
    return false;
  for (const CHAR16* C = Name; *C != 0; ++C)
    if (!AppendHex(M, Out, *C, 4)) return false;
  return AppendText(M, Out, u"&PATH=") && AppendBytes(M, Out, Path, PathSize) && Terminate(M, Out);
}

bool NamesStore(const CHAR16* Text, const ConfigText& Header) {
  if (Text == nullptr || !StartsWith(Text, Header.Items, Header.Count)) return false;
  return Text[Header.Count] == 0 || Text[Header.Count] == u'&';
}

bool AsksForBlocks(const CHAR16* Text, const ConfigText& Header) {
  static constexpr CHAR16 kOffset[] = u"&OFFSET=";
  return StartsWith(Text + Header.Count, kOffset, sizeof kOffset / sizeof kOffset[0] - 1);
}

bool AppendText(const hii_core::Memory& M, ConfigText* Out, const CHAR16* Text) {
  return AppendUnits(M, Out, Text, TextUnits(Text));
}

bool AppendBlock(const hii_core::Memory& M, ConfigText* Out, size_t Offset, size_t Width) {
  return AppendText(M, Out, u"&OFFSET=") && AppendHex(M, Out, Offset, DigitsOf(Offset)) &&
         AppendText(M, Out, u"&WIDTH=") && AppendHex(M, Out, Width, DigitsOf(Width));
}

}  // namespace bridge
