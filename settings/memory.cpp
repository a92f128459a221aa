/*
 * Hands out zero-filled pieces of a chain of blocks and builds growing text on top of them.
 * Arena::Allocate carves from the head of the chain, and nothing goes back to the Memory interface
 * before the destructor runs. TextBuilder moves to a larger buffer as it grows, so a pointer taken
 * from Text() should be fetched again after further adds. Once a request has failed, later ones
 * fail too.
 */
#include "settings/memory.h"

namespace settings {

Arena::~Arena() {
  while (Blocks != nullptr) {
    // The link lies inside the block, so it is read before the block is freed.
    Block* Next = Blocks->Next;
    Source.Free(Source.Context, Blocks);
    Blocks = Next;
  }
}

VOID* Arena::Allocate(UINTN Size) {
  // Nothing the settings code keeps comes near this; a larger request is a
  // count gone wrong.
  constexpr UINTN kLargest = UINTN(1) << 30;
  if (Exhausted || Size > kLargest) {
    Exhausted = kTrue;
    return nullptr;
  }
  // Rounding up keeps the next piece aligned to 8: 13 bytes take 16. The size limit above keeps
  // the sum from wrapping.
  const UINTN Rounded = (Size + 7) & ~UINTN(7);
  if (Blocks != nullptr && Blocks->Size - Blocks->Used >= Rounded) {
    VOID* Out = reinterpret_cast<UINT8*>(Blocks + 1) + Blocks->Used;
    Blocks->Used += Rounded;
    __builtin_memset(Out, 0, Rounded);
    return Out;
  }
  // A large request gets a block of its own behind the current one, whose
  // room stays in use; a small one starts a new current block.
  const BOOLEAN Large = Rounded > BlockSize / 4;
  // With the default 64 KiB blocks, a request above 16 KiB counts as large.
  const UINTN Usable = Large ? Rounded : BlockSize;
  auto* Fresh = static_cast<Block*>(Source.Allocate(Source.Context, sizeof(Block) + Usable));
  if (Fresh == nullptr) {
    Exhausted = kTrue;
    return nullptr;
  }
  ReservedBytes += sizeof(Block) + Usable;
  Fresh->Size = Usable;
  Fresh->Used = Rounded;
  if (Large && Blocks != nullptr) {
    Fresh->Next = Blocks->Next;
    Blocks->Next = Fresh;
  } else {
    Fresh->Next = Blocks;
    Blocks = Fresh;
  }
  VOID* Out = Fresh + 1;
  __builtin_memset(Out, 0, Rounded);
  return Out;
}

const char* Arena::CopyText(const char* Text, UINTN Length) {
  char* Copy = NewArray<char>(Length + 1);
  if (Copy == nullptr) return "";
  // The extra byte is already zero and serves as the terminator.
  if (Length) __builtin_memcpy(Copy, Text, Length);
  return Copy;
}

// ---------------------------------------------------------------------------

BOOLEAN TextBuilder::Reserve(UINTN More) {
  if (Size + More + 1 <= Capacity) return kTrue;
  // Doubling goes on until text and terminator fit: at capacity 64 with 60 bytes used, adding 100
  // needs 161 and gives 256.
  UINTN NewCapacity = Capacity ? 2 * Capacity : 64;
  while (NewCapacity < Size + More + 1) NewCapacity *= 2;
  char* Bigger = A.NewArray<char>(NewCapacity);
  if (Bigger == nullptr) return kFalse;
  if (Size) __builtin_memcpy(Bigger, Data, Size);
  Data = Bigger;
  Capacity = NewCapacity;
  return kTrue;
}

TextBuilder& TextBuilder::Add(const char* Text, UINTN Length) {
  // A piece that finds no room is dropped whole, leaving the earlier text terminated.
  if (Length == 0 || !Reserve(Length)) return *this;
  __builtin_memcpy(Data + Size, Text, Length);
  Size += Length;
  Data[Size] = 0;
  return *this;
}

TextBuilder& TextBuilder::Add(const char* Text) { return Add(Text, TextLength(Text)); }

TextBuilder& TextBuilder::AddNumber(UINT64 Value) {
  char Digits[20];
  UINTN Count = 0;
  do {
    // Digits fill the buffer from its end; 20 places hold the largest UINT64, and zero still
    // yields one digit.
    Digits[sizeof Digits - 1 - Count++] = char('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  return Add(Digits + sizeof Digits - Count, Count);
}

TextBuilder& TextBuilder::AddHex(UINT64 Value, UINTN Digits) {
  char Text[16];
  if (Digits > 16) Digits = 16;
  // Higher digits that do not fit are cut: 0x1AB with two digits gives "AB".
  for (UINTN I = 0; I < Digits; ++I) Text[Digits - 1 - I] = "0123456789ABCDEF"[(Value >> (4 * I)) & 0xF];
  return Add(Text, Digits);
}

TextBuilder& TextBuilder::AddUcs2(const CHAR16* Text, UINTN Length) {
  for (UINTN I = 0; I < Length; ++I) {
    UINT32 C = Text[I];
    if (C >= 0xD800 && C <= 0xDFFF) C = 0xFFFD;
    char Bytes[3];
    if (C < 0x80) {
      Add(char(C));
    } else if (C < 0x800) {
      Bytes[0] = char(0xC0 | (C >> 6));
      Bytes[1] = char(0x80 | (C & 0x3F));
      Add(Bytes, 2);
    } else {
      Bytes[0] = char(0xE0 | (C >> 12));
      Bytes[1] = char(0x80 | ((C >> 6) & 0x3F));
      Bytes[2] = char(0x80 | (C & 0x3F));
      Add(Bytes, 3);
    }
  }
  return *this;
}

UINTN TextLength(const char* Text) {
  UINTN N = 0;
  while (Text[N] != 0) ++N;
  return N;
}

BOOLEAN SameText(const char* A, UINTN ALength, const char* B, UINTN BLength) {
  if (ALength != BLength) return kFalse;
  for (UINTN I = 0; I < ALength; ++I)
    if (A[I] != B[I]) return kFalse;
  return kTrue;
}

}  // namespace settings
